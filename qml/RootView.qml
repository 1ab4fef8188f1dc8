import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts

// The chat screen and the frame around it: the gradient, the bar with the
// conversation's title, the transcript (or the welcome panel of an empty
// conversation), the composer at the bottom, and every sheet, cover and file
// dialog the app presents from here. It owns only presentation flags; all
// else lives in the view model.
//
// The hosted screens, by file name in this module (a named placeholder page
// stands in until a file exists), with what each is given:
//   history sheet (medium,       MobileHistorySidebar.qml        model
//   and large)
//   settings sheet               MobileSettingsForm.qml          model, rootView
//   online API sheet             MobileCloudAPISettingsView.qml  model, done() (its "完成")
//   computer-control sheet       RemoteComputerControlView.qml   controller, synchronize, dismiss()
//   camera cover                 CameraPicker.qml                attachImage(bytes), dismiss()
//   voice-call cover             MobileVoiceCallView.qml         model, dismiss()
//   device-task sheet (medium,   MobileDeviceTaskPage.qml        model, task
//   cannot be dismissed)
//   file importer, photo picker, FilePickerPage.qml             what to pick or save, accept(), dismiss()
//   file exporter (over the others)
Item {
    id: root
    objectName: "rootView"
    required property MobileViewModel model
    readonly property AccountController account: BrivelApp.account
    readonly property bool composerEnabled: composer.enabled

    // ---- presentation state ---------------------------------------------
    property bool isShowingCamera: false
    property bool isShowingFileImporter: false
    property bool isShowingPhotoPicker: false
    // Which conversations the exporter writes; empty: all.
    property var selectedConversationIDs: []
    property bool isExportingBackup: false
    property bool isShowingVoiceCall: false
    property bool isShowingComputerControl: false
    property bool isShowingCloudAPI: false

    // The transcript of the current conversation, shared by the title, the
    // choice of list or welcome panel, and the list.
    readonly property ChatMessageListModel transcript: ChatMessageListModel { viewModel: root.model }
    readonly property bool hasMessages: transcript.messageCount > 0
    readonly property alias historySheet: historySheet
    readonly property alias settingsSheet: settingsSheet
    readonly property alias cloudAPISheet: cloudAPISheet
    readonly property alias computerControlSheet: computerControlSheet
    readonly property alias cameraCover: cameraCover
    readonly property alias voiceCallCover: voiceCallCover
    readonly property alias deviceTaskSheet: deviceTaskSheet
    readonly property alias fileImporter: fileImporter
    readonly property alias photoPicker: photoPicker
    readonly property alias fileExporter: fileExporter
    // The backup text as it was when the exporter opened.
    property string exportText: ""

    // ---- what the dialogs hand back ---------------------------------------
    function handleFileImport(urls) {
        model.importFiles(urls)
    }
    function loadPickedPhotos(urls) {
        ChatScreen.attachPickedPhotos(model, urls)
    }
    // `replace`: the owner agreed to replace the file there.
    function writeExport(file, replace) {
        return ChatScreen.writeBackup(file, exportText, replace === true)
    }
    // The settings' backup section: all conversations, as the file exporter
    // writes them.
    function exportBackup() {
        selectedConversationIDs = []
        isExportingBackup = true
    }

    // ---- start-up and change handlers --------------------------------------
    function startUp() {
        isUp = true
        // The keyboard starts in the composer, unless a sheet opened first.
        if (!KeyFocus.popupOf(Window.activeFocusItem))
            composer.focusInput()
        model.refreshOnDeviceState()
        model.scheduleModelUpgradeCheck()
        model.consumePendingShortcutRequests()
        if (account) {
            account.startTaskPolling()
            if (account.isSignedIn)
                model.syncNow()
        }
    }
    // Once the screen is built, so the change handlers below see what the
    // start-up raises (a voice call the intents asked for).
    Component.onCompleted: Qt.callLater(startUp)

    Connections {
        target: root.model
        function onShouldPresentVoiceCallChanged() {
            if (!root.model.shouldPresentVoiceCall)
                return
            root.isShowingVoiceCall = true
            root.model.shouldPresentVoiceCall = false
        }
        function onDraftChanged() { root.model.saveDraft() }
    }

    // A reading aloud that ended early says why, over whatever is shown.
    Connections {
        target: root.transcript
        function onReadAloudErrorChanged() {
            if (root.transcript.readAloudError.length > 0)
                ChatScreen.showNotice(root.transcript.readAloudError)
        }
    }

    // URLs the app is opened with, from when the screen is up (so a voice
    // call asked for by one opens the cover like any other request), and the
    // intents' requests of later starts of the program.
    property bool isUp: false
    Loader {
        active: root.isUp
        sourceComponent: Component {
            IncomingURLs {
                // A conversation opened this way opens at its newest message.
                onOpened: url => {
                    if (root.model.handleOpenURL(url))
                        root.transcript.showNewestMessage()
                }
                onHandedOff: root.model.takeHandOffsOnScreen()
            }
        }
    }

    // ---- the chat screen -----------------------------------------------------
    DiagonalGradient {
        anchors.fill: parent
        startColor: Theme.withOpacity(Theme.cyan, 0.12)
        middleColor: "transparent"
        endColor: Theme.withOpacity(Theme.blue, 0.06)
    }

    ChatToolbar {
        id: toolbar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        model: root.model
        rootView: root
        title: root.transcript.title
    }

    // While saves fail, one line says that what is shown is not kept; it
    // goes with the next save that works.
    Rectangle {
        id: saveFailureNotice
        objectName: "saveFailureNotice"
        anchors { left: parent.left; right: parent.right; top: toolbar.bottom; leftMargin: 12; rightMargin: 12 }
        visible: root.model.saveFailureNotice.length > 0
        height: visible ? saveFailureText.implicitHeight + 16 : 0
        radius: 12
        color: Theme.withOpacity(Theme.red, 0.12)
        border.color: Theme.withOpacity(Theme.red, 0.35)
        border.width: 1
        Text {
            id: saveFailureText
            objectName: "saveFailureNoticeText"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
            text: root.model.saveFailureNotice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
            color: Theme.primaryText
        }
    }

    Loader {
        id: chatContent
        anchors { left: parent.left; right: parent.right; top: saveFailureNotice.bottom; bottom: composerInset.top }
        sourceComponent: root.hasMessages ? messageList : emptyState
    }
    Component {
        id: messageList
        MessageList {
            chatModel: root.model
            messages: root.transcript
        }
    }
    Component {
        id: emptyState
        WelcomePanel {
            model: root.model
            account: root.account
        }
    }

    // A short line that goes by itself (sharing, an export), over the
    // chat screen and any sheet on it.
    Rectangle {
        id: shareNotice
        objectName: "shareNotice"
        parent: T.Overlay.overlay
        z: 1000
        visible: ChatScreen.shareNotice.length > 0
        x: Math.round((parent.width - width) / 2)
        y: parent.height - root.composerHeight - height - 14
        width: Math.min(noticeText.implicitWidth, parent.width - 64) + 28
        height: noticeText.implicitHeight + 14
        radius: Math.min(height / 2, 18)
        color: Qt.rgba(0, 0, 0, 0.72)
        Text {
            id: noticeText
            objectName: "shareNoticeText"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            anchors.centerIn: parent
            width: Math.min(implicitWidth, shareNotice.parent.width - 64)
            text: ChatScreen.shareNotice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
            color: "white"
            onTextChanged: if (noticeText.text.length > 0) noticeTimer.restart()
        }
        Timer {
            id: noticeTimer
            running: shareNotice.visible
            interval: 2400
            onTriggered: ChatScreen.clearShareNotice()
        }
    }
    readonly property real composerHeight: composerInset.height

    Item {
        id: composerInset
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: composer.implicitHeight + 6
        Composer {
            id: composer
            anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 12; rightMargin: 12 }
            model: root.model
            rootView: root
        }
    }

    // Behind an open sheet or cover the chat screen is only drawn, so a
    // screen reader and the keyboard meet only what is presented: from the
    // moment one is asked for (a drag on it, which leaves it not fully
    // open for a moment, changes nothing) until it is let go, so that a
    // press while it slides away reaches the chat again.
    readonly property var presentations: [historySheet, settingsSheet, cloudAPISheet, computerControlSheet, cameraCover,
                                          voiceCallCover, deviceTaskSheet, fileImporter, photoPicker, fileExporter]
    readonly property bool isPresenting: presentations.some(presentation => presentation.shown && presentation.visible)
    CoveredScreen {
        objectName: "coveredChatScreen"
        parts: [toolbar, chatContent, composerInset]
        covered: root.isPresenting
    }

    // ---- presentations -------------------------------------------------------
    ChatSheet {
        id: historySheet
        contentName: "historySheet"
        title: "对话记录"
        large: false
        canGrow: true
        // In a short window half of it holds only the bar, the new chat and
        // the search: it grows to show the first conversations too.
        leastHeight: 400
        shown: root.model.isShowingHistory
        onDismissed: root.model.isShowingHistory = false
        screen: "MobileHistorySidebar.qml"
        // Opened often, and a row per conversation is slow to make at once.
        keepsScreen: true
        screenProperties: ({ model: root.model })
    }
    ChatSheet {
        id: settingsSheet
        contentName: "settingsSheet"
        title: "设置"
        shown: root.model.isShowingSettings
        onDismissed: root.model.isShowingSettings = false
        screen: "MobileSettingsForm.qml"
        screenProperties: ({ model: root.model, rootView: root })
    }
    ChatSheet {
        id: cloudAPISheet
        contentName: "cloudAPISheet"
        title: "在线 API"
        shown: root.isShowingCloudAPI
        onDismissed: root.isShowingCloudAPI = false
        screen: "MobileCloudAPISettingsView.qml"
        screenProperties: ({ model: root.model, done: function () { root.isShowingCloudAPI = false } })
    }
    ChatSheet {
        id: computerControlSheet
        contentName: "computerControlSheet"
        title: "连接电脑"
        shown: root.isShowingComputerControl
        onDismissed: root.isShowingComputerControl = false
        screen: "RemoteComputerControlView.qml"
        screenProperties: ({ controller: root.account, synchronize: function () { root.model.syncNow() },
                             dismiss: function () { root.isShowingComputerControl = false } })
    }
    ChatCover {
        id: cameraCover
        contentName: "cameraCover"
        title: "拍照"
        shown: root.isShowingCamera
        onDismissed: root.isShowingCamera = false
        screen: "CameraPicker.qml"
        screenProperties: ({ attachImage: function (data) { root.model.attachPhotoData(data) },
                             dismiss: function () { root.isShowingCamera = false } })
    }
    ChatCover {
        id: voiceCallCover
        contentName: "voiceCallCover"
        title: "Brivel 语音通话"
        shown: root.isShowingVoiceCall
        onDismissed: root.isShowingVoiceCall = false
        screen: "MobileVoiceCallView.qml"
        screenProperties: ({ model: root.model, dismiss: function () { root.isShowingVoiceCall = false } })
    }
    ChatSheet {
        id: deviceTaskSheet
        readonly property var task: root.model.pendingDeviceTask
        contentName: "deviceTaskSheet"
        title: "电脑请求手机执行任务"
        large: false
        // Its bar, a few lines of the task and the three choices.
        leastHeight: 360
        dismissable: false
        shown: task !== undefined && task !== null
        screenKey: shown ? task.id : undefined
        screen: "MobileDeviceTaskPage.qml"
        screenProperties: ({ model: root.model, task: task })
    }

    // The file dialogs: the app's own picker in a sheet over everything
    // else (the exporter opens from the settings sheet).
    readonly property var importableFiles: ["*.pdf", "*.txt", "*.text", "*.csv", "*.tsv", "*.png", "*.jpg", "*.jpeg",
                                            "*.heic", "*.gif", "*.webp", "*.bmp", "*.tif", "*.tiff"]
    readonly property var photoFiles: ["*.png", "*.jpg", "*.jpeg", "*.heic", "*.gif", "*.webp", "*.bmp", "*.tif", "*.tiff"]
    ChatSheet {
        id: fileImporter
        contentName: "fileImporter"
        title: "添加多个文件"
        z: 10
        shown: root.isShowingFileImporter
        onDismissed: root.isShowingFileImporter = false
        screen: "FilePickerPage.qml"
        screenProperties: ({ title: "添加多个文件", nameFilters: root.importableFiles, folder: ChatScreen.exportFolder,
                             accept: function (urls) { root.isShowingFileImporter = false; root.handleFileImport(urls) },
                             dismiss: function () { root.isShowingFileImporter = false } })
    }
    ChatSheet {
        id: photoPicker
        contentName: "photoPicker"
        title: "选择多张照片"
        z: 10
        shown: root.isShowingPhotoPicker
        onDismissed: root.isShowingPhotoPicker = false
        screen: "FilePickerPage.qml"
        screenProperties: ({ title: "选择多张照片", nameFilters: root.photoFiles, thumbnails: true, folder: ChatScreen.picturesFolder,
                             maximumCount: ChatScreen.maximumPhotosPerPick, limitNote: "最多选择 12 张照片",
                             accept: function (urls) { root.isShowingPhotoPicker = false; root.loadPickedPhotos(urls) },
                             dismiss: function () { root.isShowingPhotoPicker = false } })
    }
    ChatSheet {
        id: fileExporter
        contentName: "fileExporter"
        title: "导出聊天备份"
        z: 10
        shown: root.isExportingBackup
        onDismissed: root.isExportingBackup = false
        screen: "FilePickerPage.qml"
        screenProperties: ({ mode: "save", title: "导出聊天备份", nameFilters: ["*.md"], folder: ChatScreen.exportFolder,
                             fileName: root.exportFileName,
                             defaultSuffix: "md",
                             accept: function (url, replace) { root.isExportingBackup = false; root.writeExport(url, replace) },
                             dismiss: function () { root.isExportingBackup = false } })
    }
    readonly property string exportFileName: decodeURIComponent(ChatScreen.exportFile.toString().split("/").pop())
    onIsExportingBackupChanged: {
        if (!isExportingBackup)
            return
        exportText = selectedConversationIDs.length > 0 ? model.exportMarkdown(selectedConversationIDs)
                                                        : model.exportMarkdown()
    }
}
