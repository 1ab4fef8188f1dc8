import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Stands in for a screen that this build does not have yet: its name and a
// way to close the presentation.
Rectangle {
    id: page
    objectName: "placeholderPage"
    property string screenName
    property var dismiss: null
    // What the real screens are given; unused here.
    property var model
    property var rootView
    property var controller
    property var synchronize
    property var attachImage
    property var task
    property var done
    color: Theme.groupedBackground

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 320)
        spacing: 14
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            objectName: "placeholderScreenName"
            text: page.screenName.replace(/\.qml$/, "")
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
            color: Theme.secondaryText
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        PressableButton {
            objectName: "placeholderClose"
            text: "关闭"
            font.family: Theme.fontFamily
            Layout.alignment: Qt.AlignHCenter
            onClicked: if (page.dismiss) page.dismiss()
        }
    }
}
