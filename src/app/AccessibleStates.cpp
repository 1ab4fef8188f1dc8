#include "AccessibleStates.h"

#include <QAccessible>
#include <QQuickItem>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace brivel {
namespace {

// Roles a person operates: these are the ones a reader announces as
// available or not. (Texts and panes inside a disabled part keep their
// state: a label is read the same whatever its control can do.)
bool isOperable(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::MenuItem:
    case QAccessible::ComboBox:
    case QAccessible::ListItem:
    case QAccessible::Link:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::ScrollBar:
    case QAccessible::PageTab:
        return true;
    default:
        return false;
    }
}

// A scroll bar of the toolkit tells its place as `position` and `size`;
// Qt reads `value`, `minimumValue` and `maximumValue`, which only a bar of
// our own (AccessibleScrollBar) defines.
bool isPlainScrollBar(QQuickItem *item)
{
    return item->metaObject()->indexOfProperty("maximumValue") < 0 && item->metaObject()->indexOfProperty("size") >= 0
        && item->metaObject()->indexOfProperty("position") >= 0;
}

// Qt Quick's own element with the state its items' `enabled` implies
// (Qt 6.4 reports every item as enabled), and a scroll bar that a reader
// can name and move.
class StatefulQuickItem : public QAccessibleQuickItem {
public:
    explicit StatefulQuickItem(QQuickItem *item) : QAccessibleQuickItem(item)
    {
        // A reader that keeps what it was told hears of the change.
        QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            QAccessible::State changed;
            changed.disabled = true;
            changed.focusable = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        });
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled() && isOperable(role())) {
            state.disabled = true;
            state.focusable = false;
        }
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        const QString text = QAccessibleQuickItem::text(kind);
        if (kind == QAccessible::Name && text.isEmpty() && role() == QAccessible::Dialog) {
            // The open list of a picker is named as the picker.
            for (QObject *owner = item()->parent(); owner; owner = owner->parent()) {
                if (owner->inherits("QQuickComboBox")) {
                    QAccessibleInterface *picker = QAccessible::queryAccessibleInterface(owner);
                    return picker ? picker->text(QAccessible::Name) : text;
                }
                if (owner->inherits("QQuickItem") && owner != item()->parent())
                    break;
            }
        }
        // A field is named by its hint when nothing else names it (a
        // password field's own name is emptied by the toolkit).
        if (kind == QAccessible::Name && text.isEmpty() && role() == QAccessible::EditableText)
            return item()->property("placeholderText").toString();
        if (kind == QAccessible::Name && text.isEmpty() && role() == QAccessible::ScrollBar)
            return item()->property("orientation").toInt() == Qt::Horizontal ? QStringLiteral("水平滚动条")
                                                                            : QStringLiteral("垂直滚动条");
        return text;
    }

    // The place from 0 (the top) to 1 - size (the end).
    QVariant currentValue() const override
    {
        return isPlainScrollBar(item()) ? item()->property("position") : QAccessibleQuickItem::currentValue();
    }
    QVariant minimumValue() const override
    {
        return isPlainScrollBar(item()) ? QVariant(0.0) : QAccessibleQuickItem::minimumValue();
    }
    QVariant maximumValue() const override
    {
        if (!isPlainScrollBar(item()))
            return QAccessibleQuickItem::maximumValue();
        return qMax(0.0, 1.0 - item()->property("size").toDouble());
    }
    void setCurrentValue(const QVariant &value) override
    {
        if (!isPlainScrollBar(item())) {
            QAccessibleQuickItem::setCurrentValue(value);
            return;
        }
        // (A bar moves its view only while it is active.)
        const bool wasActive = item()->property("active").toBool();
        item()->setProperty("active", true);
        item()->setProperty("position", qBound(0.0, value.toDouble(), maximumValue().toDouble()));
        item()->setProperty("active", wasActive);
    }
};

// Asked before Qt Quick's own factory (the last installed is asked first),
// for the class name Qt Quick answers to; a Page (but a picker's list) or a
// window stays Qt's.
QAccessibleInterface *statefulFactory(const QString &className, QObject *object)
{
    // The open list of a picker: Qt's element for it has no name.
    if (className == QLatin1String("QQuickPopupItem")) {
        QObject *popup = object->parent();
        if (!popup || !popup->parent() || !popup->parent()->inherits("QQuickComboBox"))
            return nullptr;
    } else if (className != QLatin1String("QQuickItem")) {
        return nullptr;
    }
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    return new StatefulQuickItem(item);
}

} // namespace

void installAccessibleStates()
{
    static const bool installed = [] {
        QAccessible::installFactory(&statefulFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace brivel
