import QtQuick
import Brivel
import QtQuick.Controls.Basic

// A picker whose list a screen reader's Press action opens (and closes),
// and whose choice it reads. Its role lists no Press of its own, so the
// handler adds it; the open list is named as the picker is.
ComboBox {
    id: control
    Accessible.description: displayText
    Accessible.onPressAction: {
        if (control.enabled && control.visible)
            control.popup.visible ? control.popup.close() : control.popup.open()
    }
    // The list's frame is a page of the toolkit: its title is its name.
    Component.onCompleted: {
        const frame = control.popup.contentItem ? control.popup.contentItem.parent : null
        if (frame && frame.title !== undefined)
            frame.title = Qt.binding(() => control.Accessible.name)
    }
}
