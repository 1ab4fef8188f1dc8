import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The chat screen (a stand-in until the real one replaces it): the current
// conversation's title and the composer's input, enabled once the screen
// is ready. Runs the screen's start-up steps and hands the URLs the app is
// opened with to the view model.
Rectangle {
    id: root
    objectName: "rootView"
    required property MobileViewModel model
    readonly property bool composerEnabled: composer.enabled
    color: "white"

    function startUp() {
        model.refreshOnDeviceState()
        model.scheduleModelUpgradeCheck()
        model.consumePendingShortcutRequests()
        BrivelApp.account.startTaskPolling()
        if (BrivelApp.account.isSignedIn)
            model.syncNow()
    }
    Component.onCompleted: startUp()

    IncomingURLs {
        onOpened: url => root.model.handleOpenURL(url)
    }

    NavigationBar {
        id: navigationBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: root.model.currentConversation.title !== undefined ? root.model.currentConversation.title : ""
        largeTitle: false
    }
    TextField {
        id: composer
        objectName: "composerInput"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 12 }
        placeholderText: "问 Brivel"
        font.family: Theme.fontFamily
        text: root.model.draft
        onTextEdited: root.model.draft = text
    }
}
