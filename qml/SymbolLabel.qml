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
    // Symbol and text in the middle of a label wider than they are (as on
    // a button), instead of at its leading edge.
    property bool centred: false
    readonly property bool hasSymbol: symbol.length > 0
    // A centred label measures its text on one line apart from the text
    // item (whose own implicit width follows the width the centring gives
    // it, which would loop through a button sized to its label), and reads
    // only that measure, never its own implicit width.
    // (A label that is not centred reads none of this.)
    readonly property real inset: centred ? Math.max(0, (width - (hasSymbol ? icon.implicitWidth + spacing : 0)
                                                         - Math.ceil(oneLine.advanceWidth) - 1) / 2) : 0
    readonly property real textX: (centred ? inset : 0) + (hasSymbol ? icon.implicitWidth + spacing : 0)
    implicitWidth: centred ? (hasSymbol ? icon.implicitWidth + spacing : 0) + Math.ceil(oneLine.advanceWidth) + 1
                           : textX + textItem.implicitWidth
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

    TextMetrics {
        id: oneLine
        font: textItem.font
        text: label.centred ? label.text : ""
    }
    Symbol {
        id: icon
        name: label.symbol
        visible: label.hasSymbol
        color: label.symbolColor
        pointSize: label.pointSize
        weight: label.fontWeight >= Font.DemiBold ? "semibold" : "regular"
        x: label.centred ? label.inset : 0
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        id: textItem
        x: label.textX
        width: Math.max(0, label.width - label.textX - (label.centred ? label.inset : 0))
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
    // A symbol alone says nothing (its control carries the name).
    Accessible.ignored: text.length === 0
}
