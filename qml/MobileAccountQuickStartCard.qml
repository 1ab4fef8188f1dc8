import QtQuick
import Brivel
import QtQuick.Layouts

// The account card of an empty chat: a heading and a line that follow the
// sign-in state, then the account form, on a glass card.
GlassCard {
    id: card
    objectName: "accountQuickStartCard"
    required property AccountController controller
    property var synchronize: function () {}
    cornerRadius: 20
    padding: 14

    contentItem: ColumnLayout {
        spacing: 10
        SymbolLabel {
            text: card.controller.isSignedIn ? "跨设备聊天已连接" : "连接你的 Mac"
            symbol: card.controller.isSignedIn ? "checkmark.icloud.fill" : "iphone.and.arrow.forward"
            pointSize: Theme.headline
            fontWeight: Font.DemiBold
            Layout.fillWidth: true
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: card.controller.isSignedIn ? "可查看同一所有者账户中的电脑聊天，并接收手机 Agent 任务。"
                                             : "输入 Mac 主界面显示的地址和 8 位配对码，不需要用户名。"
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.secondaryText
            Layout.fillWidth: true
        }
        MobileAccountSettingsView {
            controller: card.controller
            synchronize: card.synchronize
            Layout.fillWidth: true
        }
    }
}
