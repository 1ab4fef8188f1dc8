import QtQuick
import Brivel
import QtQuick.Controls.Basic

// The confirmation-placement "完成" of a sheet: one text button at the
// trailing edge of a bar, running the action it is given.
Item {
    id: item
    property var done: function () {}
    implicitHeight: 44

    ToolButton {
        objectName: "doneButton"
        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        text: "完成"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        font.weight: Font.DemiBold
        palette.buttonText: Theme.cyan
        onClicked: item.done()
    }
}
