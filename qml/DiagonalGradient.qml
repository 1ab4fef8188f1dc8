import QtQuick
import Brivel
import QtQuick.Shapes

// A linear gradient over the whole item from its top-leading to its
// bottom-trailing corner, through three colours spread evenly.
Shape {
    id: gradientShape
    property color startColor
    property color middleColor
    property color endColor
    ShapePath {
        strokeWidth: -1
        strokeColor: "transparent"
        startX: 0
        startY: 0
        fillGradient: LinearGradient {
            x1: 0
            y1: 0
            x2: gradientShape.width
            y2: gradientShape.height
            GradientStop { position: 0.0; color: gradientShape.startColor }
            GradientStop { position: 0.5; color: gradientShape.middleColor }
            GradientStop { position: 1.0; color: gradientShape.endColor }
        }
        PathLine { x: gradientShape.width; y: 0 }
        PathLine { x: gradientShape.width; y: gradientShape.height }
        PathLine { x: 0; y: gradientShape.height }
        PathLine { x: 0; y: 0 }
    }
}
