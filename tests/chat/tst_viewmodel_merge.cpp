// Taking a sync result into the view model: each case of one conversation in
// the sent, current and returned lists, and, against the hub double, a
// conversation deleted on the computer that must leave the phone for good.
#include "ViewModelRig.h"

#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// Offsets in the table are all positive, so a negative number cannot be mistaken for one.
constexpr int absent = -1;
const double base = 1'700'000'000;

// Versions of one conversation share id and createdAt; updatedAt and title tell them apart. An
// offset of 10 gives an updatedAt of 1,700,000,010.
MobileConversation version(const QUuid &id, int offset, const QString &title)
{
    MobileConversation c;
    c.id = id;
    c.title = title;
    c.createdAt = Date::fromUnixSeconds(base);
    c.updatedAt = Date::fromUnixSeconds(base + offset);
    return c;
}

// Counts all uploads of this conversation since the hub double began recording, so callers compare
// two counts instead of expecting a fixed number. The id is matched without braces and in either
// case at the end of the path.
int putsFor(HubDouble &hub, const QUuid &id)
{
    const QString tail = id.toString(QUuid::WithoutBraces);
    int count = 0;
    for (const HttpRequest &request : hub.requestsOn(Route::ConversationPut))
        if (request.path.endsWith(tail, Qt::CaseInsensitive))
            ++count;
    return count;
}

bool holds(const QList<MobileConversation> &list, const QUuid &id)
{
    return std::any_of(list.cbegin(), list.cend(), [&](const MobileConversation &c) { return c.id == id; });
}

} // namespace

class TestViewModelMerge : public QObject {
    Q_OBJECT
private slots:
    void oneConversationInTheThreeLists_data();
    void oneConversationInTheThreeLists();
    void deletionOnTheHubReachesThePhone();
};

// The rows follow one rule. If the current version differs from the sent one, the phone changed it
// during the sync and the phone wins, deletion included. If both are the same, the hub's answer
// wins unless its version is older.
void TestViewModelMerge::oneConversationInTheThreeLists_data()
{
    // Offsets of updatedAt in seconds; absent: not in that list.
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("returned");
    QTest::addColumn<QString>("outcome"); // "gone", "local", "returned"

    QTest::newRow("deleted on the phone meanwhile, hub returned it") << 10 << absent << 10 << "gone";
    QTest::newRow("deleted on the phone meanwhile, hub left it out") << 10 << absent << absent << "gone";
    QTest::newRow("created on the phone meanwhile") << absent << 10 << absent << "local";
    QTest::newRow("created on the phone meanwhile, hub holds a newer one") << absent << 10 << 20 << "local";
    QTest::newRow("changed on the phone meanwhile, hub older") << 10 << 30 << 20 << "local";
    // The hub's 40 is later than the phone's 30, yet the phone's version stays because 30 differs
    // from the 10 that was sent.
    QTest::newRow("changed on the phone meanwhile, hub newer") << 10 << 30 << 40 << "local";
    QTest::newRow("unchanged, hub newer") << 10 << 10 << 20 << "returned";
    // A tie goes to the hub's version.
    QTest::newRow("unchanged, hub as new") << 10 << 10 << 10 << "returned";
    QTest::newRow("unchanged, hub older") << 10 << 10 << 5 << "local";
    // It was sent and not touched since, so its absence from the answer means it was deleted
    // elsewhere. In the next row the change from 10 to 20 saves it.
    QTest::newRow("unchanged, left out by the hub") << 10 << 10 << absent << "gone";
    QTest::newRow("changed on the phone meanwhile, left out by the hub") << 10 << 20 << absent << "local";
    QTest::newRow("only on the hub") << absent << absent << 10 << "returned";
}

void TestViewModelMerge::oneConversationInTheThreeLists()
{
    QFETCH(int, sent);
    QFETCH(int, current);
    QFETCH(int, returned);
    QFETCH(QString, outcome);

    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    // A conversation that stays the same everywhere keeps the lists apart
    // from the empty case and holds the selection.
    const MobileConversation anchor = version(QUuid::createUuid(), 100, QStringLiteral("不变"));
    const QUuid id = QUuid::createUuid();
    // Each list gets its own title for the conversation, so the title in the result shows which
    // list it came from.
    QList<MobileConversation> sentList{anchor}, currentList{anchor}, returnedList{anchor};
    if (sent != absent)
        sentList.prepend(version(id, sent, QStringLiteral("发出的")));
    if (current != absent)
        currentList.prepend(version(id, current, QStringLiteral("本机的")));
    if (returned != absent)
        returnedList.prepend(version(id, returned, QStringLiteral("电脑的")));
    model.setConversations(currentList);
    model.setSelectedConversationID(anchor.id);

    // The hub's answer comes first and the list that was sent second; the current list is the one
    // set on the model above.
    model.applySyncedConversations(returnedList, sentList);

    const QList<MobileConversation> merged = model.conversations();
    QCOMPARE(model.selectedConversationID(), anchor.id);
    QVERIFY(holds(merged, anchor.id));
    if (outcome == QLatin1String("gone")) {
        QCOMPARE(merged.size(), 1);
        QVERIFY(!holds(merged, id));
    } else {
        // With 10, 10 and 20, for example, the result is the hub's version at offset 20, followed
        // by the anchor at 100.
        QCOMPARE(merged.size(), 2);
        // Oldest first: the anchor is the newest.
        QCOMPARE(merged.first().id, id);
        QCOMPARE(merged.first().title, outcome == QLatin1String("local") ? QStringLiteral("本机的")
                                                                         : QStringLiteral("电脑的"));
    }
    // The clock was not advanced, so the merged list must have been saved at once and not after a
    // delay.
    const std::optional<MobileWorkspaceState> saved = rig.workspace->load();
    QVERIFY(saved);
    QCOMPARE(saved->conversations.size(), merged.size());
    QCOMPARE(rig.clock.pendingSleepers(), 0);
}

// Plays the "unchanged, left out by the hub" case through real syncs, and checks the selection,
// the saved workspace and the following upload as well.
void TestViewModelMerge::deletionOnTheHubReachesThePhone()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.makeSignedIn();
    const QUuid doomed = model.selectedConversationID();
    model.append(userMessage(QStringLiteral("在电脑上会被删掉")), doomed);
    model.startNewConversation();
    const QUuid kept = model.selectedConversationID();
    model.append(userMessage(QStringLiteral("留下")), kept);
    // Selecting the conversation that is about to go forces the deletion to move the selection
    // too.
    model.selectConversation(doomed);

    // syncNow only starts the work. The task becoming empty marks its end, and nothing may be
    // checked before that.
    model.syncNow();
    QTRY_VERIFY(model.syncTask().isEmpty());
    QVERIFY(rig.hub().conversations().contains(doomed));
    QVERIFY(rig.hub().conversations().contains(kept));

    // Deleted on the computer.
    rig.hub().deleteConversation(doomed);
    model.syncNow();
    QTRY_VERIFY(model.syncTask().isEmpty());
    QVERIFY(!rig.account().errorMessage());
    QVERIFY(!holds(model.conversations(), doomed));
    QVERIFY(holds(model.conversations(), kept));
    // The selection must not keep pointing at a removed conversation, so it moves to the one that
    // is left.
    QCOMPARE(model.selectedConversationID(), kept);
    const std::optional<MobileWorkspaceState> saved = rig.workspace->load();
    QVERIFY(saved);
    QVERIFY(!holds(saved->conversations, doomed));

    // The next sync does not push it back.
    const int puts = putsFor(rig.hub(), doomed);
    model.syncNow();
    QTRY_VERIFY(model.syncTask().isEmpty());
    QCOMPARE(putsFor(rig.hub(), doomed), puts);
    // The hub keeps an entry marked as deleted. An upload by the phone could have brought it back
    // to life.
    QVERIFY(rig.hub().conversations().value(doomed).deleted);
    QVERIFY(!holds(model.conversations(), doomed));
}

QTEST_MAIN(TestViewModelMerge)
#include "tst_viewmodel_merge.moc"
