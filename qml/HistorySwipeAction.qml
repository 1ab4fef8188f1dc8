import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One action under a pulled-aside history row: a symbol over its label in
// white on the action's colour.
PressableAbstractButton {
    id: action
    property string symbol
    property color fill: Theme.cyan
    implicitWidth: 76
    Accessible.role: Accessible.Button
    Accessible.name: text
    // Covered by its row, it is not there for a reader either.
    Accessible.ignored: !visible
    background: Rectangle {
        color: action.down ? Qt.darker(action.fill, 1.15) : action.fill
    }
    contentItem: ColumnLayout {
        spacing: 2
        Symbol {
            name: action.symbol
            color: "white"
            pointSize: Theme.subheadline
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            text: action.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: "white"
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
