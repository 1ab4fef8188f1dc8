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

// Qt Quick's own element with the state its items' `enabled` implies:
// Qt 6.4 reports every item as enabled.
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
};

// Asked before Qt Quick's own factory (the last installed is asked first),
// for the class name Qt Quick answers to; a Page or a window stays Qt's.
QAccessibleInterface *statefulFactory(const QString &className, QObject *object)
{
    if (className != QLatin1String("QQuickItem"))
        return nullptr;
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
