// Saving the workspace and keeping the hub in step: the 0.85 s debounce on a
// manual clock against the hub double, the immediate sync, replaced and
// failing syncs, silent save failures and the taking over of a result.
#include "ViewModelRig.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace brivel;
using namespace brivel::test;
using namespace std::chrono_literals;

namespace {

using Route = HubDouble::Route;

// Goes through MobileSyncConversation with ISO 8601 dates and parses the encoded bytes back into
// an object, because the hub double is handed JSON records, not conversations.
QJsonObject wireRecord(const MobileConversation &conversation)
{
    return QJsonDocument::fromJson(
               json::encode(MobileSyncConversation::fromConversation(conversation), json::DateForm::Iso8601))
        .object();
}

// Keeps the order of the list, so comparing two results checks order as well as membership.
QList<QUuid> idsOf(const QList<MobileConversation> &list)
{
    QList<QUuid> ids;
    for (const MobileConversation &conversation : list)
        ids << conversation.id;
    return ids;
}

// Takes its argument by value: the caller's conversation keeps its own time, and the copy keeps
// the same id and messages.
MobileConversation withUpdatedAt(MobileConversation conversation, double unixSeconds)
{
    conversation.updatedAt = Date::fromUnixSeconds(unixSeconds);
    return conversation;
}

} // namespace

// Each test builds its own rig, so no state carries over. The merge tests call
// applySyncedConversations directly, while the others go through append, scheduleSync or syncNow.
class TestViewModelSync : public QObject {
    Q_OBJECT
private slots:
    void threeAppendsGiveOneSyncAfterTheLast();
    void signedOutNeitherSyncs();
    void syncNowReplacesTheWaitingSync();
    void failedSyncShowsItsErrorOnTheAccount();
    void replacedSyncHasNoEffect();
    void resultIsTakenOverAndSaved();
    void failedWriteIsSilentAndTheNextWritesEverything();
    void mergeKeepsWhatChangedMeanwhile();
    void mergeBoundsTheListAndRepairsTheSelection();
    void emptyMergeLeavesOneNewConversation();
};

void TestViewModelSync::threeAppendsGiveOneSyncAfterTheLast()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.makeSignedIn();
    const QUuid id = model.selectedConversationID();

    // The clock moves only between appends, so the last one lands at 400 ms and its wait ends at
    // 1250 ms. A wait left over from the first append would end at 850 ms, inside the next
    // advance.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            rig.clock.advance(200ms);
        model.append(userMessage(QStringLiteral("第 %1 条").arg(i + 1)), id);
    }
    // Each append restarted the wait.
    QCOMPARE(rig.clock.pendingSleepers(), 1);
    QVERIFY(!model.syncTask().isEmpty());

    rig.clock.advance(849ms);
    // The manual clock stands still here. Running the event loop for a moment lets a sync that
    // started too early reach the hub before the counts are read.
    QTest::qWait(50);
    QCOMPARE(rig.hub().requestCount(Route::ConversationPut), 0);
    QCOMPARE(rig.hub().requestCount(Route::ConversationPage), 0);

    rig.clock.advance(1ms);
    QTRY_VERIFY(model.syncTask().isEmpty());
    // One sync: the one conversation pushed once, the hub's list read.
    QCOMPARE(rig.hub().requestCount(Route::ConversationPut), 1);
    QVERIFY(rig.hub().requestCount(Route::ConversationPage) >= 1);
    // The snapshot was taken after the wait: all three messages went up.
    const QJsonArray sent = rig.hub().conversations().value(id).record.value("messages").toArray();
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent[2].toObject().value("text").toString(), QStringLiteral("第 3 条"));
    // Taking the result over schedules no further sync.
    QCOMPARE(rig.clock.pendingSleepers(), 0);
    // The pushed conversation also comes back in the hub's list. It must be matched by id, not
    // added as a second one.
    QCOMPARE(model.conversations().size(), 1);
    QCOMPARE(model.conversations().first().messages.size(), 3);
}

void TestViewModelSync::signedOutNeitherSyncs()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    model.append(userMessage(QStringLiteral("只在本机")), model.selectedConversationID());
    model.syncNow();
    QVERIFY(model.syncTask().isEmpty());
    QCOMPARE(rig.clock.pendingSleepers(), 0);
    QTest::qWait(50);
    // Looks at the server's whole request list, so a call on a route other than the conversation
    // ones would fail too.
    QVERIFY(rig.hub().server().requests().isEmpty());
    // The change was saved all the same.
    const std::optional<MobileWorkspaceState> saved = rig.workspace->load();
    // QVERIFY returns from the test on failure, which keeps the next line from dereferencing an
    // empty optional.
    QVERIFY(saved);
    QCOMPARE(saved->conversations.first().messages.size(), 1);
}

void TestViewModelSync::syncNowReplacesTheWaitingSync()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.makeSignedIn();
    model.append(userMessage(QStringLiteral("问题")), model.selectedConversationID());
    QCOMPARE(rig.clock.pendingSleepers(), 1);

    model.syncNow();
    // The sleeper is gone at once: the waiting sync was cancelled, not left to fire after the
    // immediate one.
    QCOMPARE(rig.clock.pendingSleepers(), 0);
    QTRY_VERIFY(model.syncTask().isEmpty());
    QCOMPARE(rig.hub().requestCount(Route::ConversationPut), 1);
    // The number of page reads is recorded, not fixed, and compared again after 2 s, well past the
    // 850 ms a leftover wait would need.
    const int pages = rig.hub().requestCount(Route::ConversationPage);

    rig.clock.advance(2s);
    QTest::qWait(50);
    QCOMPARE(rig.hub().requestCount(Route::ConversationPage), pages);
    QCOMPARE(rig.hub().requestCount(Route::ConversationPut), 1);
}

void TestViewModelSync::failedSyncShowsItsErrorOnTheAccount()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.makeSignedIn();
    const QList<MobileConversation> before = model.conversations();
    rig.hub().failNext(Route::ConversationPage, 500, QStringLiteral("云端暂时出错了"));

    model.syncNow();
    QTRY_VERIFY(model.syncTask().isEmpty());

    QCOMPARE(rig.account().errorMessage(), std::optional<QString>(QStringLiteral("云端暂时出错了")));
    // A sync error belongs to the account alone; the model's own message stays empty and its list
    // untouched.
    QVERIFY(!model.errorMessage());
    QCOMPARE(model.conversations(), before);
}

void TestViewModelSync::replacedSyncHasNoEffect()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.makeSignedIn();
    rig.hub().holdNext(Route::ConversationPage);
    model.syncNow();
    // The request must have reached the hub before scheduleSync runs, so that a sync already in
    // flight is replaced and not one still to start.
    QVERIFY(waitHeld(rig.hub(), Route::ConversationPage));

    // A conversation that the held answer would bring along.
    const MobileConversation remote = conversation(5, 2, QStringLiteral("来自电脑"));
    rig.hub().putConversation(wireRecord(remote));

    model.scheduleSync();
    rig.hub().releaseHeld(Route::ConversationPage);
    // Only real time passes, so the waiting sync cannot begin. Whatever changed here would have
    // come from the released answer.
    QTest::qWait(200);
    // The replaced sync neither applied its answer nor showed an error, and
    // the waiting sync kept its handle.
    QVERIFY(!idsOf(model.conversations()).contains(remote.id));
    QVERIFY(!rig.account().errorMessage());
    QVERIFY(!model.syncTask().isEmpty());
    QCOMPARE(rig.clock.pendingSleepers(), 1);

    rig.clock.advance(850ms);
    QTRY_VERIFY(model.syncTask().isEmpty());
    // The same conversation does arrive through the second sync, so its absence above came from
    // the replacement and not from an unusable record.
    QVERIFY(idsOf(model.conversations()).contains(remote.id));
}

void TestViewModelSync::resultIsTakenOverAndSaved()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.makeSignedIn();
    const QUuid local = model.selectedConversationID();
    const MobileConversation remote = conversation(5, 2, QStringLiteral("来自电脑"));
    rig.hub().putConversation(wireRecord(remote));
    const QString file = rig.workspace->stateURL();
    // With no file before the sync, the one found afterwards must have been written by it.
    QVERIFY(!QFile::exists(file));

    model.syncNow();
    QTRY_VERIFY(model.syncTask().isEmpty());
    // The file is looked for directly on disk, so pending saves are waited for first.
    rig.workspace->waitForSaves();
    QVERIFY(QFile::exists(file));

    const QList<QUuid> ids = idsOf(model.conversations());
    QVERIFY(ids.contains(remote.id));
    QVERIFY(ids.contains(local));
    // Oldest first: the hub's conversation is from 2023, the local one new.
    QCOMPARE(ids.last(), local);
    QCOMPARE(model.selectedConversationID(), local);
    const std::optional<MobileWorkspaceState> saved = rig.workspace->load();
    QVERIFY(saved);
    QCOMPARE(idsOf(saved->conversations), ids);
    QCOMPARE(rig.clock.pendingSleepers(), 0);
}

void TestViewModelSync::failedWriteIsSilentAndTheNextWritesEverything()
{
    ViewModelRig rig;
    // The store's directory cannot be made while a file stands in its way.
    const QString blocker = rig.files.file(QStringLiteral("blocked"));
    QVERIFY(writeFile(blocker, "in the way"));
    rig.workspace = std::make_unique<MobileWorkspaceStore>(blocker);
    MobileViewModel &model = rig.make();
    const QUuid id = model.selectedConversationID();

    model.append(userMessage(QStringLiteral("第一条")), id);
    QVERIFY(!model.errorMessage());
    QVERIFY(!QFile::exists(rig.workspace->stateURL()));
    QCOMPARE(model.conversations().first().messages.size(), 1);

    // Once the path is free, a single append must bring both messages to disk, including the one
    // whose write failed. Saving therefore writes the whole state, not just the change.
    QVERIFY(QFile::remove(blocker));
    model.append(userMessage(QStringLiteral("第二条")), id);
    const std::optional<MobileWorkspaceState> saved = rig.workspace->load();
    QVERIFY(saved);
    QCOMPARE(saved->conversations.first().messages.size(), 2);
}

void TestViewModelSync::mergeKeepsWhatChangedMeanwhile()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    const MobileConversation changed = conversation(10, 2, QStringLiteral("本机改过"));
    const MobileConversation deleted = conversation(20, 2, QStringLiteral("本机删了"));
    const MobileConversation hubNewer = conversation(30, 2, QStringLiteral("电脑更新"));
    const MobileConversation same = conversation(40, 2, QStringLiteral("一样新"));
    // The merge compares the current list with this snapshot: an id in it but no longer in the
    // model was deleted locally, and one only in the model was created meanwhile.
    const QList<MobileConversation> sent{changed, deleted, hubNewer, same};

    // While the sync ran: one changed, one deleted, one created.
    MobileConversation changedNow = withUpdatedAt(changed, 1'800'000'100);
    changedNow.messages.append(userMessage(QStringLiteral("新的一条")));
    const MobileConversation created = conversation(50, 1, QStringLiteral("新建"));
    model.setConversations({changedNow, hubNewer, same, created});
    model.setSelectedConversationID(created.id);

    // Newer than the copy sent (1'700'000'012) but older than the local edit (1'800'000'100), so
    // the local version wins.
    MobileConversation hubChanged = withUpdatedAt(changed, 1'700'000'500);
    hubChanged.title = QStringLiteral("电脑改的旧版本");
    // The local copy is still at 1'700'000'032, so the hub's later version replaces it.
    MobileConversation hubNewerVersion = withUpdatedAt(hubNewer, 1'700'000'900);
    hubNewerVersion.title = QStringLiteral("电脑的新标题");
    // Both copies carry 1'700'000'042; on equal times the hub's version is taken.
    MobileConversation hubSame = same;
    hubSame.title = QStringLiteral("电脑的同时版本");
    const QList<MobileConversation> returned{hubChanged, deleted, hubNewerVersion, hubSame};

    model.applySyncedConversations(returned, sent);

    QHash<QUuid, MobileConversation> byId;
    for (const MobileConversation &c : model.conversations())
        byId.insert(c.id, c);
    // The hub still returned this conversation, yet the merge must not bring it back.
    QVERIFY(!byId.contains(deleted.id));
    QCOMPARE(byId.value(changed.id), changedNow);
    QCOMPARE(byId.value(hubNewer.id).title, QStringLiteral("电脑的新标题"));
    QCOMPARE(byId.value(same.id).title, QStringLiteral("电脑的同时版本"));
    QCOMPARE(byId.value(created.id), created);
    for (qsizetype i = 1; i < model.conversations().size(); ++i)
        QVERIFY(model.conversations()[i - 1].updatedAt <= model.conversations()[i].updatedAt);
    QCOMPARE(model.selectedConversationID(), created.id);
}

void TestViewModelSync::mergeBoundsTheListAndRepairsTheSelection()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    QList<MobileConversation> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.append(conversation(i * 10, 1));
    model.setConversations(sixty);
    // Index 3 is among the ten oldest, which the limit of 50 removes (indexes 0 to 9), so the
    // selection loses its conversation and moves to the newest.
    model.setSelectedConversationID(sixty[3].id);

    // Passing one list as both result and snapshot leaves no differences to merge, so only the
    // limit acts.
    model.applySyncedConversations(sixty, sixty);

    QCOMPARE(model.conversations().size(), 50);
    QCOMPARE(model.conversations().first().id, sixty[10].id);
    QCOMPARE(model.selectedConversationID(), sixty.last().id);
    const std::optional<MobileWorkspaceState> saved = rig.workspace->load();
    QVERIFY(saved);
    QCOMPARE(saved->conversations.size(), 50);
}

void TestViewModelSync::emptyMergeLeavesOneNewConversation()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    model.setConversations({});
    // Even with nothing on either side, the model must end with a conversation that exists and is
    // selected.
    model.applySyncedConversations({}, {});
    QCOMPARE(model.conversations().size(), 1);
    QCOMPARE(model.conversations().first().title, QStringLiteral("新对话"));
    QCOMPARE(model.selectedConversationID(), model.conversations().first().id);
    QVERIFY(rig.workspace->load());
}

// Provides the application whose event loop qWait and QTRY_VERIFY run. The moc include after it is
// needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestViewModelSync)
#include "tst_viewmodel_sync.moc"
