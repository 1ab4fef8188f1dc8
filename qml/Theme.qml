pragma Singleton
import QtQuick
import Brivel

// The shared colours and text styles of every screen.
QtObject {
    readonly property color cyan: Qt.rgba(0.196, 0.678, 0.902, 1)
    readonly property color blue: Qt.rgba(0.0, 0.478, 1.0, 1)
    readonly property color red: Qt.rgba(1.0, 0.231, 0.188, 1)
    readonly property color green: Qt.rgba(0.204, 0.780, 0.349, 1)
    readonly property color orange: Qt.rgba(1.0, 0.584, 0.0, 1)
    readonly property color primaryText: Qt.rgba(0, 0, 0, 1)
    readonly property color secondaryText: Qt.rgba(0.235, 0.235, 0.263, 0.6)
    readonly property color separator: Qt.rgba(0.235, 0.235, 0.263, 0.29)
    readonly property color groupedBackground: Qt.rgba(0.949, 0.949, 0.969, 1)
    readonly property color rowBackground: "white"

    readonly property string fontFamily: "Noto Sans CJK SC"
    // Text styles, in points.
    readonly property real largeTitle: 34
    readonly property real title: 28
    readonly property real title2: 22
    readonly property real title3: 20
    readonly property real headline: 17
    readonly property real body: 17
    readonly property real callout: 16
    readonly property real subheadline: 15
    readonly property real footnote: 13
    readonly property real caption: 12

    function withOpacity(c, opacity) {
        return Qt.rgba(c.r, c.g, c.b, opacity)
    }
}
