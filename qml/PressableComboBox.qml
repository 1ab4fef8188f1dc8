import QtQuick
import Brivel
import QtQuick.Controls.Basic

// A picker whose list a screen reader's Press action opens (and closes),
// and whose choice it reads. Its role lists no Press of its own, so the
// handler adds it.
ComboBox {
    id: control
    Accessible.description: displayText
    Accessible.onPressAction: {
        if (control.enabled && control.visible)
            control.popup.visible ? control.popup.close() : control.popup.open()
    }
}
