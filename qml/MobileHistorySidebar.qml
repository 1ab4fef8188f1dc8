import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The list of every conversation: a new chat, the search, and one row per
// conversation in the view model's order (pinned first, then newest). A row
// opens its conversation; its trailing swipe (or, on a desktop, its context
// menu and the Delete key) pins, unpins or deletes it. Owns nothing: the
// search text, the pins and the list are the view model's.
Rectangle {
    id: sidebar
    objectName: "historySidebar"
    required property MobileViewModel model
    // The rows: what each shows, never a conversation's messages.
    // Kept while the sheet is closed, it takes the changes that came
    // meanwhile when it is shown again.
    readonly property HistoryListModel conversations: HistoryListModel {
        viewModel: sidebar.model
        paused: !sidebar.visible
    }
    color: Theme.groupedBackground

    // The sheet keeps this screen while it is closed: back to how a new one
    // opens, at the top, no row pulled aside and no control holding the
    // focus to take it back to on the next opening.
    function putAway() {
        doneButton.focus = false
        newConversationButton.focus = false
        searchField.focus = false
        for (let i = 0; i < rows.count; ++i)
            rows.itemAt(i).putAway()
        scroller.contentItem.contentY = 0
    }

    function startNewConversation() {
        model.startNewConversation()
        model.isShowingHistory = false
    }

    NavigationBar {
        id: bar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: "Brivel"
        largeTitle: false
        PressableToolButton {
            id: doneButton
            objectName: "historyDoneButton"
            text: "完成"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            font.weight: Font.DemiBold
            palette.buttonText: Theme.cyan
            background: Item { implicitHeight: 32 }
            onClicked: sidebar.model.isShowingHistory = false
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
                Layout.fillWidth: true
                PressableItemDelegate {
                    id: newConversationButton
                    objectName: "newConversationButton"
                    padding: 0
                    background: null
                    Layout.fillWidth: true
                    Accessible.name: "新对话"
                    contentItem: SymbolLabel {
                        text: "新对话"
                        symbol: "square.and.pencil"
                        color: Theme.blue
                    }
                    onClicked: sidebar.startNewConversation()
                }
            }
            FormSection {
                header: "对话"
                Layout.fillWidth: true
                TextField {
                    id: searchField
                    FocusRing {}
                    objectName: "historySearchField"
                    placeholderText: "搜索对话"
                    Accessible.name: placeholderText
                    text: sidebar.model.searchText
                    onTextEdited: sidebar.model.searchText = text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    inputMethodHints: Qt.ImhNoAutoUppercase
                    Layout.fillWidth: true
                }
                Repeater {
                    id: rows
                    model: sidebar.conversations
                    delegate: HistoryConversationRow {
                        Layout.fillWidth: true
                        onOpened: sidebar.model.selectConversation(conversationID)
                        onPinToggled: sidebar.model.togglePin(conversationID)
                        onDeleted: sidebar.model.deleteConversation(conversationID)
                    }
                }
            }
            Item { implicitHeight: 8 }
        }
    }
}
