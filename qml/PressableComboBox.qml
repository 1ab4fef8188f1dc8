import QtQuick
import Brivel
import QtQuick.Controls.Basic

// A picker whose list a screen reader's Press action opens (and closes),
// and whose choice it reads. Its role lists no Press of its own, so the
// handler adds it.
ComboBox {
    id: control
    Accessible.description: displayText
    // Return and Enter open the list, as space does (on the release, as
    // the release of either picks from an open list). The picker keeps the
    // focus while its list is open.
    Keys.onReleased: event => {
        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !control.popup.visible) {
            control.popup.open()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }
    FocusRing {}
    Accessible.onPressAction: {
        if (control.enabled && control.visible)
            control.popup.visible ? control.popup.close() : control.popup.open()
    }
}
