import QtQuick
import Brivel

// The screen shown in one presentation of the chat screen, made when the
// presentation opens and dropped when it closes. `screen` is the screen's
// file name in this module; until that file exists a placeholder page of
// that name stands in (it also gets `dismiss`, its only way to close).
Loader {
    id: presented
    property string screen
    property var screenProperties: ({})
    property var dismiss: function () {}
    readonly property bool isPlaceholder: source.toString().endsWith("/PlaceholderPage.qml")

    function load() {
        const url = ChatScreen.screenSource(screen)
        const properties = Object.assign({}, screenProperties)
        if (url.toString().endsWith("/PlaceholderPage.qml")) {
            properties.screenName = screen
            properties.dismiss = dismiss
        }
        setSource(url, properties)
    }
    function unload() {
        source = ""
    }
}
