import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One message of the transcript: the owner's bubble at the trailing side,
// the assistant's at the leading side next to the avatar with the actions
// row (read aloud or stop, share, regenerate) under the answer. The text is
// plain and selectable. Neither side's bubble comes closer than 44 points to
// the opposite edge.
Item {
    id: row
    objectName: "messageRow"
    required property int index
    required property string messageID
    required property string role
    required property string text
    required property var attachmentNames
    required property bool isSpeaking
    required property MobileViewModel chatModel
    required property ChatMessageListModel messages

    readonly property bool isUser: role === "user"
    readonly property real sidePadding: 14
    readonly property real avatarSpace: isUser ? 0 : 28 + 8
    readonly property real maximumBubbleWidth: Math.max(80, width - 2 * sidePadding - 8 - 44 - avatarSpace)
    readonly property real maximumContentWidth: maximumBubbleWidth - 28

    height: bubble.height
    Accessible.role: Accessible.StaticText
    Accessible.name: (isUser ? "你" : "Brivel") + "：" + text

    GlassCircle {
        id: avatar
        objectName: "assistantAvatar"
        visible: !row.isUser
        x: row.sidePadding
        anchors.bottom: parent.bottom
        width: 28
        height: 28
        contentItem: Item {
            Symbol {
                anchors.centerIn: parent
                name: "sparkles"
                pointSize: Theme.caption
                weight: "bold"
                color: Theme.cyan
            }
        }
    }

    GlassCard {
        id: bubble
        objectName: "messageBubble"
        cornerRadius: 18
        tint: row.isUser ? Theme.withOpacity(Theme.cyan, 0.28) : undefined
        leftPadding: 14
        rightPadding: 14
        topPadding: 11
        bottomPadding: 11
        x: row.isUser ? row.width - row.sidePadding - width : row.sidePadding + row.avatarSpace
        width: Math.min(row.maximumBubbleWidth, content.implicitWidth + leftPadding + rightPadding)

        contentItem: ColumnLayout {
            id: content
            spacing: 7

            Repeater {
                model: row.attachmentNames
                delegate: SymbolLabel {
                    required property string modelData
                    objectName: "attachmentName"
                    text: modelData
                    symbol: "doc.fill"
                    pointSize: Theme.caption
                    spacing: 4
                    Layout.maximumWidth: row.maximumContentWidth
                }
            }
            TextEdit {
                id: messageText
                objectName: "messageText"
                text: row.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                wrapMode: TextEdit.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                color: Theme.primaryText
                selectionColor: Theme.withOpacity(Theme.cyan, 0.35)
                selectedTextColor: Theme.primaryText
                Layout.preferredWidth: Math.min(implicitWidth, row.maximumContentWidth)
                Layout.maximumWidth: row.maximumContentWidth
            }
            RowLayout {
                id: actions
                objectName: "messageActions"
                visible: !row.isUser
                spacing: 14

                MessageAction {
                    objectName: "readAloudButton"
                    label: row.isSpeaking ? "停止朗读" : "朗读"
                    symbol: row.isSpeaking ? "stop.fill" : "speaker.wave.2"
                    onClicked: row.messages.toggleSpeaking(row.index)
                }
                MessageAction {
                    objectName: "shareButton"
                    label: "分享回答"
                    symbol: "square.and.arrow.up"
                    onClicked: ChatScreen.share(row.text)
                }
                MessageAction {
                    objectName: "regenerateButton"
                    label: "重新生成"
                    symbol: "arrow.clockwise"
                    onClicked: row.chatModel.retryLastQuestion()
                }
            }
        }
    }

    component MessageAction: AbstractButton {
        id: action
        property string label
        property string symbol
        text: label
        Accessible.name: label
        contentItem: SymbolLabel {
            text: action.label
            symbol: action.symbol
            color: Theme.cyan
            pointSize: Theme.caption
            spacing: 4
        }
        opacity: down ? 0.5 : 1
    }
}
