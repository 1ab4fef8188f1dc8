import QtQuick
import Brivel
import QtQuick.Layouts

// One step of the About screen's tutorial: a tinted badge with the step's
// symbol, then "第 n 步 · title" over the detail, which wraps onto as many
// lines as it needs. Read as one element; the badge is skipped.
RowLayout {
    id: step
    objectName: "tutorialStep"
    required property int number
    required property string symbol
    required property string title
    required property string detail
    readonly property string titleLine: "第 " + number + " 步 · " + title
    spacing: 14
    Accessible.role: Accessible.StaticText
    Accessible.name: titleLine + "，" + detail

    Rectangle {
        objectName: "tutorialBadge"
        implicitWidth: 52
        implicitHeight: 52
        radius: 12
        color: Theme.withOpacity(Theme.cyan, 0.12)
        Accessible.ignored: true
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 5
        Symbol {
            anchors.centerIn: parent
            name: step.symbol
            color: Theme.cyan
            pointSize: Theme.title3
            weight: "semibold"
        }
    }
    ColumnLayout {
        spacing: 5
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 5
        Layout.bottomMargin: 5
        Text {
            objectName: "tutorialTitle"
            text: step.titleLine
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
            color: Theme.primaryText
            Accessible.ignored: true
            Layout.fillWidth: true
        }
        Text {
            objectName: "tutorialDetail"
            text: step.detail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            color: Theme.secondaryText
            Accessible.ignored: true
            Layout.fillWidth: true
        }
    }
}
