import QtQuick
import Brivel
import QtQuick.Controls.Basic

// A Switch that a screen reader's Press (or Toggle) action taps, named by
// its text unless it says otherwise.
Switch {
    id: control
    Accessible.name: text
    // On, the track is the app's cyan.
    palette.dark: Theme.cyan
    function accessiblePressAction() { Pressing.press(control) }
    function accessibleToggleAction() { Pressing.press(control) }
    // Return and Enter press it, as space does.
    Keys.onReturnPressed: Pressing.press(control)
    Keys.onEnterPressed: Pressing.press(control)
    FocusRing {}
}
