import QtQuick
import Brivel
import QtQuick.Window

// A system symbol by its name (symbols.json maps it to a bundled icon),
// drawn in `color` at the size of a font of `pointSize`.
Image {
    id: symbol
    property string name
    property color color: Theme.primaryText
    property real pointSize: Theme.body
    // "regular", "semibold" or "bold"
    property string weight: "regular"

    readonly property real strokeWidth: weight === "bold" ? 2.6 : (weight === "semibold" ? 2.3 : 2)
    implicitWidth: Math.round(pointSize * 1.15)
    implicitHeight: implicitWidth
    fillMode: Image.PreserveAspectFit
    smooth: true
    cache: true
    sourceSize: Qt.size(Math.ceil(width * Screen.devicePixelRatio), Math.ceil(height * Screen.devicePixelRatio))
    source: name.length === 0 ? "" : "image://symbol/" + name + "?color=" + encodeURIComponent(color.toString())
                                     + "&weight=" + strokeWidth
    Accessible.ignored: true
}
