import QtQuick
import Brivel
import QtQuick.Controls.Basic

// An item of a GlassMenu: the label with its cyan symbol, on a rounded
// highlight while pressed or chosen by keyboard.
PressableMenuItem {
    id: item
    font.family: Theme.fontFamily
    icon.width: 18
    icon.height: 18
    icon.color: Theme.cyan
    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 40
        radius: 8
        color: item.down ? Theme.withOpacity(Theme.cyan, 0.22)
                         : item.highlighted ? Theme.withOpacity(Theme.cyan, 0.12) : "transparent"
    }
}
