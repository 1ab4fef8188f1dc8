import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The app's own file dialog, shown as a sheet inside the window: browse the
// owner's folders, pick several files (up to a limit, in the order they were
// ticked), or name a file to save, with a question before a file that is
// already there is replaced. Its texts are the app's Chinese ones whatever
// the desktop's language.
Rectangle {
    id: picker
    objectName: "filePicker"
    // "open": pick files; "save": name one file to write.
    property string mode: "open"
    property string title
    readonly property bool saving: mode === "save"
    property string acceptLabel: saving ? "保存" : "添加"
    // Patterns of the files offered, e.g. ["*.pdf", "*.txt"]; empty: all.
    property var nameFilters: []
    // Files shown as a grid of thumbnails (for photos) instead of a list.
    property bool thumbnails: false
    // At most this many files per pick (0: no limit), and what is said at it.
    property int maximumCount: 0
    property string limitNote: maximumCount > 0 ? "最多选择 " + maximumCount + " 个文件" : ""
    // The folder shown; browsing changes it.
    property url folder
    // Saving: the suggested name, and the extension added when it has none.
    property string fileName
    property string defaultSuffix
    // Opening: accept(urls), in picking order. Saving: accept(url, replace),
    // where replace says the owner agreed to replace a file already there.
    property var accept: function () {}
    property var dismiss: function () {}
    color: Theme.groupedBackground

    // The ticked files, in the order they were ticked.
    property var selected: []
    readonly property bool atLimit: maximumCount > 0 && selected.length >= maximumCount

    function isSelected(url) {
        return selected.indexOf(url.toString()) >= 0
    }
    function toggle(url) {
        const key = url.toString()
        const at = selected.indexOf(key)
        const next = selected.slice()
        if (at >= 0)
            next.splice(at, 1)
        else if (!atLimit)
            next.push(key)
        selected = next
    }
    function enter(url) {
        folder = url
    }

    // ---- saving ---------------------------------------------------------------
    readonly property string typedName: nameField.text.trim()
    readonly property string nameProblem: ChatScreen.fileNameProblem(typedName)
    readonly property string targetName: {
        if (typedName.length === 0 || defaultSuffix.length === 0 || typedName.indexOf(".") > 0)
            return typedName
        return typedName + "." + defaultSuffix
    }
    readonly property url target: ChatScreen.fileInFolder(picker.folder, targetName)
    readonly property bool canAccept: saving ? (typedName.length > 0 && nameProblem.length === 0)
                                             : selected.length > 0
    function acceptPicked() {
        if (!canAccept)
            return
        if (!saving) {
            accept(selected.map(key => Qt.url(key)))
            return
        }
        if (ChatScreen.fileExists(target)) {
            replaceQuestion.visible = true
            return
        }
        accept(target, false)
    }

    // Folders first, then the matching files, sorted as a person reads
    // them ("2" before "10"), hidden ones left out.
    FolderEntries {
        id: folders
        folder: picker.folder
        nameFilters: picker.nameFilters
    }

    // ---- the bar: cancel, title, accept -----------------------------------------
    Item {
        id: bar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 44
        LinkButton {
            objectName: "filePickerCancel"
            anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
            text: "取消"
            onClicked: picker.dismiss()
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * 84)
            elide: Text.ElideRight
            text: picker.title
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
            color: Theme.primaryText
        }
        LinkButton {
            objectName: "filePickerAccept"
            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            text: picker.acceptLabel + (!picker.saving && picker.selected.length > 0 ? "（" + picker.selected.length + "）" : "")
            font.weight: Font.DemiBold
            enabled: picker.canAccept
            onClicked: picker.acceptPicked()
        }
    }

    // ---- where we are ---------------------------------------------------------------
    RowLayout {
        id: place
        anchors { left: parent.left; right: parent.right; top: bar.bottom; leftMargin: 12; rightMargin: 12 }
        spacing: 8
        BorderedButton {
            objectName: "filePickerUp"
            text: "上一级"
            symbol: "chevron.left"
            enabled: ChatScreen.parentFolder(picker.folder).toString().length > 0
            onClicked: picker.enter(ChatScreen.parentFolder(picker.folder))
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            objectName: "filePickerFolder"
            Layout.fillWidth: true
            text: ChatScreen.folderName(picker.folder)
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            color: Theme.secondaryText
        }
        BorderedButton {
            objectName: "filePickerHome"
            text: "主目录"
            symbol: "house"
            onClicked: picker.enter(ChatScreen.homeFolder)
        }
    }

    // ---- the folder's entries ---------------------------------------------------------
    ListView {
        id: entries
        objectName: "filePickerEntries"
        visible: !picker.thumbnails
        anchors { left: parent.left; right: parent.right; top: place.bottom; topMargin: 8; bottom: footer.top }
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: picker.thumbnails ? null : folders
        // Reached by Tab: the arrows go from entry to entry, and Return or
        // space opens a folder or ticks a file, as a tap does.
        activeFocusOnTab: true
        onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
        Keys.onReturnPressed: if (currentItem) Pressing.press(currentItem)
        Keys.onEnterPressed: if (currentItem) Pressing.press(currentItem)
        Keys.onSpacePressed: if (currentItem) Pressing.press(currentItem)
        ScrollBar.vertical: AccessibleScrollBar { label: "文件" }
        delegate: PressableItemDelegate {
            id: entry
            objectName: "filePickerEntry"
            // Tab stops at the view, which hands the focus to its current entry.
            showsFocus: activeFocus
            required property string fileName
            required property url fileUrl
            required property bool fileIsDir
            readonly property bool ticked: !fileIsDir && !picker.saving && picker.isSelected(fileUrl)
            width: ListView.view.width
            height: 48
            // A file past the limit cannot be ticked; one ticked can be untied.
            enabled: fileIsDir || picker.saving || ticked || !picker.atLimit
            Accessible.name: fileName
            // A file to pick is ticked or not, as the picker holds it (a
            // reader hears the state); a tap's own flip gives way to that.
            checkable: !fileIsDir && !picker.saving
            checked: ticked
            Accessible.checkable: checkable
            Accessible.checked: checked
            background: Rectangle {
                color: entry.down ? Theme.groupedBackground : Theme.rowBackground
                Rectangle {
                    anchors { left: parent.left; leftMargin: 52; right: parent.right; bottom: parent.bottom }
                    height: 1
                    color: Theme.separator
                }
            }
            contentItem: RowLayout {
                spacing: 12
                opacity: entry.enabled ? 1 : 0.4
                Symbol {
                    Layout.leftMargin: 4
                    name: entry.fileIsDir ? "folder" : "doc.fill"
                    color: entry.fileIsDir ? Theme.cyan : Theme.secondaryText
                    pointSize: 20
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    objectName: "filePickerEntryName"
                    Layout.fillWidth: true
                    text: entry.fileName
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    color: Theme.primaryText
                }
                Symbol {
                    visible: !entry.fileIsDir && !picker.saving
                    name: entry.ticked ? "checkmark.circle.fill" : "circle"
                    color: entry.ticked ? Theme.cyan : Theme.separator
                    pointSize: 20
                }
            }
            onClicked: {
                if (fileIsDir)
                    picker.enter(fileUrl)
                else if (picker.saving)
                    nameField.text = fileName
                else
                    picker.toggle(fileUrl)
                checked = Qt.binding(() => entry.ticked)
            }
        }
    }

    // Photos: square cells of thumbnails, three or more across. Each is
    // decoded on a worker thread at its cell's size and kept by its cell
    // alone, and cells are made only near the visible part, so a folder of
    // large photos costs about what the screen shows.
    GridView {
        id: grid
        objectName: "filePickerGrid"
        visible: picker.thumbnails
        anchors.fill: entries
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: picker.thumbnails ? folders : null
        // Reached by Tab: the arrows go from entry to entry, and Return or
        // space opens a folder or ticks a file, as a tap does.
        activeFocusOnTab: true
        onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
        Keys.onReturnPressed: if (currentItem) Pressing.press(currentItem)
        Keys.onEnterPressed: if (currentItem) Pressing.press(currentItem)
        Keys.onSpacePressed: if (currentItem) Pressing.press(currentItem)
        readonly property int columns: Math.max(3, Math.floor(width / 120))
        cellWidth: Math.floor(width / columns)
        cellHeight: cellWidth
        ScrollBar.vertical: AccessibleScrollBar { label: "照片" }
        delegate: PressableItemDelegate {
            id: cell
            objectName: "filePickerEntry"
            // Tab stops at the view, which hands the focus to its current entry.
            showsFocus: activeFocus
            required property string fileName
            required property url fileUrl
            required property bool fileIsDir
            readonly property bool ticked: !fileIsDir && picker.isSelected(fileUrl)
            width: grid.cellWidth
            height: grid.cellHeight
            padding: 1
            enabled: fileIsDir || ticked || !picker.atLimit
            Accessible.name: fileName
            checkable: !fileIsDir
            checked: ticked
            Accessible.checkable: checkable
            Accessible.checked: checked
            background: Rectangle { color: Theme.rowBackground }
            contentItem: Item {
                opacity: cell.enabled ? 1 : 0.4
                Rectangle {
                    anchors.fill: parent
                    color: Theme.groupedBackground
                }
                Image {
                    id: thumbnail
                    objectName: "filePickerThumbnail"
                    anchors.fill: parent
                    // (An unreadable file gives a one-pixel picture.)
                    visible: !cell.fileIsDir && status === Image.Ready && implicitWidth > 1
                    source: cell.fileIsDir ? "" : ChatScreen.thumbnailSource(cell.fileUrl)
                    asynchronous: true
                    cache: false
                    fillMode: Image.PreserveAspectCrop
                    clip: true
                    sourceSize: Qt.size(Math.ceil(width * Screen.devicePixelRatio),
                                        Math.ceil(height * Screen.devicePixelRatio))
                }
                // A folder, or a file with no picture to show: its symbol
                // and its name.
                Column {
                    visible: !thumbnail.visible
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 6 }
                    spacing: 4
                    Symbol {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: cell.fileIsDir ? "folder" : "photo.fill"
                        color: cell.fileIsDir ? Theme.cyan : Theme.secondaryText
                        pointSize: 28
                    }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        width: parent.width
                        text: cell.fileName
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideMiddle
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                        color: Theme.primaryText
                    }
                }
                Rectangle {
                    visible: !cell.fileIsDir
                    anchors { right: parent.right; top: parent.top; margins: 6 }
                    width: 24
                    height: 24
                    radius: 12
                    color: cell.ticked ? "white" : Qt.rgba(0, 0, 0, 0.25)
                    border.color: "white"
                    border.width: cell.ticked ? 0 : 1.5
                    Symbol {
                        anchors.centerIn: parent
                        visible: cell.ticked
                        name: "checkmark.circle.fill"
                        color: Theme.cyan
                        pointSize: 24
                    }
                }
            }
            onClicked: {
                if (fileIsDir)
                    picker.enter(fileUrl)
                else
                    picker.toggle(fileUrl)
                checked = Qt.binding(() => cell.ticked)
            }
        }
    }
    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        anchors.centerIn: entries
        visible: folders.status === FolderEntries.Ready && folders.count === 0
        text: "这个文件夹是空的"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.subheadline
        color: Theme.secondaryText
    }

    // ---- the selection, or the name to save under -----------------------------------------
    Rectangle {
        id: footer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: footerColumn.implicitHeight + 20
        color: Theme.rowBackground
        Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: 1; color: Theme.separator }
        ColumnLayout {
            id: footerColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10; leftMargin: 16; rightMargin: 16 }
            spacing: 6
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                objectName: "filePickerSelection"
                visible: !picker.saving
                Layout.fillWidth: true
                text: picker.selected.length === 0 ? "轻点文件来选择，可以选择多个。"
                                                   : "已选择 " + picker.selected.length + " 个"
                                                     + (picker.atLimit ? "，" + picker.limitNote : "")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
                color: picker.atLimit ? Theme.orange : Theme.secondaryText
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                visible: picker.saving
                text: "文件名"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
                color: Theme.secondaryText
            }
            TextField {
                FocusRing {}
                id: nameField
                objectName: "fileNameField"
                Accessible.name: "文件名"
                visible: picker.saving
                Layout.fillWidth: true
                text: picker.fileName
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                selectByMouse: true
                onAccepted: picker.acceptPicked()
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                objectName: "fileNameProblem"
                visible: picker.saving && picker.nameProblem.length > 0
                Layout.fillWidth: true
                text: picker.nameProblem
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
                color: Theme.red
            }
        }
    }

    // ---- before a file is replaced --------------------------------------------------------
    Rectangle {
        id: replaceQuestion
        objectName: "replaceQuestion"
        visible: false
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.3)
        // Presses stay here while the question is up.
        MouseArea { anchors.fill: parent }
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 320)
            height: question.implicitHeight + 32
            radius: 14
            color: "white"
            ColumnLayout {
                id: question
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                spacing: 10
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    objectName: "replaceQuestionText"
                    Layout.fillWidth: true
                    text: "“" + picker.targetName + "”已经存在。要替换它吗？"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                    color: Theme.primaryText
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.fillWidth: true
                    text: "替换后，这个文件原来的内容会被聊天备份覆盖。"
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    color: Theme.secondaryText
                }
                RowLayout {
                    Layout.fillWidth: true
                    BorderedButton {
                        objectName: "keepFileButton"
                        text: "取消"
                        Layout.fillWidth: true
                        onClicked: replaceQuestion.visible = false
                    }
                    BorderedButton {
                        objectName: "replaceFileButton"
                        text: "替换"
                        destructive: true
                        Layout.fillWidth: true
                        onClicked: {
                            replaceQuestion.visible = false
                            picker.accept(picker.target, true)
                        }
                    }
                }
            }
        }
    }
}
