import QtQuick
import Brivel
import QtQuick.Window

// A system symbol by its name (symbols.json maps it to a bundled icon),
// drawn in `color` at the size of a font of `pointSize`.
Item {
    id: symbol
    property string name
    property color color: Theme.primaryText
    property real pointSize: Theme.body
    // "regular", "semibold" or "bold"
    property string weight: "regular"

    readonly property real strokeWidth: weight === "bold" ? 2.6 : (weight === "semibold" ? 2.3 : 2)
    implicitWidth: Math.round(pointSize * 1.15)
    implicitHeight: implicitWidth
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        // The icon is drawn opaque; the colour's own opacity applies here.
        opacity: symbol.color.a
        fillMode: Image.PreserveAspectFit
        smooth: true
        sourceSize: Qt.size(Math.ceil(width * Screen.devicePixelRatio), Math.ceil(height * Screen.devicePixelRatio))
        source: symbol.name.length === 0 ? ""
                : "image://symbol/" + symbol.name + "?color=" + encodeURIComponent(Qt.rgba(symbol.color.r, symbol.color.g, symbol.color.b, 1).toString())
                  + "&weight=" + symbol.strokeWidth
    }
}
