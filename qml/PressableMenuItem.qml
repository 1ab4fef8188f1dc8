import QtQuick
import Brivel
import QtQuick.Controls.Basic

// A MenuItem that a screen reader's Press action taps, named by its text
// unless it says otherwise: its role lists no Press of its own, so the
// handler adds it.
MenuItem {
    id: control
    Accessible.name: text
    Accessible.onPressAction: Pressing.press(control)
    // Return and Enter press it, as space does.
    Keys.onReturnPressed: Pressing.press(control)
    Keys.onEnterPressed: Pressing.press(control)
    FocusRing { inset: true }
}
