import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The login gate: only a session set by pairing in the embedded account
// form leads on to the workspace.
Rectangle {
    id: login
    objectName: "loginGate"
    required property AccountController account
    color: Theme.withOpacity(Theme.cyan, 0.06)
    Component.onCompleted: Qt.callLater(() => accountForm.focusFirstField())

    NavigationBar {
        id: navigationBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: "欢迎使用 Brivel"
    }
    FocusInView { flickable: scroll.contentItem }
    ScrollView {
        id: scroll
        anchors { left: parent.left; right: parent.right; top: navigationBar.bottom; bottom: parent.bottom }
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        ColumnLayout {
            id: column
            width: Math.min(scroll.availableWidth, 620)
            x: (scroll.availableWidth - width) / 2
            spacing: 22

            Item { implicitHeight: 24 - column.spacing; Layout.fillWidth: true }
            Symbol {
                name: "iphone.and.arrow.forward"
                pointSize: 52
                weight: "semibold"
                color: Theme.cyan
                Layout.alignment: Qt.AlignHCenter
            }
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: "登录后才能进入 Brivel"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.largeTitle
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: "在 Mac 版生成 8 位配对码，再连接同一所有者账户。无需用户名，端口固定为 8766。"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    color: Theme.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Control {
                objectName: "loginCard"
                padding: 18
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                background: Item {
                    UltraThinMaterial {
                        anchors.fill: parent
                        radius: 24
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 24
                        color: "transparent"
                        border.color: Qt.rgba(1, 1, 1, 0.3)
                        border.width: 0.8
                    }
                }
                contentItem: MobileAccountSettingsView {
                    id: accountForm
                    controller: login.account
                    synchronize: function () {}
                }
            }
            Item { implicitHeight: 24 - column.spacing; Layout.fillWidth: true }
        }
    }
}
