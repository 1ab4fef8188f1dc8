import QtQuick

// Keeps a screen that an open sheet or cover lies over out of a screen
// reader's reach without changing what the eye sees: while `covered`, a
// still picture of `screen` stands in front of it and the `parts` of it
// are hidden (so their elements are no longer shown); the live parts come
// back as soon as `covered` ends. Made again when the screen's size
// changes.
Image {
    id: still
    required property Item screen
    property list<Item> parts
    property bool covered: false
    // The picture is in place and the parts are hidden.
    property bool shown: false

    x: 0
    y: 0
    width: screen.width
    height: screen.height
    visible: shown
    cache: false
    Accessible.ignored: true

    function show(shownNow) {
        shown = shownNow
        for (let i = 0; i < parts.length; ++i)
            parts[i].visible = !shownNow
        if (!shownNow)
            source = ""
    }
    function take() {
        if (!covered || screen.width <= 0 || screen.height <= 0)
            return
        screen.grabToImage(result => {
            if (!still.covered)
                return
            still.source = result.url
            still.show(true)
        })
    }
    onCoveredChanged: covered ? take() : show(false)
    Connections {
        target: still.screen
        function onWidthChanged() { still.retake() }
        function onHeightChanged() { still.retake() }
    }
    function retake() {
        if (!covered)
            return
        show(false)
        take()
    }
}
