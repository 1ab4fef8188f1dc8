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
        id: column
        anchors { fill: parent; margins: 24 }
        // Short windows close the gaps so that the words still have room.
        spacing: height < 600 ? 12 : 26
        // What the header, the mute button and the gaps take; the orb and the
        // status panel share the rest, so neither grows over the mute button
        // nor off the window. The orb keeps its full size while the panel
        // still has room for its title and four lines of a bubble, and
        // shrinks on short windows.
        readonly property real fixedHeight: header.implicitHeight + muteButton.implicitHeight + 5 * spacing
        readonly property real panelRoom: Math.max(86, panel.wantedHeight)
        readonly property real orbSide: Math.max(64, Math.min(250, height - fixedHeight - panelRoom))

        // ---- header ----------------------------------------------------------
        RowLayout {
            id: header
            Layout.fillWidth: true
            Layout.minimumHeight: implicitHeight
            PressableRoundButton {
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
                Accessible.role: Accessible.Heading
                Accessible.name: text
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
            Layout.preferredWidth: column.orbSide
            Layout.preferredHeight: column.orbSide
            Layout.minimumHeight: column.orbSide
            Layout.maximumHeight: column.orbSide
            readonly property bool speaking: callState.state === "speaking"
            property real haloSize: callState.pulse ? 250 : 205

            // Drawn for 250 points across, scaled down with the orb.
            Item {
                anchors.centerIn: parent
                width: 250
                height: 250
                scale: orb.width / 250

                Rectangle {
                    id: halo
                    anchors.centerIn: parent
                    width: orb.haloSize
                    height: width
                    radius: width / 2
                    color: Theme.withOpacity(Theme.cyan, 0.18)
                    // Blurred as if a transparent border lay around it, so
                    // the glow fades out round beyond the circle's bounds
                    // instead of stopping at their square edge.
                    layer.enabled: true
                    layer.effect: Effects.FastBlur { radius: 18; transparentBorder: true }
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
            id: panel
            objectName: "voiceCallStatus"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 560
            Layout.minimumHeight: 86
            // As tall as its text, up to what the window leaves it; the
            // bubbles scroll beyond that.
            Layout.fillHeight: true
            Layout.preferredHeight: Math.max(86, titleText.implicitHeight + spacing + (hint.visible ? hint.implicitHeight : bubbles.contentHeight))
            Layout.maximumHeight: Layout.preferredHeight
            spacing: 12
            // What the panel asks of the orb: its text, up to the title and
            // four lines of a bubble.
            readonly property real wantedHeight: Math.min(Layout.preferredHeight,
                                                          titleText.implicitHeight + spacing + 20 + 4 + 16 + 4 * bodyMetrics.lineSpacing)
            FontMetrics {
                id: bodyMetrics
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
            }
            Text {
                id: titleText
                objectName: "voiceCallTitle"
                text: callState.title
                Accessible.role: Accessible.StaticText
                Accessible.name: text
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
                id: hint
                objectName: "voiceCallHint"
                visible: callState.transcript.length === 0 && callState.assistantReply.length === 0
                text: "我会自动听取并回答"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                color: Qt.rgba(1, 1, 1, 0.6)
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            // The bubbles' slot. The bubbles themselves are a whole number
            // of the owner's lines tall (and the bubble's bottom padding), so
            // that while its newest lines show, the top edge falls between
            // two lines instead of through one.
            Item {
                id: bubbleSlot
                visible: !hint.visible
                Layout.fillWidth: true
                Layout.fillHeight: true
                readonly property real line: userBubble.lineHeight > 0 ? userBubble.lineHeight : bodyMetrics.lineSpacing
                readonly property real fitted: userBubble.visible && bubbleColumn.implicitHeight > height
                                               ? userBubble.bottomPadding + Math.max(1, Math.floor((height - userBubble.bottomPadding) / line)) * line
                                               : height
                Flickable {
                    id: bubbles
                    objectName: "voiceCallBubbles"
                    width: parent.width
                    height: Math.min(parent.height, bubbleSlot.fitted)
                    clip: true
                    contentWidth: width
                    contentHeight: bubbleColumn.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: AccessibleScrollBar {
                        label: "通话内容"
                        policy: bubbles.contentHeight > bubbles.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                        contentItem: Rectangle {
                            implicitWidth: 4
                            radius: 2
                            color: Qt.rgba(1, 1, 1, 0.45)
                        }
                    }
                    // The words being heard stay in sight: the owner's bubble
                    // whole, or its newest lines when it is taller than the
                    // panel, even with an earlier answer below it. A new answer
                    // is shown from its beginning. Placed again whenever the
                    // bubbles or the panel change size.
                    property bool showReplyTop: false
                    function follow(replyTop) {
                        showReplyTop = replyTop
                        place.restart()
                    }
                    onContentHeightChanged: place.restart()
                    onHeightChanged: place.restart()
                    Timer {
                        id: place
                        interval: 0
                        onTriggered: {
                            const end = Math.max(0, bubbles.contentHeight - bubbles.height)
                            const target = bubbles.showReplyTop || !userBubble.visible
                                         ? assistantBubble.y
                                         : userBubble.y + userBubble.height - bubbles.height
                            bubbles.contentY = Math.max(0, Math.min(end, target))
                        }
                    }
                    Connections {
                        target: callState
                        function onTranscriptChanged() { bubbles.follow(false) }
                        function onAssistantReplyChanged() { bubbles.follow(true) }
                    }

                    ColumnLayout {
                        id: bubbleColumn
                        width: bubbles.width
                        spacing: 12
                        VoiceCallBubble {
                            id: userBubble
                            objectName: "userBubble"
                            visible: callState.transcript.length > 0
                            label: "你"
                            text: callState.transcript
                            Layout.fillWidth: true
                        }
                        VoiceCallBubble {
                            id: assistantBubble
                            objectName: "assistantBubble"
                            visible: callState.assistantReply.length > 0
                            label: "Brivel"
                            text: callState.assistantReply
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }

        Item { Layout.fillHeight: true }

        BorderedButton {
            id: muteButton
            objectName: "muteButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.minimumWidth: 120
            Layout.minimumHeight: implicitHeight
            prominent: true
            // A tap changes the label; the button keeps its height.
            singleLine: true
            text: callState.isMuted ? "取消静音" : "静音"
            symbol: callState.isMuted ? "mic.slash.fill" : "mic.fill"
            onClicked: callState.toggleMute()
        }
    }
}
