import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The memory text: a field bound to the view model's memory that grows with
// its text from four to ten lines and scrolls beyond that. While memory is
// off it cannot be edited and is drawn faded; its text stays as it is.
// A plain flickable rather than a scroll view: a scroll view takes every
// wheel turn over it, even with nothing to scroll, so the settings page
// would stick under the pointer. The flickable takes a turn only while it
// can still move that way; any other turn moves the page.
Flickable {
    id: field
    required property MobileViewModel model
    readonly property real lineHeight: fontMetrics.lineSpacing
    readonly property int visibleLines: Math.max(4, Math.min(10, area.lineCount))
    readonly property alias text: area.text
    enabled: model.memoryEnabled
    opacity: enabled ? 1 : 0.4
    implicitHeight: visibleLines * lineHeight + area.topPadding + area.bottomPadding
    contentWidth: width
    contentHeight: area.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick
    ScrollBar.vertical: AccessibleScrollBar {
        label: "记忆"
        policy: field.contentHeight > field.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
    }

    FontMetrics {
        id: fontMetrics
        font: area.font
    }
    // On the frame, not on the text that scrolls inside it.
    FocusRing {
        parent: field
        control: area
        inset: true
    }
    TextArea.flickable: TextArea {
        id: area
        objectName: "memoryTextArea"
        placeholderText: "名字、偏好或回答习惯"
        Accessible.name: placeholderText
        text: field.model.customMemory
        onTextChanged: if (text !== field.model.customMemory) field.model.customMemory = text
        // Tab and Shift+Tab leave the field instead of typing a tab.
        Keys.onTabPressed: KeyFocus.move(area, true)
        Keys.onBacktabPressed: KeyFocus.move(area, false)
        wrapMode: TextEdit.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        padding: 6
        background: Rectangle {
            radius: 8
            color: Theme.groupedBackground
        }
    }
}
