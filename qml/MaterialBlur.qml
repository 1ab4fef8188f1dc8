import QtQuick
import Qt5Compat.GraphicalEffects

// The blurred backdrop of an UltraThinMaterial: what lies behind the
// material, blurred and cut to its rounded shape.
Item {
    id: blur
    property Item material: null

    Rectangle {
        id: shape
        anchors.fill: parent
        radius: blur.material ? blur.material.radius : 0
        visible: false
    }
    ShaderEffectSource {
        id: behind
        anchors.fill: parent
        visible: false
        sourceItem: blur.material ? blur.material.backdrop : null
        live: true
        sourceRect: {
            const material = blur.material
            if (!material || !material.backdrop)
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
        radius: blur.material ? blur.material.blurRadius : 0
        visible: false
    }
    OpacityMask {
        anchors.fill: parent
        source: blurred
        maskSource: shape
        visible: true
    }
}
