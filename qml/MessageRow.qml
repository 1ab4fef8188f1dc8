import QtQuick
import Brivel
import QtQuick.Controls.Basic

// One row of the transcript: a message, or one segment of a long one (the
// segments of a message join into one bubble). The owner's bubble sits at
// the trailing side, the assistant's at the leading side next to the avatar
// with the actions row (read aloud or stop, share, regenerate) under the
// answer. The text is plain and selectable. Neither side's bubble comes
// closer than 44 points to the opposite edge.
//
// A row knows its height as soon as it is made (every part is placed by a
// binding, none by a layout pass), so the list builds only the rows it
// shows; and it builds only what its segment needs: the avatar and the
// actions on the last segment, the attachment names on the first, and a
// selectable copy of the text only once the owner starts selecting.
Item {
    id: row
    objectName: "messageRow"
    required property int index
    required property int messageIndex
    required property string messageID
    required property string role
    required property string text
    required property var attachmentNames
    required property bool isFirstSegment
    required property bool isLastSegment
    required property int segmentCount
    required property bool isSpeaking
    required property MobileViewModel chatModel
    required property ChatMessageListModel messages

    readonly property bool isUser: role === "user"
    readonly property bool hasActions: !isUser && isLastSegment
    readonly property real sidePadding: 14
    readonly property real avatarSpace: isUser ? 0 : 28 + 8
    readonly property real maximumBubbleWidth: Math.max(80, width - 2 * sidePadding - 8 - 44 - avatarSpace)
    readonly property real maximumContentWidth: maximumBubbleWidth - 28
    // Between two messages; the segments of one message touch.
    readonly property real gapAbove: isFirstSegment && index > 0 ? 14 : 0
    readonly property real radius: 18
    readonly property real contentSpacing: 7
    // The owner has started selecting in this row's text.
    property bool selecting: false

    height: gapAbove + bubble.height
    Accessible.role: Accessible.StaticText
    // The whole message is one element, spoken by one of its rows: the one
    // at the top of the view (or its first row when it starts below the
    // top, its last when it ends above it), so wherever the message is
    // scrolled the element is there and only once. Asked for only here, so
    // no other row holds a copy of the text.
    readonly property real viewTop: ListView.view ? ListView.view.contentY : 0
    readonly property bool speaksMessage: (isFirstSegment || y <= viewTop)
                                          && (isLastSegment || y + height > viewTop)
    Accessible.name: {
        if (!speaksMessage)
            return ""
        void row.text // a changed message changes its rows
        return (isUser ? "你" : "Brivel") + "：" + messages.textOfMessage(messageIndex)
    }
    Accessible.ignored: !speaksMessage || !drawn
    // Drawn: inside the list's viewport. A row the list keeps around it
    // (built ahead, or let go and not yet reused) is hidden, so that it is
    // neither in the tree nor reached by a reader from its stale place; as
    // the list clips to the viewport, the eye sees no difference.
    readonly property real viewHeight: ListView.view ? ListView.view.height : 0
    readonly property bool drawn: !!ListView.view && partDrawn(0, height)
    // Whether the part from `top` (in the row) and `extent` high is inside
    // the viewport: the avatar and the actions of a row half in view may
    // lie outside it.
    function partDrawn(top, extent) {
        return y + top + extent > viewTop && y + top < viewTop + viewHeight
    }

    ListView.onPooled: selecting = false

    Loader {
        id: avatar
        active: row.hasActions
        visible: row.partDrawn(y, height)
        x: row.sidePadding
        y: row.height - 28
        width: 28
        height: 28
        sourceComponent: GlassCircle {
            objectName: "assistantAvatar"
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
    }

    // The glass card of the bubble; a segment shows its part of it, with
    // the rounded corners only at the message's first and last row.
    Item {
        id: bubble
        objectName: "messageBubble"
        visible: row.drawn
        readonly property real topPadding: row.isFirstSegment ? 11 : 0
        readonly property real bottomPadding: row.isLastSegment ? 11 : 0
        readonly property real naturalContentWidth: Math.max(Math.ceil(messageText.contentWidth),
                                                             attachments.item ? attachments.item.implicitWidth : 0,
                                                             actions.item ? actions.item.implicitWidth : 0)
        x: row.isUser ? row.width - row.sidePadding - width : row.sidePadding + row.avatarSpace
        y: row.gapAbove
        width: row.segmentCount > 1 ? row.maximumBubbleWidth
                                    : Math.min(row.maximumBubbleWidth, naturalContentWidth + 28)
        height: content.height + topPadding + bottomPadding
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

        Item {
            id: content
            x: 14
            y: bubble.topPadding
            width: bubble.width - 28
            height: actions.y + actions.height

            Loader {
                id: attachments
                // A row the list is letting go of (its message moved or
                // removed) reads no names at all for a moment.
                active: !!row.attachmentNames && row.attachmentNames.length > 0
                width: parent.width
                height: item ? item.implicitHeight : 0
                sourceComponent: Column {
                    spacing: row.contentSpacing
                    Repeater {
                        model: row.attachmentNames
                        delegate: SymbolLabel {
                            required property string modelData
                            objectName: "attachmentName"
                            text: modelData
                            symbol: "doc.fill"
                            pointSize: Theme.caption
                            spacing: 4
                            singleLine: true
                            width: Math.min(implicitWidth, row.maximumContentWidth)
                        }
                    }
                }
            }
            Text {
                id: messageText
                objectName: "messageText"
                // Laid out at the widest a bubble may be; the bubble takes the
                // width of the lines it holds. (A width bound to the text's
                // own implicit width loops while the text grows.) Text that
                // runs right to left keeps its right edge on the bubble's.
                x: effectiveHorizontalAlignment === Text.AlignRight ? parent.width - width : 0
                y: attachments.active ? attachments.height + row.contentSpacing : 0
                width: row.maximumContentWidth
                text: row.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                color: Theme.primaryText
                visible: !selectable.item
            }
            Loader {
                id: selectable
                active: row.selecting
                x: messageText.x
                y: messageText.y
                width: messageText.width
                sourceComponent: TextEdit {
                    objectName: "selectableMessageText"
                    text: row.text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    persistentSelection: false
                    wrapMode: TextEdit.Wrap
                    font: messageText.font
                    color: Theme.primaryText
                    selectionColor: Theme.withOpacity(Theme.cyan, 0.35)
                    selectedTextColor: Theme.primaryText
                    // Done selecting: back to the plain text.
                    onActiveFocusChanged: if (!activeFocus) row.selecting = false
                }
            }
            // The first press (or drag, or double click) in the text makes
            // the selectable copy and starts the selection in it; later ones
            // go to the copy itself.
            MouseArea {
                x: messageText.x
                y: messageText.y
                width: messageText.width
                height: messageText.height
                enabled: !row.selecting || pressed
                preventStealing: true
                cursorShape: Qt.IBeamCursor
                function edit() {
                    row.selecting = true
                    return selectable.item
                }
                onPressed: mouse => {
                    const field = edit()
                    field.forceActiveFocus()
                    field.cursorPosition = field.positionAt(mouse.x, mouse.y)
                }
                onPositionChanged: mouse => {
                    const field = selectable.item
                    if (field)
                        field.moveCursorSelection(field.positionAt(mouse.x, mouse.y), TextEdit.SelectCharacters)
                }
                onDoubleClicked: mouse => {
                    const field = edit()
                    field.cursorPosition = field.positionAt(mouse.x, mouse.y)
                    field.selectWord()
                }
            }
            Loader {
                id: actions
                active: row.hasActions
                visible: row.partDrawn(bubble.y + content.y + y, height)
                y: messageText.y + (selectable.item ? selectable.item.height : messageText.height)
                   + (active ? row.contentSpacing : 0)
                height: item ? item.implicitHeight : 0
                // In a bubble too narrow for all three (a 320-point window)
                // "重新生成" moves to a second line rather than being cut.
                sourceComponent: Item {
                    id: actionRow
                    objectName: "messageActions"
                    readonly property real gap: 14
                    readonly property real naturalWidth: readAloud.implicitWidth + share.implicitWidth
                                                         + regenerate.implicitWidth + 2 * gap
                    readonly property bool wraps: naturalWidth > row.maximumContentWidth
                    implicitWidth: wraps ? Math.max(share.x + share.implicitWidth, regenerate.implicitWidth) : naturalWidth
                    implicitHeight: regenerate.y + regenerate.implicitHeight
                    width: implicitWidth
                    height: implicitHeight

                    MessageAction {
                        id: readAloud
                        objectName: "readAloudButton"
                        label: row.isSpeaking ? "停止朗读" : "朗读"
                        symbol: row.isSpeaking ? "stop.fill" : "speaker.wave.2"
                        onClicked: row.messages.toggleSpeaking(row.messageIndex)
                    }
                    MessageAction {
                        id: share
                        objectName: "shareButton"
                        x: readAloud.implicitWidth + actionRow.gap
                        label: "分享回答"
                        symbol: "square.and.arrow.up"
                        onClicked: ChatScreen.share(row.messages.textOfMessage(row.messageIndex))
                    }
                    MessageAction {
                        id: regenerate
                        objectName: "regenerateButton"
                        x: actionRow.wraps ? 0 : share.x + share.implicitWidth + actionRow.gap
                        y: actionRow.wraps ? readAloud.implicitHeight + row.contentSpacing : 0
                        label: "重新生成"
                        symbol: "arrow.clockwise"
                        onClicked: row.chatModel.retryLastQuestion()
                    }
                }
            }
        }
    }

    // One line: a symbol and its label, sized at once (no wrapping to
    // settle).
    component MessageAction: PressableAbstractButton {
        id: action
        property string label
        property string symbol
        text: label
        Accessible.name: label
        padding: 0
        contentItem: Row {
            spacing: 4
            Symbol {
                name: action.symbol
                color: Theme.cyan
                pointSize: Theme.caption
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: action.label
                textFormat: Text.PlainText
                color: Theme.cyan
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        opacity: down ? 0.5 : 1
    }
}
