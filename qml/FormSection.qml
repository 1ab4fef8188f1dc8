import QtQuick
import Brivel
import QtQuick.Layouts

// A section of a grouped list: a plain-text header and a white rounded
// group holding the rows, one under the other.
ColumnLayout {
    id: section
    property string header
    default property alias rows: group.data
    spacing: 6

    Text {
        visible: section.header.length > 0
        text: section.header
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.footnote
        color: Theme.secondaryText
        Layout.leftMargin: 16
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Rectangle {
        color: Theme.rowBackground
        radius: 10
        Layout.fillWidth: true
        implicitHeight: group.implicitHeight + 2 * 11
        ColumnLayout {
            id: group
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 11; leftMargin: 16; rightMargin: 16 }
            spacing: 12
        }
    }
}
