import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One row of the transcript: a message, or one segment of a long one (the
// segments of a message join into one bubble). The owner's bubble sits at
// the trailing side, the assistant's at the leading side next to the avatar
// with the actions row (read aloud or stop, share, regenerate) under the
// answer. The text is plain and selectable. Neither side's bubble comes
// closer than 44 points to the opposite edge.
Item {
    id: row
    objectName: "messageRow"
    required property int index
    required property int messageIndex
    required property string messageID
    required property string role
    required property string text
    required property string messageText
    required property var attachmentNames
    required property bool isFirstSegment
    required property bool isLastSegment
    required property int segmentCount
    required property bool isSpeaking
    required property MobileViewModel chatModel
    required property ChatMessageListModel messages

    readonly property bool isUser: role === "user"
    readonly property real sidePadding: 14
    readonly property real avatarSpace: isUser ? 0 : 28 + 8
    readonly property real maximumBubbleWidth: Math.max(80, width - 2 * sidePadding - 8 - 44 - avatarSpace)
    readonly property real maximumContentWidth: maximumBubbleWidth - 28
    // Between two messages; the segments of one message touch.
    readonly property real gapAbove: isFirstSegment && index > 0 ? 14 : 0
    readonly property real radius: 18

    height: gapAbove + bubble.height
    Accessible.role: Accessible.StaticText
    Accessible.name: (isUser ? "你" : "Brivel") + "：" + messageText
    Accessible.ignored: !isFirstSegment

    GlassCircle {
        id: avatar
        objectName: "assistantAvatar"
        visible: !row.isUser && row.isLastSegment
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

    // The glass card of the bubble; a segment shows its part of it, with
    // the rounded corners only at the message's first and last row.
    Item {
        id: bubble
        objectName: "messageBubble"
        readonly property real topPadding: row.isFirstSegment ? 11 : 0
        readonly property real bottomPadding: row.isLastSegment ? 11 : 0
        x: row.isUser ? row.width - row.sidePadding - width : row.sidePadding + row.avatarSpace
        y: row.gapAbove
        width: row.segmentCount > 1 ? row.maximumBubbleWidth
                                    : Math.min(row.maximumBubbleWidth, content.implicitWidth + 28)
        height: content.implicitHeight + topPadding + bottomPadding
        clip: row.segmentCount > 1

        Item {
            id: card
            x: 0
            y: row.isFirstSegment ? 0 : -row.radius
            width: parent.width
            height: parent.height + (row.isFirstSegment ? 0 : row.radius) + (row.isLastSegment ? 0 : row.radius)
            UltraThinMaterial {
                anchors.fill: parent
                radius: row.radius
            }
            Rectangle {
                anchors.fill: parent
                radius: row.radius
                color: row.isUser ? Theme.withOpacity(Theme.cyan, 0.28) : Qt.rgba(1, 1, 1, 0.06)
            }
            GlassStroke {
                cornerRadius: row.radius
            }
        }

        ColumnLayout {
            id: content
            x: 14
            y: bubble.topPadding
            width: bubble.width - 28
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
                visible: !row.isUser && row.isLastSegment
                spacing: 14

                MessageAction {
                    objectName: "readAloudButton"
                    label: row.isSpeaking ? "停止朗读" : "朗读"
                    symbol: row.isSpeaking ? "stop.fill" : "speaker.wave.2"
                    onClicked: row.messages.toggleSpeaking(row.messageIndex)
                }
                MessageAction {
                    objectName: "shareButton"
                    label: "分享回答"
                    symbol: "square.and.arrow.up"
                    onClicked: ChatScreen.share(row.messageText)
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
