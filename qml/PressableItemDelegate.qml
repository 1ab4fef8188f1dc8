import QtQuick
import Brivel
import QtQuick.Controls.Basic

// A list row that a screen reader's Press action taps, named by its text
// unless it says otherwise: its role lists no Press of its own, so the
// handler adds it.
ItemDelegate {
    id: delegate
    Accessible.name: text
    Accessible.onPressAction: Pressing.press(delegate)
    // Reached by Tab as any other control (such a row is not, by default),
    // unless it is a row of a list view, which takes the focus itself and
    // moves it from row to row by the arrows.
    focusPolicy: ListView.view || GridView.view ? Qt.NoFocus : Qt.StrongFocus
    // Return and Enter press it, as space does.
    Keys.onReturnPressed: Pressing.press(delegate)
    Keys.onEnterPressed: Pressing.press(delegate)
    // When the focus is shown: a list that hands its focus to its current
    // row shows it there however the row got it.
    property bool showsFocus: visualFocus
    FocusRing { inset: true; shown: delegate.showsFocus }
}
