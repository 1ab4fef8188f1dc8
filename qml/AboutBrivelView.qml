import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The About screen: who made the app and why, six first steps, the link to
// the online manual (opened in the desktop's browser) and what the app may
// not do on a phone. Reads no state and changes none.
Rectangle {
    id: about
    objectName: "aboutView"
    property var back: null
    readonly property var tutorialSteps: [
        { number: 1, symbol: "arrow.down.circle.fill", title: "下载手机本地模型",
          detail: "打开设置 → 手机本地模型 → 下载。需要新版模型时会自动选择更快线路并在后台下载；下载期间旧模型仍可回答，新模型校验成功后才会替换并清理旧模型。" },
        { number: 2, symbol: "bubble.left.and.bubble.right.fill", title: "开始一次对话",
          detail: "回到聊天页输入问题。需要实时资料时打开联网搜索；复杂问题可以同时打开深度思考。" },
        { number: 3, symbol: "computermouse.fill", title: "切换到手机 Agent",
          detail: "在回答模式中选择手机 Agent，然后说“打开设置”“打开小红书”或运行你创建的快捷指令。iOS 会继续保护系统敏感操作。" },
        { number: 4, symbol: "doc.viewfinder.fill", title: "加入照片和文件",
          detail: "使用输入框旁的相机、照片或文件按钮一次选择多个项目，再告诉 Brivel 你想了解什么。" },
        { number: 5, symbol: "iphone.and.arrow.forward", title: "连接 Mac",
          detail: "在 Mac 端生成 8 位配对码，再到手机设置 → 账户与设备完成连接，即可查看电脑聊天并使用电脑端语音能力。" },
        { number: 6, symbol: "network", title: "配置在线 API",
          detail: "在聊天页顶部直接点“本地”，或打开设置 → 在线 API，选择 Kimi 或 DeepSeek，填写自己的密钥并测试。Mac 和 iPhone 需要分别把密钥保存到各自的系统钥匙串。" }
    ]
    color: Theme.groupedBackground

    function openManual() {
        manualProblem = ""
        SettingsScreen.openLink(SettingsScreen.manualURL)
    }
    // Said under the link when no browser could open the manual.
    property string manualProblem: ""
    Connections {
        target: SettingsScreen
        function onLinkNotOpened(url) {
            if (url.toString() === SettingsScreen.manualURL.toString())
                about.manualProblem = "没有可以打开网页的浏览器。使用手册的地址是：" + url.toString()
        }
    }

    NavigationBar {
        id: bar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: "认识这个应用"
        largeTitle: false
        back: about.back
    }

    FocusInView { flickable: scroller.contentItem }
    ScrollView {
        id: scroller
        anchors { left: parent.left; right: parent.right; top: bar.bottom; bottom: parent.bottom }
        contentWidth: availableWidth

        ColumnLayout {
            width: scroller.availableWidth - 32
            x: 16
            spacing: 24

            Item { implicitHeight: 2 }
            FormSection {
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 16
                    Layout.fillWidth: true
                    Layout.topMargin: 18
                    Layout.bottomMargin: 18
                    Item {
                        objectName: "aboutBadge"
                        implicitWidth: 112
                        implicitHeight: 112
                        Accessible.ignored: true
                        Layout.alignment: Qt.AlignHCenter
                        Rectangle {
                            anchors.fill: parent
                            radius: width / 2
                            color: Theme.withOpacity(Theme.cyan, 0.14)
                        }
                        Symbol {
                            anchors.centerIn: parent
                            name: "sparkles"
                            color: Theme.cyan
                            pointSize: 48
                            weight: "semibold"
                        }
                        Symbol {
                            anchors.centerIn: parent
                            anchors.horizontalCenterOffset: 38
                            anchors.verticalCenterOffset: 34
                            name: "iphone.gen3"
                            color: Theme.primaryText
                            pointSize: Theme.title2
                        }
                    }
                    ColumnLayout {
                        spacing: 6
                        Layout.fillWidth: true
                        Text {
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            text: "Brivel"
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.largeTitle
                            font.bold: true
                            color: Theme.primaryText
                            Layout.alignment: Qt.AlignHCenter
                        }
                        Text {
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            text: "由Oskaro公司开发的本地 AI 助手"
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.headline
                            font.weight: Font.DemiBold
                            color: Theme.secondaryText
                            Layout.fillWidth: true
                        }
                    }
                }
            }
            FormSection {
                header: "Brivel 的背景"
                Layout.fillWidth: true
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: "Brivel 从一个从零训练的小型中文模型实验开始，后来发展为同时服务 Mac 和 iPhone 的本地 AI 应用。产品把日常回答、算术、文件、图片、语音和 Agent 组织在同一个身份下。"
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    color: Theme.primaryText
                    Layout.fillWidth: true
                }
                SymbolLabel { text: "默认把聊天和记忆保存在你的设备上"; symbol: "lock.shield.fill"; Layout.fillWidth: true }
                SymbolLabel { text: "Mac 提供完整能力，iPhone 使用适合手机的轻量模型"; symbol: "desktopcomputer.and.macbook"; Layout.fillWidth: true }
                SymbolLabel { text: "产品名称始终是 Brivel"; symbol: "checkmark.seal.fill"; Layout.fillWidth: true }
            }
            FormSection {
                header: "手把手开始"
                Layout.fillWidth: true
                Repeater {
                    model: about.tutorialSteps
                    delegate: TutorialStep {
                        required property var modelData
                        number: modelData.number
                        symbol: modelData.symbol
                        title: modelData.title
                        detail: modelData.detail
                        Layout.fillWidth: true
                    }
                }
            }
            FormSection {
                header: "更多帮助"
                Layout.fillWidth: true
                LinkButton {
                    objectName: "manualLink"
                    text: "打开官网使用手册"
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    onClicked: about.openManual()
                }
                TextEdit {
                    objectName: "manualProblem"
                    visible: about.manualProblem.length > 0
                    text: about.manualProblem
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    color: Theme.secondaryText
                    Layout.fillWidth: true
                }
            }
            FormSection {
                header: "能力边界"
                Layout.fillWidth: true
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: "iPhone 不允许第三方应用任意点击或监控其他应用。Brivel 只使用 iOS 正式提供的应用链接、App Intents 和快捷指令；执行前后都会给出可见反馈。"
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    color: Theme.secondaryText
                    Layout.fillWidth: true
                }
            }
            Item { implicitHeight: 8 }
        }
    }
}
