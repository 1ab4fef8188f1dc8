import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One conversation of the history: its title (after a pin when pinned) and
// its number of messages. Tapping opens it. Dragging the row towards the
// leading edge uncovers the pin and delete actions; dragging it across most
// of the row runs the first one (pin) and closes again. On a desktop the
// context menu holds the same two actions and the Delete key deletes the
// focused row.
PressableItemDelegate {
    id: row
    objectName: "conversationRow"
    // The row's conversation, as the history's list model gives it.
    required property string conversationID
    required property string title
    required property int messageCount
    required property bool pinned
    // Whether the search finds it; a row it does not find is hidden.
    required property bool found
    readonly property string pinActionText: pinned ? "取消置顶" : "置顶"
    // How far the row is pulled aside (zero or negative).
    property real offset: 0
    onOffsetChanged: if (offset < 0) actions.active = true
    readonly property bool actionsOpen: offset < 0 && !drag.active
    readonly property real actionsWidth: actions.width
    readonly property real fullSwipeDistance: width * 0.75
    signal opened()
    signal pinToggled()
    signal deleted()

    visible: found
    padding: 0
    activeFocusOnTab: true
    clip: true
    // A reader hears the pin as the eye sees it, before the title.
    Accessible.name: (pinned ? "已置顶：" : "") + title
    background: null

    // Reached by keyboard or by a screen reader (not by a tap), the row
    // uncovers its actions, so that they are drawn, in the tree and reached
    // by Tab; they cover again once the focus leaves the row and them.
    // (Then they stay uncovered after one of them ran, for the next.)
    readonly property bool focusWithin: activeFocus || (actions.item !== null && actions.item.focusInside)
    property bool reachedWithoutPointer: false
    onActiveFocusChanged: {
        if (activeFocus && focusReason !== Qt.MouseFocusReason) {
            reachedWithoutPointer = true
            actions.active = true
            offset = -actionsWidth
        }
    }
    onFocusWithinChanged: {
        if (focusWithin)
            return
        reachedWithoutPointer = false
        Qt.callLater(() => { if (!row.focusWithin && !drag.active) row.closeActions() })
    }
    function actionRan() {
        if (!reachedWithoutPointer)
            closeActions()
    }

    function closeActions() {
        offset = 0
    }
    // Closed without a slide and without the focus, as a new row is.
    function putAway() {
        face.snapBack = true
        offset = 0
        face.snapBack = false
        reachedWithoutPointer = false
        focus = false
        if (actions.item)
            actions.item.putAway()
    }
    function finishDrag() {
        if (-offset >= fullSwipeDistance) {
            closeActions()
            pinToggled()
        } else if (-offset >= actionsWidth / 2) {
            offset = -actionsWidth
        } else {
            closeActions()
        }
    }

    contentItem: Item {
        implicitHeight: face.implicitHeight

        // Made when the row is first pulled aside (most rows never are),
        // then kept.
        Loader {
            id: actions
            anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
            active: false
            visible: row.offset < 0
            sourceComponent: Component {
                Row {
                    readonly property bool focusInside: pinAction.activeFocus || deleteAction.activeFocus
                    function putAway() {
                        pinAction.focus = false
                        deleteAction.focus = false
                    }
                    HistorySwipeAction {
                        id: pinAction
                        objectName: "pinAction"
                        text: row.pinActionText
                        symbol: "pin"
                        fill: Theme.cyan
                        height: parent.height
                        onClicked: { row.actionRan(); row.pinToggled() }
                    }
                    HistorySwipeAction {
                        id: deleteAction
                        objectName: "deleteAction"
                        text: "删除"
                        symbol: "trash"
                        fill: Theme.red
                        height: parent.height
                        onClicked: { row.actionRan(); row.deleted() }
                    }
                }
            }
        }

        Rectangle {
            id: face
            objectName: "rowFace"
            x: row.offset
            width: parent.width
            height: parent.height
            implicitHeight: lines.implicitHeight + 8
            color: row.activeFocus ? Qt.tint(Theme.rowBackground, Theme.withOpacity(Theme.cyan, 0.10)) : Theme.rowBackground
            property bool snapBack: false
            Behavior on x {
                enabled: !drag.active && !face.snapBack
                NumberAnimation { duration: 160; easing.type: Easing.OutCubic }
            }

            ColumnLayout {
                id: lines
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
                spacing: 2
                RowLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    Symbol {
                        objectName: "pinnedMark"
                        visible: row.pinned
                        name: "pin.fill"
                        color: Theme.cyan
                        Layout.alignment: Qt.AlignVCenter
                    }
                    Text {
                        objectName: "conversationTitle"
                        text: row.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                        color: Theme.primaryText
                        Layout.fillWidth: true
                    }
                }
                Text {
                    objectName: "conversationMessageCount"
                    text: row.messageCount + " 条消息"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    color: Theme.secondaryText
                }
            }
        }
    }

    DragHandler {
        id: drag
        target: null
        yAxis.enabled: false
        property real startOffset: 0
        onActiveChanged: {
            if (active)
                startOffset = row.offset
            else
                row.finishDrag()
        }
        onTranslationChanged: if (active) row.offset = Math.min(0, startOffset + translation.x)
    }

    // A tap on a row whose actions are open only closes them.
    onClicked: offset < 0 ? closeActions() : opened()

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: {
            row.forceActiveFocus()
            contextMenu.active = true
            contextMenu.item.popup()
        }
    }
    Keys.onDeletePressed: row.deleted()

    // Made at the first right click: a menu is a large part of what a row
    // costs, and most rows never show theirs.
    Loader {
        id: contextMenu
        active: false
        sourceComponent: Component {
            GlassMenu {
                objectName: "conversationContextMenu"
                GlassMenuItem {
                    objectName: "pinMenuItem"
                    text: row.pinActionText
                    onTriggered: row.pinToggled()
                }
                GlassMenuItem {
                    objectName: "deleteMenuItem"
                    text: "删除"
                    palette.windowText: Theme.red
                    onTriggered: row.deleted()
                }
            }
        }
    }
}
