import QtQuick
import Brivel

// The glass card's border: white at opacity 0.35, 0.7 wide, centred on the
// edge of the rounded rectangle.
Rectangle {
    property real cornerRadius: 0
    property real lineWidth: 0.7
    anchors.fill: parent
    anchors.margins: -lineWidth / 2
    radius: cornerRadius + lineWidth / 2
    color: "transparent"
    border.color: Qt.rgba(1, 1, 1, 0.35)
    border.width: lineWidth
}
