import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The chat screen's bar: the history button at the leading edge; the online
// API button, "连接电脑", the "本机" badge and the settings button at the
// trailing edge; the conversation's title, inline, below them. Every button
// only raises a presentation flag.
Item {
    id: bar
    objectName: "chatToolbar"
    required property MobileViewModel model
    required property Item rootView
    property string title
    implicitHeight: buttons.height + titleText.height + 4

    readonly property var providerLabels: ({ "local": "本地", "kimi": "Kimi", "deepSeek": "DeepSeek", "openAI": "GPT" })
    readonly property string providerLabel: providerLabels[model.cloudProvider] !== undefined
                                            ? providerLabels[model.cloudProvider] : "本地"

    component BarButton: ToolButton {
        id: button
        property string symbol
        property string label
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        leftPadding: 6
        rightPadding: 6
        contentItem: SymbolLabel {
            text: button.label
            symbol: button.symbol
            color: Theme.cyan
            pointSize: button.font.pixelSize
            spacing: button.label.length > 0 ? 4 : 0
        }
        background: Rectangle {
            implicitWidth: 34
            implicitHeight: 34
            radius: 8
            color: button.down ? Theme.withOpacity(Theme.cyan, 0.12) : "transparent"
        }
    }

    Item {
        id: buttons
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 44

        BarButton {
            objectName: "historyButton"
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            symbol: "sidebar.left"
            Accessible.name: "对话记录"
            onClicked: bar.model.isShowingHistory = true
        }
        RowLayout {
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            spacing: 2
            BarButton {
                objectName: "cloudAPIButton"
                symbol: "network"
                label: bar.providerLabel
                Accessible.name: "在线 API：" + bar.providerLabel
                onClicked: bar.rootView.isShowingCloudAPI = true
            }
            BarButton {
                objectName: "computerControlButton"
                symbol: "laptopcomputer.and.iphone"
                label: "连接电脑"
                Accessible.name: "连接电脑"
                onClicked: bar.rootView.isShowingComputerControl = true
            }
            GlassCapsule {
                objectName: "localRunBadge"
                Accessible.role: Accessible.StaticText
                Accessible.name: "Brivel 在这台 iPhone 本地运行"
                leftPadding: 8
                rightPadding: 8
                topPadding: 5
                bottomPadding: 5
                contentItem: SymbolLabel {
                    text: "本机"
                    symbol: "iphone.gen3"
                    color: Theme.cyan
                    pointSize: Theme.caption
                    fontWeight: Font.Bold
                    spacing: 4
                }
            }
            BarButton {
                objectName: "settingsButton"
                symbol: "gearshape"
                Accessible.name: "设置"
                onClicked: bar.model.isShowingSettings = true
            }
        }
    }
    Text {
        id: titleText
        objectName: "chatTitle"
        anchors { left: parent.left; right: parent.right; top: buttons.bottom; leftMargin: 16; rightMargin: 16 }
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: bar.title
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headline
        font.weight: Font.DemiBold
        color: Theme.primaryText
        Accessible.role: Accessible.Heading
    }
}
