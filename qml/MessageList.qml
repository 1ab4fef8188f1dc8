import QtQuick
import Brivel
import QtQuick.Controls.Basic

// The transcript of the current conversation: one row per message (several
// for a long one), built only near the visible part, the thinking row below the last message while
// an answer is generated, and an animated scroll to the newest message on
// every change of the number of messages (not on the first showing).
ListView {
    id: list
    objectName: "messageList"
    required property MobileViewModel chatModel
    required property ChatMessageListModel messages

    model: messages
    spacing: 0
    topMargin: 18
    bottomMargin: 18
    clip: true
    reuseItems: true
    cacheBuffer: 600
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: AccessibleScrollBar {
        label: "对话内容"
        policy: ScrollBar.AsNeeded
        onOwnerScrolled: list.ownerScrolls()
    }
    // The keys scroll it as a drag does: a line, a page, the top, the end.
    // No current row: the list keeps the focus itself instead of handing
    // it to a row (a list is a focus scope), which would also scroll to it.
    activeFocusOnTab: true
    currentIndex: -1
    keyNavigationEnabled: false
    Accessible.name: "对话内容"
    readonly property real lineStep: 40
    Keys.onUpPressed: scrollBy(-lineStep)
    Keys.onDownPressed: scrollBy(lineStep)
    Keys.onPressed: event => {
        if (event.key === Qt.Key_PageUp)
            scrollBy(-height * 0.9)
        else if (event.key === Qt.Key_PageDown)
            scrollBy(height * 0.9)
        else if (event.key === Qt.Key_Home)
            scrollBy(-contentHeight - height)
        else if (event.key === Qt.Key_End)
            scrollBy(contentHeight + height)
        else
            return
        event.accepted = true
    }
    function scrollBy(distance) {
        ownerScrolls()
        const top = originY - topMargin
        const end = Math.max(top, originY + contentHeight + bottomMargin - height)
        contentY = Math.max(top, Math.min(end, contentY + distance))
        ownerScrolled()
    }
    // A row's action reached by Tab is scrolled into view.
    FocusInView { flickable: list }
    // On the list itself, not its content, so the ring stays put while it
    // scrolls; shown only while the list itself has the focus, not one of
    // its rows' buttons (a list is a focus scope around them).
    FocusRing {
        parent: list
        control: list
        inset: true
        shown: list.activeFocus && list.Window.activeFocusItem === list
    }

    delegate: MessageRow {
        width: ListView.view.width
        chatModel: list.chatModel
        messages: list.messages
    }

    footer: Item {
        width: ListView.view.width
        height: list.chatModel.isGenerating ? typing.implicitHeight + 14 : 0
        visible: list.chatModel.isGenerating
        Row {
            id: typing
            objectName: "typingIndicator"
            x: 14 + 16
            y: 14
            spacing: 8
            ActivitySpinner {
                objectName: "typingSpinner"
                running: list.chatModel.isGenerating
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: "Brivel 正在手机上思考…"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                color: Theme.secondaryText
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    // The bottom edge of the last message at the bottom of the view.
    function scrollToBottom() {
        if (count === 0)
            return
        scrollAnimation.stop()
        keepingEnd = true
        // The rows just added (or moved) are laid out first: jumping to the
        // last row before that builds it alone, and the rows above it in
        // view are never built.
        forceLayout()
        const from = contentY
        positionViewAtIndex(count - 1, ListView.End)
        const to = contentY
        if (Math.abs(to - from) < 0.5)
            return
        // From far above, only the last two screens are animated: passing
        // every row on the way builds each in a frame or two, the list blank
        // while they come, for a blur nobody can read (and in a long
        // conversation the scroll never lands).
        const start = Math.max(from, to - 2 * height)
        contentY = start
        scrollAnimation.from = start
        scrollAnimation.to = to
        scrollAnimation.start()
    }

    // At once, and kept there while the rows settle.
    function showNewest() {
        if (count === 0)
            return
        scrollAnimation.stop()
        // A new list of rows is laid out first, or its layout puts the view
        // back at the top.
        forceLayout()
        keepingEnd = true
        positionAtEnd()
    }
    // The first pass builds the rows near the end, whose heights move the
    // estimate of where the end is; the second lands exactly. Changes of the
    // content height during a pass wait for the next one.
    property bool positioning: false
    function positionAtEnd() {
        positioning = true
        positionViewAtIndex(count - 1, ListView.End)
        positionViewAtIndex(count - 1, ListView.End)
        positioning = false
    }

    NumberAnimation {
        id: scrollAnimation
        target: list
        property: "contentY"
        duration: 340
        easing.type: Easing.OutCubic
        // Rows built on the way may change the estimate: land exactly.
        onFinished: list.positionAtEnd()
    }
    // After a scroll to the newest message the list stays at the end while
    // the rows just built finish their layout (their heights arrive a little
    // later), until the owner moves it or another conversation is shown.
    property bool keepingEnd: false
    function keepAtEnd() {
        if (keepingEnd && !positioning && !scrollAnimation.running && count > 0)
            positionAtEnd()
    }
    onContentHeightChanged: keepAtEnd()
    // The composer grows (an error line, a question given back): still the end.
    onHeightChanged: keepAtEnd()
    onOriginYChanged: keepAtEnd()
    onMovementStarted: keepingEnd = false
    // A scroll asked by a key or a screen reader is the owner's, as a drag
    // is: the list stops keeping to the end, until the owner is back there.
    function ownerScrolls() {
        scrollAnimation.stop()
        keepingEnd = false
    }
    function ownerScrolled() {
        if (atYEnd)
            keepingEnd = true
    }

    // The rows the list starts with are no change to scroll for.
    property bool following: false
    Component.onCompleted: following = true
    Connections {
        target: list.messages
        enabled: list.following
        function onMessageCountChanged() { list.scrollToBottom() }
        function onNewestMessageRequested() { list.showNewest() }
        // Another conversation: nothing to keep at the end.
        function onModelReset() { list.keepingEnd = false }
    }
}
