import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A form picker: its title, then a menu of `options` ({value, label,
// symbol?}) showing the option whose value is `selected` (none when no
// option has it). Choosing an option reports `picked(value)`.
RowLayout {
    id: picker
    property string title
    property var options: []
    property var selected
    signal picked(var value)
    readonly property int selectedIndex: {
        for (let i = 0; i < options.length; ++i) {
            if (options[i].value === selected)
                return i
        }
        return -1
    }
    spacing: 12

    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        text: picker.title
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        color: Theme.primaryText
    }
    PressableComboBox {
        id: box
        objectName: picker.objectName + "Box"
        model: picker.options
        textRole: "label"
        currentIndex: picker.selectedIndex
        displayText: currentIndex >= 0 ? picker.options[currentIndex].label : ""
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        flat: true
        Accessible.name: picker.title
        Layout.fillWidth: true
        contentItem: Text {
            objectName: picker.objectName + "Value"
            text: box.displayText
            textFormat: Text.PlainText
            font: box.font
            color: Theme.secondaryText
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            rightPadding: 6
        }
        onActivated: (index) => {
            picker.picked(picker.options[index].value)
            // Choosing set the index by hand; the owner's value decides it again.
            currentIndex = Qt.binding(() => picker.selectedIndex)
        }
        delegate: PressableItemDelegate {
            required property var modelData
            required property int index
            objectName: "option_" + modelData.value
            text: modelData.label
            width: ListView.view ? ListView.view.width : implicitWidth
            highlighted: box.highlightedIndex === index
            font: box.font
            contentItem: SymbolLabel {
                text: modelData.label
                symbol: modelData.symbol !== undefined ? modelData.symbol : ""
                color: Theme.primaryText
            }
        }
    }
}
