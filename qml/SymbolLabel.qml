import QtQuick
import Brivel

// A label: a symbol followed by its text, which wraps to the label's width
// (or stays on one line, elided, when `singleLine`).
// Placed by hand rather than by a row layout, and its height announced only
// after the layout that set its width has finished: a layout overlooks a
// height that changes while it is placing its rows, and would keep the
// height of an earlier, narrower pass.
Item {
    id: label
    property string text
    property string symbol
    property color color: Theme.primaryText
    property color symbolColor: color
    property real pointSize: Theme.body
    property int fontWeight: Font.Normal
    property real spacing: 8
    // One line, elided in the middle when too long, instead of wrapping.
    property bool singleLine: false
    readonly property bool hasSymbol: symbol.length > 0
    readonly property real textX: hasSymbol ? icon.implicitWidth + spacing : 0
    implicitWidth: textX + textItem.implicitWidth
    readonly property real contentHeight: Math.max(hasSymbol ? icon.implicitHeight : 0, textItem.implicitHeight)
    implicitHeight: settledHeight
    property real settledHeight: 0
    onContentHeightChanged: settle.restart()
    Component.onCompleted: settledHeight = contentHeight
    // A timer, not Qt.callLater: it goes away with a label that is destroyed
    // before it fires.
    Timer {
        id: settle
        interval: 0
        onTriggered: label.settledHeight = label.contentHeight
    }

    Symbol {
        id: icon
        name: label.symbol
        visible: label.hasSymbol
        color: label.symbolColor
        pointSize: label.pointSize
        weight: label.fontWeight >= Font.DemiBold ? "semibold" : "regular"
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        id: textItem
        x: label.textX
        width: Math.max(0, label.width - label.textX)
        anchors.verticalCenter: parent.verticalCenter
        text: label.text
        textFormat: Text.PlainText
        color: label.color
        font.family: Theme.fontFamily
        font.pixelSize: label.pointSize
        font.weight: label.fontWeight
        wrapMode: label.singleLine ? Text.NoWrap : Text.Wrap
        elide: label.singleLine ? Text.ElideMiddle : Text.ElideNone
    }
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text
}
