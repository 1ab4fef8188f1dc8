#pragma once
// Whether a person can operate what a screen shows: every visible, enabled
// control must lie inside the window, or inside a scrollable area that can
// bring it in (within the area's own scroll range, as a finger can move it),
// and inside every clipping ancestor on the way. A control that only a test
// could reach by moving content past its end is unreachable.
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSize>
#include <QString>

namespace brivel::test {

struct UnreachableControl {
    QString name;   // objectName, else the type and the nearest named ancestor
    QString reason; // where it ends up and what holds it out
};

// Controls are buttons (and switches, menu items, check boxes), combo boxes,
// sliders, editable text, mouse areas and enabled tap handlers.
bool isOperableControl(QQuickItem *item);

// Every visible, enabled control under `root` (itself included) that cannot
// be brought inside `root`'s window.
QList<UnreachableControl> unreachableControls(QQuickItem *root);

// One line per control, for a test's failure message.
QString describe(const QList<UnreachableControl> &controls);

// The window sizes the app allows at their two ends that the screens are
// checked at: the default 390 × 844 and the window's minimum size.
QSize defaultWindowSize();
QSize minimumWindowSize(QQuickWindow *window);

// Resizes the window and lets the screens follow.
void resizeWindow(QQuickWindow *window, QSize size);

} // namespace brivel::test
