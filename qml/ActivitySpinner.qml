import QtQuick
import Brivel

// A spinning activity indicator that stays legible at small sizes: eight
// rounded spokes fading round the circle, turning one spoke at a time while
// `running`. Drawn by itself at any size (the stock busy indicator of the
// Basic style draws nothing below its own default size).
Item {
    id: spinner
    property bool running: true
    property color color: Theme.secondaryText
    // Whether it is turning now (running and on screen).
    readonly property bool spinning: turn.running
    implicitWidth: 20
    implicitHeight: 20
    // It stands beside a text (or inside a button) that says what runs.
    Accessible.ignored: true

    readonly property real side: Math.min(width, height)
    readonly property real spokeWidth: Math.max(1.5, side * 0.1)
    readonly property real spokeLength: side * 0.28

    Item {
        id: wheel
        objectName: "spinnerWheel"
        anchors.centerIn: parent
        width: spinner.side
        height: spinner.side
        // The step of the turn, 0 to 7; the wheel jumps by one spoke.
        property int step: 0
        rotation: step * 45

        Repeater {
            model: 8
            Rectangle {
                required property int index
                x: (wheel.width - width) / 2
                y: 0
                width: spinner.spokeWidth
                height: spinner.spokeLength
                radius: width / 2
                antialiasing: true
                color: spinner.color
                // The leading spoke is darkest; the ones behind it fade.
                opacity: 0.2 + 0.8 * index / 7
                transform: Rotation {
                    origin.x: spinner.spokeWidth / 2
                    origin.y: wheel.height / 2
                    angle: index * 45
                }
            }
        }

        NumberAnimation on step {
            id: turn
            running: spinner.running && spinner.visible
            from: 0
            to: 8
            duration: 800
            loops: Animation.Infinite
        }
    }
}
