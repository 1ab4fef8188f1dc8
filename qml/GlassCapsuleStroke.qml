import QtQuick
import Brivel

// The glass capsule's border: white at opacity 0.35, 0.7 wide, centred.
GlassStroke {
    cornerRadius: parent ? parent.height / 2 : 0
}
