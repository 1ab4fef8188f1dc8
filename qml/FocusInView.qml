import QtQuick

// Scrolls `flickable` so that the control the keyboard focus goes to, when
// it lies inside, is wholly in view (with a little room around it).
Item {
    id: follower
    required property Flickable flickable
    property real margin: 12
    visible: false

    function reveal(item) {
        if (!item || !flickable || !flickable.contentItem)
            return
        let inside = false
        for (let at = item.parent; at && !inside; at = at.parent)
            inside = at === flickable.contentItem
        if (!inside)
            return
        const box = item.mapToItem(flickable.contentItem, 0, 0, item.width, item.height)
        const top = flickable.originY
        const bottom = Math.max(top, top + flickable.contentHeight - flickable.height)
        let y = flickable.contentY
        if (box.y + box.height + margin > y + flickable.height)
            y = box.y + box.height + margin - flickable.height
        if (box.y - margin < y)
            y = box.y - margin
        flickable.contentY = Math.max(top, Math.min(bottom, y))
    }
    Window.onActiveFocusItemChanged: reveal(Window.activeFocusItem)
}
