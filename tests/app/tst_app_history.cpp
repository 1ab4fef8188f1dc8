// The history sidebar over the real view model: the search as typed, pins
// that move rows and persist, deletion (of the selected and of the only
// conversation) by the swipe action, the context menu and the Delete key,
// opening a conversation and starting a new one.
#include "MobileViewModel.h"
#include "SettingsRig.h"

#include <QPointer>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace brivel;
using namespace brivel::test;

namespace {

// The titles serve as the keys by which row() and idOf() find a conversation, and both return the
// first match, so titles within one rig must differ.
const QString trip = QStringLiteral("Weekend Trip");
const QString tomato = QStringLiteral("番茄炒蛋怎么做");
const QString math = QStringLiteral("解释一道数学题");

// Three conversations, `math` the newest and selected.
QList<MobileConversation> fixture()
{
    // The list runs from oldest to newest, while the sidebar shows it the other way round: the
    // smaller the last number, the higher the row, so 180, 60, 5 appear as math, tomato, trip.
    // Some tests take entries by position (`at(1)` is tomato, `at(2)` is math), so reordering the
    // list changes what they test. The message texts matter too: the searches rely on the spelling
    // "HangZhou" and on which texts hold "。".
    return {
        fixtureConversation(trip, {QStringLiteral("周末想去 HangZhou 走走"), QStringLiteral("可以去西溪湿地。")}, 180),
        fixtureConversation(tomato, {QStringLiteral("番茄炒蛋怎么做才好吃？")}, 60),
        fixtureConversation(math, {QStringLiteral("为什么 0.999… 等于 1？"), QStringLiteral("因为 9x = 9。"),
                                   QStringLiteral("再解释一遍")},
                            5),
    };
}

// Puts the sidebar on screen over stored conversations and finds its rows by title. Rows are
// looked up afresh on each call, because a change in the list can replace a row's item.
struct HistoryRig : SettingsRig {
    explicit HistoryRig(const QList<MobileConversation> &conversations = fixture())
    {
        storeConversations(conversations);
        showScreen("MobileHistorySidebar");
        // Set by hand because the sidebar is shown here on its own. Tests read this flag
        // afterwards to see whether an action closed the sheet or left it open.
        viewModel()->setIsShowingHistory(true);
        settle();
    }
    // The rows once laid out: a row that came waits for the layout's next
    // pass (before the next frame) for its place and width.
    QList<QQuickItem *> rows() const
    {
        // Without a screen or window there is nothing to wait for. A layout that does not settle
        // in time only warns, and the rows are then returned as they are.
        if (screen && screen->window() && !QQuickTest::qWaitForPolish(screen->window()))
            qWarning("the history's layout never settled");
        return visibleItems(QStringLiteral("conversationRow"));
    }
    QStringList titles() const
    {
        // Goes through rows(), so the titles come after the layout pass and in the order of
        // rows(); the tests compare them as an ordered list.
        QStringList out;
        for (QQuickItem *row : rows())
            out << textIn(row, QStringLiteral("conversationTitle"));
        return out;
    }
    QQuickItem *row(const QString &title) const
    {
        // A null result means that no visible row has the title, for example because the search
        // hides it. A pointer kept from an earlier call may be stale once the row has moved.
        for (QQuickItem *row : rows()) {
            if (textIn(row, QStringLiteral("conversationTitle")) == title)
                return row;
        }
        return nullptr;
    }
    QString idOf(const QString &title) const
    {
        // Searches the model, not the screen, so it also finds a conversation the search has
        // filtered out. An unknown title gives an empty string, which QUuid::fromString turns into
        // the null id.
        for (const MobileConversation &c : viewModel()->conversations()) {
            if (c.title == title)
                return c.id.toString(QUuid::WithoutBraces).toUpper();
        }
        return {};
    }
    // Swipes the row open and waits until its actions have come to rest.
    void swipeAction(const QString &title)
    {
        QQuickItem *target = row(title);
        QVERIFY(target);
        // 130 pixels is far enough to open the actions but short of the full swipe that pins at
        // once; aShortSwipeOpensTheActions checks that nothing is pinned after it.
        drag(target, 130);
        QTRY_VERIFY(target->property("actionsOpen").toBool());
        QQuickItem *face = SettingsRig::descendant(target, QStringLiteral("rowFace"));
        // The open flag alone is not enough: the face may still be sliding, and a tap on an action
        // would then miss its place. At rest the face lies exactly the actions' width to the left,
        // hence the negative x.
        QTRY_COMPARE(face->x(), -target->property("actionsWidth").toReal());
    }
    // Drags from the row's trailing edge `distance` to the left and lets go.
    void drag(QQuickItem *target, qreal distance)
    {
        QWindow *window = target->window();
        // Starts 4 pixels inside the right edge at half height, so the press lands on the row
        // itself. Window positions are needed because the mouse events go to the window.
        const QPointF start = target->mapToScene(QPointF(target->width() - 4, target->height() / 2));
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start.toPoint());
        // Twenty small moves, 5 ms apart, make a gradual drag instead of one jump: a distance of
        // 130 gives steps of 6.5 pixels. Each point is reckoned from the start, so rounding to
        // whole pixels does not add up.
        for (int step = 1; step <= 20; ++step)
            QTest::mouseMove(window, (start - QPointF(distance * step / 20.0, 0)).toPoint(), 5);
        // Released where the last move ended (step 20 is the full distance), so the release itself
        // adds no movement.
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, (start - QPointF(distance, 0)).toPoint());
        settle();
    }
    // Right-clicks the row and picks an item of its context menu.
    void contextAction(const QString &title, const QString &menuItem)
    {
        QQuickItem *target = row(title);
        QVERIFY(target);
        // Must come before the point is worked out, since scrolling changes where the row lies in
        // the window.
        scrollIntoView(target);
        const QPoint point = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(target->window(), Qt::RightButton, Qt::NoModifier, point);
        settle();
        // The menu item exists to be tapped only once the menu is open, so the settle() above has
        // to come first.
        tap(menuItem);
    }
};

} // namespace

// Each test builds its own rig, so no conversations, pins or search text pass from one test to the
// next. A slot whose name ends in _data supplies the rows for the test of the same name, which
// runs once per row.
class TestAppHistory : public QObject {
    Q_OBJECT

private slots:
    void searchFollowsTheTypedText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("nothing") << QString() << QStringList{math, tomato, trip};
        QTest::newRow("only spaces") << QStringLiteral("   ") << QStringList{math, tomato, trip};
        // Spaces around the words are ignored and case does not count, for titles here and for
        // message texts in the next row.
        QTest::newRow("title, other case, spaces around") << QStringLiteral("  weekend TRIP ") << QStringList{trip};
        QTest::newRow("only in a message, other case") << QStringLiteral("hangzhou") << QStringList{trip};
        // The word stands only in the message, which ends in "才好吃？"; the title stops before it, so
        // a search of titles alone would fail here.
        QTest::newRow("Chinese in a message") << QStringLiteral("好吃") << QStringList{tomato};
        QTest::newRow("no match") << QStringLiteral("不存在的词") << QStringList{};
    }
    void searchFollowsTheTypedText()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, titles);
        HistoryRig rig;
        rig.type(QStringLiteral("historySearchField"), typed);
        // The model keeps the text exactly as typed, spaces included. Trimming belongs to the
        // matching only; otherwise the field would lose a space while the user is still typing.
        QCOMPARE(rig.viewModel()->searchText(), typed);
        QCOMPARE(rig.titles(), titles);
        // The field stays, also when nothing matches.
        QVERIFY(rig.shows(QStringLiteral("historySearchField")));
    }

    void theSearchIsStillThereWhenTheSheetOpensAgain()
    {
        HistoryRig rig;
        rig.type(QStringLiteral("historySearchField"), QStringLiteral("番茄"));
        // Shows the screen a second time without typing again, so both the field's text and the
        // filtered rows have to come from the search that was kept.
        rig.showScreen("MobileHistorySidebar");
        QCOMPARE(rig.text(QStringLiteral("historySearchField")), QStringLiteral("番茄"));
        QCOMPARE(rig.titles(), QStringList{tomato});
    }

    void rowsShowTheirMessageCount()
    {
        MobileConversation empty = fixtureConversation(QStringLiteral("空对话"), {}, 1);
        // Math brings three messages and the other conversation none, so the zero count is checked
        // as well as an ordinary one.
        HistoryRig rig({fixture().at(2), empty});
        QCOMPARE(SettingsRig::textIn(rig.row(QStringLiteral("空对话")), QStringLiteral("conversationMessageCount")),
                 QStringLiteral("0 条消息"));
        QCOMPARE(SettingsRig::textIn(rig.row(math), QStringLiteral("conversationMessageCount")), QStringLiteral("3 条消息"));
    }

    // While the sheet is open the rows follow the view model change by
    // change: a row that stays keeps its item (its swipe, its focus).
    void rowsFollowChangesAndTheOthersStay_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("counts");
        QTest::addColumn<int>("remade"); // rows made again: one for a row that moves
        // The new message makes trip the latest, so it goes from the bottom to the top and its
        // count from 2 to 3. Only that row is made again.
        QTest::newRow("an answer to an older one")
            << QStringLiteral("answer") << QStringList{trip, math, tomato}
            << QStringList{QStringLiteral("3 条消息"), QStringLiteral("3 条消息"), QStringLiteral("1 条消息")}
            << 1;
        QTest::newRow("a pin") << QStringLiteral("pin") << QStringList{tomato, math, trip}
                               << QStringList{QStringLiteral("1 条消息"), QStringLiteral("3 条消息"),
                                              QStringLiteral("2 条消息")}
                               << 1;
        // The search is for "。", which occurs in a message of math and of trip but not in tomato,
        // whose only message ends in "？". The rows that stay must be the same items, hence 0.
        QTest::newRow("a search") << QStringLiteral("search") << QStringList{math, trip}
                                  << QStringList{QStringLiteral("3 条消息"), QStringLiteral("2 条消息")} << 0;
        QTest::newRow("a deletion") << QStringLiteral("delete") << QStringList{math, trip}
                                    << QStringList{QStringLiteral("3 条消息"), QStringLiteral("2 条消息")} << 0;
    }
    void rowsFollowChangesAndTheOthersStay()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, counts);
        QFETCH(int, remade);
        HistoryRig rig;
        // A QPointer turns null when its item is destroyed. A plain pointer could equal that of a
        // new row made at the same address, and the row would wrongly count as kept.
        QHash<QString, QPointer<QQuickItem>> before;
        for (const QString &title : {trip, tomato, math})
            before.insert(title, rig.row(title));
        MobileViewModel *model = rig.viewModel();
        // Ids are taken before the change, while all three conversations are still in the model.
        const QUuid tripID = QUuid::fromString(rig.idOf(trip));
        const QUuid tomatoID = QUuid::fromString(rig.idOf(tomato));
        if (change == QLatin1String("answer"))
            model->append(MobileMessage{QUuid::createUuid(), MobileMessage::Role::assistant,
                                        QStringLiteral("还可以去灵隐寺。"), Date::now(), std::nullopt},
                          tripID);
        else if (change == QLatin1String("pin"))
            model->togglePin(tomatoID);
        else if (change == QLatin1String("search"))
            model->setSearchText(QStringLiteral("。"));
        else
            model->deleteConversation(tomatoID);
        rig.settle();

        QCOMPARE(rig.titles(), titles);
        QStringList shownCounts;
        for (QQuickItem *row : rig.rows())
            shownCounts << SettingsRig::textIn(row, QStringLiteral("conversationMessageCount"));
        QCOMPARE(shownCounts, counts);
        int made = 0;
        // Counts over the expected titles only, so a row that was filtered out or deleted does not
        // count as made again.
        for (const QString &title : titles)
            made += rig.row(title) != before.value(title);
        QCOMPARE(made, remade);
    }

    // Letters typed and taken back one by one, and a conversation that
    // changes in between: each step finds what a search from scratch would.
    void eachLetterFindsWhatAFreshSearchWould()
    {
        const QString alpha = QStringLiteral("甲"), alphabet = QStringLiteral("乙"), gamma = QStringLiteral("丙");
        // The last numbers put the rows in the order gamma, alphabet, alpha. "alphab" fits only
        // "Alphabet", since "alpha beta" has a space after "alpha".
        HistoryRig rig({fixtureConversation(alpha, {QStringLiteral("alpha beta")}, 30),
                        fixtureConversation(alphabet, {QStringLiteral("Alphabet")}, 20),
                        fixtureConversation(gamma, {QStringLiteral("gamma")}, 10)});
        rig.type(QStringLiteral("historySearchField"), QStringLiteral("alphab"));
        QCOMPARE(rig.titles(), QStringList{alphabet});
        // Fetched while a row is still there: later steps leave the list empty, and then no row
        // could give the window. The keys go to the item with focus, which has to remain the
        // search field.
        QWindow *window = rig.rows().value(0)->window();
        const auto key = [&](Qt::Key k) {
            QTest::keyClick(window, k, Qt::NoModifier);
            rig.settle();
        };
        key(Qt::Key_Backspace);
        QCOMPARE(rig.viewModel()->searchText(), QStringLiteral("alpha"));
        QCOMPARE(rig.titles(), (QStringList{alphabet, alpha}));
        key(Qt::Key_X);
        QCOMPARE(rig.titles(), QStringList{});
        // Five steps back from "alphax" leave "a", which "gamma" also contains, so all three rows
        // return. Each shorter text must widen the result again and not filter the empty one.
        for (int i = 0; i < 5; ++i)
            key(Qt::Key_Backspace);
        QCOMPARE(rig.viewModel()->searchText(), QStringLiteral("a"));
        QCOMPARE(rig.titles(), (QStringList{gamma, alphabet, alpha}));
        // "alphax" found nothing before this message came.
        rig.viewModel()->append(MobileMessage{QUuid::createUuid(), MobileMessage::Role::assistant,
                                              QStringLiteral("ALPHAXYZ"), Date::now(), std::nullopt},
                                QUuid::fromString(rig.idOf(alpha)));
        // Typed on from "a", these five letters make "alphax" once more. An empty result
        // remembered from the first time would hide the message that has arrived since.
        for (const Qt::Key k : {Qt::Key_L, Qt::Key_P, Qt::Key_H, Qt::Key_A, Qt::Key_X})
            key(k);
        QCOMPARE(rig.viewModel()->searchText(), QStringLiteral("alphax"));
        QCOMPARE(rig.titles(), QStringList{alpha});
    }

    // The search keeps texts it has read: a message whose text changes is
    // read again, whether it now matches or no longer does.
    void theSearchReadsAChangedMessageAgain()
    {
        HistoryRig rig;
        rig.type(QStringLiteral("historySearchField"), QStringLiteral("hangzhou"));
        QCOMPARE(rig.titles(), QStringList{trip});
        MobileViewModel *model = rig.viewModel();
        // Works on a copy and hands it back whole. Only the texts change; ids and dates stay the
        // same, so a search that recognised a message by its id alone would still list trip and
        // miss tomato.
        QList<MobileConversation> changed = model->conversations();
        for (MobileConversation &conversation : changed) {
            for (MobileMessage &message : conversation.messages) {
                if (conversation.title == trip)
                    message.text.replace(QStringLiteral("HangZhou"), QStringLiteral("苏州"));
                else if (conversation.title == tomato)
                    message.text += QStringLiteral(" 像在杭州 (Hangzhou) 吃的那样");
            }
        }
        // The search text is not typed again: the new conversations alone must refresh the result.
        model->setConversations(changed);
        rig.settle();
        QCOMPARE(rig.titles(), QStringList{tomato});
    }

    void pinningMovesTheRowUpAndIsStored_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("swipe action") << QStringLiteral("swipe");
        QTest::newRow("context menu") << QStringLiteral("menu");
    }
    void pinningMovesTheRowUpAndIsStored()
    {
        QFETCH(QString, way);
        HistoryRig rig;
        // Looks the row up by title on each use, because pinning moves the row and its item is
        // made again. The same action also unpins, so the lambda serves both directions.
        const auto pin = [&](const QString &title) {
            if (way == QLatin1String("swipe")) {
                rig.swipeAction(title);
                QQuickItem *action = SettingsRig::descendant(rig.row(title), QStringLiteral("pinAction"));
                QVERIFY(action);
                rig.tapItem(action);
            } else {
                rig.contextAction(title, QStringLiteral("pinMenuItem"));
            }
        };
        // The mark is present in an unpinned row too, only hidden, so the test looks at its
        // visibility and not at whether it is found.
        QVERIFY(!SettingsRig::descendant(rig.row(trip), QStringLiteral("pinnedMark"))->isVisible());
        pin(trip);
        QCOMPARE(rig.titles(), (QStringList{trip, math, tomato}));
        QVERIFY(SettingsRig::descendant(rig.row(trip), QStringLiteral("pinnedMark"))->isVisible());
        QCOMPARE(rig.row(trip)->property("pinActionText").toString(), QStringLiteral("取消置顶"));
        QCOMPARE(rig.row(math)->property("pinActionText").toString(), QStringLiteral("置顶"));
        // With nothing stored, the empty list makes the size check below fail cleanly before
        // `at(0)` is reached.
        const QStringList stored = rig.defaults.stringArray(MobileViewModel::pinnedConversationsKey).value_or(QStringList{});
        QCOMPARE(stored.size(), 1);
        // Compared as ids, not as text, so the letter case and braces of the stored form do not
        // matter.
        QCOMPARE(QUuid::fromString(stored.at(0)), QUuid::fromString(rig.idOf(trip)));
        QVERIFY(rig.viewModel()->pinnedConversationIDs().contains(QUuid::fromString(rig.idOf(trip))));
        // Still open; unpinning puts the row back in update order.
        QVERIFY(rig.viewModel()->isShowingHistory());
        pin(trip);
        QCOMPARE(rig.titles(), (QStringList{math, tomato, trip}));
        QVERIFY(rig.viewModel()->pinnedConversationIDs().isEmpty());
    }

    void aFullSwipePinsAndDoesNotDelete()
    {
        HistoryRig rig;
        QQuickItem *target = rig.row(tomato);
        QVERIFY(target);
        // The drag starts 4 pixels from the right edge and covers the width less 8, so it ends 4
        // pixels from the left edge, still inside the row.
        rig.drag(target, target->width() - 8);
        QTRY_COMPARE(rig.titles().value(0), tomato);
        QCOMPARE(rig.model()->conversations().size(), 3);
        // The row is looked up again because the pin has moved it. An offset of 0 means it has
        // closed and does not stay swiped open at its new place.
        QCOMPARE(rig.row(tomato)->property("offset").toReal(), 0.0);
    }

    void aShortSwipeOpensTheActions()
    {
        HistoryRig rig;
        QQuickItem *target = rig.row(tomato);
        QVERIFY(target);
        rig.swipeAction(tomato);
        QVERIFY(rig.model()->pinnedConversationIDs().isEmpty());
        // A tap on the row closes the actions and opens nothing.
        rig.tapItem(SettingsRig::descendant(target, QStringLiteral("rowFace")));
        // Waits for the slide back. Against 0 the comparison of real numbers has no tolerance, so
        // the face must return exactly to its place.
        QTRY_COMPARE(SettingsRig::descendant(target, QStringLiteral("rowFace"))->x(), 0.0);
        QVERIFY(rig.model()->isShowingHistory());
        rig.swipeAction(tomato);
        // `target` can still be used here, since opening and closing the actions changes nothing
        // in the list and the row keeps its item.
        rig.tapItem(SettingsRig::descendant(target, QStringLiteral("deleteAction")));
        QCOMPARE(rig.titles(), (QStringList{math, trip}));
    }

    void deletingTheSelectedConversationMovesTheSelection_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("swipe action") << QStringLiteral("swipe");
        QTest::newRow("context menu") << QStringLiteral("menu");
        QTest::newRow("Delete key") << QStringLiteral("key");
    }
    void deletingTheSelectedConversationMovesTheSelection()
    {
        QFETCH(QString, way);
        HistoryRig rig;
        QCOMPARE(rig.viewModel()->currentConversation().title, math);
        if (way == QLatin1String("swipe")) {
            rig.swipeAction(math);
            rig.tapItem(SettingsRig::descendant(rig.row(math), QStringLiteral("deleteAction")));
        } else if (way == QLatin1String("menu")) {
            rig.contextAction(math, QStringLiteral("deleteMenuItem"));
        } else {
            // The Delete key is sent to the window and reaches whatever has focus, so the row must
            // take the focus first.
            rig.row(math)->forceActiveFocus();
            QTest::keyClick(rig.row(math)->window(), Qt::Key_Delete);
            rig.settle();
        }
        QCOMPARE(rig.titles(), (QStringList{tomato, trip}));
        // The selection moves to the last conversation of the list.
        QCOMPARE(rig.viewModel()->currentConversation().title, tomato);
        QVERIFY(rig.viewModel()->isShowingHistory());
        // Read back from the store to show that the deletion was saved and not only made in the
        // model.
        const MobileWorkspaceState saved = rig.workspace.load().value();
        QCOMPARE(saved.conversations.size(), 2);
    }

    void deletingTheOnlyConversationLeavesANewOne()
    {
        HistoryRig rig({fixture().at(1)});
        rig.contextAction(tomato, QStringLiteral("deleteMenuItem"));
        // The list does not stay empty: a conversation with the default title and no messages
        // takes the place of the deleted one.
        QCOMPARE(rig.titles(), QStringList{MobileViewModel::newConversationTitle});
        QCOMPARE(SettingsRig::textIn(rig.rows().at(0), QStringLiteral("conversationMessageCount")), QStringLiteral("0 条消息"));
    }

    void tappingARowOpensItAndCloses()
    {
        HistoryRig rig;
        // Trip is not the conversation selected at the start (math is), so the title checked next
        // can only come from the tap.
        rig.tapItem(rig.row(trip));
        QCOMPARE(rig.viewModel()->currentConversation().title, trip);
        QVERIFY(!rig.viewModel()->isShowingHistory());
    }

    void newChatAddsAConversationAndCloses()
    {
        HistoryRig rig({fixtureConversation(MobileViewModel::newConversationTitle, {}, 1)});
        rig.tap(QStringLiteral("newConversationButton"));
        QVERIFY(!rig.viewModel()->isShowingHistory());
        // Added even though the current one was still empty.
        QCOMPARE(rig.viewModel()->conversations().size(), 2);
        QVERIFY(rig.viewModel()->currentConversation().messages.isEmpty());
        // The new conversation goes to the end of the list and becomes the selected one. Comparing
        // ids is needed because both conversations are empty and may share a title.
        QCOMPARE(rig.viewModel()->currentConversation().id, rig.viewModel()->conversations().last().id);
    }

    void doneCloses()
    {
        HistoryRig rig;
        rig.tap(QStringLiteral("historyDoneButton"));
        QVERIFY(!rig.viewModel()->isShowingHistory());
        // Closing with the button must leave the conversations alone, with none added or removed.
        QCOMPARE(rig.viewModel()->conversations().size(), 3);
    }
};

// Supplies main() with the application object and runs the slots. The .moc file is included below
// it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestAppHistory)
#include "tst_app_history.moc"
