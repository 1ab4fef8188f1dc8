pragma Singleton
import QtQuick

// Moving keyboard focus by hand where a control would otherwise keep the
// key: a multi-line field lets Tab and Shift+Tab leave it, as a single-line
// field does. And where the focus is: in which popup, if any.
QtObject {
    // The popup's own item that holds `item`, or null.
    function popupOf(item) {
        for (let at = item; at; at = at.parent) {
            if (String(at).startsWith("QQuickPopupItem"))
                return at
        }
        return null
    }
    function move(item, forward) {
        const next = item.nextItemInFocusChain(forward)
        if (next && next !== item)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
}
