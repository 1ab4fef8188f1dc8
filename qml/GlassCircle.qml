import QtQuick
import Brivel
import QtQuick.Controls.Basic

// The glass circle background: the material in a circle behind the content,
// with no border.
Control {
    id: circle
    property Item backdrop: null
    padding: 0
    background: UltraThinMaterial {
        radius: Math.min(width, height) / 2
        backdrop: circle.backdrop
    }
}
