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

    component BarButton: PressableToolButton {
        id: button
        property string symbol
        property string label
        // Only the symbol, when the bar is too narrow for the label.
        property bool compact: false
        readonly property string shownLabel: compact ? "" : label
        // The width with its label, whether shown or not.
        readonly property real fullWidth: Math.max(background.implicitWidth, leftPadding + rightPadding
                                                   + Math.round(font.pixelSize * 1.15)
                                                   + (label.length > 0 ? 4 + Math.ceil(metrics.advanceWidth) : 0))
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        leftPadding: 6
        rightPadding: 6
        TextMetrics {
            id: metrics
            font: button.font
            text: button.label
        }
        contentItem: SymbolLabel {
            Accessible.ignored: true
            text: button.shownLabel
            symbol: button.symbol
            color: Theme.cyan
            pointSize: button.font.pixelSize
            spacing: button.shownLabel.length > 0 ? 4 : 0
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
            id: historyButton
            objectName: "historyButton"
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            symbol: "sidebar.left"
            Accessible.name: "对话记录"
            onClicked: bar.model.isShowingHistory = true
        }
        // On a narrow window the trailing group never reaches the history
        // button: "连接电脑" shows its symbol alone first, then the answer
        // source too (their accessible names stay whole).
        RowLayout {
            id: trailing
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            spacing: 2
            readonly property real room: buttons.width - historyButton.x - historyButton.width - 8 - 8
            readonly property real fixedWidth: localRunBadge.implicitWidth + settingsButton.implicitWidth + 3 * spacing
            readonly property bool computerCompact: fixedWidth + cloudAPIButton.fullWidth + computerControlButton.fullWidth > room
            readonly property bool providerCompact: fixedWidth + cloudAPIButton.fullWidth + computerControlButton.background.implicitWidth > room
            BarButton {
                id: cloudAPIButton
                objectName: "cloudAPIButton"
                symbol: "network"
                label: bar.providerLabel
                compact: trailing.providerCompact
                Accessible.name: "在线 API：" + bar.providerLabel
                onClicked: bar.rootView.isShowingCloudAPI = true
            }
            BarButton {
                id: computerControlButton
                objectName: "computerControlButton"
                symbol: "laptopcomputer.and.iphone"
                label: "连接电脑"
                compact: trailing.computerCompact
                Accessible.name: "连接电脑"
                onClicked: bar.rootView.isShowingComputerControl = true
            }
            GlassCapsule {
                id: localRunBadge
                objectName: "localRunBadge"
                // Read as text by its label: a control's own role would be
                // reset to a filler when a screen reader starts.
                Accessible.ignored: true
                leftPadding: 8
                rightPadding: 8
                topPadding: 5
                bottomPadding: 5
                contentItem: SymbolLabel {
                    text: "本机"
                    symbol: "iphone.gen3"
                    Accessible.name: "Brivel 在这台 iPhone 本地运行"
                    color: Theme.cyan
                    pointSize: Theme.caption
                    fontWeight: Font.Bold
                    spacing: 4
                }
            }
            BarButton {
                id: settingsButton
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
        Accessible.name: text
    }
}
