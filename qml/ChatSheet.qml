import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// A sheet of the chat screen: a panel from the bottom edge whose height is
// its detent (medium: half the window, large: nearly all of it). Escape or a
// press outside dismisses it, unless it may not be dismissed. It is open
// while `shown`; a dismissal reports `dismissed()` so the owner can clear
// its flag. Changing `screenKey` while open shows the screen anew.
Drawer {
    id: sheet
    property bool shown: false
    property bool large: true
    property bool dismissable: true
    property var screenKey: undefined
    property alias screen: presented.screen
    property alias screenProperties: presented.screenProperties
    property alias contentName: presented.objectName
    readonly property Item screenItem: presented.item
    signal dismissed()

    parent: T.Overlay.overlay
    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    // The medium detent grows to this in a short window, so a screen whose
    // controls need more than half of it keeps them all in view.
    property real leastHeight: 0
    height: parent ? (large ? parent.height - 10
                            : Math.min(parent.height - 10, Math.max(Math.round(parent.height / 2), leastHeight))) : 0
    modal: true
    focus: true
    interactive: dismissable
    closePolicy: dismissable ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
    padding: 0

    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onAboutToShow: presented.load()
    onClosed: {
        presented.unload()
        if (shown)
            dismissed()
    }
    onScreenKeyChanged: if (visible) presented.load()

    background: Rectangle {
        color: "white"
        radius: 12
        Rectangle { // square off the lower corners
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.radius
            color: parent.color
        }
    }
    contentItem: PresentedScreen {
        id: presented
        dismiss: function () { sheet.close() }
    }
}
