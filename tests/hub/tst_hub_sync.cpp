// Conversation sync against the hub double: pushes, the deletion outbox,
// conflicts, failures, page reads and the capability declaration.
#include "HubRig.h"
#include "MobileAccountError.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

QList<QUuid> pushedIds(HubDouble &hub)
{
    QList<QUuid> ids;
    for (const HttpRequest &r : hub.requestsOn(Route::ConversationPut))
        ids << QUuid::fromString(r.path.section(u'/', -1));
    return ids;
}

QList<QUuid> idsOf(const QList<MobileConversation> &list)
{
    QList<QUuid> ids;
    for (const auto &c : list)
        ids << c.id;
    return ids;
}

QJsonObject hubRecord(const MobileConversation &c, const QString &title, qint64 revision, int updatedOffset)
{
    QJsonObject record = QJsonDocument::fromJson(json::encode(MobileSyncConversation::fromConversation(c),
                                                               json::DateForm::Iso8601))
                             .object();
    record.insert(QStringLiteral("title"), title);
    record.insert(QStringLiteral("revision"), double(revision));
    record.insert(QStringLiteral("updatedAt"),
                  json::iso8601Text(c.updatedAt.addingSeconds(updatedOffset)));
    return record;
}

} // namespace

class TestHubSync : public QObject {
    Q_OBJECT
private slots:
    void notSignedIn();
    void emptyBothSides();
    void pushesFirstFiftyAndMergesAll();
    void queuedDeletionIsNeitherPushedNorMerged();
    void failedDeletionStaysQueued();
    void conflictIsSkipped();
    void otherPushErrorEndsTheSync();
    void unwritableConversationStaysLocal_data();
    void unwritableConversationStaysLocal();
    void edgeYearPageDateStopsNothing_data();
    void edgeYearPageDateStopsNothing();
    void conflictWords_data();
    void conflictWords();
    void pageFailures_data();
    void pageFailures();
    void pageLimit_data();
    void pageLimit();
    void hubDeletionRemovesLocalCopy();
    void deletionQueuedDuringTheSync();
    void capabilitiesDeclaredOncePerRun();
    void failedDeclarationIsRetried();
    void unchangedDeclarationIsAnnounced();
    void storedSessionInTheClearSendsNothing();
};

void TestHubSync::notSignedIn()
{
    HubRig rig;
    auto &c = rig.make();
    const QList<MobileConversation> list{conversation(0), conversation(10)};
    QCOMPARE(await(c.synchronize(list)), list);
    QCOMPARE(c.syncStatus(), QStringLiteral("仅保存在这台 iPhone"));
    QCOMPARE(rig.hub.server().requests().size(), 0);
}

void TestHubSync::emptyBothSides()
{
    HubRig rig;
    auto &c = rig.make();
    rig.pair();
    rig.hub.server().clearRequests();
    QVERIFY(await(c.synchronize({})).isEmpty());
    QCOMPARE(c.syncStatus(), QStringLiteral("已同步 · 0 个对话"));
    const auto requests = rig.hub.server().requests();
    // Polling may have started a task read; the sync itself reads one page.
    QCOMPARE(rig.hub.requestsOn(Route::ConversationPage).size(), 1);
    QCOMPARE(rig.hub.requestsOn(Route::ConversationPage)[0].query.queryItemValue(QStringLiteral("cursor")),
             QStringLiteral("0"));
}

void TestHubSync::pushesFirstFiftyAndMergesAll()
{
    HubRig rig;
    rig.hub.setPageSize(7); // several pages with rising cursors
    auto &c = rig.makeSignedIn();
    QList<MobileConversation> list;
    for (int i = 0; i < 60; ++i)
        list << conversation(i * 100, 2);
    std::reverse(list.begin(), list.end()); // caller's order: newest first
    const QList<MobileConversation> merged = await(c.synchronize(list));
    QCOMPARE(pushedIds(rig.hub), idsOf(list.mid(0, 50)));
    QCOMPARE(merged.size(), 50);
    // The 50 most recently updated, oldest first.
    QList<MobileConversation> expected = list.mid(0, 50);
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(idsOf(merged), idsOf(expected));
    QCOMPARE(merged.last().messages, list.first().messages);
    QCOMPARE(c.syncStatus(), QStringLiteral("已同步 · 50 个对话"));
    QVERIFY(rig.hub.requestsOn(Route::ConversationPage).size() > 2);
}

void TestHubSync::queuedDeletionIsNeitherPushedNorMerged()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const MobileConversation kept = conversation(0);
    const MobileConversation gone = conversation(100);
    rig.hub.putConversation(hubRecord(gone, gone.title, 1, 0));
    rig.hub.failNext(Route::ConversationDelete, 503, QStringLiteral("忙"));
    c.queueDeletion(gone.id);
    await(c.flushDeletionOutbox()); // fails once: still queued
    QCOMPARE(c.deletionOutbox(), QSet<QUuid>{gone.id});
    QCOMPARE(c.syncStatus(), QStringLiteral("账户暂时离线 · 删除会在联网后同步"));
    const auto merged = await(c.synchronize({kept, gone}));
    QCOMPARE(idsOf(merged), QList<QUuid>{kept.id});
    QCOMPARE(pushedIds(rig.hub), QList<QUuid>{kept.id});
    QVERIFY(rig.hub.conversations().value(gone.id).deleted);
    QVERIFY(c.deletionOutbox().isEmpty());
    QCOMPARE(rig.defaults.stringArray(QStringLiteral("brivel.sync.deletionOutbox.") + uuidText(rig.hub.accountId())),
             std::optional<QStringList>(QStringList{}));
    QCOMPARE(c.syncStatus(), QStringLiteral("已同步 · 1 个对话"));
}

void TestHubSync::failedDeletionStaysQueued()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    QUuid low(QStringLiteral("00000000-0000-4000-8000-000000000001"));
    QUuid high(QStringLiteral("FFFFFFFF-0000-4000-8000-000000000001"));
    c.queueDeletion(high);
    c.queueDeletion(low);
    rig.hub.failNext(Route::ConversationDelete, 500, QStringLiteral("稍后再试"));
    const auto merged = await(c.synchronize({conversation(0)}));
    const auto deletes = rig.hub.requestsOn(Route::ConversationDelete);
    QCOMPARE(deletes.size(), 2);
    QCOMPARE(deletes[0].path.section(u'/', -1), uuidText(low));
    QCOMPARE(deletes[1].path.section(u'/', -1), uuidText(high));
    QCOMPARE(c.deletionOutbox(), QSet<QUuid>{low});
    QCOMPARE(merged.size(), 1);
    QCOMPARE(c.syncStatus(), QStringLiteral("已同步 · 1 个对话 · 删除待重试"));
}

void TestHubSync::conflictIsSkipped()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const MobileConversation a = conversation(0);
    const MobileConversation b = conversation(100);
    const MobileConversation d = conversation(200);
    // The hub holds a newer copy of b, edited elsewhere.
    rig.hub.putConversation(hubRecord(b, QStringLiteral("电脑上改过"), 9'000'000'000'000, 60));
    const auto merged = await(c.synchronize({a, b, d}));
    QCOMPARE(rig.hub.requestsOn(Route::ConversationPut).size(), 3);
    QCOMPARE(merged.size(), 3);
    for (const auto &m : merged)
        if (m.id == b.id)
            QCOMPARE(m.title, QStringLiteral("电脑上改过"));
    QVERIFY(rig.hub.conversations().contains(d.id));
    QCOMPARE(c.syncStatus(), QStringLiteral("已同步 · 3 个对话"));
}

void TestHubSync::otherPushErrorEndsTheSync()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    rig.hub.failNext(Route::ConversationPut, 500, QStringLiteral("磁盘已满"));
    try {
        await(c.synchronize({conversation(0), conversation(100)}));
        QFAIL("the sync went on");
    } catch (const MobileAccountError &error) {
        QCOMPARE(error.localizedDescription(), QStringLiteral("磁盘已满"));
    }
    QCOMPARE(rig.hub.requestsOn(Route::ConversationPut).size(), 1);
    QCOMPARE(rig.hub.requestsOn(Route::ConversationPage).size(), 0);
    QCOMPARE(c.syncStatus(), QStringLiteral("账户暂时离线 · 本机仍可使用"));
}

void TestHubSync::unwritableConversationStaysLocal_data()
{
    QTest::addColumn<double>("unixSeconds"); // of the odd conversation's update or one message
    QTest::addColumn<bool>("inMessage");
    QTest::newRow("update after year 9999") << 253402300800.0 << false;
    QTest::newRow("update before year 1") << -62135596801.0 << false;
    QTest::newRow("message time far out") << 1e300 << true;
}

// A time the hub's date form cannot carry (only a hand-edited workspace file
// holds one) keeps that conversation off the hub, not every other one.
void TestHubSync::unwritableConversationStaysLocal()
{
    QFETCH(double, unixSeconds);
    QFETCH(bool, inMessage);
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const MobileConversation before = conversation(0);
    MobileConversation odd = conversation(100, 2);
    if (inMessage)
        odd.messages[1].createdAt = Date::fromUnixSeconds(unixSeconds);
    else
        odd.updatedAt = Date::fromUnixSeconds(unixSeconds);
    const MobileConversation after = conversation(200);
    const auto merged = await(c.synchronize({before, odd, after}));
    QCOMPARE(pushedIds(rig.hub), (QList<QUuid>{before.id, after.id}));
    QVERIFY(!rig.hub.conversations().contains(odd.id));
    QVERIFY(idsOf(merged).contains(before.id) && idsOf(merged).contains(after.id));
    QVERIFY(c.syncStatus().startsWith(QStringLiteral("已同步")));
    // And the next sync runs too.
    await(c.synchronize({before, odd, after}));
    QCOMPARE(rig.hub.requestsOn(Route::ConversationPut).size(), 4);
}

void TestHubSync::edgeYearPageDateStopsNothing_data()
{
    QTest::addColumn<QString>("date"); // as the hub wrote it
    QTest::addColumn<bool>("inMessage");
    QTest::addColumn<QString>("writtenBack");
    const QString first = QStringLiteral("0001-01-01T00:00:00Z");
    const QString last = QStringLiteral("9999-12-31T23:59:59Z");
    const struct {
        const char *name;
        QString date;
        QString writtenBack;
    } dates[] = {
        {"before year 1 by its zone", QStringLiteral("0001-01-01T00:00:00+01:00"), first},
        {"after year 9999 by its zone", QStringLiteral("9999-12-31T23:59:59-01:00"), last},
        {"year 0", QStringLiteral("0000-12-31T23:00:00Z"), first},
    };
    for (const auto &d : dates) {
        QTest::addRow("updatedAt, %s", d.name) << d.date << false << d.writtenBack;
        QTest::addRow("createdAt, %s", d.name) << d.date << true << d.writtenBack;
    }
}

// A well-formed date whose point lies outside the years 1 to 9999 once in
// UTC is read as the nearest point inside them: the page, the other
// conversations and every later sync go through, and the odd record goes
// back to the hub in a form it can hold.
void TestHubSync::edgeYearPageDateStopsNothing()
{
    QFETCH(QString, date);
    QFETCH(bool, inMessage);
    QFETCH(QString, writtenBack);
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const MobileConversation odd = conversation(0, 2);
    QJsonObject record = hubRecord(odd, odd.title, 1, 0);
    if (inMessage) {
        QJsonArray messages = record.value(QStringLiteral("messages")).toArray();
        QJsonObject message = messages[1].toObject();
        message.insert(QStringLiteral("createdAt"), date);
        messages[1] = message;
        record.insert(QStringLiteral("messages"), messages);
    } else {
        record.insert(QStringLiteral("updatedAt"), date);
    }
    rig.hub.putConversation(record);
    const MobileConversation remote = conversation(50);
    rig.hub.putConversation(hubRecord(remote, remote.title, 1, 0));
    const QList<MobileConversation> local{conversation(100), conversation(200)};

    const QList<MobileConversation> merged = await(c.synchronize(local));
    QCOMPARE(pushedIds(rig.hub), idsOf(local));
    for (const QUuid &id : {local[0].id, local[1].id, remote.id, odd.id})
        QVERIFY(idsOf(merged).contains(id));
    QCOMPARE(c.syncStatus(), QStringLiteral("已同步 · 4 个对话"));
    MobileConversation read;
    for (const auto &m : merged)
        if (m.id == odd.id)
            read = m;
    const Date expected = *json::dateFromIso8601(writtenBack);
    QCOMPARE(inMessage ? read.messages[1].createdAt : read.updatedAt, expected);

    // Later syncs go through, and the odd record is sent back in range.
    const QList<MobileConversation> again = await(c.synchronize(merged));
    QCOMPARE(again.size(), 4);
    QVERIFY(pushedIds(rig.hub).contains(odd.id));
    const QJsonObject stored = rig.hub.conversations().value(odd.id).record;
    const QString storedDate = inMessage
        ? stored.value(QStringLiteral("messages")).toArray()[1].toObject().value(QStringLiteral("createdAt")).toString()
        : stored.value(QStringLiteral("updatedAt")).toString();
    QCOMPARE(storedDate, writtenBack);
    QCOMPARE(await(c.synchronize(again)).size(), 4);
    QCOMPARE(c.syncStatus(), QStringLiteral("已同步 · 4 个对话"));
}

void TestHubSync::conflictWords_data()
{
    QTest::addColumn<QString>("text"); // the hub's error text for the first push
    QTest::addColumn<bool>("skipped");
    QTest::newRow("版本 alone") << "版本冲突" << true;
    QTest::newRow("较新 alone") << "对方较新" << true;
    QTest::newRow("neither word") << "冲突" << false;
    QTest::newRow("latin word") << "version conflict" << false;
}

void TestHubSync::conflictWords()
{
    QFETCH(QString, text);
    QFETCH(bool, skipped);
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const MobileConversation first = conversation(0);
    const MobileConversation second = conversation(100);
    rig.hub.failNext(Route::ConversationPut, 409, text);
    try {
        const auto merged = await(c.synchronize({first, second}));
        QVERIFY(skipped);
        QCOMPARE(merged.size(), 2);
        QCOMPARE(pushedIds(rig.hub), (QList<QUuid>{first.id, second.id}));
        QVERIFY(!rig.hub.conversations().contains(first.id));
        QVERIFY(rig.hub.conversations().contains(second.id));
    } catch (const MobileAccountError &error) {
        QVERIFY(!skipped);
        QCOMPARE(error.localizedDescription(), text);
        QCOMPARE(rig.hub.requestsOn(Route::ConversationPage).size(), 0);
    }
}

void TestHubSync::pageFailures_data()
{
    QTest::addColumn<int>("bend"); // 0 cursor does not rise, 1 fractional dates, 2 HTML page
    QTest::newRow("cursor does not rise") << 0;
    QTest::newRow("fractional dates") << 1;
    QTest::newRow("error page") << 2;
}

void TestHubSync::pageFailures()
{
    QFETCH(int, bend);
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const MobileConversation local = conversation(0);
    if (bend == 0)
        rig.hub.setNonRisingCursor(true);
    if (bend == 1)
        rig.hub.setFractionalDates(true);
    if (bend == 2)
        rig.hub.failNextWithHtml(Route::ConversationPage, 502);
    try {
        await(c.synchronize({local}));
        QFAIL("a bad page was accepted");
    } catch (const MobileAccountError &error) {
        QCOMPARE(error.kind(), bend == 0 ? MobileAccountError::Kind::badResponse : MobileAccountError::Kind::server);
        if (bend == 2)
            QCOMPARE(error.localizedDescription(), MobileAccountError::unavailableText());
    } catch (const DecodingError &) {
        QCOMPARE(bend, 1);
    }
    QCOMPARE(c.syncStatus(), QStringLiteral("账户暂时离线 · 本机仍可使用"));
}

void TestHubSync::pageLimit_data()
{
    QTest::addColumn<int>("pages"); // non-empty pages the hub holds
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("999 pages then an empty one") << 999 << true;
    QTest::newRow("1000 pages") << 1000 << false;
}

void TestHubSync::pageLimit()
{
    QFETCH(int, pages);
    QFETCH(bool, succeeds);
    HubRig rig;
    auto &c = rig.makeSignedIn();
    rig.hub.setPageSize(1);
    const MobileConversation sample = conversation(0, 0);
    for (int i = 0; i < pages; ++i) {
        MobileConversation one = sample;
        one.id = QUuid::createUuid();
        rig.hub.putConversation(hubRecord(one, one.title, 1, 0));
    }
    try {
        const auto pulled = await(c.fetchRemoteConversations(*c.session()));
        QVERIFY(succeeds);
        QCOMPARE(pulled.size(), pages);
        QCOMPARE(rig.hub.requestCount(Route::ConversationPage), pages + 1);
    } catch (const MobileAccountError &error) {
        QVERIFY2(!succeeds, qPrintable(error.localizedDescription()));
        QCOMPARE(error.kind(), MobileAccountError::Kind::badResponse);
        QCOMPARE(rig.hub.requestCount(Route::ConversationPage), 1000);
    }
}

void TestHubSync::hubDeletionRemovesLocalCopy()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const MobileConversation a = conversation(0);
    const MobileConversation b = conversation(100);
    QCOMPARE(await(c.synchronize({a, b})).size(), 2);
    rig.hub.deleteConversation(b.id); // deleted on the Mac
    const auto merged = await(c.synchronize({a, b}));
    QCOMPARE(idsOf(merged), QList<QUuid>{a.id});
}

void TestHubSync::deletionQueuedDuringTheSync()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const MobileConversation a = conversation(0);
    const MobileConversation b = conversation(100);
    rig.hub.putConversation(hubRecord(b, b.title, 1, 0));
    rig.hub.holdNext(Route::ConversationPut);
    auto sync = c.synchronize({a, b});
    QVERIFY(waitHeld(rig.hub, Route::ConversationPut));
    c.queueDeletion(b.id); // the owner deletes b while a is being pushed
    rig.hub.releaseHeld(Route::ConversationPut);
    const auto merged = await(std::move(sync));
    QCOMPARE(pushedIds(rig.hub), QList<QUuid>{a.id});
    QCOMPARE(idsOf(merged), QList<QUuid>{a.id});
    QCOMPARE(c.deletionOutbox(), QSet<QUuid>{b.id});
    QVERIFY(c.syncStatus().endsWith(QStringLiteral(" 个对话 · 删除待重试")));
}

void TestHubSync::capabilitiesDeclaredOncePerRun()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    QVERIFY(!c.declaredCapabilityDeviceID());
    await(c.synchronize({}));
    await(c.synchronize({}));
    const auto declarations = rig.hub.requestsOn(Route::DeclareCapabilities);
    QCOMPARE(declarations.size(), 1);
    QCOMPARE(declarations[0].path, QStringLiteral("/v1/devices/") + uuidText(rig.phone.id));
    QCOMPARE(QJsonDocument::fromJson(declarations[0].body).object().value(QStringLiteral("capabilities")).toArray(),
             QJsonArray::fromStringList(MobileAccountController::capabilityList()));
    // The hub's device record replaced the stored one.
    const auto stored = rig.keychain.load<MobileAccountSession>(MobileAccountController::sessionAccount);
    QVERIFY(stored && stored->device.lastSeenAt);
    QCOMPARE(*stored, *c.session());
}

void TestHubSync::unchangedDeclarationIsAnnounced()
{
    // The hub returns the very device record the session holds: the session
    // is still replaced and announced, and counted as declared.
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const MobileDeviceSummary device = c.session()->device;
    QSignalSpy spy(&c, &MobileAccountController::sessionChanged);
    rig.hub.failNextWithBody(Route::DeclareCapabilities, 200, json::encode(device, json::DateForm::Iso8601));
    await(c.synchronize({}));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(c.session()->device, device);
    QCOMPARE(c.declaredCapabilityDeviceID(), std::optional<QUuid>(device.id));
}

void TestHubSync::failedDeclarationIsRetried()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    rig.hub.failNext(Route::DeclareCapabilities, 503, QStringLiteral("忙"));
    rig.hub.holdNext(Route::ConversationPage);
    auto sync = c.synchronize({});
    QVERIFY(waitHeld(rig.hub, Route::ConversationPage));
    QCOMPARE(c.syncStatus(), QStringLiteral("账户暂时离线 · 本机仍可使用"));
    rig.hub.releaseHeld(Route::ConversationPage);
    await(std::move(sync));
    QCOMPARE(c.syncStatus(), QStringLiteral("已同步 · 0 个对话"));
    QVERIFY(!c.declaredCapabilityDeviceID());
    await(c.synchronize({}));
    QCOMPARE(rig.hub.requestsOn(Route::DeclareCapabilities).size(), 2);
    QCOMPARE(c.declaredCapabilityDeviceID(), std::optional<QUuid>(rig.phone.id));
}

void TestHubSync::storedSessionInTheClearSendsNothing()
{
    // A stored login is outside input: plain HTTP to a public host must not
    // get the token, whatever the keychain says.
    HubRig rig;
    MobileAccountSession s = rig.storedSession();
    s.baseURL = QUrl(QStringLiteral("http://203.0.113.7:8766"));
    rig.keychain.save(s, MobileAccountController::sessionAccount);
    auto &c = rig.make();
    QVERIFY(c.isSignedIn());
    try {
        await(c.synchronize({conversation(0)}));
        QFAIL("the sync went out in the clear");
    } catch (const MobileAccountError &error) {
        QCOMPARE(error.kind(), MobileAccountError::Kind::insecureAddress);
    }
    await(c.pollDeviceTasks());
    QCOMPARE(c.syncStatus(), QStringLiteral("账户暂时离线 · 本机仍可使用"));
}

QTEST_GUILESS_MAIN(TestHubSync)
#include "tst_hub_sync.moc"
