import QtQuick
import Brivel
import QtQuick.Controls.Basic

// A plain text button of a list row or form: tinted text, no frame; the
// destructive role turns it red.
PressableButton {
    id: button
    property bool destructive: false
    property color tint: Theme.blue
    flat: true
    padding: 0
    topPadding: 4
    bottomPadding: 4
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body
    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: !button.enabled ? Theme.secondaryText : (button.destructive ? Theme.red : button.tint)
        opacity: button.down ? 0.5 : 1
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    background: Item {
        implicitHeight: 32
    }
}
