#pragma once
// Whether an item is where the eye can see it: wholly inside its window and
// inside every clipping item around it (a scrolled list's viewport, a
// sheet), give or take a pixel.
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>

namespace brivel::test {

inline QString describeItem(QQuickItem *item)
{
    if (!item)
        return QStringLiteral("(nothing)");
    QString text = QString::fromLatin1(item->metaObject()->className());
    if (!item->objectName().isEmpty())
        text += QStringLiteral(" \"%1\"").arg(item->objectName());
    const QString label = item->property("text").toString();
    if (!label.isEmpty())
        text += QStringLiteral(" '%1'").arg(label.left(30));
    return text;
}

// Empty when the item is in view, else where it is.
inline QString outOfView(QQuickItem *item)
{
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).adjusted(1, 1, -1, -1);
    const QRectF window(QPointF(0, 0), item->window()->size());
    if (!window.contains(box))
        return QStringLiteral("outside the window at %1,%2 %3×%4")
            .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height());
    for (QQuickItem *around = item->parentItem(); around; around = around->parentItem()) {
        if (!around->clip())
            continue;
        const QRectF clip = around->mapRectToScene(QRectF(0, 0, around->width(), around->height()));
        if (!clip.contains(box))
            return QStringLiteral("cut off by %1 at y %2 (shown %3-%4)")
                .arg(describeItem(around)).arg(box.y()).arg(clip.top()).arg(clip.bottom());
    }
    return {};
}

} // namespace brivel::test
