import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A segmented control: one segment per entry of `segments` ({raw, label}),
// the one whose raw value is `selected` drawn as chosen. Choosing a segment
// only reports `picked(raw)`; the owner decides what `selected` becomes.
Rectangle {
    id: picker
    property var segments: []
    property string selected
    signal picked(string raw)
    implicitHeight: 32
    radius: 8
    color: Qt.rgba(0.463, 0.463, 0.502, 0.12)

    RowLayout {
        id: row
        anchors { fill: parent; margins: 2 }
        spacing: 2
        // Every segment has the same width, whatever its label (and the
        // chosen one's bolder text).
        readonly property real segmentWidth: picker.segments.length > 0
                                             ? (width - spacing * (picker.segments.length - 1)) / picker.segments.length : 0
        Repeater {
            model: picker.segments
            // Radio buttons, so that a reader hears one choice of several
            // and which is chosen; the owner decides, a tap's own check
            // gives way to that.
            delegate: PressableRadioButton {
                id: segment
                required property var modelData
                readonly property bool chosen: modelData.raw === picker.selected
                objectName: "segment_" + modelData.raw
                text: modelData.label
                autoExclusive: false
                checked: chosen
                indicator: null
                padding: 0
                Layout.preferredWidth: row.segmentWidth
                Layout.fillHeight: true
                background: Rectangle {
                    radius: 7
                    color: segment.chosen ? "white" : "transparent"
                    border.width: segment.chosen ? 0.5 : 0
                    border.color: Qt.rgba(0, 0, 0, 0.04)
                }
                contentItem: Text {
                    text: segment.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    font.weight: segment.chosen ? Font.DemiBold : Font.Normal
                    color: Theme.primaryText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                onClicked: {
                    picker.picked(modelData.raw)
                    checked = Qt.binding(() => segment.chosen)
                }
            }
        }
    }
}
