// The controls as a screen reader operates them, through Qt's own
// accessibility interfaces: a disabled control reads as disabled, menus and
// pickers are chosen by Press, toggles, segments and file ticks carry their
// state, fields and scroll bars are named, a history row's actions are
// reached without a pointer, only drawn rows of the transcript are in the
// tree, and a reader's or a key's scroll moves the transcript.
#include "Accessibility.h"
#include "ChatRig.h"
#include "OnlineChatRig.h"
#include "Presentations.h"

#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// The showing elements of that role (and name, when one is given).
QList<QAccessibleInterface *> elements(QQuickWindow *window, QAccessible::Role role, const QString &name = {})
{
    // Built afresh from the tree on each call, so a caller that has changed the screen asks again
    // instead of reusing an earlier list. An empty name matches any element of the role.
    QList<QAccessibleInterface *> found;
    for (QAccessibleInterface *element : a11y::showingTree(window)) {
        if (element->role() == role && (name.isEmpty() || element->text(QAccessible::Name) == name))
            found.append(element);
    }
    return found;
}

// The single match, or null. None and several both give null, so a check that this succeeds also
// proves that the name is unique for its role among the showing elements.
QAccessibleInterface *one(QQuickWindow *window, QAccessible::Role role, const QString &name)
{
    const QList<QAccessibleInterface *> found = elements(window, role, name);
    return found.size() == 1 ? found.first() : nullptr;
}

// Takes null, so the result of one() can be passed straight in: a missing element then fails the
// caller's check instead of crashing the test.
bool offers(QAccessibleInterface *element, const QString &action)
{
    return element && element->actionInterface() && element->actionInterface()->actionNames().contains(action);
}

// An element with its item, for a failure message.
QString where(QAccessibleInterface *element)
{
    // An element need not have an object; the loop then adds nothing. Otherwise it names the
    // object and up to two of its QObject parents, which tell apart elements that have no name of
    // their own.
    QObject *object = element->object();
    QString out = a11y::describe(element);
    for (int depth = 0; object && depth < 3; ++depth, object = object->parent())
        out += QStringLiteral(" in %1 '%2'").arg(QString::fromLatin1(object->metaObject()->className()), object->objectName());
    return out;
}

// Scene coordinates give a list and a row nested inside it a common frame, so that their
// rectangles can be compared.
QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// A conversation long enough that the transcript scrolls several screens.
MobileConversation longConversation()
{
    // Thirty rounds make 60 texts, question and answer in turn. The number near the start of each
    // keeps them distinct, which the test that counts every message by its first characters relies
    // on.
    QStringList texts;
    for (int i = 1; i <= 30; ++i)
        texts << QStringLiteral("第 %1 个问题？").arg(i)
              << QStringLiteral("第 %1 个回答：").arg(i) + presentations::repeated(QStringLiteral("细节。"), 90);
    return fixtureConversation(QStringLiteral("长对话"), texts, 5);
}

} // namespace

// Qt Test runs each private slot as a test, and one ending in _data supplies the rows for the slot
// it is named after. Each test builds its own rig, so no test depends on what another left behind.
class TestAppAccessibilityControls : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and again before every data row, so ahead of the rig that
    // each of them creates.
    void init() { a11y::expose(); }

    // ---- disabled reads as disabled -------------------------------------------

    void aControlThatCannotBeUsedReadsAsDisabled_data()
    {
        // The accessible name does double duty: the element is looked up by it, and it decides
        // which screen is opened and which role is expected.
        QTest::addColumn<QString>("control");
        QTest::newRow("send with nothing to send") << QStringLiteral("发送");
        QTest::newRow("take a photo without a camera") << QStringLiteral("拍照");
        QTest::newRow("open an application with no name") << QStringLiteral("在电脑上打开应用");
    }

    // Reads the item's own enabled property as well as the accessible state, so a failure shows
    // whether the control was usable after all or was only reported wrongly.
    void aControlThatCannotBeUsedReadsAsDisabled()
    {
        QFETCH(QString, control);
        ChatRig rig;
        if (control == QStringLiteral("发送")) {
            rig.startInChat();
        } else {
            QVERIFY(presentations::open(
                rig, control == QStringLiteral("拍照") ? QStringLiteral("attachMenu") : QStringLiteral("computerControlSheet"),
                false));
            rig.settle();
        }
        // The photo entry is a row of a menu; the other two controls are plain buttons. With the
        // wrong role the lookup would find nothing.
        const QAccessible::Role role = control == QStringLiteral("拍照") ? QAccessible::MenuItem : QAccessible::Button;
        if (!one(rig.window(), role, control))
            qDebug().noquote() << a11y::dump(rig.window());
        QVERIFY(one(rig.window(), role, control));
        QAccessibleInterface *element = one(rig.window(), role, control);
        QVERIFY(!element->object()->property("enabled").toBool());
        QVERIFY2(element->state().disabled, qPrintable(a11y::describe(element)));
        // Disabled must also mean out of reach of focus, or a reader would stop on a control that
        // does nothing.
        QVERIFY(!element->state().focusable);

        // Usable again, it says so.
        if (control == QStringLiteral("发送")) {
            // A draft is what makes sending possible. The element fetched earlier is read again,
            // not looked up anew, so its state has to follow the item.
            rig.viewModel()->setDraft(QStringLiteral("你好"));
            rig.settle();
            QVERIFY(element->object()->property("enabled").toBool());
            QVERIFY(!element->state().disabled);
        }
    }

    // The controls that would start new work, while an answer runs.
    void whileAnAnswerRunsItsStartersReadAsDisabled()
    {
        OnlineChatRig rig;
        // The responders are kept and never answered. That holds the request open, and the answer
        // stays in progress for as long as the test needs.
        QList<HttpResponder> held;
        rig.provider.routeDeferred("POST", OnlineChatRig::completionsPath,
                                   [&held](const HttpRequest &, HttpResponder responder) { held.append(responder); });
        rig.startOnline();
        // The third name contains the mode now chosen, so it is found only while that mode stays
        // selected. Nothing in this test changes it.
        const QStringList starters = {QStringLiteral("添加照片"), QStringLiteral("语音通话"),
                                      QStringLiteral("回答模式：正常回答")};
        // Checked before the question too: without this, controls that are always disabled would
        // pass the check made during the answer.
        for (const QString &name : starters) {
            QAccessibleInterface *element = one(rig.window(), QAccessible::Button, name);
            QVERIFY2(element && !element->state().disabled, qPrintable(name));
        }
        rig.ask(QStringLiteral("写一首很长的诗"));
        // Wait until the request has reached the provider; only then is it certain that an answer
        // is under way and being held.
        QTRY_VERIFY(!held.isEmpty());
        QVERIFY(rig.viewModel()->isGenerating());
        rig.settle();
        for (const QString &name : starters) {
            QAccessibleInterface *element = one(rig.window(), QAccessible::Button, name);
            QVERIFY2(element && element->state().disabled, qPrintable(a11y::describe(element)));
        }
        // Stopping ends the generation although no response was ever sent. The starters must then
        // come back by themselves.
        rig.viewModel()->stopGeneration();
        QTRY_VERIFY(!rig.viewModel()->isGenerating());
        rig.settle();
        for (const QString &name : starters)
            QVERIFY2(!one(rig.window(), QAccessible::Button, name)->state().disabled, qPrintable(name));
    }

    // ---- menus and pickers by Press ------------------------------------------

    void theModeMenuIsChosenByPress()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        // Kept for the comparison at the end, which asks only that the mode changed, not which one
        // it became.
        const auto before = model->mode();
        QVERIFY(a11y::press(one(rig.window(), QAccessible::Button, QStringLiteral("回答模式：正常回答"))));
        // The menu's rows appear some time after the press, so this polls. At least two are needed
        // for there to be a mode to change to.
        QTRY_VERIFY(elements(rig.window(), QAccessible::MenuItem).size() >= 2);
        const QList<QAccessibleInterface *> items = elements(rig.window(), QAccessible::MenuItem);
        for (QAccessibleInterface *item : items)
            QVERIFY2(offers(item, QAccessibleActionInterface::pressAction()), qPrintable(a11y::describe(item)));
        // Relies on the last row not being the current mode; if the order of the modes changes,
        // choose another row here.
        QVERIFY(a11y::press(items.last()));
        // No menu item showing means that the menu has closed, so the mode is compared after the
        // choice has been carried through.
        QTRY_VERIFY(elements(rig.window(), QAccessible::MenuItem).isEmpty());
        QVERIFY(model->mode() != before);
    }

    // Every picker of the settings: Press opens its list, named as the
    // picker; each option is named and pressed, and the pressed one is what
    // the picker then reads.
    void theSettingsPickersAreChosenByPress()
    {
        ChatRig rig;
        rig.startInChat();
        rig.viewModel()->setIsShowingSettings(true);
        QObject *sheet = rig.item(QStringLiteral("rootView"))->property("settingsSheet").value<QObject *>();
        // The sheet is fetched once and its opened property polled, since opening takes time; the
        // pickers are collected only after that.
        QTRY_VERIFY(sheet && sheet->property("opened").toBool());
        rig.settle();
        QStringList pickers;
        // Walks the whole tree and not just the showing part, so pickers scrolled out of sight in
        // the sheet are covered as well.
        for (QAccessibleInterface *box : a11y::tree(rig.window())) {
            if (box->role() == QAccessible::ComboBox && !box->state().invisible)
                pickers << box->text(QAccessible::Name);
        }
        QVERIFY2(pickers.size() >= 3, qPrintable(pickers.join(QLatin1Char(','))));
        // Names are kept, not element pointers: opening and closing a list changes the tree, so
        // each round finds its picker again by name.
        for (const QString &name : std::as_const(pickers)) {
            QAccessibleInterface *box = nullptr;
            for (QAccessibleInterface *found : a11y::tree(rig.window())) {
                if (found->role() == QAccessible::ComboBox && found->text(QAccessible::Name) == name)
                    box = found;
            }
            QVERIFY(box);
            QVERIFY2(offers(box, QAccessibleActionInterface::pressAction()), qPrintable(a11y::describe(box)));
            QObject *popup = box->object()->property("popup").value<QObject *>();
            QVERIFY(a11y::press(box));
            QTRY_VERIFY(popup->property("opened").toBool());
            rig.settle();
            QVERIFY2(one(rig.window(), QAccessible::Dialog, name), qPrintable(name + QLatin1Char('\n') + a11y::dump(rig.window())));
            // The options are the rows inside the open list.
            QQuickItem *list = presentations::popupItem(popup);
            // Filtering by ancestor leaves out list items that belong to the sheet behind. A row
            // without an item is skipped too, because isAncestorOf is false for null.
            QList<QAccessibleInterface *> options;
            for (QAccessibleInterface *row : elements(rig.window(), QAccessible::ListItem)) {
                if (list->isAncestorOf(qobject_cast<QQuickItem *>(row->object())))
                    options.append(row);
            }
            QVERIFY2(options.size() >= 2, qPrintable(name));
            for (QAccessibleInterface *option : std::as_const(options)) {
                QVERIFY2(!option->text(QAccessible::Name).isEmpty(), qPrintable(name));
                QVERIFY(offers(option, QAccessibleActionInterface::pressAction()));
            }
            // The one not chosen now.
            const QString current = box->object()->property("displayText").toString();
            // The loop does not stop at the first hit, so this ends as the last option whose name
            // differs from the current text. Pressing the current one would prove nothing.
            QAccessibleInterface *other = nullptr;
            for (QAccessibleInterface *option : std::as_const(options)) {
                if (option->text(QAccessible::Name) != current)
                    other = option;
            }
            QVERIFY(other);
            // Copied before the press, because the row may be gone once the list closes.
            const QString chosen = other->text(QAccessible::Name);
            QVERIFY(a11y::press(other));
            // Waits on visible, not on opened: a Qt Quick popup stops being opened when its exit
            // transition starts but stays visible until that ends. The next picker then starts
            // without this list on screen.
            QTRY_VERIFY(!popup->property("visible").toBool());
            QTRY_COMPARE(box->object()->property("displayText").toString(), chosen);
        }
    }

    // ---- states ----------------------------------------------------------------

    void theOnlineAPISegmentsAreRadioButtons()
    {
        ChatRig rig;
        rig.startInChat();
        rig.item(QStringLiteral("rootView"))->setProperty("isShowingCloudAPI", true);
        QTRY_VERIFY(elements(rig.window(), QAccessible::RadioButton).size() >= 2);
        // Names of the checked segments. One that is not checkable adds an entry as well, so one
        // checked segment beside one uncheckable gives two entries and fails the count of 1.
        const auto checked = [&] {
            QStringList names;
            for (QAccessibleInterface *segment : elements(rig.window(), QAccessible::RadioButton)) {
                if (!segment->state().checkable)
                    names << QStringLiteral("(not checkable) ") + a11y::describe(segment);
                else if (segment->state().checked)
                    names << segment->text(QAccessible::Name);
            }
            return names;
        };
        const QStringList before = checked();
        QCOMPARE(before.size(), 1);
        QAccessibleInterface *other = nullptr;
        for (QAccessibleInterface *segment : elements(rig.window(), QAccessible::RadioButton)) {
            if (!segment->state().checked)
                other = segment;
        }
        const QString name = other->text(QAccessible::Name);
        QVERIFY(a11y::press(other));
        rig.settle();
        // Comparing the whole list checks both halves of a radio group: the pressed segment is
        // checked, and the former one has let go.
        QCOMPARE(checked(), QStringList{name});
    }

    void aFileToPickIsTickedByPress()
    {
        ChatRig rig;
        QObject *popup = presentations::open(rig, QStringLiteral("fileImporter"), false);
        QVERIFY(popup);
        rig.settle();
        // Any PDF row will do; with several, the last one is used. The same element is then read
        // after each press.
        QAccessibleInterface *file = nullptr;
        for (QAccessibleInterface *row : elements(rig.window(), QAccessible::ListItem)) {
            if (row->text(QAccessible::Name).endsWith(QLatin1String(".pdf")))
                file = row;
        }
        QVERIFY2(file, qPrintable(a11y::dump(rig.window())));
        QVERIFY(file->state().checkable);
        QVERIFY(!file->state().checked);
        // The first press ticks and the second clears, so Press has to toggle rather than only
        // select.
        QVERIFY(a11y::press(file));
        rig.settle();
        QVERIFY(file->state().checked);
        QVERIFY(a11y::press(file));
        rig.settle();
        QVERIFY(!file->state().checked);
    }

    // Every field and scroll bar of every presentation is named.
    void fieldsAndScrollBarsAreNamed_data()
    {
        // An empty key stands for the chat itself. The other rows come from the presentation
        // table, so an entry added there is covered without touching this test.
        QTest::addColumn<QString>("presentation");
        QTest::newRow("chat") << QString();
        for (const QString &key : presentations::table().keys())
            QTest::newRow(qPrintable(key)) << key;
    }

    void fieldsAndScrollBarsAreNamed()
    {
        QFETCH(QString, presentation);
        ChatRig rig;
        if (presentation.isEmpty()) {
            // Stored before the chat starts, so that it opens on long conversations and the
            // transcript has something to scroll.
            rig.storeConversations(presentations::longConversations());
            rig.startInChat();
        } else {
            QVERIFY(presentations::open(rig, presentation, false));
        }
        rig.settle();
        // Problems are gathered and reported together, so one run lists every element at fault
        // instead of only the first.
        QStringList unnamed;
        for (QAccessibleInterface *element : a11y::showingTree(rig.window())) {
            if ((element->role() == QAccessible::EditableText || element->role() == QAccessible::ScrollBar)
                && element->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << where(element);
            if (element->role() == QAccessible::ScrollBar) {
                QAccessibleValueInterface *value = element->valueInterface();
                // Size is the share of the content in view. A bar at 0.25 with a maximum of 0 is
                // reported, since there is more to see but nowhere to go; a bar at 1 may have a
                // maximum of 0.
                const double size = element->object()->property("size").toDouble();
                if (!value || (size < 1 && value->maximumValue().toDouble() <= 0))
                    unnamed << QStringLiteral("no range: ") + where(element);
            }
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));
    }

    // ---- history rows ------------------------------------------------------------

    void aHistoryRowIsPinnedUnpinnedAndDeletedWithoutAPointer()
    {
        ChatRig rig;
        rig.storeConversations({fixtureConversation(QStringLiteral("今天"), {QStringLiteral("你好")}, 1),
                                fixtureConversation(QStringLiteral("周末计划"), {QStringLiteral("周末去哪里？")}, 5)});
        rig.startInChat();
        rig.viewModel()->setIsShowingHistory(true);
        QObject *sheet = rig.item(QStringLiteral("rootView"))->property("historySheet").value<QObject *>();
        QTRY_VERIFY(sheet && sheet->property("opened").toBool());
        rig.settle();
        // Focuses a row through its accessible action, as a reader would. A failed QVERIFY2
        // returns only from this lambda, so each caller checks currentTestFailed() and leaves the
        // test itself.
        const auto focusRow = [&](const QString &name) {
            QAccessibleInterface *row = one(rig.window(), QAccessible::ListItem, name);
            QVERIFY2(offers(row, QAccessibleActionInterface::setFocusAction()), qPrintable(a11y::dump(rig.window())));
            row->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
            rig.settle();
        };
        // Covered, the actions are not there.
        QVERIFY(!one(rig.window(), QAccessible::Button, QStringLiteral("置顶")));

        focusRow(QStringLiteral("周末计划"));
        if (QTest::currentTestFailed())
            return;
        // Since one() accepts a single match, this also shows that only the focused row has its
        // actions out.
        QTRY_VERIFY2(one(rig.window(), QAccessible::Button, QStringLiteral("置顶")), qPrintable(a11y::dump(rig.window())));
        QVERIFY(a11y::press(one(rig.window(), QAccessible::Button, QStringLiteral("置顶"))));
        QTRY_VERIFY2(one(rig.window(), QAccessible::ListItem, QStringLiteral("已置顶：周末计划")),
                     qPrintable(a11y::dump(rig.window())));

        // Pinning puts a prefix on the row's accessible name, so from here on the row is found by
        // the longer name until it is unpinned.
        focusRow(QStringLiteral("已置顶：周末计划"));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(one(rig.window(), QAccessible::Button, QStringLiteral("取消置顶")));
        QVERIFY(a11y::press(one(rig.window(), QAccessible::Button, QStringLiteral("取消置顶"))));
        QTRY_VERIFY(one(rig.window(), QAccessible::ListItem, QStringLiteral("周末计划")));

        // Two conversations are stored and one is deleted. The model is checked first, then the
        // row's disappearance from the tree.
        const int before = rig.viewModel()->conversations().size();
        focusRow(QStringLiteral("周末计划"));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(one(rig.window(), QAccessible::Button, QStringLiteral("删除")));
        QVERIFY(a11y::press(one(rig.window(), QAccessible::Button, QStringLiteral("删除"))));
        QTRY_COMPARE(rig.viewModel()->conversations().size(), before - 1);
        QTRY_VERIFY(!one(rig.window(), QAccessible::ListItem, QStringLiteral("周末计划")));
    }

    // ---- the transcript ------------------------------------------------------------

    // Wherever the transcript is scrolled, the tree holds only the rows
    // drawn inside its viewport, each message once.
    void onlyDrawnRowsAreInTheTree_data()
    {
        QTest::addColumn<double>("at");
        // The fractions give rows named 0%, 50% and 100%: the beginning, the middle and the end of
        // the transcript.
        for (const double at : {0.0, 0.5, 1.0})
            QTest::addRow("%d%%", int(at * 100)) << at;
    }

    void onlyDrawnRowsAreInTheTree()
    {
        QFETCH(double, at);
        ChatRig rig;
        rig.storeConversations({longConversation()});
        rig.startInChat();
        QQuickItem *list = rig.waitForItem(QStringLiteral("messageList"));
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        rig.settle();
        // Both ends are measured because a list view's content need not start at 0. With a top of
        // -200 and an end of 3800, 0.5 scrolls to -200 + 4000 * 0.5 = 1800.
        const qreal end = list->property("contentY").toReal();
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        rig.settle();
        const qreal top = list->property("contentY").toReal();
        list->setProperty("contentY", top + (end - top) * at);
        rig.settle();

        const QRectF viewport = sceneRect(list);
        QStringList phantoms;
        QMap<QString, int> messages;
        // (Offscreen ones too: a reader walks to them all the same.)
        for (QAccessibleInterface *element : a11y::tree(rig.window())) {
            // Elements that are not items, are invisible or lie outside the list are passed over.
            // So is the scroll bar, which belongs to the list but is not a row.
            auto *item = qobject_cast<QQuickItem *>(element->object());
            if (!item || element->state().invisible || !list->isAncestorOf(item)
                || element->role() == QAccessible::ScrollBar)
                continue;
            // A row partly in view counts as drawn. An item of no width or height intersects
            // nothing, so it is reported if it is in the tree.
            if (!sceneRect(item).intersects(viewport))
                phantoms << where(element);
            // The first 12 characters are enough to tell messages apart and keep a failure
            // readable. A message exposed twice counts 2 and fails below.
            if (element->role() == QAccessible::StaticText)
                ++messages[element->text(QAccessible::Name).left(12)];
        }
        QVERIFY2(phantoms.isEmpty(), qPrintable(phantoms.join(QLatin1Char('\n'))));
        // Without this, a tree with no messages would pass, as the loop after it would have
        // nothing to check.
        QVERIFY(!messages.isEmpty());
        for (auto it = messages.cbegin(); it != messages.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
    }

    // Right after the list went to its newest message, a reader's Decrease
    // on the scroll bar, and the keys, move it, and it stays where it was
    // moved while its rows settle.
    void aReadersOrAKeysScrollMovesTheTranscript_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Decrease") << QStringLiteral("decrease");
        QTest::newRow("Decrease to the top") << QStringLiteral("decrease to the top");
        QTest::newRow("value") << QStringLiteral("value");
        QTest::newRow("Up key") << QStringLiteral("up");
        QTest::newRow("Home key") << QStringLiteral("home");
    }

    // Puts the list in its keep-to-the-end state, scrolls it in one of five ways, then asks it to
    // keep to the end again and expects it not to move.
    void aReadersOrAKeysScrollMovesTheTranscript()
    {
        QFETCH(QString, how);
        ChatRig rig;
        rig.storeConversations({longConversation()});
        rig.startInChat();
        QQuickItem *list = rig.waitForItem(QStringLiteral("messageList"));
        QMetaObject::invokeMethod(list, "showNewest");
        rig.settle();
        // The precondition: if the list were not keeping to its end now, finding it released later
        // would say nothing about the scroll.
        QVERIFY(list->property("keepingEnd").toBool());
        const qreal end = list->property("contentY").toReal();

        // Other scroll bars may be showing, so the transcript's own is picked by its ancestor.
        QAccessibleInterface *bar = nullptr;
        for (QAccessibleInterface *found : elements(rig.window(), QAccessible::ScrollBar)) {
            if (list->isAncestorOf(qobject_cast<QQuickItem *>(found->object())))
                bar = found;
        }
        QVERIFY2(bar, qPrintable(a11y::dump(rig.window())));
        // Eight steps in a row with no settling between them, so each has to build on the one
        // before even when the rows have not caught up.
        if (how == QLatin1String("decrease")) {
            for (int i = 0; i < 8; ++i)
                bar->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
        } else if (how == QLatin1String("decrease to the top")) {
            // Step by step, the rows above built on the way, as a reader
            // goes back to the question: it gets there.
            for (int i = 0; i < 400 && !list->property("atYBeginning").toBool(); ++i) {
                // Settling after each step lets newly reached rows take their real heights before
                // the next. The limit of 400 turns a scroll that never arrives into a failure
                // instead of an endless loop.
                bar->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
                rig.settle();
            }
            QVERIFY2(list->property("atYBeginning").toBool(),
                     qPrintable(QStringLiteral("at %1 of %2").arg(bar->valueInterface()->currentValue().toReal())
                                    .arg(bar->valueInterface()->maximumValue().toReal())));
        } else if (how == QLatin1String("value")) {
            bar->valueInterface()->setCurrentValue(0.0);
        } else {
            // Keys go to whatever has focus, so the list takes it first, through its own
            // accessible action. Without active focus the key click would not test the transcript.
            QAccessibleInterface *transcript = QAccessible::queryAccessibleInterface(list);
            QVERIFY(offers(transcript, QAccessibleActionInterface::setFocusAction()));
            transcript->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
            QVERIFY(list->hasActiveFocus());
            QTest::keyClick(rig.window(), how == QLatin1String("up") ? Qt::Key_Up : Qt::Key_Home);
        }
        rig.settle();
        // The owner's scroll: the list no longer keeps to its end.
        QVERIFY(!list->property("keepingEnd").toBool());
        const qreal moved = list->property("contentY").toReal();
        // The content must move up by more than one pixel; from 3800, a position of 3799.5 does
        // not count as a scroll.
        QVERIFY2(moved < end - 1, qPrintable(QStringLiteral("%1 -> %2").arg(end).arg(moved)));
        // Rows still settling do not take it back to the end.
        QMetaObject::invokeMethod(list, "keepAtEnd");
        rig.settle();
        QCOMPARE(list->property("contentY").toReal(), moved);
        // These three ways must arrive at the very top. The eight steps and the Up key only have
        // to leave the end.
        if (how == QLatin1String("home") || how == QLatin1String("value") || how == QLatin1String("decrease to the top"))
            QVERIFY(list->property("atYBeginning").toBool());
        QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("对话内容"));
    }
};

// Supplies main() and runs the slots. The class is defined in a .cpp file, so the moc output has
// to be included after it for Q_OBJECT to link.
QTEST_MAIN(TestAppAccessibilityControls)
#include "tst_app_accessibility_controls.moc"
