import QtQuick
import Brivel
import QtQuick.Layouts

// A label: a symbol followed by its text.
RowLayout {
    id: label
    property string text
    property string symbol
    property color color: Theme.primaryText
    property color symbolColor: color
    property real pointSize: Theme.body
    property int fontWeight: Font.Normal
    spacing: 8

    Symbol {
        name: label.symbol
        visible: label.symbol.length > 0
        color: label.symbolColor
        pointSize: label.pointSize
        weight: label.fontWeight >= Font.DemiBold ? "semibold" : "regular"
        Layout.alignment: Qt.AlignVCenter
    }
    Text {
        text: label.text
        textFormat: Text.PlainText
        color: label.color
        font.family: Theme.fontFamily
        font.pixelSize: label.pointSize
        font.weight: label.fontWeight
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
    }
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text
}
