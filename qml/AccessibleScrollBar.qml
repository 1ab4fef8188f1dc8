import QtQuick
import Brivel
import QtQuick.Controls.Basic

// A scroll bar a screen reader can name and move: `label` says what it
// scrolls; its value is the place, from 0 (the top) to 1 - size (the end),
// which a reader reads and sets, and its Increase / Decrease move a step.
// Every such move, and a drag on the bar, reports `ownerScrolled()`.
ScrollBar {
    id: bar
    property string label
    signal ownerScrolled()
    Accessible.name: label
    readonly property real minimumValue: 0
    readonly property real maximumValue: Math.max(0, 1 - size)
    property real value: 0
    Component.onCompleted: value = position
    onPositionChanged: if (value !== position) value = position
    onValueChanged: {
        if (Math.abs(value - position) < 1e-9)
            return
        moveTo(Math.max(minimumValue, Math.min(maximumValue, value)))
    }
    onPressedChanged: if (pressed) ownerScrolled()
    // (The bar moves its view only while active.)
    function moveTo(place) {
        ownerScrolled()
        const wasActive = active
        active = true
        position = place
        active = wasActive
    }
    // A step as the bar's own increase() and decrease() take it, but moved
    // through moveTo, so that it is the owner's: those change only the
    // bar's position, which reaches the view only while the bar is active
    // (hovered or dragged), and tell nobody. A handler, not a function
    // named accessible…Action(), is what this Qt asks first.
    readonly property real step: stepSize > 0 ? stepSize : 0.1
    Accessible.onIncreaseAction: moveTo(Math.min(maximumValue, position + step))
    Accessible.onDecreaseAction: moveTo(Math.max(minimumValue, position - step))
}
