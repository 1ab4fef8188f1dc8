import QtQuick
import Brivel

// Signed in: the workspace gate; signed out: the login gate. Decided anew on
// every change of the session; other changes of the account keep the gate
// that is shown.
Item {
    id: container
    objectName: "authenticatedContainer"
    required property AccountController account

    Loader {
        anchors.fill: parent
        sourceComponent: container.account.isSignedIn ? workspaceGate : loginGate
    }
    Component {
        id: workspaceGate
        MobileWorkspaceGate { account: container.account }
    }
    Component {
        id: loginGate
        MobileRequiredLoginView { account: container.account }
    }
}
