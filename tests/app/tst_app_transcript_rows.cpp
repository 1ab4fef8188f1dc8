// The transcript's rows when the conversation shown changes under it (a
// sync, a merge that orders messages of equal times by id): the fewest row
// changes, never a new list, the rows afterwards exactly those a new list
// would have, and every row the screen has built showing its own message.
#include "ChatMessageListModel.h"
#include "ChatRig.h"
#include "MobileAccountController.h"
#include "MobileViewModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace brivel;
using namespace brivel::test;

namespace {

enum class Edit {
    swapTwo,
    firstToLast,
    reversed,
    insertOne,
    insertRunAtTop,
    removeOne,
    removeRun,
    changeTextSameRows,
    changeTextOtherRows,
    mixed,
    mergeOfEqualTimes,
};

// Short questions and answers of three rows each (paragraphs longer than
// half a row).
QStringList texts(int count, const QString &tag)
{
    QStringList result;
    for (int i = 0; i < count; ++i) {
        const QString paragraph = tag + QString::number(i) + QString(200, QChar(u'段'));
        result << (i % 2 == 0 ? tag + QStringLiteral("问题 %1").arg(i)
                              : QStringList{paragraph, paragraph, paragraph}.join(QLatin1Char('\n')));
    }
    return result;
}

MobileMessage newMessage(const QString &text)
{
    return MobileMessage{QUuid::createUuid(), MobileMessage::Role::assistant, text, Date::now(), std::nullopt};
}

QList<MobileMessage> edited(QList<MobileMessage> list, Edit edit)
{
    const QStringList fresh = texts(4, QStringLiteral("新"));
    switch (edit) {
    case Edit::swapTwo: list.swapItemsAt(2, 3); break;
    case Edit::firstToLast: list.move(0, list.size() - 1); break;
    case Edit::reversed: std::reverse(list.begin() + 1, list.end() - 1); break;
    case Edit::insertOne: list.insert(3, newMessage(fresh.at(1))); break;
    case Edit::insertRunAtTop:
        for (int i = 0; i < 3; ++i)
            list.insert(i, newMessage(fresh.at(i)));
        break;
    case Edit::removeOne: list.removeAt(4); break;
    case Edit::removeRun: list.remove(1, 2); break;
    case Edit::changeTextSameRows: list[2].text = QStringLiteral("改过的问题"); break;
    case Edit::changeTextOtherRows: list[1].text = QStringLiteral("改短了"); break;
    case Edit::mixed:
        list.removeAt(0);
        list.move(5, 1);
        list.insert(4, newMessage(fresh.at(3)));
        list[2].text = QStringLiteral("也改过");
        break;
    case Edit::mergeOfEqualTimes: {
        MobileConversation phone{QUuid::createUuid(), QString(), Date::now(), Date::now(), list};
        list = MobileAccountController::mergeConversation(phone, phone).messages;
        break;
    }
    }
    return list;
}

// The chat screen showing one conversation of `texts`, once the start-up
// sync has ended; its transcript.
QQuickItem *showConversation(ChatRig &rig, const QStringList &texts)
{
    rig.storeConversations({fixtureConversation(QStringLiteral("对话"), texts, 5)});
    rig.startInChat();
    QQuickItem *view = rig.waitForItem(QStringLiteral("messageList"));
    rig.waitForStartupSync();
    rig.settle();
    return view;
}

// Where the last row of a list starts, or -1 if it is not built.
qreal lastRowTop(QQuickItem *view)
{
    QQuickItem *last = nullptr;
    QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, last),
                              Q_ARG(int, view->property("count").toInt() - 1));
    return last ? last->y() : -1;
}

// Calls `moved` on every change of a list's position.
class ContentYWatch final : public QObject {
    Q_OBJECT
public:
    ContentYWatch(QObject *list, std::function<void()> moved) : m_moved(std::move(moved))
    {
        connect(list, SIGNAL(contentYChanged()), this, SLOT(changed()));
    }

private slots:
    void changed() { m_moved(); }

private:
    std::function<void()> m_moved;
};

} // namespace

Q_DECLARE_METATYPE(Edit)

class TestAppTranscriptRows : public QObject {
    Q_OBJECT

private slots:
    void aChangedConversationIsTakenAsTheFewestRowChanges_data()
    {
        QTest::addColumn<Edit>("edit");
        // -1: any number (the order of equal times by id is random here)
        QTest::addColumn<int>("removals");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("insertions");
        QTest::addColumn<int>("changes");
        QTest::newRow("two swapped") << Edit::swapTwo << 0 << 1 << 0 << 0;
        QTest::newRow("first to last") << Edit::firstToLast << 0 << 1 << 0 << 0;
        // Several out of place: the stretch between them goes and comes back.
        QTest::newRow("reversed") << Edit::reversed << 1 << 0 << 1 << 0;
        QTest::newRow("one inserted") << Edit::insertOne << 0 << 0 << 1 << 0;
        QTest::newRow("a run inserted at the top") << Edit::insertRunAtTop << 0 << 0 << 1 << 0;
        QTest::newRow("one removed") << Edit::removeOne << 1 << 0 << 0 << 0;
        QTest::newRow("a run removed") << Edit::removeRun << 1 << 0 << 0 << 0;
        QTest::newRow("a text changed, same rows") << Edit::changeTextSameRows << 0 << 0 << 0 << 1;
        QTest::newRow("a text changed, fewer rows") << Edit::changeTextOtherRows << 1 << 0 << 1 << 0;
        QTest::newRow("removed, moved, inserted, changed") << Edit::mixed << 1 << 1 << 1 << 1;
        QTest::newRow("merged with equal times") << Edit::mergeOfEqualTimes << -1 << -1 << -1 << 0;
    }

    void aChangedConversationIsTakenAsTheFewestRowChanges()
    {
        QFETCH(Edit, edit);
        QFETCH(int, removals);
        QFETCH(int, moves);
        QFETCH(int, insertions);
        QFETCH(int, changes);
        ChatRig rig;
        MobileConversation shown = fixtureConversation(QStringLiteral("行"), texts(8, QStringLiteral("旧")), 5);
        if (edit == Edit::mergeOfEqualTimes) {
            for (MobileMessage &message : shown.messages)
                message.createdAt = shown.createdAt;
        }
        rig.storeConversations({shown});
        rig.startInChat();
        rig.waitForItem(QStringLiteral("messageList"));
        ChatMessageListModel *rows = rig.rows();
        MobileViewModel *model = rig.viewModel();
        // The start-up sync has ended (its merge would order the list again).
        rig.waitForStartupSync();
        if (edit == Edit::mergeOfEqualTimes) {
            // The phone's own order among equal times, as before that merge.
            QList<MobileConversation> phoneOrder = model->conversations();
            phoneOrder.first().messages = shown.messages;
            model->setConversations(phoneOrder);
        }
        rig.settle();
        QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
        QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(rows, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);

        QList<MobileConversation> conversations = model->conversations();
        conversations.first().messages = edited(conversations.first().messages, edit);
        QVERIFY(conversations.first().messages != model->conversations().first().messages);
        model->setConversations(conversations);
        rig.settle();

        QCOMPARE(resets.size(), 0);
        if (removals >= 0)
            QCOMPARE(removed.size(), removals);
        if (moves >= 0)
            QCOMPARE(moved.size(), moves);
        if (insertions >= 0)
            QCOMPARE(inserted.size(), insertions);
        // Changed content (every role); position changes only name the
        // message-index role.
        qsizetype contentChanges = 0;
        for (const QList<QVariant> &signal : std::as_const(changed))
            contentChanges += signal.at(2).value<QList<int>>().isEmpty() ? 1 : 0;
        QCOMPARE(contentChanges, changes);

        // The rows are those a new list would have.
        ChatMessageListModel fresh;
        fresh.setViewModel(model);
        QCOMPARE(rows->messageCount(), fresh.messageCount());
        QCOMPARE(rows->rowCount(), fresh.rowCount());
        for (int r = 0; r < fresh.rowCount(); ++r) {
            for (const int role : fresh.roleNames().keys())
                QCOMPARE(rows->index(r).data(role), fresh.index(r).data(role));
        }
        // Every row the screen has built shows its own message, once the
        // view has taken the changes in.
        QMetaObject::invokeMethod(rig.list(), "forceLayout");
        int built = 0;
        for (int r = 0; r < rows->rowCount(); ++r) {
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(rig.list(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, r));
            if (!row)
                continue;
            ++built;
            QCOMPARE(row->property("messageIndex"), rows->index(r).data(ChatMessageListModel::MessageIndexRole));
            QCOMPARE(row->property("messageID"), rows->index(r).data(ChatMessageListModel::MessageIDRole));
            QCOMPARE(row->property("text"), rows->index(r).data(ChatMessageListModel::TextRole));
        }
        QVERIFY(built > 0);
    }

    // Shown the newest message from far above, in a conversation whose rows
    // differ so much in height that every row built moves the estimate of
    // where the end lies, the list goes to the end and stays there while the
    // rows settle: it never comes back through the top on the way.
    void theNewestMessageIsReachedWithoutPassingTheTop_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("longEvery");
        QTest::newRow("long answers among short questions") << 240 << 2;
        QTest::newRow("a few very long answers") << 160 << 7;
        QTest::newRow("one long answer at the end") << 120 << 119;
    }
    void theNewestMessageIsReachedWithoutPassingTheTop()
    {
        QFETCH(int, messages);
        QFETCH(int, longEvery);
        QStringList list;
        for (int i = 0; i < messages; ++i)
            list << (i % longEvery == longEvery - 1 ? QString(3000 + 97 * (i % 13), QChar(u'长'))
                                                    : QStringLiteral("短问 %1").arg(i));
        ChatRig rig;
        QQuickItem *view = showConversation(rig, list);
        auto top = [view] { return view->property("originY").toReal() - view->property("topMargin").toReal(); };
        view->setProperty("contentY", top());
        rig.settle();
        QVERIFY(!rig.lastRowBottomVisible());

        QList<qreal> path;
        QList<qreal> tops;
        ContentYWatch watch(view, [&] {
            path << view->property("contentY").toReal();
            tops << top();
        });
        rig.rows()->showNewestMessage();
        rig.settle();
        QVERIFY(view->property("keepingEnd").toBool());
        QVERIFY2(rig.lastRowBottomVisible(), "the list did not settle at its end");
        QVERIFY(!path.isEmpty());
        // Once the list has left the top, it is never within a screen of it
        // again.
        for (int i = 0; i < path.size(); ++i)
            QVERIFY2(path.at(i) > tops.at(i) + view->height(),
                     qPrintable(QStringLiteral("move %1 of %2 came back to %3 (top %4)")
                                    .arg(i + 1).arg(path.size()).arg(path.at(i)).arg(tops.at(i))));
    }

    // Newer messages arrive (a sync) while the owner reads far above in a
    // conversation of very tall rows: the list goes to the newest, and the
    // view is covered by rows, with no band left unbuilt above the last one.
    void newerMessagesFromFarAboveLeaveNoUnbuiltBand()
    {
        QStringList list;
        for (int i = 0; i < 200; ++i)
            list << QString(4000, QChar(u'长'));
        ChatRig rig;
        QQuickItem *view = showConversation(rig, list);
        view->setProperty("contentY", view->property("originY").toReal() + 30000);
        rig.settle();
        QVERIFY(!rig.lastRowBottomVisible());

        QList<MobileConversation> conversations = rig.viewModel()->conversations();
        for (int i = 0; i < 10; ++i)
            conversations.first().messages.append(
                MobileMessage{QUuid::createUuid(), i % 2 ? MobileMessage::Role::assistant : MobileMessage::Role::user,
                              QStringLiteral("新消息 %1").arg(i), Date::now(), std::nullopt});
        rig.viewModel()->setConversations(conversations);
        for (int i = 0; i < 200 && !rig.lastRowBottomVisible(); ++i)
            rig.advance(std::chrono::milliseconds(20));
        rig.settle();
        QVERIFY2(rig.lastRowBottomVisible(), "the list did not come to its newest message");
        const qreal top = view->property("contentY").toReal();
        const qreal from = std::max(top, view->property("originY").toReal());
        for (qreal y = from + 1; y < top + view->height() - view->property("bottomMargin").toReal(); y += 20) {
            int index = -1;
            QMetaObject::invokeMethod(view, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, view->width() / 2),
                                      Q_ARG(qreal, y));
            QVERIFY2(index >= 0, qPrintable(QStringLiteral("no row at %1 of the view (at %2, origin %3, height %4, "
                                                           "count %5, last row from %6)")
                                                .arg(y - top)
                                                .arg(top)
                                                .arg(view->property("originY").toReal())
                                                .arg(view->height())
                                                .arg(view->property("count").toInt())
                                                .arg(lastRowTop(view))));
        }
    }
};

QTEST_MAIN(TestAppTranscriptRows)
#include "tst_app_transcript_rows.moc"
