import QtQuick
import Brivel
import Qt5Compat.GraphicalEffects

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
    // plain fill and costs one rectangle.
    Loader {
        anchors.fill: parent
        active: material.backdrop !== null
        sourceComponent: Item {
            Rectangle {
                id: shape
                anchors.fill: parent
                radius: material.radius
                visible: false
            }
            ShaderEffectSource {
                id: behind
                anchors.fill: parent
                visible: false
                sourceItem: material.backdrop
                live: true
                sourceRect: {
                    if (!material.backdrop)
                        return Qt.rect(0, 0, 0, 0)
                    // Re-read on every move of either item.
                    void material.x, material.y, material.width, material.height
                    const p = material.mapToItem(material.backdrop, 0, 0)
                    return Qt.rect(p.x, p.y, material.width, material.height)
                }
            }
            FastBlur {
                id: blurred
                anchors.fill: parent
                source: behind
                radius: material.blurRadius
                visible: false
            }
            OpacityMask {
                anchors.fill: parent
                source: blurred
                maskSource: shape
                visible: true
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: material.radius
        color: material.fill
    }
}
