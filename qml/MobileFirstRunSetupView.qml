import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The first-run setup: three optional steps and the button that finishes
// it, whichever steps were taken.
StackView {
    id: stack
    objectName: "firstRunSetup"
    required property MobileViewModel model
    // Sets the first-run flag; the session then shows the chat screen.
    required property var complete

    function openSystemSettings() {
        BrivelApp.openApplicationSettings()
    }
    function installRecommendedCapabilities() {
        stack.model.installOnDeviceModel()
    }

    initialItem: Rectangle {
        color: Theme.groupedBackground

        NavigationBar {
            id: navigationBar
            anchors { left: parent.left; right: parent.right; top: parent.top }
            title: "完成首次设置"
        }
        FocusInView { flickable: list.contentItem }
        ScrollView {
            id: list
            anchors { left: parent.left; right: parent.right; top: navigationBar.bottom; bottom: enterBar.top }
            contentWidth: availableWidth

            ColumnLayout {
                width: list.availableWidth - 32
                x: 16
                spacing: 24

                Item { implicitHeight: 4 }
                FormSection {
                    header: "模型与 API"
                    Layout.fillWidth: true
                    PressableItemDelegate {
                        id: cloudAPILink
                        objectName: "configureCloudAPILink"
                        text: "配置 Kimi / DeepSeek / GPT"
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                        padding: 0
                        background: null
                        Layout.fillWidth: true
                        // The link's label, and the disclosure mark of a link at the trailing edge.
                        contentItem: RowLayout {
                            Text {
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                text: cloudAPILink.text
                                font: cloudAPILink.font
                                color: Theme.primaryText
                                Layout.fillWidth: true
                            }
                            Text {
                                Accessible.ignored: true
                                text: "›"
                                font.pixelSize: Theme.title3
                                color: Theme.secondaryText
                            }
                        }
                        onClicked: stack.push(cloudAPIPage)
                    }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: "API 密钥只保存在这台 iPhone 的系统钥匙串。"
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.footnote
                        color: Theme.secondaryText
                        Layout.fillWidth: true
                    }
                }
                FormSection {
                    header: "访问本机能力"
                    Layout.fillWidth: true
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        objectName: "permissionNote"
                        text: "Brivel 会在真正需要时请求麦克风、照片、本地网络等权限。iOS 必须由你在系统弹窗中确认，应用不会绕过系统权限。"
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.footnote
                        color: Theme.primaryText
                        Layout.fillWidth: true
                    }
                    LinkButton {
                        objectName: "openSystemSettingsButton"
                        text: "打开 Brivel 系统设置"
                        onClicked: stack.openSystemSettings()
                    }
                }
                FormSection {
                    header: "安装推荐能力"
                    Layout.fillWidth: true
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: "下载手机文字模型。照片理解、生图和高清语音可通过已连接的 Mac 使用。"
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.footnote
                        color: Theme.secondaryText
                        Layout.fillWidth: true
                    }
                    LinkButton {
                        objectName: "installRecommendedButton"
                        text: "安装推荐能力"
                        onClicked: stack.installRecommendedCapabilities()
                    }
                }
                Item { implicitHeight: 8 }
            }
        }
        Item {
            id: enterBar
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            implicitHeight: enterButton.implicitHeight + 32
            UltraThinMaterial {
                anchors.fill: parent
            }
            PressableButton {
                id: enterButton
                objectName: "enterButton"
                anchors { fill: parent; margins: 16 }
                text: "进入 Brivel"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                font.weight: Font.DemiBold
                topPadding: 14
                bottomPadding: 14
                contentItem: Text {
                    text: enterButton.text
                    font: enterButton.font
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 12
                    color: enterButton.down ? Qt.darker(Theme.blue, 1.2) : Theme.blue
                }
                onClicked: stack.complete()
            }
        }
    }

    Component {
        id: cloudAPIPage
        MobileCloudAPISettingsView {
            model: stack.model
            back: function () { stack.pop() }
        }
    }
}
