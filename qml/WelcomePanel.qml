import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The empty state of a conversation without messages: the greeting, the
// account card, four quick starts that fill the composer, and "新建对话".
// It scrolls vertically inside the chat screen.
Flickable {
    id: panel
    objectName: "welcomePanel"
    required property MobileViewModel model
    required property AccountController account
    contentWidth: width
    contentHeight: column.implicitHeight + 56
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: AccessibleScrollBar { label: "新对话"; policy: ScrollBar.AsNeeded }
    FocusInView { flickable: panel }

    readonly property var quickStartSuggestions: [
        { title: "总结今天要做的事情", symbol: "checklist" },
        { title: "帮我写一段有创意的文字", symbol: "pencil.and.outline" },
        { title: "解释一道数学题", symbol: "function" },
        { title: "分析照片或文件", symbol: "doc.viewfinder" }
    ]

    function applyQuickStartPrompt(title) {
        model.draft = title
        model.saveDraft()
    }

    ColumnLayout {
        id: column
        x: 28
        y: 28
        width: panel.width - 56
        spacing: 14

        Symbol {
            name: "sparkles"
            pointSize: 34
            weight: "semibold"
            color: Theme.cyan
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: "今天想做什么？"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title2
            font.bold: true
            color: Theme.primaryText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            objectName: "welcomeLocalLine"
            text: "Brivel 完全在这台 iPhone 本地回答。"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            color: Theme.secondaryText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        MobileAccountQuickStartCard {
            controller: panel.account
            synchronize: function () { panel.model.syncNow() }
            Layout.fillWidth: true
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: "快捷开始"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
            color: Theme.primaryText
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        ColumnLayout {
            spacing: 10
            Layout.fillWidth: true
            Repeater {
                model: panel.quickStartSuggestions
                delegate: PressableAbstractButton {
                    id: chip
                    required property var modelData
                    required property int index
                    objectName: "quickStart" + index
                    text: modelData.title
                    Accessible.name: modelData.title
                    Layout.fillWidth: true
                    onClicked: panel.applyQuickStartPrompt(modelData.title)
                    contentItem: GlassCard {
                        cornerRadius: 16
                        leftPadding: 14
                        rightPadding: 14
                        topPadding: 11
                        bottomPadding: 11
                        contentItem: SymbolLabel {
                            text: chip.modelData.title
                            symbol: chip.modelData.symbol
                            pointSize: Theme.body
                        }
                    }
                    background: null
                    opacity: down ? 0.7 : 1
                }
            }
        }
        ProminentButton {
            objectName: "newConversationButton"
            text: "新建对话"
            Layout.alignment: Qt.AlignHCenter
            onClicked: panel.model.startNewConversation()
        }
    }
}
