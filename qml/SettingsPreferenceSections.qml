import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Four sections of the settings, in order: "本机运行概览" (what the chat is
// doing), "回答模式", "语言" and "Brivel 音色" (reading answers aloud with
// the paired computer's voices). Each row writes the view model at once;
// "完成" stores the language, the voice and the read-aloud switch.
ColumnLayout {
    id: sections
    required property MobileViewModel model
    required property AccountController account
    readonly property bool signedIn: account !== null && account.isSignedIn
    spacing: 24

    readonly property var answerModes: [
        { value: "assistant", label: "正常回答", symbol: "sparkles" },
        { value: "reasoning", label: "算术与推理", symbol: "function" },
        { value: "native", label: "我们的模型", symbol: "cpu" },
        { value: "agent", label: "手机 Agent", symbol: "computermouse.fill" }
    ]
    readonly property var languages: ["简体中文", "繁體中文", "English", "日本語", "한국어", "Français", "Deutsch",
                                      "Español"].map(name => ({ value: name, label: name }))
    readonly property var voicePresets: [
        { value: "xiaoxiao", label: "晓晓 · 温柔女声 · 中文" },
        { value: "xiaobei", label: "晓北 · 清亮女声 · 中文" },
        { value: "yunxi", label: "云希 · 北京男声 · 中文" },
        { value: "yunyang", label: "云扬 · 沉稳男声 · 中文" },
        { value: "heart", label: "瑞安 · 英语男声 · English" },
        { value: "adam", label: "艾登 · 英语男声 · English" }
    ]

    function previewVoice() {
        SettingsScreen.previewVoice(model)
    }

    FormSection {
        objectName: "runningOverviewSection"
        header: "本机运行概览"
        Layout.fillWidth: true
        SymbolLabel {
            objectName: "statusSummaryRow"
            text: sections.model.statusSummary
            symbol: "gauge.with.dots.needle.67percent"
            Layout.fillWidth: true
        }
        SymbolLabel {
            objectName: "webSearchRow"
            text: sections.model.isWebSearchEnabled ? "联网搜索已开启" : "联网搜索已关闭"
            symbol: "globe"
            Layout.fillWidth: true
        }
        SymbolLabel {
            objectName: "deepThinkingRow"
            text: sections.model.isDeepThinkingEnabled ? "深度思考已开启" : "深度思考已关闭"
            symbol: "brain.head.profile"
            Layout.fillWidth: true
        }
    }

    FormSection {
        header: "回答模式"
        Layout.fillWidth: true
        FormPicker {
            objectName: "modePicker"
            title: "模式"
            options: sections.answerModes
            selected: sections.model.mode
            Layout.fillWidth: true
            onPicked: (value) => sections.model.mode = value
        }
        SettingsNote {
            text: "手机 Agent 可以聊天、控制 Brivel，并执行你确认过的快捷指令；受 iOS 保护，不能任意操作其他应用。"
        }
    }

    FormSection {
        header: "语言"
        Layout.fillWidth: true
        FormPicker {
            objectName: "languagePicker"
            title: "回答语言"
            options: sections.languages
            selected: sections.model.responseLanguage
            Layout.fillWidth: true
            onPicked: (value) => sections.model.responseLanguage = value
        }
    }

    FormSection {
        header: "Brivel 音色"
        Layout.fillWidth: true
        FormPicker {
            objectName: "voicePicker"
            title: "朗读音色"
            options: sections.voicePresets
            selected: sections.model.selectedVoiceIdentifier
            Layout.fillWidth: true
            onPicked: (value) => sections.model.selectedVoiceIdentifier = value
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: "自动朗读回答"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                color: Theme.primaryText
                Layout.fillWidth: true
            }
            PressableSwitch {
                objectName: "autoReadSwitch"
                checked: sections.model.autoReadReplies
                onToggled: sections.model.autoReadReplies = checked
                Accessible.name: "自动朗读回答"
            }
        }
        SettingsNote {
            text: "使用电脑端已安装的 Brivel 高清语音模型生成音频，再在 iPhone 播放；不会调用 Apple 系统朗读，也不会偷偷切换音色。"
        }
        LinkButton {
            objectName: "previewVoiceButton"
            text: "试听音色"
            enabled: sections.signedIn
            onClicked: sections.previewVoice()
        }
        SymbolLabel {
            objectName: "connectComputerNote"
            visible: !sections.signedIn
            text: "请先在“账户与设备”中连接电脑端"
            symbol: "exclamationmark.circle"
            color: Theme.orange
            pointSize: Theme.footnote
            Layout.fillWidth: true
        }
    }
}
