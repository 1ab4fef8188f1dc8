import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The input area at the bottom of the chat screen: the error line, the
// chips of the pending attachments, and the input card (attach menu,
// voice-call button, answer-mode menu, the text field, send or stop; web
// search and deep thinking below). It owns no data: every control shows or
// edits the view model, or raises one of the chat screen's flags.
ColumnLayout {
    id: composer
    objectName: "composer"
    required property MobileViewModel model
    required property Item rootView
    spacing: 8

    readonly property var answerModes: [
        { mode: "assistant", title: "正常回答", symbol: "sparkles" },
        { mode: "reasoning", title: "算术与推理", symbol: "function" },
        { mode: "native", title: "我们的模型", symbol: "cpu" },
        { mode: "agent", title: "手机 Agent", symbol: "computermouse.fill" }
    ]
    readonly property var currentMode: {
        for (const entry of answerModes) {
            if (entry.mode === model.mode)
                return entry
        }
        return answerModes[0]
    }
    readonly property bool generating: model.isGenerating

    function sendAction() {
        model.send()
    }
    function focusInput() {
        field.forceActiveFocus()
    }

    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        objectName: "errorLine"
        visible: composer.model.errorMessage !== undefined && composer.model.errorMessage !== null
        text: visible ? composer.model.errorMessage : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.red
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }

    ListView {
        id: chips
        objectName: "attachmentChips"
        visible: composer.model.pendingAttachments.length > 0
        orientation: ListView.Horizontal
        spacing: 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: composer.model.pendingAttachments
        implicitHeight: 34
        Layout.fillWidth: true
        Layout.preferredHeight: visible ? 34 : 0
        delegate: GlassCapsule {
            id: chip
            required property var modelData
            objectName: "attachmentChip"
            height: 34
            leftPadding: 8
            rightPadding: 8
            topPadding: 8
            bottomPadding: 8
            contentItem: RowLayout {
                spacing: 6
                Symbol {
                    name: chip.modelData.isImage ? "photo.fill" : "doc.fill"
                    pointSize: Theme.caption
                    color: Theme.cyan
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    objectName: "attachmentChipName"
                    text: chip.modelData.name
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideMiddle
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    color: Theme.primaryText
                    Layout.maximumWidth: 180
                }
                PressableAbstractButton {
                    objectName: "removeAttachmentButton"
                    Accessible.name: "移除 " + chip.modelData.name
                    implicitWidth: 18
                    implicitHeight: 18
                    onClicked: composer.model.removeAttachment(chip.modelData.id)
                    contentItem: Symbol {
                        name: "xmark.circle.fill"
                        pointSize: Theme.caption
                        color: Theme.secondaryText
                    }
                }
            }
        }
    }

    GlassCard {
        id: card
        objectName: "inputCard"
        cornerRadius: 24
        padding: 10
        Layout.fillWidth: true
        // The field's focus is shown on the whole card, which stays in view
        // while the field scrolls.
        FocusRing { control: field; shown: field.activeFocus }

        contentItem: ColumnLayout {
            spacing: 8

            RowLayout {
                id: inputBar
                spacing: 8
                Layout.fillWidth: true

                ComposerIcon {
                    id: attachButton
                    objectName: "attachMenuButton"
                    symbol: "plus"
                    Accessible.name: "添加照片"
                    enabled: !composer.generating
                    onClicked: attachMenu.open()
                    Layout.alignment: Qt.AlignBottom
                    GlassMenu {
                        id: attachMenu
                        objectName: "attachMenu"
                        y: -implicitHeight - 4
                        // Looking for a camera loads the media backend: done
                        // when the owner opens the menu, not at start, and
                        // again at each opening (a camera may come or go).
                        onAboutToShow: takePhotoItem.enabled = ChatScreen.hasCamera
                        GlassMenuItem {
                            id: takePhotoItem
                            objectName: "takePhotoItem"
                            text: "拍照"
                            enabled: false
                            icon.source: "image://symbol/camera"
                            onTriggered: composer.rootView.isShowingCamera = true
                        }
                        GlassMenuItem {
                            objectName: "pickPhotosItem"
                            text: "选择多张照片"
                            icon.source: "image://symbol/photo.on.rectangle"
                            onTriggered: composer.rootView.isShowingPhotoPicker = true
                        }
                        GlassMenuItem {
                            objectName: "importFilesItem"
                            text: "添加多个文件"
                            icon.source: "image://symbol/paperclip"
                            onTriggered: composer.rootView.isShowingFileImporter = true
                        }
                    }
                }
                ComposerIcon {
                    objectName: "voiceCallButton"
                    symbol: "phone.fill"
                    Accessible.name: "语音通话"
                    enabled: !composer.generating
                    onClicked: composer.rootView.isShowingVoiceCall = true
                    Layout.alignment: Qt.AlignBottom
                }
                ComposerIcon {
                    objectName: "modeMenuButton"
                    symbol: composer.currentMode.symbol
                    Accessible.name: "回答模式：" + composer.currentMode.title
                    enabled: !composer.generating
                    onClicked: modeMenu.open()
                    Layout.alignment: Qt.AlignBottom
                    GlassMenu {
                        id: modeMenu
                        objectName: "modeMenu"
                        y: -implicitHeight - 4
                        Repeater {
                            model: composer.answerModes
                            delegate: GlassMenuItem {
                                required property var modelData
                                objectName: "modeItem-" + modelData.mode
                                text: modelData.title
                                icon.source: "image://symbol/" + modelData.symbol
                                onTriggered: composer.model.mode = modelData.mode
                            }
                        }
                    }
                }
                ScrollView {
                    id: fieldScroll
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBottom
                    // One line up to five, then it scrolls.
                    Layout.preferredHeight: Math.min(field.implicitHeight, field.lineHeight * 5 + field.topPadding
                                                     + field.bottomPadding)
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                    TextArea {
                        id: field
                        objectName: "composerInput"
                        readonly property real lineHeight: fontMetrics.lineSpacing
                        placeholderText: "给 Brivel 发消息"
                        Accessible.name: placeholderText
                        placeholderTextColor: Theme.secondaryText
                        text: composer.model.draft
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                        color: Theme.primaryText
                        topPadding: 7
                        bottomPadding: 7
                        leftPadding: 4
                        rightPadding: 4
                        background: null
                        inputMethodHints: Qt.ImhNone
                        EnterKey.type: Qt.EnterKeySend
                        onTextChanged: if (text !== composer.model.draft) composer.model.draft = text
                        // Return sends (Shift+Return starts a new line), as
                        // the send button does; send() refuses by itself.
                        Keys.onReturnPressed: event => {
                            if (event.modifiers & Qt.ShiftModifier) {
                                event.accepted = false
                                return
                            }
                            composer.sendAction()
                        }
                        Keys.onEnterPressed: event => composer.sendAction()
                        // Tab and Shift+Tab leave the field (a tab is not
                        // something a message is written with).
                        Keys.onTabPressed: KeyFocus.move(field, true)
                        Keys.onBacktabPressed: KeyFocus.move(field, false)
                        FontMetrics {
                            id: fontMetrics
                            font: field.font
                        }
                    }
                }
                ProminentButton {
                    id: stopButton
                    objectName: "stopButton"
                    visible: composer.generating
                    symbol: "stop.fill"
                    Accessible.name: "停止生成"
                    leftPadding: 0
                    rightPadding: 0
                    topPadding: 0
                    bottomPadding: 0
                    implicitWidth: 34 + 2 * 8
                    implicitHeight: 34
                    onClicked: composer.model.stopGeneration()
                    Layout.alignment: Qt.AlignBottom
                }
                ProminentButton {
                    id: sendButton
                    objectName: "sendButton"
                    visible: !composer.generating
                    enabled: composer.model.canSend
                    symbol: "arrow.up"
                    Accessible.name: "发送"
                    leftPadding: 0
                    rightPadding: 0
                    topPadding: 0
                    bottomPadding: 0
                    implicitWidth: 34 + 2 * 8
                    implicitHeight: 34
                    onClicked: composer.sendAction()
                    Layout.alignment: Qt.AlignBottom
                }
            }

            RowLayout {
                id: toggles
                spacing: 8
                Layout.fillWidth: true
                ComposerToggle {
                    objectName: "webSearchToggle"
                    label: "联网搜索"
                    symbol: "globe"
                    on: composer.model.isWebSearchEnabled
                    onClicked: composer.model.isWebSearchEnabled = !composer.model.isWebSearchEnabled
                }
                ComposerToggle {
                    objectName: "deepThinkingToggle"
                    label: "深度思考"
                    symbol: "brain.head.profile"
                    on: composer.model.isDeepThinkingEnabled
                    onClicked: composer.model.isDeepThinkingEnabled = !composer.model.isDeepThinkingEnabled
                }
                Item { Layout.fillWidth: true }
            }
        }
    }

    // An icon control of the input row: the symbol in a 34 × 34 frame, in the
    // app's cyan (dimmed while disabled).
    component ComposerIcon: PressableAbstractButton {
        id: icon
        property string symbol
        implicitWidth: 34
        implicitHeight: 34
        opacity: enabled ? (down ? 0.5 : 1) : 0.35
        contentItem: Item {
            Symbol {
                anchors.centerIn: parent
                name: icon.symbol
                pointSize: Theme.body + 2
                color: Theme.cyan
            }
        }
    }

    // A bordered toggle button: cyan while its switch is on, grey while off.
    component ComposerToggle: PressableAbstractButton {
        id: toggle
        property string label
        property string symbol
        property bool on
        readonly property color tone: on ? Theme.cyan : Theme.secondaryText
        text: label
        Accessible.name: label
        // Checkable, so that a reader hears a switch and its state; the
        // model decides the state, a tap's own flip gives way to it.
        checkable: true
        checked: on
        onClicked: checked = Qt.binding(() => toggle.on)
        leftPadding: 10
        rightPadding: 10
        topPadding: 5
        bottomPadding: 5
        contentItem: SymbolLabel {
            Accessible.ignored: true
            text: toggle.label
            symbol: toggle.symbol
            color: toggle.tone
            pointSize: Theme.caption
            spacing: 4
        }
        background: Rectangle {
            radius: 7
            color: Theme.withOpacity(toggle.tone, toggle.down ? 0.25 : 0.14)
        }
    }
}
