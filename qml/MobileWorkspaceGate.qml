import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Builds the object graph of one signed-in period once, after one yield and
// 0.15 s, and then shows the session. The graph leaves with this gate.
Item {
    id: gate
    objectName: "workspaceGate"
    required property AccountController account
    readonly property MobileViewModel model: gateState.model

    WorkspaceGateState {
        id: gateState
        objectName: "workspaceGateState"
        account: gate.account
    }
    Component.onCompleted: gateState.loadWorkspace()

    Loader {
        anchors.fill: parent
        sourceComponent: gateState.model ? session : loadingView
    }
    Component {
        id: session
        MobileWorkspaceSession { model: gateState.model }
    }
    Component {
        id: loadingView
        Rectangle {
            objectName: "loadingView"
            color: Theme.withOpacity(Theme.cyan, 0.06)
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 12
                BusyIndicator {
                    running: true
                    implicitWidth: 56
                    implicitHeight: 56
                    Layout.alignment: Qt.AlignHCenter
                    Accessible.name: "正在载入聊天记录…"
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: "正在载入聊天记录…"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    color: Theme.secondaryText
                    Layout.alignment: Qt.AlignHCenter
                }
            }
        }
    }
}
