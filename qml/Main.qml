import QtQuick
import Brivel
import QtQuick.Window

// The app's one window: phone-shaped by default, resizable. Its content is
// the launch view.
Window {
    id: window
    objectName: "mainWindow"
    width: 390
    height: 844
    minimumWidth: 320
    minimumHeight: 480
    visible: true
    title: "Brivel"
    color: "white"

    MobileLaunchView {
        anchors.fill: parent
    }
}
