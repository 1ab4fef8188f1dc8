import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// A full-screen cover of the chat screen: a page over the whole window,
// open exactly while `shown`. Only the presented screen closes it (through
// `dismiss`, which reports `dismissed()` as the cover starts to close).
Popup {
    id: cover
    property bool shown: false
    property alias screen: presented.screen
    property alias screenProperties: presented.screenProperties
    property alias contentName: presented.objectName
    readonly property Item screenItem: presented.item
    signal dismissed()
    // What a screen reader calls the dialog (the popup's own item).
    property string title
    Component.onCompleted: {
        contentItem.parent.Accessible.name = Qt.binding(() => title)
        if (shown)
            open()
    }

    parent: T.Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    padding: 0

    onShownChanged: shown ? open() : close()
    onAboutToShow: {
        if (!focusReturn.opener)
            focusReturn.remember()
        presented.load()
    }
    onAboutToHide: if (shown) dismissed()
    onClosed: {
        presented.unload()
        // Asked for again while it closed.
        if (shown)
            open()
        else
            focusReturn.restore()
    }
    FocusReturn {
        id: focusReturn
        // Beside the overlay, not in it: the overlay takes each item in it
        // for a popup's own.
        parent: cover.parent ? cover.parent.parent : null
    }

    background: Rectangle { color: "white" }
    contentItem: PresentedScreen {
        id: presented
        dismiss: function () { cover.close() }
    }
}
