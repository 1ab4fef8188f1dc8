import QtQuick
import Brivel
import QtQuick.Controls.Basic

// The prominent button: semibold white label, padded 16 by 10, on a cyan
// capsule at opacity 0.9 (0.65 while pressed), scaled to 0.97 while
// pressed; each change eases out over 0.12 s. Looks the same when disabled.
PressableButton {
    id: button
    property string symbol
    readonly property real fillOpacity: down ? 0.65 : 0.9

    leftPadding: 16
    rightPadding: 16
    topPadding: 10
    bottomPadding: 10
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body
    font.weight: Font.DemiBold
    scale: down ? 0.97 : 1.0
    transformOrigin: Item.Center

    Behavior on scale {
        NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
    }

    // The label sits in the middle of the capsule, also when the button is
    // given more room than the label needs (an icon-only send button).
    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        SymbolLabel {
            Accessible.ignored: true
            id: label
            objectName: "prominentLabel"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            text: button.text
            symbol: button.symbol
            color: "white"
            pointSize: button.font.pixelSize
            fontWeight: Font.DemiBold
            spacing: button.symbol.length > 0 && button.text.length > 0 ? 6 : 0
        }
    }
    background: Rectangle {
        objectName: "prominentFill"
        implicitHeight: 40
        radius: height / 2
        color: Theme.withOpacity(Theme.cyan, button.fillOpacity)
        Behavior on color {
            ColorAnimation { duration: 120; easing.type: Easing.OutQuad }
        }
    }
}
