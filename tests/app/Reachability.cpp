#include "Reachability.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>

#include <algorithm>
#include <optional>

namespace brivel::test {

namespace {

// Half a pixel either way: layouts place items on fractional positions.
constexpr qreal tolerance = 0.5;
// Two rows of a finger's height.
constexpr qreal tallControl = 88;

qreal effectiveOpacity(QQuickItem *item)
{
    qreal opacity = 1;
    for (QQuickItem *at = item; at; at = at->parentItem())
        opacity *= at->opacity();
    return opacity;
}

bool hasEnabledTapHandler(QQuickItem *item)
{
    const QObjectList children = item->children();
    return std::any_of(children.begin(), children.end(), [](QObject *child) {
        return child->inherits("QQuickTapHandler") && child->property("enabled").toBool();
    });
}

QString nameOf(QQuickItem *item)
{
    if (!item->objectName().isEmpty())
        return item->objectName();
    QString name = QString::fromLatin1(item->metaObject()->className());
    const QString text = item->property("text").toString();
    if (!text.isEmpty())
        name += QStringLiteral(" \"%1\"").arg(text.left(24));
    for (QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
        if (!at->objectName().isEmpty())
            return name + QStringLiteral(" in ") + at->objectName();
    }
    return name;
}

QString rectText(const QRectF &r)
{
    return QStringLiteral("(%1,%2 %3×%4)").arg(r.x(), 0, 'f', 0).arg(r.y(), 0, 'f', 0).arg(r.width(), 0, 'f', 0)
        .arg(r.height(), 0, 'f', 0);
}

bool contains(const QRectF &outer, const QRectF &inner)
{
    return inner.left() >= outer.left() - tolerance && inner.right() <= outer.right() + tolerance
        && inner.top() >= outer.top() - tolerance && inner.bottom() <= outer.bottom() + tolerance;
}

// The shift of content, along one axis, that a scrollable area can make so
// that [low, high] lies inside the viewport [viewLow, viewHigh], given how
// far its content may move each way; nothing when no allowed shift does.
std::optional<qreal> shiftInto(qreal low, qreal high, qreal viewLow, qreal viewHigh, qreal mayMoveUp,
                               qreal mayMoveDown)
{
    // A control longer than the viewport needs only its leading part in.
    if (high - low > viewHigh - viewLow)
        high = low + (viewHigh - viewLow);
    // Moving content by d puts the control at [low + d, high + d].
    const qreal least = std::max(viewLow - low, -mayMoveUp);
    const qreal most = std::min(viewHigh - high, mayMoveDown);
    if (least > most + 2 * tolerance)
        return std::nullopt;
    if (least > most)
        return (least + most) / 2;
    return std::clamp<qreal>(0, least, most);
}

bool scrollable(QQuickItem *flickable)
{
    return flickable->property("interactive").toBool();
}

// Whether `rect` (scene coordinates) can be brought inside the flickable's
// viewport within its scroll range; moves `rect` to where it would be.
bool bringInto(QQuickItem *flickable, QRectF &rect, QString &why)
{
    const QRectF view = flickable->mapRectToScene(QRectF(0, 0, flickable->width(), flickable->height()));
    const auto range = [&](const char *position, const char *origin, const char *extent, const char *leading,
                           const char *trailing, qreal size, qreal &up, qreal &down) {
        const qreal at = flickable->property(position).toReal();
        const qreal begin = flickable->property(origin).toReal() - flickable->property(leading).toReal();
        const qreal end = std::max(begin, flickable->property(origin).toReal() + flickable->property(extent).toReal()
                                              + flickable->property(trailing).toReal() - size);
        // Scrolling on (position grows) moves content up (towards negative).
        up = std::max<qreal>(0, end - at);
        down = std::max<qreal>(0, at - begin);
    };
    qreal mayUp = 0, mayDown = 0, mayLeft = 0, mayRight = 0;
    if (scrollable(flickable)) {
        range("contentY", "originY", "contentHeight", "topMargin", "bottomMargin", flickable->height(), mayUp, mayDown);
        range("contentX", "originX", "contentWidth", "leftMargin", "rightMargin", flickable->width(), mayLeft,
              mayRight);
    }
    const auto dy = shiftInto(rect.top(), rect.bottom(), view.top(), view.bottom(), mayUp, mayDown);
    const auto dx = shiftInto(rect.left(), rect.right(), view.left(), view.right(), mayLeft, mayRight);
    if (!dx || !dy) {
        why = QStringLiteral("%1 cannot scroll it into its view %2").arg(nameOf(flickable), rectText(view));
        return false;
    }
    rect.translate(*dx, *dy);
    return true;
}

void collectControls(QQuickItem *item, QList<QQuickItem *> &out)
{
    if (!item || !item->isVisible())
        return;
    if (isOperableControl(item))
        out.append(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectControls(child, out);
}

} // namespace

bool isOperableControl(QQuickItem *item)
{
    if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || item->inherits("QQuickSlider")
        || item->inherits("QQuickMouseArea"))
        return true;
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        return !item->property("readOnly").toBool();
    return hasEnabledTapHandler(item);
}

QList<UnreachableControl> unreachableControls(QQuickItem *root)
{
    QList<UnreachableControl> found;
    if (!root || !root->window())
        return found;
    const QRectF window(0, 0, root->window()->width(), root->window()->height());
    QList<QQuickItem *> controls;
    collectControls(root, controls);
    for (QQuickItem *control : controls) {
        if (!control->isEnabled() || effectiveOpacity(control) <= 0 || control->width() <= 0
            || control->height() <= 0)
            continue;
        QRectF rect = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
        // A tall control (a long text area) is reached once its leading
        // part can be tapped.
        rect.setHeight(std::min(rect.height(), tallControl));
        QString why;
        bool reachable = true;
        for (QQuickItem *at = control->parentItem(); at && reachable; at = at->parentItem()) {
            if (at->inherits("QQuickFlickable")) {
                reachable = bringInto(at, rect, why);
            } else if (at->clip()) {
                const QRectF box = at->mapRectToScene(QRectF(0, 0, at->width(), at->height()));
                if (!contains(box, rect)) {
                    reachable = false;
                    why = QStringLiteral("clipped by %1 %2").arg(nameOf(at), rectText(box));
                }
            }
        }
        if (reachable && !contains(window, rect)) {
            reachable = false;
            why = QStringLiteral("outside the window %1").arg(rectText(window));
        }
        if (!reachable)
            found.append({nameOf(control), QStringLiteral("at %1: %2").arg(rectText(rect), why)});
    }
    return found;
}

QString describe(const QList<UnreachableControl> &controls)
{
    QStringList lines;
    for (const UnreachableControl &control : controls)
        lines.append(control.name + QStringLiteral(" ") + control.reason);
    return lines.join(QLatin1Char('\n'));
}

QSize defaultWindowSize() { return {390, 844}; }

QSize minimumWindowSize(QQuickWindow *window)
{
    const QSize least = window ? window->minimumSize() : QSize();
    return least.isEmpty() ? QSize(320, 480) : least;
}

void resizeWindow(QQuickWindow *window, QSize size)
{
    if (!window)
        return;
    window->resize(size);
    // Layouts and anchors follow over a few rounds of events and frames.
    for (int round = 0; round < 6; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        window->grabWindow();
    }
    QTest::qWait(20);
}

} // namespace brivel::test
