import QtQuick
import Brivel
import QtQuick.Controls.Basic

// A list row that a screen reader's Press action taps, named by its text
// unless it says otherwise: its role lists no Press of its own, so the
// handler adds it.
ItemDelegate {
    id: delegate
    Accessible.name: text
    Accessible.onPressAction: Pressing.press(delegate)
}
