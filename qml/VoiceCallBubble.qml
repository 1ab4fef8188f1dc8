import QtQuick
import Brivel
import QtQuick.Layouts

// One bubble of the voice call's panel: who speaks, in cyan, and what was
// said, in white, on a light glass in a rounded rectangle.
Rectangle {
    id: bubble
    property string label
    property string text
    // The height of one line of the text, and the padding under it.
    readonly property real lineHeight: words.lineCount > 0 ? words.implicitHeight / words.lineCount : 0
    readonly property real bottomPadding: 10
    radius: 16
    color: Qt.rgba(1, 1, 1, 0.12)
    implicitHeight: column.implicitHeight + 10 + bottomPadding

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 14; rightMargin: 14; topMargin: 10 }
        spacing: 4
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: bubble.label
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            font.bold: true
            color: Theme.cyan
        }
        Text {
            id: words
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            objectName: bubble.objectName + "Text"
            text: bubble.text
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            color: "white"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
