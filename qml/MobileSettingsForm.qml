import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The settings: a navigation stack whose root is the form of every section,
// in order, from which the online-API screen and the About screen are
// pushed. Every row is bound to the view model or its account controller;
// "完成" stores the preferences and closes the sheet. Closing the sheet any
// other way stores nothing (the edited values stay in effect for the run).
StackView {
    id: stack
    objectName: "settingsForm"
    required property MobileViewModel model
    // The chat screen, whose exporter the backup section opens.
    property Item rootView: null
    readonly property AccountController account: BrivelApp.account

    function done() {
        model.savePreferences()
        model.isShowingSettings = false
    }
    function showCloudAPI() {
        push(cloudAPIPage)
    }
    function showAbout() {
        push(aboutPage)
    }
    function exportAllChats() {
        if (rootView)
            rootView.exportBackup()
    }

    initialItem: Rectangle {
        color: Theme.groupedBackground

        NavigationBar {
            id: bar
            anchors { left: parent.left; right: parent.right; top: parent.top }
            title: "设置"
            PressableToolButton {
                objectName: "settingsDoneButton"
                text: "完成"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                font.weight: Font.DemiBold
                palette.buttonText: Theme.cyan
            background: Item { implicitHeight: 32 }
                onClicked: stack.done()
            }
        }
        FocusInView { flickable: scroller.contentItem }
        ScrollView {
            id: scroller
            objectName: "settingsScroller"
            anchors { left: parent.left; right: parent.right; top: bar.bottom; bottom: parent.bottom }
            contentWidth: availableWidth

            ColumnLayout {
                width: scroller.availableWidth - 32
                x: 16
                spacing: 24

                Item { implicitHeight: 2 }
                SettingsModelSection {
                    model: stack.model
                    Layout.fillWidth: true
                    onCloudAPIRequested: stack.showCloudAPI()
                }
                SettingsPreferenceSections {
                    model: stack.model
                    account: stack.account
                    Layout.fillWidth: true
                }
                SettingsAccountSections {
                    model: stack.model
                    account: stack.account
                    Layout.fillWidth: true
                    onExportRequested: stack.exportAllChats()
                    onAboutRequested: stack.showAbout()
                }
                Item { implicitHeight: 8 }
            }
        }
    }

    Component {
        id: cloudAPIPage
        MobileCloudAPISettingsView {
            model: stack.model
            back: function () { stack.pop() }
        }
    }
    Component {
        id: aboutPage
        AboutBrivelView {
            back: function () { stack.pop() }
        }
    }
}
