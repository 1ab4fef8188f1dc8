import QtQuick
import Brivel

// Gives focus back to the control that had it when a sheet, menu or list
// opened, once it closes: the closing popup would leave it on nothing. The
// focus comes back for the same reason it was there, so a control reached
// by the keyboard shows its ring again and one that was clicked does not.
// It stays where another open popup has taken the focus meanwhile (one
// that does not hold the control). Place
// it in the window, outside the popup and outside the popups' overlay.
Item {
    id: keeper
    visible: false
    property Item opener: null
    property int reason: Qt.OtherFocusReason

    // The control that has the focus now; a menu's item stands for the
    // control that opened the menu, as the menu is about to go.
    function remember() {
        let item = Window.activeFocusItem
        while (item && item.menu !== undefined && item.menu && item.menu.parent)
            item = item.menu.parent
        opener = item ? item : null
        reason = opener && opener.focusReason !== undefined ? opener.focusReason : Qt.OtherFocusReason
        if (reason === Qt.PopupFocusReason || reason === Qt.ActiveWindowFocusReason || reason === Qt.MenuBarFocusReason)
            reason = Qt.OtherFocusReason
    }
    // False when there is nothing to go back to (it was dropped, hidden or
    // disabled meanwhile) or another popup holds the focus.
    function restore() {
        const target = opener
        opener = null
        if (!target || !target.visible || !target.enabled)
            return false
        const now = Window.activeFocusItem
        const holder = now ? KeyFocus.popupOf(now) : null
        if (holder && holder !== KeyFocus.popupOf(target))
            return false
        target.forceActiveFocus(reason)
        // (Its popup may have given it the focus back already, for a reason
        // of its own.)
        if (target.focusReason !== undefined && target.focusReason !== reason)
            target.focusReason = reason
        return target.activeFocus
    }
}
