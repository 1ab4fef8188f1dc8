import QtQuick
import Brivel
import QtQuick.Layouts

// A note of a settings row: plain text in the footnote size (or the one
// given) and the secondary colour, wrapping to the row's width.
Text {
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    property real pointSize: Theme.footnote
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.family: Theme.fontFamily
    font.pixelSize: pointSize
    color: Theme.secondaryText
    Layout.fillWidth: true
}
