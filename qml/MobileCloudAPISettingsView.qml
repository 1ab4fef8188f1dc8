import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Where the owner picks the everyday answer source and, for an online
// provider, types the API key and model name, saves and tests them, or
// deletes the key from this phone. Every value is the view model's; every
// button one of its operations. The key field is masked, starts empty (the
// stored key is never read back into it) and is kept out of every log.
// `back` (pushed) and `done` (the chat screen's sheet) add the bar's controls.
Rectangle {
    id: screen
    objectName: "cloudAPISettingsView"
    required property MobileViewModel model
    property var back: null
    property var done: null
    readonly property bool isOnline: model.cloudProvider !== "local"
    readonly property var providers: [
        { raw: "local", label: "本地" },
        { raw: "kimi", label: "Kimi" },
        { raw: "deepSeek", label: "DeepSeek" },
        { raw: "openAI", label: "GPT" }
    ]
    readonly property string providerLabel: {
        for (const p of providers) {
            if (p.raw === model.cloudProvider)
                return p.label
        }
        return ""
    }
    color: Theme.groupedBackground

    NavigationBar {
        id: bar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: "在线 API"
        largeTitle: false
        back: screen.back
        PressableToolButton {
            objectName: "doneButton"
            visible: screen.done !== null
            text: "完成"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            font.weight: Font.DemiBold
            palette.buttonText: Theme.cyan
            background: Item { implicitHeight: 32 }
            onClicked: screen.done()
        }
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
                header: "回答来源"
                Layout.fillWidth: true
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: "日常回答来源"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    color: Theme.primaryText
                }
                SegmentedPicker {
                    objectName: "providerPicker"
                    segments: screen.providers
                    selected: screen.model.cloudProvider
                    Accessible.name: "日常回答来源"
                    Layout.fillWidth: true
                    onPicked: (raw) => screen.model.selectCloudProvider(raw)
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    objectName: "providerFootnote"
                    text: screen.isOnline ? "普通文字回答会发送给所选服务；照片与手机 Agent 继续使用设备能力。"
                                          : "使用 iPhone 已安装的本地模型。"
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    color: Theme.secondaryText
                    Layout.fillWidth: true
                }
            }

            FormSection {
                objectName: "connectionSection"
                visible: screen.isOnline
                header: screen.providerLabel + " 连接"
                Layout.fillWidth: true
                TextField {
                    FocusRing {}
                    objectName: "apiKeyField"
                    placeholderText: "API 密钥"
                    Accessible.name: placeholderText
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    text: screen.model.cloudAPIKeyDraft
                    onTextEdited: screen.model.cloudAPIKeyDraft = text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    Layout.fillWidth: true
                }
                TextField {
                    FocusRing {}
                    objectName: "modelNameField"
                    placeholderText: "模型名称"
                    Accessible.name: placeholderText
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    text: screen.model.cloudModelName
                    onTextEdited: screen.model.cloudModelName = text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    Layout.fillWidth: true
                }
                LinkButton {
                    objectName: "saveAndTestButton"
                    text: "保存并测试"
                    enabled: !screen.model.isTestingCloudAPI
                    onClicked: screen.model.testCloudAPI()
                }
                RowLayout {
                    objectName: "testingRow"
                    visible: screen.model.isTestingCloudAPI
                    spacing: 8
                    ActivitySpinner {
                        objectName: "testingSpinner"
                        running: parent.visible
                    }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: "正在测试连接…"
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                        color: Theme.secondaryText
                    }
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    objectName: "cloudAPIStatusText"
                    visible: screen.model.cloudAPIStatus.length > 0
                    text: screen.model.cloudAPIStatus
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    color: Theme.secondaryText
                    Layout.fillWidth: true
                }
                LinkButton {
                    objectName: "deleteKeyButton"
                    text: "删除这台 iPhone 上的密钥"
                    destructive: true
                    onClicked: screen.model.deleteCloudAPIKey()
                }
            }

            FormSection {
                header: "隐私与双端使用"
                Layout.fillWidth: true
                SymbolLabel {
                    text: "密钥不会进入聊天、备份或设备同步"
                    symbol: "lock.shield.fill"
                    Layout.fillWidth: true
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: "Mac 和 iPhone 都支持 Kimi、DeepSeek 与 GPT。为避免云同步泄露密钥，每台设备单独保存在系统钥匙串；选择同一服务和模型后即可获得一致的在线回答来源。"
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    color: Theme.secondaryText
                    Layout.fillWidth: true
                }
            }
            Item { implicitHeight: 8 }
        }
    }
}
