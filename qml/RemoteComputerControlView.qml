import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The "连接电脑" sheet: signed out, the pairing form; signed in, the Mac
// to send a task to, the application to open there, the task's status, and
// a sync that brings the computer's chats to the phone. Everything shown is
// the account controller's; the sheet only decides what is shown and when
// the send button can be pressed.
Rectangle {
    id: sheet
    objectName: "remoteComputerControl"
    required property AccountController controller
    // Starts a conversation sync; given by the presenting screen.
    property var synchronize: function () {}
    // Closes the sheet; given by the presenting screen.
    property var dismiss: function () {}
    color: Theme.groupedBackground

    // (The controller goes before the sheet when the app ends.)
    readonly property bool signedIn: !!controller && controller.isSignedIn
    readonly property var computers: controller ? controller.agentComputers : []
    readonly property bool hasError: !!controller && controller.errorMessage !== null
                                     && controller.errorMessage !== undefined
    readonly property bool hasSelection: !!controller && controller.selectedComputerID !== null
                                         && controller.selectedComputerID !== undefined
    readonly property bool canSend: !controller.isWorking && hasSelection
                                    && controller.computerApplicationDraft.trim().length > 0

    // Each showing of the sheet reads the device list anew, when signed in.
    function refreshComputersIfSignedIn() {
        if (controller.isSignedIn)
            controller.refreshDevices()
    }
    function refreshComputers() { controller.refreshDevices() }
    function openApplicationOnComputer() { controller.sendOpenApplication() }
    Component.onCompleted: refreshComputersIfSignedIn()

    NavigationBar {
        id: bar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: "连接电脑"
        largeTitle: false
        LinkButton {
            objectName: "remoteDoneButton"
            text: "完成"
            font.weight: Font.DemiBold
            onClicked: sheet.dismiss()
        }
    }

    FocusInView { flickable: scroller }
    Flickable {
        id: scroller
        anchors { left: parent.left; right: parent.right; top: bar.bottom; bottom: parent.bottom }
        contentHeight: form.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: AccessibleScrollBar { label: "连接电脑" }

        ColumnLayout {
            id: form
            x: 16
            y: 12
            width: scroller.width - 32
            spacing: 22

            FormSection {
                Layout.fillWidth: true
                Text {
                    text: "连接电脑"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.title2
                    font.bold: true
                    color: Theme.primaryText
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: "手机和 Mac 使用同一 Brivel 所有者账户后，可以同步聊天并把明确的电脑任务发送到已配对 Mac。"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            // ---- signed in ----------------------------------------------------
            FormSection {
                objectName: "chooseComputerSection"
                visible: sheet.signedIn
                header: "选择电脑"
                Layout.fillWidth: true

                SymbolLabel {
                    objectName: "noComputerLabel"
                    visible: sheet.computers.length === 0
                    text: "尚未发现已登录且启用助手能力的 Mac"
                    symbol: "exclamationmark.triangle"
                    Layout.fillWidth: true
                }
                LinkButton {
                    objectName: "refreshComputersButton"
                    visible: sheet.computers.length === 0
                    text: "刷新电脑列表"
                    onClicked: sheet.refreshComputers()
                }

                RowLayout {
                    visible: sheet.computers.length > 0
                    spacing: 12
                    Layout.fillWidth: true
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: "目标电脑"
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                        color: Theme.primaryText
                    }
                    Item { Layout.fillWidth: true }
                    PressableComboBox {
                        id: picker
                        objectName: "computerPicker"
                        Accessible.name: "目标电脑"
                        model: sheet.computers
                        textRole: "name"
                        valueRole: "id"
                        // No entry stands for no computer: nothing is shown then.
                        currentIndex: sheet.hasSelection ? indexOfValue(sheet.controller.selectedComputerID) : -1
                        displayText: currentIndex >= 0 ? currentText : ""
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                        flat: true
                        Layout.maximumWidth: 220
                        onActivated: index => sheet.controller.selectedComputerID = valueAt(index)
                        contentItem: Text {
                            leftPadding: 8
                            rightPadding: picker.indicator.width + 4
                            text: picker.displayText
                            textFormat: Text.PlainText
                            font: picker.font
                            color: Theme.secondaryText
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignRight
                            verticalAlignment: Text.AlignVCenter
                        }
                        delegate: PressableItemDelegate {
                            id: option
                            required property var modelData
                            required property int index
                            objectName: "computerOption"
                            width: picker.width
                            highlighted: picker.highlightedIndex === index
                            contentItem: Text {
                                text: option.modelData.name
                                textFormat: Text.PlainText
                                font: picker.font
                                elide: Text.ElideRight
                                verticalAlignment: Text.AlignVCenter
                            }
                        }
                    }
                }
                TextField {
                    FocusRing {}
                    objectName: "applicationNameField"
                    visible: sheet.computers.length > 0
                    placeholderText: "应用名称，例如 Safari、微信或 Xcode"
                    Accessible.name: placeholderText
                    text: sheet.controller.computerApplicationDraft
                    onTextEdited: sheet.controller.computerApplicationDraft = text
                    inputMethodHints: Qt.ImhNoAutoUppercase
                    font.family: Theme.fontFamily
                    Layout.fillWidth: true
                }
                BorderedButton {
                    objectName: "openApplicationButton"
                    visible: sheet.computers.length > 0
                    prominent: true
                    text: "在电脑上打开应用"
                    symbol: "arrow.up.forward.app"
                    enabled: sheet.canSend
                    onClicked: sheet.openApplicationOnComputer()
                }
                SymbolLabel {
                    objectName: "computerTaskStatus"
                    visible: sheet.computers.length > 0 && sheet.controller.computerTaskStatus.length > 0
                    text: sheet.controller.computerTaskStatus
                    symbol: "clock.arrow.circlepath"
                    pointSize: Theme.footnote
                    Layout.fillWidth: true
                }
            }
            FormSection {
                objectName: "crossDeviceSection"
                visible: sheet.signedIn
                header: "跨设备聊天"
                Layout.fillWidth: true
                LinkButton {
                    objectName: "syncComputerChatsButton"
                    text: "同步并查看电脑聊天"
                    onClicked: sheet.synchronize()
                }
            }

            // ---- signed out ----------------------------------------------------
            FormSection {
                objectName: "signInSection"
                visible: !sheet.signedIn
                header: "登录并配对"
                Layout.fillWidth: true
                MobileAccountSettingsView {
                    controller: sheet.controller
                    synchronize: sheet.synchronize
                    Layout.fillWidth: true
                }
            }

            FormSection {
                header: "权限说明"
                Layout.fillWidth: true
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: "电脑首次接收任务时会显示确认。选择自动操控或完全允许后，可省略 Brivel 的重复确认；辅助功能、自动化等系统权限仍由 macOS 管理。"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            FormSection {
                visible: sheet.hasError
                Layout.fillWidth: true
                SymbolLabel {
                    objectName: "remoteErrorText"
                    text: sheet.hasError ? sheet.controller.errorMessage : ""
                    symbol: "exclamationmark.triangle.fill"
                    color: Theme.red
                    Layout.fillWidth: true
                }
            }
        }
    }
}
