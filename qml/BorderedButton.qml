import QtQuick
import Brivel
import QtQuick.Controls.Basic

// The bordered button: the label in the tint on a light capsule of the
// tint; the destructive role turns both red. `prominent` fills the capsule
// with the tint and writes the label in white.
PressableButton {
    id: button
    property bool destructive: false
    property bool prominent: false
    property string symbol
    // The label on one line: its height never changes with its text.
    property bool singleLine: false
    property color tint: destructive ? Theme.red : Theme.cyan
    leftPadding: 14
    rightPadding: 14
    topPadding: 7
    bottomPadding: 7
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body
    opacity: enabled ? 1 : 0.45

    contentItem: SymbolLabel {
        Accessible.ignored: true
        text: button.text
        symbol: button.symbol
        color: button.prominent ? "white" : button.tint
        pointSize: button.font.pixelSize
        fontWeight: button.prominent ? Font.DemiBold : Font.Normal
        spacing: button.symbol.length > 0 ? 6 : 0
        singleLine: button.singleLine
        centred: true
    }
    background: Rectangle {
        implicitHeight: 34
        radius: 8
        color: button.prominent ? Theme.withOpacity(button.tint, button.down ? 0.7 : 1)
                                : Theme.withOpacity(button.tint, button.down ? 0.22 : 0.14)
    }
}
