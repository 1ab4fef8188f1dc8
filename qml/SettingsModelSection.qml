import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The settings' first section, "模型与 API": the way to the online-API
// screen, the current answer source, and the phone model's state with the
// install, progress, upgrade and check rows that state calls for.
FormSection {
    id: section
    objectName: "modelAndAPISection"
    required property MobileViewModel model
    signal cloudAPIRequested()
    header: "模型与 API"

    readonly property string stateKind: model.onDeviceState.kind !== undefined ? model.onDeviceState.kind : ""
    readonly property bool isReady: stateKind === "ready"
    readonly property bool isDownloading: stateKind === "modelDownloading"
    readonly property bool isUpgrading: isReady && model.isModelUpgradeInProgress
    readonly property bool showsProgress: isDownloading || isUpgrading
    readonly property var progress: model.modelDownloadProgress
    readonly property bool hasProgress: progress !== undefined && progress !== null
    readonly property var providerNames: ({ local: "本地", kimi: "Kimi", deepSeek: "DeepSeek", openAI: "GPT" })
    readonly property var stateRow: {
        switch (stateKind) {
        case "ready":
            return { title: "手机本地模型已就绪", symbol: "checkmark.circle.fill", color: Theme.green }
        case "modelDownloading":
            return { title: "正在下载手机本地模型", symbol: "arrow.down.circle", color: Theme.secondaryText }
        case "failed":
            return { title: model.onDeviceState.failureMessage !== undefined ? model.onDeviceState.failureMessage : "",
                     symbol: "arrow.down.circle", color: Theme.secondaryText }
        default:
            return { title: "请先下载本地模型", symbol: "arrow.down.circle", color: Theme.secondaryText }
        }
    }

    PressableItemDelegate {
        objectName: "cloudAPILink"
        padding: 0
        background: null
        Layout.fillWidth: true
        Accessible.name: "配置 Kimi / DeepSeek / GPT"
        contentItem: RowLayout {
            SymbolLabel {
                text: "配置 Kimi / DeepSeek / GPT"
                symbol: "key.horizontal"
                Layout.fillWidth: true
            }
            Text {
                Accessible.ignored: true
                text: "›"
                font.pixelSize: Theme.title3
                color: Theme.secondaryText
            }
        }
        onClicked: section.cloudAPIRequested()
    }
    SettingsNote {
        objectName: "answerSourceLine"
        text: "当前回答来源：" + (section.providerNames[section.model.cloudProvider] || "") + "。API 密钥只保存在系统钥匙串。"
        pointSize: Theme.caption
    }
    SymbolLabel {
        objectName: "modelStateRow"
        text: section.stateRow.title
        symbol: section.stateRow.symbol
        color: section.stateRow.color
        Layout.fillWidth: true
    }

    // ---- the action rows of the state ------------------------------------
    LinkButton {
        objectName: "installModelButton"
        visible: !section.isReady
        enabled: !section.isDownloading
        text: section.isDownloading ? "正在下载…" : "安装推荐能力：手机文字模型（约 1.12 GB）"
        Accessible.name: text
        Layout.fillWidth: true
        contentItem: SymbolLabel {
            text: parent.text
            symbol: "arrow.down.circle.fill"
            color: parent.enabled ? Theme.blue : Theme.secondaryText
        }
        onClicked: section.model.installOnDeviceModel()
    }
    SymbolLabel {
        objectName: "upgradeNote"
        visible: section.isUpgrading
        text: "应用更新需要新版模型，正在自动更新；旧模型仍可正常回答"
        symbol: "arrow.triangle.2.circlepath"
        Layout.fillWidth: true
    }
    ProgressBar {
        id: bar
        objectName: "modelProgressBar"
        visible: section.showsProgress
        indeterminate: !section.hasProgress
        from: 0
        to: 1
        value: section.hasProgress ? section.progress : 0
        // The whole percentage, the fraction cut off: 0.999 reads 99%.
        readonly property string percentText: section.hasProgress ? Math.floor(section.progress * 100) + "%" : ""
        Accessible.name: "下载进度"
        Accessible.description: percentText
        Layout.fillWidth: true
    }
    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        objectName: "modelProgressText"
        visible: section.showsProgress && section.model.modelDownloadProgressText.length > 0
        text: section.model.modelDownloadProgressText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.secondaryText
        Layout.fillWidth: true
    }
    LinkButton {
        objectName: "checkModelButton"
        visible: section.isReady && !section.isUpgrading
        text: "检查模型文件"
        Accessible.name: text
        contentItem: SymbolLabel {
            text: parent.text
            symbol: "arrow.clockwise"
            color: Theme.blue
        }
        onClicked: section.model.refreshOnDeviceState()
    }

    SettingsNote { text: "Qwen2.5-1.5B-Instruct · Q4_K_M · 约 1.12 GB"; pointSize: Theme.caption }
    SettingsNote { text: "切回桌面后下载会继续；从多任务界面强制退出 Brivel 会由 iOS 中止下载。"; pointSize: Theme.caption }
    SettingsNote { text: "更新时会先保留旧模型供你继续聊天；新模型下载并校验成功后，旧模型会立即自动删除。"; pointSize: Theme.caption }
    SettingsNote { text: "手机文字模型仅支持文字。照片、生图和 Brivel 高清语音由你登录的电脑端能力提供；电脑端日常模型约 40 亿参数，手机端约 15 亿参数。"; pointSize: Theme.caption }
}
