import QtQuick
import Brivel

// The first-run setup until the owner finished it once, then the chat
// screen. The flag lives in the user defaults; completing it switches at once.
Item {
    id: session
    objectName: "workspaceSession"
    required property MobileViewModel model
    readonly property bool hasCompletedSetup: BrivelApp.hasCompletedSetup

    function completeFirstRun() {
        BrivelApp.completeFirstRun()
    }

    Loader {
        anchors.fill: parent
        sourceComponent: session.hasCompletedSetup ? chatScreen : firstRunSetup
    }
    Component {
        id: chatScreen
        RootView { model: session.model }
    }
    Component {
        id: firstRunSetup
        MobileFirstRunSetupView {
            model: session.model
            complete: session.completeFirstRun
        }
    }
}
