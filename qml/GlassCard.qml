import QtQuick
import Brivel
import QtQuick.Controls.Basic

// The glass card background around `contentItem`: the material in a rounded
// rectangle, a fill of the tint (white at opacity 0.06 without one), the
// content, and the glass stroke over it. Adds no padding of its own.
Control {
    id: card
    property real cornerRadius: 18
    // A colour, or undefined for no tint.
    property var tint: undefined
    property Item backdrop: null
    padding: 0

    background: Item {
        UltraThinMaterial {
            anchors.fill: parent
            radius: card.cornerRadius
            backdrop: card.backdrop
        }
        Rectangle {
            objectName: "glassTintFill"
            anchors.fill: parent
            radius: card.cornerRadius
            color: card.tint !== undefined ? card.tint : Qt.rgba(1, 1, 1, 0.06)
        }
    }
    GlassStroke {
        objectName: "glassStroke"
        z: 10
        cornerRadius: card.cornerRadius
    }
}
