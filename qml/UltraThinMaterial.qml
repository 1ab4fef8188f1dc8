import QtQuick
import Brivel

// The ultra-thin material: a translucent light fill over a blur of what lies
// behind. Give it the item behind as `backdrop` to blur; without one it is
// the translucent fill alone.
Item {
    id: material
    property real radius: 0
    property Item backdrop: null
    property real blurRadius: 24
    property color fill: Qt.rgba(1, 1, 1, 0.58)

    // The blur is made only for a backdrop: without one the material is a
    // plain fill and costs one rectangle. The blur lives in a file of its
    // own so that its effects module is imported only once a blur is made,
    // not by every screen at start-up.
    Loader {
        anchors.fill: parent
        active: material.backdrop !== null
        source: "MaterialBlur.qml"
        onLoaded: item.material = material
    }
    Rectangle {
        anchors.fill: parent
        radius: material.radius
        color: material.fill
    }
}
