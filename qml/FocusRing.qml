import QtQuick
import Brivel

// The one mark of keyboard focus, the same on every control: a cyan ring
// around it while it has focus that the keyboard gave (a text field: while
// it has focus at all, as typing goes there however it was chosen). Put it
// inside the control, or inside what frames it with `control` set; `inset`
// draws it within the edge where a clipping list would cut it off outside.
Rectangle {
    id: ring
    objectName: "focusRing"
    property Item control: parent
    property bool inset: false
    property bool shown: control !== null
                                  && (control.visualFocus !== undefined ? control.visualFocus : control.activeFocus)
    readonly property real gap: inset ? 1 : -3
    readonly property real controlRadius: parent && parent.background && parent.background.radius !== undefined
                                          ? parent.background.radius : (parent && parent.cornerRadius !== undefined ? parent.cornerRadius : 6)
    visible: shown
    anchors { fill: parent; margins: gap }
    z: 1000
    radius: Math.max(0, controlRadius - gap)
    color: "transparent"
    border.width: 2
    border.color: Theme.cyan
}
