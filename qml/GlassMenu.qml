import QtQuick
import Brivel
import QtQuick.Controls.Basic

// A menu in the shared look: the material in a rounded rectangle with the
// glass stroke, over a soft shadow, its items inset from the rounded edge.
Menu {
    id: menu
    readonly property real cornerRadius: 14
    padding: 6
    // A little room around the shape for its shadow.
    margins: 8
    font.family: Theme.fontFamily
    // Closed, the focus goes back to the control that opened it.
    onAboutToShow: focusReturn.remember()
    onClosed: focusReturn.restore()
    FocusReturn {
        id: focusReturn
        parent: menu.parent
    }

    background: Item {
        objectName: "glassMenuBackground"
        implicitWidth: 220
        implicitHeight: 40
        // The shadow: a few faint rounded layers, each a step wider and
        // a little lower, so it thins out softly (drawn the same by every
        // scene-graph backend).
        Repeater {
            model: 6
            delegate: Rectangle {
                required property int index
                readonly property real spread: 2 + 2 * index
                x: -spread
                y: -spread + 4
                width: parent.width + 2 * spread
                height: parent.height + 2 * spread
                radius: menu.cornerRadius + spread
                color: Qt.rgba(0, 0, 0, 0.022)
            }
        }
        UltraThinMaterial {
            anchors.fill: parent
            radius: menu.cornerRadius
            fill: Qt.rgba(1, 1, 1, 0.97)
        }
        GlassStroke {
            cornerRadius: menu.cornerRadius
        }
    }
}
