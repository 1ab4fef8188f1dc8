import QtQuick
import Brivel
import QtQuick.Controls.Basic

// The glass capsule background: the material in a capsule behind the
// content and the capsule stroke over it. Adds no padding.
Control {
    id: capsule
    property Item backdrop: null
    padding: 0
    background: UltraThinMaterial {
        radius: height / 2
        backdrop: capsule.backdrop
    }
    GlassCapsuleStroke {
        objectName: "glassStroke"
        z: 10
    }
}
