// Device-task polling, the task cursor and status updates.
#include "HubRig.h"
#include "MobileAccountError.h"

#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// Polls device tasks by hand and checks what each answer does to the cursor, the pending task, the
// status text and the requests the hub records. A test queues tasks on the rig's hub, signs in and
// awaits pollDeviceTasks(), which moves the cursor past tasks that need no answer and publishes
// one that does. updateTask() then feeds the hub's reply back into the same state. The cursor
// lives both in the controller and in the defaults, under the key built here, so tests that seed
// it do so before makeSignedIn(). The last test alone runs the timed loop, on a manual clock.
QString cursorKey(const QUuid &device) { return QStringLiteral("brivel.agent.taskCursor.") + uuidText(device); }

// Decodes the JSON that the hub handed out into the type the controller publishes, so tests can
// compare whole tasks rather than single fields.
MobileDeviceTask taskFrom(const QJsonObject &object)
{
    return json::decode<MobileDeviceTask>(QJsonDocument(object).toJson(), json::DateForm::Iso8601);
}

} // namespace

class TestHubPolling : public QObject {
    Q_OBJECT
private slots:
    void cursorRules();
    void otherDevicesLeaveTheCursor();
    void executingBelowTheCursor();
    void pendingTaskStopsRequests();
    void failuresOnlySetTheStatus();
    void updates_data();
    void updates();
    void returnedStatusDecides();
    void repeatedAnswerIsStillAnnounced();
    void updateFailureKeepsThePendingTask();
    void updateWhileSignedOut();
    void oneLoopEveryThreeSeconds();
};

// The tasks are added out of order: 7 completed, 5 failed, 6 waiting. From a stored cursor of 4
// the poll may pass 5 but must stop there, because moving on to 7 would skip task 6, which still
// needs an answer.
void TestHubPolling::cursorRules()
{
    HubRig rig;
    rig.defaults.set(cursorKey(rig.phone.id), QJsonValue(qint64(4)));
    auto &c = rig.makeSignedIn();
    QCOMPARE(c.taskCursor(), 4);
    rig.hub.addTask(rig.phone.id, QStringLiteral("completed"), QStringLiteral("new_chat"), 7);
    rig.hub.addTask(rig.phone.id, QStringLiteral("failed"), QStringLiteral("new_chat"), 5);
    const QJsonObject waiting = rig.hub.addTask(rig.phone.id, QStringLiteral("pending_confirmation"),
                                                QStringLiteral("send_prompt"), 6,
                                                {{QStringLiteral("prompt"), QStringLiteral("你好")}});
    await(c.pollDeviceTasks());
    QCOMPARE(c.taskCursor(), 5);
    QCOMPARE(rig.defaults.value(cursorKey(rig.phone.id)).toInteger(), 5);
    QVERIFY(c.pendingTask());
    QCOMPARE(*c.pendingTask(), taskFrom(waiting));
    // The request carries the cursor as it was before the poll, 4, not the 5 it ends on.
    QCOMPARE(rig.hub.requestsOn(Route::TaskList).value(0).query.queryItemValue(QStringLiteral("after")),
             QStringLiteral("4"));
}

// Tasks 20 and 21 belong to random other devices. Neither may be published or move the cursor, so
// it stops at 3, the last task of this phone.
void TestHubPolling::otherDevicesLeaveTheCursor()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    rig.hub.addTask(rig.phone.id, QStringLiteral("completed"), QStringLiteral("new_chat"), 3);
    rig.hub.addTask(QUuid::createUuid(), QStringLiteral("pending_confirmation"), QStringLiteral("new_chat"), 20);
    rig.hub.addTask(QUuid::createUuid(), QStringLiteral("completed"), QStringLiteral("new_chat"), 21);
    await(c.pollDeviceTasks());
    QCOMPARE(c.taskCursor(), 3);
    QVERIFY(!c.pendingTask());
    // A confirmed task is published too.
    const QJsonObject confirmed = rig.hub.addTask(rig.phone.id, QStringLiteral("confirmed"));
    // This poll reaches the hub only because nothing is pending yet; a pending task would suppress
    // the request.
    await(c.pollDeviceTasks());
    QCOMPARE(c.pendingTask(), std::optional<MobileDeviceTask>(taskFrom(confirmed)));
}

// An executing task and a status the controller does not know are both passed over without being
// published, so the cursor goes from 10 to 13.
void TestHubPolling::executingBelowTheCursor()
{
    HubRig rig;
    rig.defaults.set(cursorKey(rig.phone.id), QJsonValue(qint64(10)));
    auto &c = rig.makeSignedIn();
    c.advanceTaskCursor(3); // never backwards
    QCOMPARE(c.taskCursor(), 10);
    rig.hub.addTask(rig.phone.id, QStringLiteral("executing"), QStringLiteral("new_chat"), 12);
    rig.hub.addTask(rig.phone.id, QStringLiteral("somethingNew"), QStringLiteral("new_chat"), 13);
    await(c.pollDeviceTasks());
    QCOMPARE(c.taskCursor(), 13); // other statuses move it on
    QVERIFY(!c.pendingTask());
}

// While a task waits for an answer, a poll returns without asking the hub for more. The count is
// taken after the first poll, so the check holds however many reads came before it.
void TestHubPolling::pendingTaskStopsRequests()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    rig.hub.addTask(rig.phone.id, QStringLiteral("pending_confirmation"));
    await(c.pollDeviceTasks());
    QVERIFY(c.pendingTask());
    const int reads = rig.hub.requestCount(Route::TaskList);
    await(c.pollDeviceTasks());
    QCOMPARE(rig.hub.requestCount(Route::TaskList), reads);
}

// The two steps of a poll fail independently: a 500 on the capability declaration does not stop
// the task list from being read, so the cursor still reaches 2. The second poll gets HTML in place
// of the list.
void TestHubPolling::failuresOnlySetTheStatus()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    rig.hub.failNext(Route::DeclareCapabilities, 500, QStringLiteral("忙"));
    rig.hub.addTask(rig.phone.id, QStringLiteral("completed"), QStringLiteral("new_chat"), 2);
    await(c.pollDeviceTasks());
    QCOMPARE(c.syncStatus(), QStringLiteral("账户暂时离线 · 本机仍可使用"));
    QCOMPARE(c.taskCursor(), 2); // the tasks were still read
    rig.hub.failNextWithHtml(Route::TaskList);
    await(c.pollDeviceTasks());
    QCOMPARE(c.syncStatus(), QStringLiteral("账户暂时离线 · 本机仍可使用"));
    // Polling failures go to the sync status only; errorMessage() stays empty.
    QVERIFY(!c.errorMessage());
}

// The "clears" column splits the statuses: completed, failed and rejected end the pending task,
// while confirmed and executing keep it.
void TestHubPolling::updates_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("clears");
    QTest::newRow("confirmed") << "confirmed" << false;
    QTest::newRow("executing") << "executing" << false;
    QTest::newRow("completed") << "completed" << true;
    QTest::newRow("failed") << "failed" << true;
    QTest::newRow("rejected") << "rejected" << true;
}

void TestHubPolling::updates()
{
    QFETCH(QString, status);
    QFETCH(bool, clears);
    HubRig rig;
    auto &c = rig.makeSignedIn();
    rig.hub.addTask(rig.phone.id, QStringLiteral("pending_confirmation"), QStringLiteral("new_chat"), 8);
    await(c.pollDeviceTasks());
    // Copied out first, because a final status empties pendingTask() during the update.
    const MobileDeviceTask pending = *c.pendingTask();
    const MobileDeviceTask returned = await(c.updateTask(pending, status));
    QCOMPARE(returned.status, status);
    const auto patch = rig.hub.requestsOn(Route::TaskUpdate).value(0);
    QCOMPARE(patch.path, QStringLiteral("/v1/device-tasks/") + uuidText(pending.id));
    // The body holds the status and nothing else. The outer parentheses keep the macro from
    // splitting the braces at their comma.
    QCOMPARE(QJsonDocument::fromJson(patch.body).object(), (QJsonObject{{QStringLiteral("status"), status}}));
    if (clears) {
        QVERIFY(!c.pendingTask());
        // The update itself moves the cursor to 8, in memory and in the defaults, with no poll in
        // between.
        QCOMPARE(c.taskCursor(), 8);
        QCOMPARE(rig.defaults.value(cursorKey(rig.phone.id)).toInteger(), 8);
        await(c.pollDeviceTasks());
        QCOMPARE(rig.hub.requestsOn(Route::TaskList).last().query.queryItemValue(QStringLiteral("after")),
                 QStringLiteral("8"));
    } else {
        QCOMPARE(c.pendingTask(), std::optional<MobileDeviceTask>(returned));
        // A task still in progress holds the cursor at 0, short of its own number 8.
        QCOMPARE(c.taskCursor(), 0);
    }
}

// The hub's reply outranks the status that was sent: "executing" is reported, "completed" comes
// back, and the task is cleared with the cursor at 11.
void TestHubPolling::returnedStatusDecides()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const QJsonObject task = rig.hub.addTask(rig.phone.id, QStringLiteral("pending_confirmation"),
                                             QStringLiteral("new_chat"), 11);
    await(c.pollDeviceTasks());
    QJsonObject answer = task;
    answer.insert(QStringLiteral("status"), QStringLiteral("completed"));
    // Used here to script a successful reply; the status is 200.
    rig.hub.failNextWithBody(Route::TaskUpdate, 200, QJsonDocument(answer).toJson());
    await(c.updateTask(*c.pendingTask(), QStringLiteral("executing")));
    QVERIFY(!c.pendingTask());
    QCOMPARE(c.taskCursor(), 11);
}

void TestHubPolling::repeatedAnswerIsStillAnnounced()
{
    // The hub answers with exactly the task already pending: observers still
    // hear of it, as they do for every answer to a report.
    HubRig rig;
    auto &c = rig.makeSignedIn();
    const QJsonObject task =
        rig.hub.addTask(rig.phone.id, QStringLiteral("confirmed"), QStringLiteral("new_chat"), 3);
    await(c.pollDeviceTasks());
    const MobileDeviceTask pending = *c.pendingTask();
    // Attached after the poll, so the signal for first publishing the task is not counted.
    QSignalSpy spy(&c, &MobileAccountController::pendingTaskChanged);
    rig.hub.failNextWithBody(Route::TaskUpdate, 200, QJsonDocument(task).toJson());
    const MobileDeviceTask returned = await(c.updateTask(pending, QStringLiteral("executing")));
    QCOMPARE(returned, pending);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(c.pendingTask(), std::optional<MobileDeviceTask>(pending));
    QCOMPARE(c.taskCursor(), 0);
}

// A refused update changes nothing locally: the same task stays pending and the cursor stays at 0,
// so the answer can be given again. The hub's own error text reaches the caller.
void TestHubPolling::updateFailureKeepsThePendingTask()
{
    HubRig rig;
    auto &c = rig.makeSignedIn();
    rig.hub.addTask(rig.phone.id, QStringLiteral("pending_confirmation"), QStringLiteral("new_chat"), 4);
    await(c.pollDeviceTasks());
    const auto before = c.pendingTask();
    rig.hub.failNext(Route::TaskUpdate, 410, QStringLiteral("任务已过期"));
    try {
        await(c.updateTask(*before, QStringLiteral("confirmed")));
        QFAIL("the update succeeded");
    } catch (const MobileAccountError &error) {
        QCOMPARE(error.localizedDescription(), QStringLiteral("任务已过期"));
    }
    QCOMPARE(c.pendingTask(), before);
    QCOMPARE(c.taskCursor(), 0);
}

void TestHubPolling::updateWhileSignedOut()
{
    HubRig rig;
    auto &c = rig.make();
    MobileDeviceTask task;
    task.id = QUuid::createUuid();
    try {
        await(c.updateTask(task, QStringLiteral("confirmed")));
        QFAIL("sent while signed out");
    } catch (const MobileAccountError &error) {
        QCOMPARE(error.kind(), MobileAccountError::Kind::badResponse);
        QCOMPARE(error.localizedDescription(), QStringLiteral("Brivel 账户服务返回了无法识别的数据。"));
    }
    // No request was recorded, so the error was raised locally and is not a reply from the hub.
    QCOMPARE(rig.hub.requestCount(Route::TaskUpdate), 0);
}

void TestHubPolling::oneLoopEveryThreeSeconds()
{
    ManualClock clock; // outlives the rig, whose controller sleeps on it
    HubRig rig;
    auto &c = rig.makeSignedIn(&clock);
    c.startTaskPolling();
    c.startTaskPolling();
    // One sleeper means the first read is over and the loop is waiting; a second loop from the
    // repeated start would add another sleeper and another read.
    QVERIFY(QTest::qWaitFor([&] { return clock.pendingSleepers() == 1; }, 10000));
    QCOMPARE(rig.hub.requestCount(Route::TaskList), 1);
    // Probes the edge of the interval: nothing at 2999 ms, the next read at 3000 ms.
    clock.advance(std::chrono::milliseconds(2999));
    QCOMPARE(rig.hub.requestCount(Route::TaskList), 1);
    clock.advance(std::chrono::milliseconds(1));
    QVERIFY(QTest::qWaitFor([&] { return rig.hub.requestCount(Route::TaskList) == 2 && clock.pendingSleepers() == 1; },
                            10000));
    // Sign-out stops the loop; pairing again starts a new one.
    await(c.signOut());
    QVERIFY(!c.isPolling());
    // The clock is not advanced here, so sign-out has to end the sleep itself.
    QVERIFY(QTest::qWaitFor([&] { return clock.pendingSleepers() == 0; }, 10000));
    rig.pair();
    QVERIFY(c.isPolling());
    QVERIFY(QTest::qWaitFor([&] { return clock.pendingSleepers() == 1; }, 10000));
    // Two reads from the old loop plus one that the new loop makes at once, without waiting out an
    // interval.
    QCOMPARE(rig.hub.requestCount(Route::TaskList), 3);
}

QTEST_GUILESS_MAIN(TestHubPolling)
#include "tst_hub_polling.moc"
