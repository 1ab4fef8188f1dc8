import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects

// The voice call over the whole window: it listens, sends each finished
// utterance as a chat question, speaks the answer and listens again, for as
// long as it is shown. The call's state lives in its VoiceCallScreenState,
// made anew with each showing.
Item {
    id: view
    objectName: "voiceCallView"
    required property MobileViewModel model
    // Closes the cover; given by the presenting screen.
    property var dismiss: function () {}
    readonly property alias callState: callState

    VoiceCallScreenState {
        id: callState
        model: view.model
    }
    Component.onCompleted: callState.startCall()
    Component.onDestruction: callState.endCall()

    function closeCall() {
        callState.closeCall()
        dismiss()
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
    }
    DiagonalGradient {
        anchors.fill: parent
        startColor: "black"
        middleColor: Theme.withOpacity(Theme.cyan, 0.28)
        endColor: "black"
    }

    ColumnLayout {
        anchors { fill: parent; margins: 24 }
        spacing: 26

        // ---- header ----------------------------------------------------------
        RowLayout {
            Layout.fillWidth: true
            RoundButton {
                objectName: "voiceCallClose"
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                Accessible.name: "关闭语音通话"
                onClicked: view.closeCall()
                contentItem: Item {
                    Symbol {
                        anchors.centerIn: parent
                        name: "xmark"
                        color: "white"
                        weight: "semibold"
                    }
                }
                background: Rectangle {
                    radius: width / 2
                    color: Qt.rgba(1, 1, 1, parent.down ? 0.28 : 0.16)
                }
            }
            Item { Layout.fillWidth: true }
            Text {
                text: "Brivel 语音通话"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                color: "white"
            }
            Item { Layout.fillWidth: true }
            Item {
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
            }
        }

        Item { Layout.fillHeight: true }

        // ---- orb ---------------------------------------------------------------
        Item {
            id: orb
            objectName: "voiceCallOrb"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 250
            Layout.preferredHeight: 250
            readonly property bool speaking: callState.state === "speaking"
            property real haloSize: callState.pulse ? 250 : 205

            Rectangle {
                id: halo
                anchors.centerIn: parent
                width: orb.haloSize
                height: width
                radius: width / 2
                color: Theme.withOpacity(Theme.cyan, 0.18)
                layer.enabled: true
                layer.effect: Effects.FastBlur { radius: 18 }
            }
            Item {
                id: core
                anchors.centerIn: parent
                width: 168
                height: 168
                Rectangle {
                    id: coreShadowSource
                    anchors.fill: parent
                    radius: width / 2
                    color: Theme.cyan
                    visible: false
                }
                Effects.DropShadow {
                    anchors.fill: parent
                    source: coreShadowSource
                    radius: 35
                    samples: 71
                    color: Theme.withOpacity(Theme.cyan, 0.8)
                    horizontalOffset: 0
                    verticalOffset: 0
                }
                Shape {
                    anchors.fill: parent
                    ShapePath {
                        strokeWidth: -1
                        strokeColor: "transparent"
                        fillGradient: RadialGradient {
                            centerX: 0
                            centerY: 0
                            centerRadius: 105
                            focalX: 0
                            focalY: 0
                            focalRadius: 5
                            GradientStop { position: 0.0; color: "white" }
                            GradientStop { position: 0.5; color: Theme.cyan }
                            GradientStop { position: 1.0; color: Theme.withOpacity(Theme.blue, 0.65) }
                        }
                        PathAngleArc {
                            centerX: 84
                            centerY: 84
                            radiusX: 84
                            radiusY: 84
                            startAngle: 0
                            sweepAngle: 360
                        }
                    }
                }
            }
            // Breathes while an answer is spoken; at rest otherwise.
            SequentialAnimation on scale {
                running: orb.speaking
                loops: Animation.Infinite
                NumberAnimation { from: 1.0; to: 1.08; duration: 650; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 1.08; to: 1.0; duration: 650; easing.type: Easing.InOutQuad }
                onRunningChanged: if (!running) orb.scale = 1.0
            }
            SequentialAnimation on haloSize {
                running: callState.pulse
                loops: Animation.Infinite
                NumberAnimation { from: 250; to: 205; duration: 650; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 205; to: 250; duration: 650; easing.type: Easing.InOutQuad }
            }
        }

        // ---- status panel ------------------------------------------------------
        ColumnLayout {
            objectName: "voiceCallStatus"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 560
            Layout.minimumHeight: 86
            spacing: 12
            Text {
                objectName: "voiceCallTitle"
                text: callState.title
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title2
                font.bold: true
                color: "white"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Text {
                objectName: "voiceCallHint"
                visible: callState.transcript.length === 0 && callState.assistantReply.length === 0
                text: "我会自动听取并回答"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                color: Qt.rgba(1, 1, 1, 0.6)
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            VoiceCallBubble {
                objectName: "userBubble"
                visible: callState.transcript.length > 0
                label: "你"
                text: callState.transcript
                Layout.fillWidth: true
            }
            VoiceCallBubble {
                objectName: "assistantBubble"
                visible: callState.assistantReply.length > 0
                label: "Brivel"
                text: callState.assistantReply
                Layout.fillWidth: true
            }
        }

        Item { Layout.fillHeight: true }

        BorderedButton {
            objectName: "muteButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.minimumWidth: 120
            prominent: true
            text: callState.isMuted ? "取消静音" : "静音"
            symbol: callState.isMuted ? "mic.slash.fill" : "mic.fill"
            onClicked: callState.toggleMute()
        }
    }
}
