// Start-up and stored settings, pairing, sign-out (also while other work is
// in flight), the device list and tasks sent to a Mac, against the hub double.
#include "DeviceInfo.h"
#include "HubRig.h"
#include "MobileAccountError.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

// Each test builds its own HubRig, so no login or setting passes from one to the next. The tests
// about overlapping work share a pattern: hold a route at the hub, start the call without awaiting
// it, wait until the request is held, do the competing action, release, and only then await the
// first call and check what is left.
class TestHubAccount : public QObject {
    Q_OBJECT
private slots:
    // The override replaces the machine's own name, so the device name in the redeem body can be
    // compared with a fixed text.
    void initTestCase() { device::setDeviceNameOverride(QStringLiteral("测试手机")); }

    void startsSignedOut();
    void restoresStoredSettings();
    void malformedTrustedList();
    void trustedKeyForm();
    void pairs();
    void pairingRefused_data();
    void pairingRefused();
    void fullWidthCodeIsSentAsTyped();
    void pairingSurvivesAFailedDeviceList();
    void secondPressDoesNothing();
    void signOutForgetsTheLogin();
    void signOutWithSilentHub();
    void signOutWhileSignedOut();
    void signOutWinsOverHeldWork_data();
    void signOutWinsOverHeldWork();
    void signOutWinsOverAPairingThatFinishesMeanwhile();
    void pairingAgainWinsOverHeldPoll();
    void pairingAgainClearsThePendingTask();
    void destroyedWhileWorkIsHeld();
    void deviceSelection();
    void agentComputersRule();
    void sendOpenApplicationChecks_data();
    void sendOpenApplicationChecks();
    void sendOpenApplication();
};

void TestHubAccount::startsSignedOut()
{
    HubRig rig;
    auto &c = rig.make();
    QVERIFY(!c.isSignedIn());
    QCOMPARE(c.syncStatus(), QStringLiteral("仅保存在这台 iPhone"));
    QVERIFY(c.hubAddressDraft().isEmpty());
    QVERIFY(c.trustedAgentDeviceIDs().isEmpty());
    QCOMPARE(c.taskCursor(), 0);
    QVERIFY(c.deletionOutbox().isEmpty());
    QVERIFY(!c.isWorking());
}

void TestHubAccount::restoresStoredSettings()
{
    HubRig rig;
    MobileAccountSession s = rig.storedSession();
    // Start-up sends nothing, so this address need not answer. Of it, the address field shows only
    // the host, without scheme and port.
    s.baseURL = QUrl(QStringLiteral("http://192.168.1.20:8766"));
    rig.keychain.save(s, MobileAccountController::sessionAccount);
    const QUuid trusted = QUuid::createUuid();
    const QUuid queued = QUuid::createUuid();
    // Three strings must give a set of one: the same id in two spellings counts once, and the text
    // that is no id is skipped without losing the rest.
    rig.defaults.setStringArray(*MobileAccountController::trustedDevicesKey(s),
                                {uuidText(trusted).toLower(), QStringLiteral("not-an-id"), uuidText(trusted)});
    // The outbox is keyed by account and the cursor by device, so a new device record on the same
    // account keeps its queued deletions but starts with its own cursor.
    rig.defaults.setStringArray(QStringLiteral("brivel.sync.deletionOutbox.") + uuidText(s.account.id), {uuidText(queued)});
    rig.defaults.set(QStringLiteral("brivel.agent.taskCursor.") + uuidText(s.device.id), QJsonValue(qint64(42)));
    auto &c = rig.make();
    QVERIFY(c.isSignedIn());
    QCOMPARE(*c.session(), s);
    QCOMPARE(c.hubAddressDraft(), QStringLiteral("192.168.1.20"));
    QCOMPARE(c.trustedAgentDeviceIDs(), QSet<QUuid>{trusted});
    QCOMPARE(c.deletionOutbox(), QSet<QUuid>{queued});
    QCOMPARE(c.taskCursor(), 42);
    QCOMPARE(c.syncStatus(), QStringLiteral("已连接本机所有者账户"));
    QVERIFY(!c.isPolling()); // start-up does not poll
}

void TestHubAccount::malformedTrustedList()
{
    HubRig rig;
    const MobileAccountSession s = rig.storedSession();
    rig.keychain.save(s, MobileAccountController::sessionAccount);
    // One entry that is not a string discards the whole list, including the valid id before it.
    // That is stricter than for a string that is not an id, which is merely skipped.
    rig.defaults.set(*MobileAccountController::trustedDevicesKey(s),
                     QJsonArray{uuidText(QUuid::createUuid()), 7});
    // A cursor stored as text is not converted: "9" reads as 0, not 9.
    rig.defaults.setString(QStringLiteral("brivel.agent.taskCursor.") + uuidText(s.device.id), QStringLiteral("9"));
    auto &c = rig.make();
    QVERIFY(c.trustedAgentDeviceIDs().isEmpty());
    QCOMPARE(c.taskCursor(), 0);
}

void TestHubAccount::trustedKeyForm()
{
    MobileAccountSession s;
    s.account.id = QUuid(QStringLiteral("ABCDEF01-2345-6789-ABCD-EF0123456789"));
    s.baseURL = QUrl(QStringLiteral("http://192.168.1.20:8766"));
    // The key joins the lower-case account id and the full base address with its port, so trust
    // given at one hub address does not carry over to another, even for the same account.
    QCOMPARE(*MobileAccountController::trustedDevicesKey(s),
             QStringLiteral("brivel.agent.trustedDeviceIDs.abcdef01-2345-6789-abcd-ef0123456789.http://192.168.1.20:8766"));
    // Without a session there is no key, which is why callers that have one dereference the
    // result.
    QVERIFY(!MobileAccountController::trustedDevicesKey(std::nullopt));
    // Nothing is written while signed out.
    HubRig rig;
    auto &c = rig.make();
    c.setTrustedAgentDeviceIDs({QUuid::createUuid()});
    c.saveTrustedDevices();
    // The scratch folder starts without a defaults file, so its absence shows that neither call
    // above wrote anything.
    QVERIFY(!QFile::exists(rig.defaults.filePath()));
}

void TestHubAccount::pairs()
{
    HubRig rig;
    auto &c = rig.make();
    QSignalSpy sessionSpy(&c, &MobileAccountController::sessionChanged);
    // The blanks must not stop the connection, yet the field keeps them as typed; the draft check
    // further down compares the untrimmed text.
    c.setHubAddressDraft(QStringLiteral(" 127.0.0.1 "));
    const QString code = rig.hub.issuePairingCode();
    // A code such as 12345678 is typed as 1234-5678. The body check below expects the eight digits
    // without the hyphen.
    c.setPairingCodeDraft(code.left(4) + u'-' + code.mid(4));
    await(c.pairWithHub());
    QVERIFY2(c.isSignedIn(), qPrintable(c.errorMessage().value_or(QString())));
    // Pairing must announce the new session once, not again for the device list that follows it.
    QCOMPARE(sessionSpy.count(), 1);
    QVERIFY(!c.isWorking());
    QVERIFY(!c.errorMessage());
    QVERIFY(c.pairingCodeDraft().isEmpty());
    QCOMPARE(c.hubAddressDraft(), QStringLiteral(" 127.0.0.1 "));
    QCOMPARE(c.syncStatus(), QStringLiteral("已连接本机所有者账户"));
    QCOMPARE(c.session()->baseURL, rig.hub.baseUrl());
    QCOMPARE(c.session()->account.id, rig.hub.accountId());
    // What the hub was sent.
    const QJsonObject sent = rig.hub.redeemBodies().value(0);
    QCOMPARE(sent.value(QStringLiteral("code")).toString(), code);
    QCOMPARE(sent.value(QStringLiteral("deviceName")).toString(), QStringLiteral("测试手机"));
    QCOMPARE(sent.value(QStringLiteral("deviceKind")).toString(), QStringLiteral("iphone"));
    QCOMPARE(sent.value(QStringLiteral("capabilities")).toArray(),
             QJsonArray::fromStringList(MobileAccountController::capabilityList()));
    // Redeeming is the step that obtains the token, so the request has none to send.
    QVERIFY(!rig.hub.requestsOn(Route::Redeem).value(0).headers.contains("authorization"));
    // Stored, listed, polling, capabilities counted as declared.
    QCOMPARE(rig.keychain.load<MobileAccountSession>(MobileAccountController::sessionAccount), c.session());
    QCOMPARE(c.devices().size(), rig.hub.devices().size());
    QCOMPARE(c.selectedComputerID(), std::optional<QUuid>(rig.hub.macId()));
    QVERIFY(c.isPolling());
    QCOMPARE(c.declaredCapabilityDeviceID(), std::optional<QUuid>(c.session()->device.id));
    // The redeem body already listed the capabilities, so the first sync with this session must
    // not spend a request on declaring them.
    await(c.synchronize({}));
    QCOMPARE(rig.hub.requestCount(Route::DeclareCapabilities), 0);
}

void TestHubAccount::pairingRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("code"); // "valid": one the double issued
    QTest::addColumn<int>("hubFailure"); // 0 none, 1 HTML 500, 2 a token with CR LF, 3 with DEL
    QTest::addColumn<QString>("shown");
    // The first three rows are refused on the phone before any request goes out; the other four
    // are refused after a single redeem request.
    QTest::addColumn<bool>("reachesHub");
    QTest::newRow("path in address") << "http://127.0.0.1/api" << "valid" << 0
                                     << "请输入 Mac 上 Brivel 显示的同步地址。" << false;
    // The address has no scheme, so this row also shows that a bare public host is not quietly
    // contacted over plain HTTP.
    QTest::newRow("remote over http") << "8.8.8.8" << "valid" << 0 << "非本地地址必须使用 HTTPS。" << false;
    QTest::newRow("seven digits") << "127.0.0.1" << "1234567" << 0 << "配对码应为 8 位数字。" << false;
    QTest::newRow("unknown code") << "127.0.0.1" << "00000000" << 0 << "配对码无效或已过期。" << true;
    QTest::newRow("hub error page") << "127.0.0.1" << "valid" << 1 << "Brivel 账户服务暂时不可用。" << true;
    // A token no request could carry is never stored: it would make every
    // later call fail until sign-out.
    QTest::newRow("token with CR LF") << "127.0.0.1" << "valid" << 2 << "Brivel 账户服务返回了无法识别的数据。" << true;
    QTest::newRow("token with DEL") << "127.0.0.1" << "valid" << 3 << "Brivel 账户服务返回了无法识别的数据。" << true;
}

void TestHubAccount::pairingRefused()
{
    QFETCH(QString, address);
    QFETCH(QString, code);
    QFETCH(int, hubFailure);
    QFETCH(QString, shown);
    QFETCH(bool, reachesHub);
    HubRig rig;
    auto &c = rig.make();
    // Rows are built before a rig exists, so "valid" is only a marker and the real code is issued
    // by this rig's hub.
    if (code == QStringLiteral("valid"))
        code = rig.hub.issuePairingCode();
    if (hubFailure == 1)
        rig.hub.failNextWithHtml(Route::Redeem, 500);
    if (hubFailure >= 2) {
        // The answer is complete and has status 200, so the control character in the token is the
        // only reason left to refuse it.
        const QJsonObject answer{
            {QStringLiteral("token"), hubFailure == 2 ? QStringLiteral("abc\r\nX-Extra: 1") : QStringLiteral("abc\x7f")},
            {QStringLiteral("account"),
             QJsonObject{{QStringLiteral("id"), uuidText(rig.hub.accountId())}, {QStringLiteral("username"), "owner"}}},
            {QStringLiteral("device"),
             QJsonObject{{QStringLiteral("id"), uuidText(rig.phone.id)},
                         {QStringLiteral("name"), "测试 iPhone"},
                         {QStringLiteral("kind"), "iphone"},
                         {QStringLiteral("capabilities"), QJsonArray()}}},
        };
        rig.hub.failNextWithBody(Route::Redeem, 200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }
    c.setHubAddressDraft(address);
    c.setPairingCodeDraft(code);
    await(c.pairWithHub());
    QVERIFY(!c.isSignedIn());
    QCOMPARE(c.errorMessage(), std::optional<QString>(shown));
    QVERIFY(!c.isWorking());
    // Both fields stay as typed after a refusal, so the owner can correct one of them and press
    // again.
    QCOMPARE(c.hubAddressDraft(), address);
    QCOMPARE(c.pairingCodeDraft(), code);
    QCOMPARE(c.syncStatus(), QStringLiteral("仅保存在这台 iPhone"));
    // A refusal on the phone must leave the one-time code unspent, hence no redeem request at all
    // in those rows.
    QCOMPARE(rig.hub.requestCount(Route::Redeem), reachesHub ? 1 : 0);
    QVERIFY(!rig.keychain.load<MobileAccountSession>(MobileAccountController::sessionAccount));
}

void TestHubAccount::fullWidthCodeIsSentAsTyped()
{
    HubRig rig;
    // Full-width digits pass the eight-digit check and are not folded to ASCII. Only the blank is
    // taken out, so the hub must know the code by this same full-width text.
    const QString code = u"１２３４５６７８"_qs;
    rig.hub.addPairingCode(code);
    auto &c = rig.make();
    c.setHubAddressDraft(QStringLiteral("127.0.0.1"));
    c.setPairingCodeDraft(u"１２３４ ５６７８"_qs);
    await(c.pairWithHub());
    QVERIFY(c.isSignedIn());
    QCOMPARE(rig.hub.redeemBodies().value(0).value(QStringLiteral("code")).toString(), code);
}

void TestHubAccount::pairingSurvivesAFailedDeviceList()
{
    HubRig rig;
    auto &c = rig.make();
    // The device list is fetched once the session is in place. Its failure is shown to the owner
    // but must not undo the login or keep polling from starting.
    rig.hub.failNext(Route::DeviceList, 503, QStringLiteral("设备列表暂时不可用"));
    rig.pair();
    QVERIFY(c.isSignedIn());
    QCOMPARE(c.errorMessage(), std::optional<QString>(QStringLiteral("设备列表暂时不可用")));
    QCOMPARE(c.syncStatus(), QStringLiteral("已连接本机所有者账户"));
    QVERIFY(c.devices().isEmpty());
    QVERIFY(c.isPolling());
    QVERIFY(!c.isWorking());
}

void TestHubAccount::secondPressDoesNothing()
{
    HubRig rig;
    auto &c = rig.make();
    c.setHubAddressDraft(QStringLiteral("127.0.0.1"));
    c.setPairingCodeDraft(rig.hub.issuePairingCode());
    // Holding the redeem keeps the first press in flight for as long as the test needs.
    rig.hub.holdNext(Route::Redeem);
    auto first = c.pairWithHub();
    QVERIFY(waitHeld(rig.hub, Route::Redeem));
    QVERIFY(c.isWorking());
    await(c.pairWithHub()); // returns at once
    // Still true here: the second call must not clear the working flag that belongs to the first
    // one.
    QVERIFY(c.isWorking());
    rig.hub.releaseHeld(Route::Redeem);
    await(std::move(first));
    // One request for two presses; a second redeem would present a code the first one is already
    // using.
    QCOMPARE(rig.hub.requestCount(Route::Redeem), 1);
    QVERIFY(c.isSignedIn());
}

void TestHubAccount::signOutForgetsTheLogin()
{
    HubRig rig;
    auto &c = rig.make();
    rig.pair();
    QVERIFY(c.isSignedIn());
    const MobileAccountSession s = *c.session();
    // The keys are worked out while the session is still there, since sign-out removes the ids
    // they are built from.
    const QString trustedKey = *MobileAccountController::trustedDevicesKey(s);
    const QString outboxKey = QStringLiteral("brivel.sync.deletionOutbox.") + uuidText(s.account.id);
    const QString cursorKey = QStringLiteral("brivel.agent.taskCursor.") + uuidText(s.device.id);
    c.setTrustedAgentDeviceIDs({rig.hub.macId()});
    c.saveTrustedDevices();
    const QUuid queued = QUuid::createUuid();
    // The refused delete leaves the id in the outbox, which gives sign-out a queued deletion to
    // preserve.
    rig.hub.failNext(Route::ConversationDelete, 503, QStringLiteral("忙"));
    c.queueDeletion(queued);
    await(c.flushDeletionOutbox());
    c.advanceTaskCursor(17);
    c.setComputerApplicationDraft(QStringLiteral("Safari"));

    await(c.signOut());
    QVERIFY(!c.isSignedIn());
    QCOMPARE(rig.hub.requestCount(Route::SessionDelete), 1);
    QVERIFY(!rig.hub.tokens().contains(s.token));
    QVERIFY(!rig.keychain.load<MobileAccountSession>(MobileAccountController::sessionAccount));
    // The trusted list is overwritten with an empty one rather than removed, so the key is still
    // there and reads as an empty list.
    QCOMPARE(rig.defaults.stringArray(trustedKey), std::optional<QStringList>(QStringList{}));
    // The queued deletion and the cursor of 17 stay in the defaults file, while the controller's
    // own copies are reset below. Clearing the stored outbox here would lose a deletion the hub
    // has not yet carried out.
    QCOMPARE(rig.defaults.stringArray(outboxKey), std::optional<QStringList>(QStringList{uuidText(queued)}));
    QCOMPARE(rig.defaults.value(cursorKey).toInteger(), 17);
    QVERIFY(c.devices().isEmpty());
    QVERIFY(!c.selectedComputerID());
    QVERIFY(c.computerApplicationDraft().isEmpty());
    QVERIFY(c.trustedAgentDeviceIDs().isEmpty());
    QCOMPARE(c.taskCursor(), 0);
    QVERIFY(c.deletionOutbox().isEmpty());
    QVERIFY(!c.isPolling());
    QCOMPARE(c.syncStatus(), QStringLiteral("仅保存在这台 iPhone"));

    // The same account at the same hub: no computer trusted, deletions back.
    rig.pair();
    QVERIFY(c.isSignedIn());
    QVERIFY(c.trustedAgentDeviceIDs().isEmpty());
    // Pairing reads the outbox back under the account id, which is the same as before, so the
    // deletion made before sign-out is still owed to the hub.
    QCOMPARE(c.deletionOutbox(), QSet<QUuid>{queued});
    QVERIFY(c.isPolling());
}

void TestHubAccount::signOutWithSilentHub()
{
    HubRig rig;
    // The timeout must be set before the controller is built, because make passes the options to
    // its constructor.
    rig.options.requestTimeout = std::chrono::milliseconds(300);
    auto &c = rig.makeSignedIn();
    rig.hub.neverAnswerNext(Route::SessionDelete);
    // The request runs into the 300 ms limit. Sign-out still finishes on the phone and shows no
    // error, so an unreachable hub cannot keep the owner signed in.
    await(c.signOut());
    QVERIFY(!c.isSignedIn());
    QVERIFY(!c.errorMessage());
    QCOMPARE(c.syncStatus(), QStringLiteral("仅保存在这台 iPhone"));
}

void TestHubAccount::signOutWhileSignedOut()
{
    HubRig rig;
    auto &c = rig.make();
    await(c.signOut());
    // With no session there is no token to revoke, so the hub is not contacted.
    QCOMPARE(rig.hub.requestCount(Route::SessionDelete), 0);
}

void TestHubAccount::signOutWinsOverHeldWork_data()
{
    QTest::addColumn<int>("held");
    // The first two rows stop a sync at two different requests, so the check for a changed session
    // has to hold after each of them; the third stops a task poll.
    QTest::newRow("declaration during a sync") << int(Route::DeclareCapabilities);
    QTest::newRow("page read during a sync") << int(Route::ConversationPage);
    QTest::newRow("task poll") << int(Route::TaskList);
}

void TestHubAccount::signOutWinsOverHeldWork()
{
    QFETCH(int, held);
    const auto route = Route(held);
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const MobileAccountSession s = *c.session();
    const QString cursorKey = QStringLiteral("brivel.agent.taskCursor.") + uuidText(s.device.id);
    // Work that would move the cursor and change the device record if it went on.
    rig.hub.addTask(s.device.id, QStringLiteral("completed"), QStringLiteral("new_chat"), 9);
    rig.hub.holdNext(route);
    // Only one of the two is filled, depending on the route. The call starts running at emplace,
    // before anything awaits it.
    std::optional<QCoro::Task<QList<MobileConversation>>> sync;
    std::optional<QCoro::Task<>> poll;
    if (route == Route::TaskList)
        poll.emplace(c.pollDeviceTasks());
    else
        sync.emplace(c.synchronize({conversation(0)}));
    QVERIFY(waitHeld(rig.hub, route));
    await(c.signOut());
    // The answer arrives only now, after the sign-out has finished, which is the moment a late
    // write could bring old state back.
    rig.hub.releaseHeld(route);
    // A sync owes its caller a merged list, so it reports the cancel by throwing; a poll has no
    // result and simply ends.
    if (sync)
        QVERIFY_THROWS_EXCEPTION(CancelledError, await(std::move(*sync)));
    else
        await(std::move(*poll));
    QVERIFY(!c.isSignedIn());
    QCOMPARE(c.syncStatus(), QStringLiteral("仅保存在这台 iPhone"));
    QVERIFY(!rig.keychain.load<MobileAccountSession>(MobileAccountController::sessionAccount));
    // The finished task would have moved the cursor to 9 and stored it under this device's key.
    QVERIFY(!rig.defaults.contains(cursorKey));
    QCOMPARE(c.taskCursor(), 0);
    QVERIFY(!c.pendingTask());
}

// The owner signs out while a pairing runs; the pairing finishes while the
// sign-out still waits for the hub. The sign-out was asked for last and wins.
void TestHubAccount::signOutWinsOverAPairingThatFinishesMeanwhile()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    rig.hub.holdNext(Route::SessionDelete);
    auto signOut = c.signOut();
    QVERIFY(waitHeld(rig.hub, Route::SessionDelete));
    rig.pair();
    // The pairing really took effect in between, so the checks after the release show a live
    // session being removed together with its polling and device list.
    QVERIFY(c.isSignedIn());
    rig.hub.releaseHeld(Route::SessionDelete);
    await(std::move(signOut));
    QVERIFY(!c.isSignedIn());
    QCOMPARE(c.syncStatus(), QStringLiteral("仅保存在这台 iPhone"));
    // The keychain held the new pairing's session by then; if it stayed there, the next start
    // would be signed in again.
    QVERIFY(!rig.keychain.load<MobileAccountSession>(MobileAccountController::sessionAccount));
    QVERIFY(!c.isPolling());
    QVERIFY(c.devices().isEmpty());
}

void TestHubAccount::pairingAgainWinsOverHeldPoll()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const QUuid oldDevice = c.session()->device.id;
    // The two tasks probe different effects of a late answer: the completed one could move the
    // cursor, the one awaiting confirmation could be published.
    rig.hub.addTask(oldDevice, QStringLiteral("completed"), QStringLiteral("new_chat"), 5);
    rig.hub.addTask(oldDevice, QStringLiteral("pending_confirmation"), QStringLiteral("new_chat"), 6);
    rig.hub.holdNext(Route::TaskList);
    auto poll = c.pollDeviceTasks();
    QVERIFY(waitHeld(rig.hub, Route::TaskList));
    rig.pair(); // a new device record for this phone
    QVERIFY(c.isSignedIn());
    const QUuid newDevice = c.session()->device.id;
    QVERIFY(newDevice != oldDevice);
    rig.hub.releaseHeld(Route::TaskList);
    await(std::move(poll));
    // The new device has no tasks of its own, so a cursor under either key could only come from
    // the held answer.
    QVERIFY(!rig.defaults.contains(QStringLiteral("brivel.agent.taskCursor.") + uuidText(newDevice)));
    QVERIFY(!rig.defaults.contains(QStringLiteral("brivel.agent.taskCursor.") + uuidText(oldDevice)));
    QVERIFY(!c.pendingTask()); // the old device's task is not published for the new one
}

void TestHubAccount::pairingAgainClearsThePendingTask()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    rig.hub.addTask(rig.phone.id, QStringLiteral("pending_confirmation"));
    await(c.pollDeviceTasks());
    // The task has to be published first, otherwise the empty result after pairing would prove
    // nothing.
    QVERIFY(c.pendingTask());
    rig.pair();
    QVERIFY(c.isSignedIn());
    // The hub gives the phone a new device record on each pairing, so the task was addressed to a
    // device this session no longer is.
    QVERIFY(c.session()->device.id != rig.phone.id);
    QVERIFY(!c.pendingTask());
}

void TestHubAccount::destroyedWhileWorkIsHeld()
{
    // Work still waiting for the hub when the controller goes away ends as a
    // cancel and touches nothing of it.
    HubRig rig;
    auto &c = rig.makeSignedIn();
    rig.hub.holdNext(Route::ConversationPage);
    rig.hub.holdNext(Route::TaskList);
    rig.hub.holdNext(Route::DeviceList);
    auto sync = c.synchronize({conversation(0)});
    // Background polling returns nothing to await, unlike the two calls around it.
    c.startTaskPolling();
    auto refresh = c.refreshDevices();
    QVERIFY(waitHeld(rig.hub, Route::ConversationPage));
    QVERIFY(waitHeld(rig.hub, Route::TaskList));
    QVERIFY(waitHeld(rig.hub, Route::DeviceList));
    // The reference c is dangling from here on; only the tasks and the hub may be used.
    rig.controller.reset();
    rig.hub.releaseAll();
    QVERIFY_THROWS_EXCEPTION(CancelledError, await(std::move(sync)));
    await(std::move(refresh));
    // The background poll cannot be awaited, so the event loop runs a little longer to let its
    // late answer arrive while the test still watches.
    QTest::qWait(20);
}

void TestHubAccount::deviceSelection()
{
    HubRig rig;
    auto &c = rig.make();
    rig.pair();
    QCOMPARE(c.selectedComputerID(), std::optional<QUuid>(rig.hub.macId()));
    // A second Mac listed first later on: the selection stays.
    HubDouble::Device second = rig.hub.addDevice(QStringLiteral("书房 Mac"), QStringLiteral("MAC"), {QStringLiteral("agent")});
    c.setSelectedComputerID(second.id);
    await(c.refreshDevices());
    QCOMPARE(c.selectedComputerID(), std::optional<QUuid>(second.id));
    // The selected one no longer listed: the first agent computer.
    c.setSelectedComputerID(QUuid::createUuid());
    await(c.refreshDevices());
    QCOMPARE(c.selectedComputerID(), std::optional<QUuid>(rig.hub.macId()));
    // A failed refresh keeps the list and shows the hub's text.
    const auto before = c.devices();
    rig.hub.failNext(Route::DeviceList, 500, QStringLiteral("设备列表暂时不可用"));
    await(c.refreshDevices());
    QCOMPARE(c.devices(), before);
    QCOMPARE(c.errorMessage(), std::optional<QString>(QStringLiteral("设备列表暂时不可用")));
    // A refresh that succeeds clears the message the failed one left.
    await(c.refreshDevices());
    QVERIFY(!c.errorMessage());
}

void TestHubAccount::agentComputersRule()
{
    HubRig rig;
    auto &c = rig.make();
    // Kind is compared without regard to case but as a whole word, so "Mac" counts and "macOS"
    // does not. The capability must match exactly, so "Agent" does not count.
    rig.hub.addDevice(QStringLiteral("a"), QStringLiteral("macOS"), {QStringLiteral("agent")});
    rig.hub.addDevice(QStringLiteral("b"), QStringLiteral("mac"), {QStringLiteral("Agent")});
    const auto mixed = rig.hub.addDevice(QStringLiteral("c"), QStringLiteral("Mac"), {QStringLiteral("agent")});
    rig.pair();
    QList<QUuid> ids;
    for (const auto &d : c.agentComputers())
        ids << d.id;
    // The result keeps the order of the hub's list, which is what makes "the first agent computer"
    // a stable default.
    QCOMPARE(ids, (QList<QUuid>{rig.hub.macId(), mixed.id}));
}

void TestHubAccount::sendOpenApplicationChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("selection"); // 0 the Mac, 1 none, 2 a phone, 3 signed out
    QTest::addColumn<QString>("shown");
    const QString pick = QStringLiteral("请先连接并选择一台电脑。");
    const QString badName = QStringLiteral("请输入 1–120 个字符的应用名称。");
    QTest::newRow("signed out") << "Safari" << 3 << pick;
    QTest::newRow("nothing selected") << "Safari" << 1 << pick;
    QTest::newRow("blanks only") << "   " << 0 << badName;
    // One over the limit; the successful send below uses exactly 120.
    QTest::newRow("121 characters") << QString(121, u'字') << 0 << badName;
    QTest::newRow("slash") << "Apps/Safari" << 0 << badName;
    QTest::newRow("backslash") << "Apps\\Safari" << 0 << badName;
    QTest::newRow("not an agent computer") << "Safari" << 2 << QStringLiteral("这台电脑未连接或没有助手能力，请刷新设备。");
}

void TestHubAccount::sendOpenApplicationChecks()
{
    QFETCH(QString, name);
    QFETCH(int, selection);
    QFETCH(QString, shown);
    HubRig rig;
    auto &c = rig.make();
    if (selection != 3)
        rig.pair();
    // Pairing selects the hub's Mac by itself, so the selection has to be taken away to reach this
    // case.
    if (selection == 1)
        c.setSelectedComputerID(std::nullopt);
    // The phone is a device the hub knows but not an agent computer, so a known id alone is not
    // enough to send to.
    if (selection == 2)
        c.setSelectedComputerID(rig.phone.id);
    c.setComputerApplicationDraft(name);
    await(c.sendOpenApplication());
    QCOMPARE(c.errorMessage(), std::optional<QString>(shown));
    // The name stays in the field after a refusal, and no status from a task that was never sent
    // may appear.
    QCOMPARE(c.computerApplicationDraft(), name);
    QVERIFY(c.computerTaskStatus().isEmpty());
    QCOMPARE(rig.hub.requestCount(Route::TaskCreate), 0);
}

void TestHubAccount::sendOpenApplication()
{
    HubRig rig;
    auto &c = rig.make();
    rig.pair();
    // With the blanks and the newline this is 123 characters. It is accepted because the length is
    // counted after trimming, and the body must carry the trimmed 120.
    c.setComputerApplicationDraft(QStringLiteral("  ") + QString(120, u'字') + QStringLiteral("\n"));
    await(c.sendOpenApplication());
    QCOMPARE(c.computerTaskStatus(), QStringLiteral("已发送 · 等待电脑确认"));
    QVERIFY(c.computerApplicationDraft().isEmpty());
    QVERIFY(!c.isWorking());
    const QJsonObject body = QJsonDocument::fromJson(rig.hub.requestsOn(Route::TaskCreate).value(0).body).object();
    QCOMPARE(body.value(QStringLiteral("targetDeviceID")).toString(), uuidText(rig.hub.macId()));
    QCOMPARE(body.value(QStringLiteral("action")).toString(), QStringLiteral("open_application"));
    QCOMPARE(body.value(QStringLiteral("payload")).toObject().value(QStringLiteral("applicationName")).toString(),
             QString(120, u'字'));

    // Only the waiting status has a wording of its own here; this one is shown as the hub wrote
    // it.
    rig.hub.setCreatedTaskStatus(QStringLiteral("confirmed"));
    c.setComputerApplicationDraft(QStringLiteral("Safari"));
    await(c.sendOpenApplication());
    QCOMPARE(c.computerTaskStatus(), QStringLiteral("任务状态：confirmed"));

    rig.hub.failNext(Route::TaskCreate, 404, QStringLiteral("目标设备不存在。"));
    c.setComputerApplicationDraft(QStringLiteral("Notes"));
    await(c.sendOpenApplication());
    // The status of the previous task must go, or the failed send would look confirmed.
    QVERIFY(c.computerTaskStatus().isEmpty());
    QCOMPARE(c.computerApplicationDraft(), QStringLiteral("Notes"));
    QCOMPARE(c.errorMessage(), std::optional<QString>(QStringLiteral("目标设备不存在。")));

    // While a pairing is in flight the send refuses and sends nothing.
    c.setHubAddressDraft(QStringLiteral("127.0.0.1"));
    c.setPairingCodeDraft(rig.hub.issuePairingCode());
    rig.hub.holdNext(Route::Redeem);
    auto pairing = c.pairWithHub();
    QVERIFY(waitHeld(rig.hub, Route::Redeem));
    // Earlier sends already used this route, so the count is compared with its value now instead
    // of with 0.
    const int sent = rig.hub.requestCount(Route::TaskCreate);
    await(c.sendOpenApplication());
    QCOMPARE(c.errorMessage(), std::optional<QString>(QStringLiteral("请先连接并选择一台电脑。")));
    QCOMPARE(rig.hub.requestCount(Route::TaskCreate), sent);
    rig.hub.releaseHeld(Route::Redeem);
    // The pairing is finished before the rig goes, so its task does not outlive the controller it
    // works on.
    await(std::move(pairing));
}

// Runs on a QCoreApplication: the tests need an event loop for the network but no display.
QTEST_GUILESS_MAIN(TestHubAccount)
#include "tst_hub_account.moc"
