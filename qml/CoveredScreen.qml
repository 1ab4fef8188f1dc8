import QtQuick

// Keeps a screen that an open sheet or cover lies over out of a screen
// reader's reach and out of the focus chain without changing what the eye
// sees: while `covered`, the `parts` of it are hidden (so their elements are
// no longer shown and Tab cannot reach them) and a live picture of each is
// drawn in its place, so an answer that arrives, or the thinking row, shows
// behind the sheet as it comes. The parts are back as soon as `covered`
// ends. Each part must be a child of the screen's item this lies in.
Item {
    id: cover
    property list<Item> parts
    property bool covered: false
    // The pictures are in place and the parts are hidden.
    readonly property bool shown: covered
    anchors.fill: parent
    visible: covered
    Accessible.ignored: true

    onCoveredChanged: {
        for (let i = 0; i < parts.length; ++i)
            parts[i].visible = !covered
    }
    Repeater {
        model: cover.parts.length
        delegate: ShaderEffectSource {
            required property int index
            readonly property Item part: cover.parts[index]
            objectName: "coveredPart"
            x: part.x
            y: part.y
            width: part.width
            height: part.height
            z: part.z
            sourceItem: cover.covered ? part : null
            live: true
        }
    }
}
