#pragma once
// The screens as a screen reader meets them, through Qt's own accessibility
// interfaces: the tree under the window, each element's role, name and
// states, and its actions.
#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

namespace brivel::test::a11y {

// Makes every control expose itself as it does when a screen reader is
// running (offscreen there is no platform bridge to switch that on); asked
// again before each look, for the controls made since.
inline void expose()
{
    QAccessible::setActive(true);
}

inline void collect(QAccessibleInterface *element, QList<QAccessibleInterface *> &into, int depth = 0)
{
    if (!element || !element->isValid() || depth > 80)
        return;
    into.append(element);
    for (int i = 0; i < element->childCount(); ++i)
        collect(element->child(i), into, depth + 1);
}

// Every element of the window's tree, in tree order.
inline QList<QAccessibleInterface *> tree(QQuickWindow *window)
{
    expose();
    QList<QAccessibleInterface *> all;
    collect(QAccessible::queryAccessibleInterface(window), all);
    return all;
}

// Shown to a screen reader: visible and inside the window.
inline bool showing(QAccessibleInterface *element)
{
    const QAccessible::State state = element->state();
    return !state.invisible && !state.offscreen;
}

inline QList<QAccessibleInterface *> showingTree(QQuickWindow *window)
{
    QList<QAccessibleInterface *> shown;
    for (QAccessibleInterface *element : tree(window)) {
        if (showing(element))
            shown.append(element);
    }
    return shown;
}

// The first showing element of that name, else null.
inline QAccessibleInterface *named(QQuickWindow *window, const QString &name)
{
    for (QAccessibleInterface *element : showingTree(window)) {
        if (element->text(QAccessible::Name) == name)
            return element;
    }
    return nullptr;
}

// The element of an item (null when the item is not in the tree).
inline QAccessibleInterface *of(QQuickItem *item)
{
    expose();
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

inline QString describe(QAccessibleInterface *element)
{
    if (!element)
        return QStringLiteral("(none)");
    QString out = QStringLiteral("[%1] \"%2\"").arg(int(element->role())).arg(element->text(QAccessible::Name));
    const QAccessible::State state = element->state();
    if (state.invisible)
        out += QStringLiteral(" invisible");
    if (state.offscreen)
        out += QStringLiteral(" offscreen");
    if (state.disabled)
        out += QStringLiteral(" disabled");
    if (state.checkable)
        out += state.checked ? QStringLiteral(" checked") : QStringLiteral(" unchecked");
    if (state.focusable)
        out += QStringLiteral(" focusable");
    if (QAccessibleActionInterface *actions = element->actionInterface())
        out += QStringLiteral(" {") + actions->actionNames().join(QLatin1Char(',')) + QLatin1Char('}');
    return out;
}

// The showing tree, one element a line, for a failure message.
inline QString dump(QQuickWindow *window)
{
    QStringList lines;
    for (QAccessibleInterface *element : showingTree(window))
        lines.append(describe(element));
    return lines.join(QLatin1Char('\n'));
}

// Runs the Press action; false when the element offers none.
inline bool press(QAccessibleInterface *element)
{
    QAccessibleActionInterface *actions = element ? element->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

} // namespace brivel::test::a11y
