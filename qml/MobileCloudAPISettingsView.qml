import QtQuick
import Brivel

// The online API settings screen (replaced by the real screen).
Item {
    id: screen
    objectName: "cloudAPISettingsView"
    required property MobileViewModel model
}
