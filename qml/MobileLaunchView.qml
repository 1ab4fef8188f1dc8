import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The launch screen, shown once per run: after one yield and 0.3 s the root
// container takes its place for good.
Item {
    id: launch
    objectName: "launchView"
    property bool shouldLoadWorkspace: false

    GateWait {
        id: prepareLaunch
        milliseconds: BrivelApp.launchWaitMilliseconds
        onFinished: {
            BrivelApp.mark("launch.end")
            launch.shouldLoadWorkspace = true
        }
    }
    // The screens behind the launch screen are read and compiled while it
    // waits; the root container itself is made only when the wait is over.
    property Component rootContainer: null
    Component.onCompleted: {
        rootContainer = Qt.createComponent("MobileRootContainer.qml", Component.Asynchronous)
        prepareLaunch.start()
    }

    Loader {
        anchors.fill: parent
        sourceComponent: launch.shouldLoadWorkspace ? launch.rootContainer : launchScreen
    }

    Component {
        id: launchScreen
        Item {
            objectName: "launchScreen"
            DiagonalGradient {
                anchors.fill: parent
                startColor: Qt.rgba(0.88, 0.98, 1.0, 1)
                middleColor: Qt.rgba(0.96, 0.99, 1.0, 1)
                endColor: Qt.rgba(0.86, 0.92, 1.0, 1)
            }
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 18
                Accessible.role: Accessible.StaticText
                Accessible.name: "正在准备 Brivel"

                Symbol {
                    name: "sparkles"
                    pointSize: 48
                    weight: "semibold"
                    color: Qt.rgba(0.0, 0.48, 0.72, 1)
                    Layout.alignment: Qt.AlignHCenter
                }
                Text {
                    text: "正在准备 Brivel"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.title2
                    font.bold: true
                    color: Qt.rgba(0.05, 0.12, 0.18, 1)
                    Layout.alignment: Qt.AlignHCenter
                    Accessible.ignored: true
                }
                BusyIndicator {
                    running: true
                    palette.dark: Qt.rgba(0.0, 0.48, 0.72, 1)
                    Layout.alignment: Qt.AlignHCenter
                    Accessible.ignored: true
                }
            }
        }
    }
}
