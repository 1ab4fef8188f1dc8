import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// A sheet of the chat screen: a panel from the bottom edge whose height is
// its detent (medium: half the window, large: nearly all of it). Escape or a
// press outside dismisses it, unless it may not be dismissed. It is open
// exactly while `shown`, whenever `shown` changes (also while it is still
// sliding in or out); a dismissal reports `dismissed()` as it starts, so the
// owner's flag is down for the whole of the slide. Changing `screenKey`
// while open shows the screen anew.
Drawer {
    id: sheet
    property bool shown: false
    property bool large: true
    // Medium and large detents: it opens at medium height, and its grabber
    // at the top takes it to the large height and back (a tap, or a drag).
    property bool canGrow: false
    property bool grown: false
    readonly property bool isLarge: large || (canGrow && grown)
    property bool dismissable: true
    property var screenKey: undefined
    property alias screen: presented.screen
    property alias screenProperties: presented.screenProperties
    property alias contentName: presented.objectName
    // Made once, in the background, and kept while closed (see PresentedScreen).
    property alias keepsScreen: presented.kept
    readonly property Item screenItem: presented.item
    signal dismissed()
    // What a screen reader calls the dialog (the popup's own item).
    property string title
    Component.onCompleted: {
        contentItem.parent.Accessible.name = Qt.binding(() => title)
        if (shown)
            open()
        else
            presented.prepare()
    }

    parent: T.Overlay.overlay
    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    // The medium detent grows to this in a short window, so a screen whose
    // controls need more than half of it keeps them all in view.
    property real leastHeight: 0
    height: parent ? (isLarge ? parent.height - 10
                              : Math.min(parent.height - 10, Math.max(Math.round(parent.height / 2), leastHeight))) : 0
    Behavior on height {
        enabled: sheet.canGrow && sheet.opened
        NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
    }
    // Modal while it is meant to be open; during the slide out a press goes
    // to what lies under it (it may open this sheet again), with the same
    // shade over the screen until the sheet is gone.
    modal: shown
    dim: true
    T.Overlay.modeless: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
    focus: true
    interactive: dismissable
    closePolicy: dismissable ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
    padding: 0
    topPadding: canGrow ? 14 : 0

    // The slide in and out, of a fixed length from wherever it starts (a
    // drag may have moved it part of the way).
    enter: Transition { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }

    onShownChanged: shown ? open() : close()
    onAboutToShow: {
        if (!focusReturn.opener)
            focusReturn.remember()
        presented.load()
    }
    // A close that `shown` did not ask for is the owner's dismissal.
    onAboutToHide: if (shown) dismissed()
    onClosed: {
        grown = false
        presented.unload()
        // Asked for again while it slid away: an open() during the slide
        // out does not always take, so it opens once the slide is done.
        if (shown)
            open()
        else
            focusReturn.restore()
    }
    FocusReturn {
        id: focusReturn
        // Beside the overlay, not in it: the overlay takes each item in it
        // for a popup's own.
        parent: sheet.parent ? sheet.parent.parent : null
    }
    onScreenKeyChanged: if (visible && shown) presented.load()

    background: Rectangle {
        color: "white"
        radius: 12
        Rectangle { // square off the lower corners
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.radius
            color: parent.color
        }
    }
    Item {
        id: grabber
        objectName: "sheetGrabber"
        visible: sheet.canGrow
        // Above the screen, in the sheet's top padding; a child of the
        // screen so that it gets a press before the sheet itself does.
        parent: presented
        z: 10
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: -sheet.topPadding }
        width: 96
        height: 24
        // Reached by Tab; Return, Enter or space toggles the height.
        activeFocusOnTab: visible
        Keys.onReturnPressed: sheet.grown = !sheet.grown
        Keys.onEnterPressed: sheet.grown = !sheet.grown
        Keys.onSpacePressed: sheet.grown = !sheet.grown
        FocusRing { inset: true }
        Accessible.role: Accessible.Button
        Accessible.name: sheet.grown ? "缩小" : "放大"
        // (Its role lists Press already; a handler would list it twice.)
        function accessiblePressAction() { sheet.grown = !sheet.grown }
        Rectangle {
            anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 5 }
            width: 36
            height: 5
            radius: 2.5
            color: Qt.rgba(0.235, 0.235, 0.263, 0.3)
        }
        // A tap toggles the height; a drag up or down picks one. The sheet's
        // own swipe does not take the press away.
        MouseArea {
            anchors.fill: parent
            preventStealing: true
            property real pressY: 0
            onPressed: mouse => pressY = mapToItem(null, mouse.x, mouse.y).y
            onReleased: mouse => {
                const moved = mapToItem(null, mouse.x, mouse.y).y - pressY
                if (moved < -24)
                    sheet.grown = true
                else if (moved > 24)
                    sheet.grown = false
                else
                    sheet.grown = !sheet.grown
            }
        }
    }
    contentItem: PresentedScreen {
        id: presented
        dismiss: function () { sheet.close() }
    }
}
