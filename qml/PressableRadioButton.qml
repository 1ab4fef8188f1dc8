import QtQuick
import Brivel
import QtQuick.Controls.Basic

// A RadioButton that a screen reader's Press (or Toggle) action taps, named
// by its text unless it says otherwise.
RadioButton {
    id: control
    Accessible.name: text
    function accessiblePressAction() { Pressing.press(control) }
    function accessibleToggleAction() { Pressing.press(control) }
    // Return and Enter press it, as space does.
    Keys.onReturnPressed: Pressing.press(control)
    Keys.onEnterPressed: Pressing.press(control)
    FocusRing {}
}
