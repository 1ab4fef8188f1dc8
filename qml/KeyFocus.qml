pragma Singleton
import QtQuick

// Moving keyboard focus by hand where a control would otherwise keep the
// key: a multi-line field lets Tab and Shift+Tab leave it, as a single-line
// field does.
QtObject {
    function move(item, forward) {
        const next = item.nextItemInFocusChain(forward)
        if (next && next !== item)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
}
