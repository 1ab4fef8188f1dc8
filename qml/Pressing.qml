pragma Singleton
import QtQuick

// What a screen reader's Press does to a control: the same as a tap (a
// checkable control flips and reports it, then the click), and nothing to a
// disabled or hidden one. The controls of this Qt report the Press action
// but do not act on it themselves.
QtObject {
    function press(control) {
        if (!control.enabled || !control.visible)
            return
        if (control.checkable) {
            control.toggle()
            control.toggled()
        }
        control.clicked()
    }
}
