import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The page of a device task from the paired computer: what exactly will
// happen on this phone, who asks, and the owner's three choices. It keeps
// no state: each choice is a view-model operation, and the page goes away
// when the view model no longer holds the task.
Rectangle {
    id: page
    objectName: "deviceTaskPage"
    required property MobileViewModel model
    // The task as the view model publishes it (a map of its fields).
    required property var task
    color: "white"

    readonly property string action: task && task.action !== undefined ? task.action : ""
    readonly property bool hasSource: !!task && task.sourceDeviceName !== undefined && task.sourceDeviceName !== null
    // Re-read whenever the task changes.
    readonly property string summary: {
        page.task
        return page.model.pendingDeviceTaskSummary()
    }
    // The microphone and Shortcuts are asked for every time: no trust then.
    readonly property bool alwaysAsks: {
        page.task
        return page.model.pendingDeviceTaskAlwaysAsks()
    }
    readonly property string alwaysAsksNote: action === "run_shortcut" ? "快捷指令每次都需要你确认"
                                                                       : "麦克风任务每次都需要你确认"

    function answerDeviceTask(alwaysAllow) {
        model.approvePendingDeviceTask(alwaysAllow)
    }

    NavigationBar {
        id: bar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: "手机 Agent"
        largeTitle: false
    }

    // What the task is, scrolling when it is long, above the choices,
    // which stay in view at every size of the sheet.
    FocusInView { flickable: scroller }
    Flickable {
        id: scroller
        objectName: "deviceTaskScroller"
        anchors { left: parent.left; right: parent.right; top: bar.bottom; bottom: decisions.top; bottomMargin: 12 }
        contentWidth: width
        contentHeight: content.implicitHeight + 24 + 12
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: AccessibleScrollBar { label: "任务"; policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        ColumnLayout {
            id: content
            objectName: "deviceTaskConfirmation"
            x: 24
            y: 24
            width: scroller.width - 48
            spacing: 18

            GlassCircle {
                Layout.preferredWidth: 64
                Layout.preferredHeight: 64
                contentItem: Item {
                    Symbol {
                        anchors.centerIn: parent
                        name: "iphone.and.arrow.forward"
                        pointSize: 38
                        weight: "semibold"
                        color: Theme.cyan
                    }
                }
            }
            Text {
                text: "电脑请求手机执行任务"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title2
                font.bold: true
                color: Theme.primaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                objectName: "deviceTaskSummary"
                text: page.summary
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                color: Theme.primaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            SymbolLabel {
                objectName: "deviceTaskSource"
                visible: page.hasSource
                text: "来自 " + (page.hasSource ? page.task.sourceDeviceName : "")
                symbol: "desktopcomputer"
                color: Theme.secondaryText
                Layout.fillWidth: true
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: "只会在这台 iPhone 上执行上面显示的 Brivel 操作；不会授予任意触控、后台监控或系统绕过权限。"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    // Where a long summary runs under the choices.
    Rectangle {
        visible: scroller.contentHeight > scroller.height
        anchors { left: parent.left; right: parent.right; bottom: scroller.bottom }
        height: 1
        color: Theme.withOpacity(Theme.secondaryText, 0.25)
    }

    ColumnLayout {
        id: decisions
        objectName: "deviceTaskDecisionButtons"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 24 }
        spacing: 12

        SymbolLabel {
            objectName: "deviceTaskAlwaysAsksNote"
            visible: page.alwaysAsks
            text: page.alwaysAsksNote
            symbol: "hand.tap"
            pointSize: Theme.footnote
            color: Theme.secondaryText
            Layout.fillWidth: true
        }
        BorderedButton {
            objectName: "alwaysAllowButton"
            prominent: true
            visible: !page.alwaysAsks
            text: "始终允许这台电脑"
            Layout.alignment: Qt.AlignHCenter
            onClicked: page.answerDeviceTask(true)
        }
        RowLayout {
            Layout.fillWidth: true
            BorderedButton {
                objectName: "rejectButton"
                text: "拒绝"
                destructive: true
                onClicked: page.model.rejectPendingDeviceTask()
            }
            Item { Layout.fillWidth: true }
            BorderedButton {
                objectName: "allowOnceButton"
                text: "仅这一次"
                onClicked: page.answerDeviceTask(false)
            }
        }
    }
}
