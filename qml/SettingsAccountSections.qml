import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The last five sections of the settings, in order: "记忆篮子" (the standing
// memory text), "账户与设备" (the pairing form and the revocation of
// always-allowed computers), "隐私", "备份" (export of every chat) and
// "关于" (the way to the About screen).
ColumnLayout {
    id: sections
    required property MobileViewModel model
    required property AccountController account
    readonly property bool hasTrustedComputers: account !== null && account.trustedAgentDeviceIDs.length > 0
    signal exportRequested()
    signal aboutRequested()
    spacing: 24

    // From now on every computer's task waits for the owner's decision.
    function revokeAlwaysAllowedComputers() {
        account.trustedAgentDeviceIDs = []
        account.saveTrustedDevices()
    }

    FormSection {
        header: "记忆篮子"
        Layout.fillWidth: true
        RowLayout {
            Layout.fillWidth: true
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: "使用记忆"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                color: Theme.primaryText
                Layout.fillWidth: true
            }
            PressableSwitch {
                objectName: "memorySwitch"
                checked: sections.model.memoryEnabled
                onToggled: sections.model.memoryEnabled = checked
                Accessible.name: "使用记忆"
            }
        }
        MemoryTextField {
            objectName: "memoryField"
            model: sections.model
            Layout.fillWidth: true
        }
    }

    FormSection {
        objectName: "accountSection"
        header: "账户与设备"
        Layout.fillWidth: true
        MobileAccountSettingsView {
            controller: sections.account
            synchronize: function () { sections.model.syncNow() }
            Layout.fillWidth: true
        }
        SettingsNote {
            text: "登录同一 Brivel 账户后，可在手机上查看电脑聊天。电脑发来的手机 Agent 任务会先显示内容，再由你确认。"
        }
        LinkButton {
            objectName: "revokeTrustedButton"
            visible: sections.hasTrustedComputers
            text: "取消电脑的始终允许权限"
            destructive: true
            onClicked: sections.revokeAlwaysAllowedComputers()
        }
        SettingsNote {
            objectName: "revokeTrustedNote"
            visible: sections.hasTrustedComputers
            text: "已配对电脑发送的安全白名单任务会自动执行；可随时在这里撤销。"
        }
    }

    FormSection {
        header: "隐私"
        Layout.fillWidth: true
        SymbolLabel { text: "聊天保存在本机受保护文件中"; symbol: "lock.shield"; Layout.fillWidth: true }
        SymbolLabel { text: "账户令牌只保存在钥匙串"; symbol: "key.fill"; Layout.fillWidth: true }
        SymbolLabel { text: "远程任务不能绕过 iPhone 系统权限"; symbol: "hand.raised.fill"; Layout.fillWidth: true }
    }

    FormSection {
        header: "备份"
        Layout.fillWidth: true
        PressableItemDelegate {
            objectName: "exportAllButton"
            padding: 0
            background: null
            Layout.fillWidth: true
            Accessible.name: "导出全部聊天（Markdown）"
            contentItem: SymbolLabel {
                text: "导出全部聊天（Markdown）"
                symbol: "square.and.arrow.up"
                color: Theme.blue
            }
            onClicked: sections.exportRequested()
        }
    }

    FormSection {
        header: "关于"
        Layout.fillWidth: true
        PressableItemDelegate {
            objectName: "aboutLink"
            padding: 0
            background: null
            Layout.fillWidth: true
            Accessible.name: "认识这个应用"
            contentItem: RowLayout {
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: "认识这个应用"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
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
            onClicked: sections.aboutRequested()
        }
    }
}
