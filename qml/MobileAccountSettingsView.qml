import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The form through which the phone joins the owner account: signed out, the
// pairing form; signed in, the account panel; below either, the
// controller's error. Its rows become rows of the section or stack that
// embeds it. Every field is the controller's; every button one of its
// operations or the embedding screen's `synchronize`.
ColumnLayout {
    id: form
    objectName: "accountSettingsView"
    required property AccountController controller
    // Run by the sync button of the signed-in state.
    property var synchronize: function () {}
    readonly property var session: controller.session
    readonly property bool signedIn: controller.isSignedIn
    spacing: 12
    // The pairing form's first field takes the keyboard.
    function focusFirstField() {
        if (!signedIn)
            hubAddressField.forceActiveFocus()
    }

    // ---- signed in -----------------------------------------------------
    SymbolLabel {
        visible: form.signedIn
        text: "已连接本机所有者账户"
        symbol: "person.crop.circle.badge.checkmark"
        Layout.fillWidth: true
    }
    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        objectName: "syncStatusText"
        visible: form.signedIn
        text: form.controller.syncStatus
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.secondaryText
        Layout.fillWidth: true
    }
    LinkButton {
        objectName: "syncButton"
        visible: form.signedIn
        text: "立即同步并查看电脑聊天"
        onClicked: form.synchronize()
    }
    LinkButton {
        objectName: "refreshDevicesButton"
        visible: form.signedIn
        text: "刷新登录设备"
        onClicked: form.controller.refreshDevices()
    }
    Repeater {
        model: form.signedIn ? form.controller.devices : []
        delegate: RowLayout {
            id: deviceRow
            required property var modelData
            readonly property bool isPhone: modelData.kind === "iphone"
            objectName: "deviceRow"
            spacing: 10
            Layout.fillWidth: true
            Symbol {
                name: deviceRow.isPhone ? "iphone" : "desktopcomputer"
                color: Theme.primaryText
                Layout.alignment: Qt.AlignVCenter
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: deviceRow.modelData.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    Layout.fillWidth: true
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: deviceRow.isPhone ? "手机端模式" : "电脑端"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    color: Theme.secondaryText
                }
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                objectName: "thisDeviceMark"
                visible: form.signedIn && !!form.session && deviceRow.modelData.id === form.session.device.id
                text: "本机"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                color: Theme.cyan
            }
        }
    }
    LinkButton {
        objectName: "signOutButton"
        visible: form.signedIn
        text: "退出此设备"
        destructive: true
        onClicked: form.controller.signOut()
    }

    // ---- signed out ----------------------------------------------------
    TextField {
        id: hubAddressField
        FocusRing {}
        objectName: "hubAddressField"
        visible: !form.signedIn
        placeholderText: "Mac 地址，例如 192.168.1.8"
        Accessible.name: placeholderText
        text: form.controller.hubAddressDraft
        onTextEdited: form.controller.hubAddressDraft = text
        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        font.family: Theme.fontFamily
        Layout.fillWidth: true
    }
    TextField {
        FocusRing {}
        objectName: "pairingCodeField"
        visible: !form.signedIn
        placeholderText: "Mac 上显示的 8 位配对码"
        Accessible.name: placeholderText
        text: form.controller.pairingCodeDraft
        onTextEdited: form.controller.pairingCodeDraft = text
        inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhNoPredictiveText
        font.family: Theme.fontFamily
        Layout.fillWidth: true
    }
    PressableButton {
        id: pairButton
        objectName: "pairButton"
        visible: !form.signedIn
        enabled: !form.controller.isWorking
        flat: true
        Accessible.name: "登录并配对此 iPhone"
        onClicked: form.controller.pairWithHub()
        contentItem: Item {
            implicitWidth: form.controller.isWorking ? busy.implicitWidth : pairLabel.implicitWidth
            implicitHeight: Math.max(busy.implicitHeight, pairLabel.implicitHeight)
            ActivitySpinner {
                id: busy
                objectName: "pairProgress"
                visible: form.controller.isWorking
                running: visible
                implicitWidth: 22
                implicitHeight: 22
                anchors.verticalCenter: parent.verticalCenter
            }
            SymbolLabel {
                id: pairLabel
                visible: !form.controller.isWorking
                anchors.verticalCenter: parent.verticalCenter
                text: "登录并配对此 iPhone"
                symbol: "link.badge.plus"
                color: Theme.blue
            }
        }
    }
    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        visible: !form.signedIn
        text: "先在 Mac 版 Brivel 主界面设置本机密码，再生成 8 位一次性配对码。端口固定，密码不会发送到手机。"
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.secondaryText
        Layout.fillWidth: true
    }

    // ---- both ------------------------------------------------------------
    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        objectName: "accountErrorText"
        visible: form.controller.errorMessage !== null && form.controller.errorMessage !== undefined
        text: visible ? form.controller.errorMessage : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.red
        Layout.fillWidth: true
    }
}
