import QtQuick
import Brivel
import QtQuick.Controls.Basic

// A picker whose list a screen reader's Press action opens (and closes),
// and whose choice it reads.
ComboBox {
    id: control
    Accessible.description: displayText
    function accessiblePressAction() {
        if (control.enabled)
            control.popup.visible ? control.popup.close() : control.popup.open()
    }
}
