import QtQuick
import Brivel

// The screen shown in one presentation of the chat screen, made when the
// presentation opens and dropped when it closes. `screen` is the screen's
// file name in this module; until that file exists a placeholder page of
// that name stands in (it also gets `dismiss`, its only way to close).
//
// A screen that is costly to make and opened often can instead be `kept`:
// it is made once, in the background between frames as soon as it is asked
// for (`prepare()`), and stays made while the presentation is closed. When
// it closes, its `putAway()` (if it has one) returns it to how a new one
// would look, so that opening it again looks the same as the first time.
Loader {
    id: presented
    property string screen
    property var screenProperties: ({})
    property var dismiss: function () {}
    property bool kept: false
    readonly property bool isPlaceholder: source.toString().endsWith("/PlaceholderPage.qml")

    function sourceAndProperties() {
        const url = ChatScreen.screenSource(screen)
        const properties = Object.assign({}, screenProperties)
        if (url.toString().endsWith("/PlaceholderPage.qml")) {
            properties.screenName = screen
            properties.dismiss = dismiss
        }
        return { url: url, properties: properties }
    }
    function load() {
        const wanted = sourceAndProperties()
        if (kept && status === Loader.Ready && source.toString() === wanted.url.toString())
            return
        // Still being made in the background: made anew, at once. (Turning
        // `asynchronous` off half way through would make it without its
        // properties.)
        if (status === Loader.Loading)
            source = ""
        asynchronous = false
        setSource(wanted.url, wanted.properties)
    }
    // Starts making a kept screen between frames, unless it is made already.
    function prepare() {
        if (!kept || status !== Loader.Null)
            return
        const wanted = sourceAndProperties()
        asynchronous = true
        setSource(wanted.url, wanted.properties)
    }
    function unload() {
        if (!kept) {
            source = ""
            return
        }
        if (item && typeof item.putAway === "function")
            item.putAway()
    }
}
