import QtQuick
import Brivel

// Owner of the app's one account controller, made when the container first
// shows; the container never leaves the screen afterwards.
Item {
    id: container
    objectName: "rootContainer"
    readonly property AccountController account: BrivelApp.makeAccountController()

    MobileAuthenticatedContainer {
        anchors.fill: parent
        account: container.account
    }
}
