import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The bar of a navigation stack's page: a back control when the page was
// pushed, the title (large below the bar, or inline), trailing items.
Rectangle {
    id: bar
    property string title
    property bool largeTitle: true
    // Called by the back control; no back control when empty.
    property var back: null
    default property alias trailing: trailingRow.data
    color: "transparent"
    implicitHeight: 44 + (largeTitle ? 52 : 0)

    Item {
        id: row
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 44
        PressableToolButton {
            id: backButton
            objectName: "navigationBack"
            visible: bar.back !== null
            anchors { left: parent.left; leftMargin: 4; verticalCenter: parent.verticalCenter }
            text: "‹ 返回"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            palette.buttonText: Theme.blue
            opacity: down ? 0.5 : 1
            // The label alone, as a bar's text button is drawn: no box.
            background: Item { implicitHeight: 32 }
            // The chevron as large and as dark as the label beside it (the
            // font draws "‹" small and thin): the symbol of that name.
            // (The label alone sets the height: the larger chevron may
            // stand out above and below it.)
            contentItem: Item {
                implicitWidth: chevron.implicitWidth + 3 + backLabel.implicitWidth
                implicitHeight: backLabel.implicitHeight
                Symbol {
                    id: chevron
                    objectName: "navigationBackChevron"
                    anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                    name: "chevron.left"
                    pointSize: backButton.font.pixelSize
                    weight: "semibold"
                    color: Theme.blue
                }
                Text {
                    id: backLabel
                    objectName: "navigationBackLabel"
                    anchors { left: chevron.right; leftMargin: 3; verticalCenter: parent.verticalCenter }
                    text: "返回"
                    font: backButton.font
                    color: Theme.blue
                }
            }
            Accessible.name: "返回"
            onClicked: bar.back()
        }
        Text {
            visible: !bar.largeTitle
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * 96)
            elide: Text.ElideRight
            text: bar.title
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
            color: Theme.primaryText
            Accessible.role: Accessible.Heading
            Accessible.name: text
            Accessible.ignored: !visible
        }
        RowLayout {
            id: trailingRow
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        }
    }
    Text {
        visible: bar.largeTitle
        anchors { left: parent.left; leftMargin: 16; right: parent.right; rightMargin: 16; top: row.bottom }
        elide: Text.ElideRight
        text: bar.title
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.largeTitle
        font.bold: true
        color: Theme.primaryText
        Accessible.role: Accessible.Heading
        Accessible.name: text
        Accessible.ignored: !visible
    }
}
