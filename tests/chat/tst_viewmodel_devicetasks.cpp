// Device tasks from the paired computer against the hub double: the runs
// step by step with the hub refusing each status in turn, the trust that an
// approval stores, the tasks that always ask the owner, one task delivered
// twice, a view model gone before its run, the rejection, and the executor's
// actions with their payload rules.
#include "ViewModelRig.h"

#include "MobileAgentRouter.h"
#include "TextLimits.h"
#include "UrlOpener.h"

#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

using namespace brivel;
using namespace brivel::test;
using namespace std::chrono_literals;

namespace {

using Payload = QMap<QString, QString>;

// The hub double sends this text with every status it is told to refuse. The run tests expect it
// word for word in errorMessage(), while the rejection test expects that it does not appear there.
const QString refusalText = QStringLiteral("任务已过期");
// Expected when the action itself breaks down. It wins over the hub's text: in the row where
// "failed" is refused as well, the owner still reads this sentence and not refusalText.
const QString executorFailureText = QStringLiteral("手机没有完成这个操作，任务未标记为完成。");

// Values go out as JSON strings, whatever they contain, and an empty payload becomes an empty
// object.
QJsonObject payloadJson(const Payload &payload)
{
    QJsonObject object;
    for (auto it = payload.cbegin(); it != payload.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// Encodes through the phone's own sync type and parses the bytes back, so the hub double serves a
// record in the form the phone's encoder writes, with ISO 8601 dates. Bytes that did not parse
// would end as an empty object here, not as an error.
QJsonObject wireRecord(const MobileConversation &conversation)
{
    return QJsonDocument::fromJson(
               json::encode(MobileSyncConversation::fromConversation(conversation), json::DateForm::Iso8601))
        .object();
}

// One phone, one hub double and one scripted URL opener for a single test. A task gets in by one
// of two ways: deliver() brings it through the hub and the handler, with approval and status
// updates, while execute() hands it straight to the executor, where the hub never hears of it.
struct TaskRig {
    ViewModelRig rig;
    ScriptedUrlOpener opener;
    // Points at the view model that rig owns. A test that resets rig.model has to clear this
    // pointer as well.
    MobileViewModel *model = nullptr;

    // deliver() needs the signed-in form, since it polls the hub through the account. The
    // signed-out form is enough for actions that stay on the phone. The "shortcuts" scheme is
    // answered with yes, so a shortcut task completes unless a test sets another answer.
    explicit TaskRig(bool signedIn = true)
    {
        model = signedIn ? &rig.makeSignedIn() : &rig.make();
        model->setUrlOpener(&opener);
        opener.answerByScheme.insert(QStringLiteral("shortcuts"), true);
    }

    HubDouble &hub() { return rig.hub(); }
    MobileAccountController &account() { return rig.account(); }

    // The computer adds a task; the phone's poll publishes it and the view
    // model mirrors it (having run its handler).
    QUuid deliver(const QString &status, const QString &action, const Payload &payload = {})
    {
        // The hub makes up the id, so it is read back from the stored record. It is the key to
        // everything a test asks later: statusesSent(), hubStatus() and the set of running tasks.
        const QJsonObject added = hub().addTask(rig.hubRig.phone.id, status, action, 0, payloadJson(payload));
        const QUuid id = QUuid::fromString(added.value(QStringLiteral("id")).toString());
        await(account().pollDeviceTasks());
        // The end of the poll does not prove that the view model has the task, so the id is
        // awaited separately for up to 10 seconds. qFatal stands here because QVERIFY leaves a
        // function with a plain return, which cannot compile in one that returns a QUuid.
        if (!QTest::qWaitFor([&] { return model->pendingDeviceTask() && model->pendingDeviceTask()->id == id; },
                             10000))
            qFatal("the task never reached the view model");
        return id;
    }

    // What the hub has on record, as opposed to what the phone sent. The two differ after a
    // refusal: "executing" is sent and refused, and this still gives "confirmed". A task the hub
    // does not know gives an empty string.
    QString hubStatus(const QUuid &id) const
    {
        return rig.hubRig.hub.task(id).value_or(QJsonObject()).value(QStringLiteral("status")).toString();
    }

    // Trust counts only if the stored list and the set in memory both hold the computer. If one of
    // them lacks it, the answer is false and a warning says why, so a row that expects no trust
    // should also be read together with the log.
    bool trusts(const QUuid &computer)
    {
        // Without a key for the session the list counts as empty, which means not trusted.
        const std::optional<QString> key = MobileAccountController::trustedDevicesKey(account().session());
        const QStringList stored = key ? rig.defaults().stringArray(*key).value_or(QStringList()) : QStringList();
        // QUuid writes lower-case digits, but the stored list may hold either spelling, so both
        // are looked up.
        const bool inStore = stored.contains(computer.toString(QUuid::WithoutBraces).toUpper())
            || stored.contains(computer.toString(QUuid::WithoutBraces));
        if (inStore != account().trustedAgentDeviceIDs().contains(computer))
            qWarning("trusted set and stored list disagree");
        return inStore && account().trustedAgentDeviceIDs().contains(computer);
    }

    // True at once when nothing is running. It therefore says something about a run only if the
    // call before it has already put the id into the set, as delivery of a confirmed task and
    // approval do.
    bool waitIdle()
    {
        return QTest::qWaitFor([&] { return model->executingDeviceTaskIDs().isEmpty(); }, 15000);
    }
};

// A task made up on the spot with fresh ids, for calls that skip the hub. The default status is
// the one the executor insists on: the same new_chat with "confirmed" is turned down as
// unsupported.
MobileDeviceTask executingTask(const QString &action, const Payload &payload,
                               const QString &status = QStringLiteral("executing"))
{
    MobileDeviceTask task;
    task.id = QUuid::createUuid();
    task.cursor = 1;
    task.sourceDeviceID = QUuid::createUuid();
    task.targetDeviceID = QUuid::createUuid();
    task.action = action;
    task.payload = payload;
    task.status = status;
    return task;
}

// Runs the executor to its end; the kind of MobileAgentError it threw, or -1.
int execute(TaskRig &t, const MobileDeviceTask &task)
{
    // Only MobileAgentError becomes a number. Any other exception leaves this function, so a test
    // that expects one, such as the failing refresh, calls executeDeviceTask itself. The scheme
    // relies on no error kind having the value -1.
    try {
        await(t.model->executeDeviceTask(task));
        return -1;
    } catch (const MobileAgentError &error) {
        return int(error.kind());
    }
}

// The same, moving the view model's clock on while the executor waits for
// an answer to end.
int executeWhileTimePasses(TaskRig &t, const MobileDeviceTask &task)
{
    // Empty as long as the coroutine is suspended, which is what the loop below watches. Each way
    // out of the coroutine fills it: -1 for success, the kind of a MobileAgentError, or -2 for any
    // other exception.
    std::optional<int> outcome;
    std::exception_ptr other;
    // The lambda is kept in a named variable on purpose. A coroutine reaches its captures through
    // the lambda object, so calling a temporary one would leave them dangling after the first
    // suspension.
    auto runner = [&]() -> QCoro::Task<> {
        try {
            auto run = t.model->executeDeviceTask(task);
            co_await run;
            outcome = -1;
        } catch (const MobileAgentError &error) {
            outcome = int(error.kind());
        } catch (...) {
            // Kept aside and thrown again after the loop, on the caller's stack. The -2 is there
            // to end the loop and is not returned.
            other = std::current_exception();
            outcome = -2;
        }
    };
    auto running = runner();
    // Events come first, so that whatever is ready at the present time can finish before the clock
    // moves. 5000 rounds of 100 ms give the run up to 500 seconds of the view model's time, with
    // no real waiting between rounds.
    for (int round = 0; !outcome && round < 5000; ++round) {
        QCoreApplication::processEvents();
        // Asked again because the events just processed may have ended the run; the clock then
        // stays where the answer ended.
        if (!outcome)
            t.rig.clock.advance(std::chrono::milliseconds(100));
    }
    if (other)
        std::rethrow_exception(other);
    // -3 means the rounds ran out. No test expects that value, so a run that hangs shows up as a
    // failed comparison.
    return outcome.value_or(-3);
}

// The outcomes in the form execute() returns them, so a data row can name the expected one in an
// int column.
constexpr int succeeded = -1;
constexpr int unsupported = int(MobileAgentError::Kind::unsupportedAction);
constexpr int invalid = int(MobileAgentError::Kind::invalidPayload);
constexpr int failed = int(MobileAgentError::Kind::executionFailed);

} // namespace

// Qt Test calls a slot once for every row of the _data slot that shares its name. The tests that
// need a view model build their own TaskRig, so trust, drafts and queued refusals do not carry
// over from one row to the next.
class TestViewModelDeviceTasks : public QObject {
    Q_OBJECT
private slots:
    void runStopsWhereTheHubRefuses_data();
    void runStopsWhereTheHubRefuses();
    void approvalStoresTrustOnlyWhenAllowed_data();
    void approvalStoresTrustOnlyWhenAllowed();
    void trustedComputerIsApprovedAtOnceExceptForMicrophoneAndShortcuts_data();
    void trustedComputerIsApprovedAtOnceExceptForMicrophoneAndShortcuts();
    void confirmedMicrophoneAndShortcutTasksStillAsk_data();
    void confirmedMicrophoneAndShortcutTasksStillAsk();
    void taskDeliveredAgainWhileRunningRunsOnce();
    void runOfAGoneViewModelSendsNothing();
    void rejectionDuringARunIsSentAtOnce();
    void rejectionWithoutTaskOrRefusedLeavesTheSheet();
    void executorChecksEachActionsPayload_data();
    void executorChecksEachActionsPayload();
    void openConversationRefreshesFromTheHub();
    void sendPromptWaitsForTheNewAnswer_data();
    void sendPromptWaitsForTheNewAnswer();
    void sendPromptWhileAnAnswerRunsFails();
    void sendPromptNeverReachesMicrophoneOrShortcuts_data();
    void sendPromptNeverReachesMicrophoneOrShortcuts();
    void sendPromptThatStartsAConversation();
    void summaries_data();
    void summaries();
};

// ---- the runs ------------------------------------------------------------------

void TestViewModelDeviceTasks::runStopsWhereTheHubRefuses_data()
{
    // "refused" lists the statuses the hub turns down, "sent" those the phone tries, in order and
    // including the refused ones. "hubStatus" is what remains on the hub at the end, and
    // "stillPending" tells whether the phone still shows the task.
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("hubStatus");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("stillPending");

    const QString pending = QStringLiteral("pending_confirmation");
    const QString confirmed = QStringLiteral("confirmed");
    const QString chat = QStringLiteral("new_chat");
    // Opening a conversation that neither the phone nor the hub knows fails
    // after "executing" was accepted.
    const QString missing = QStringLiteral("open_conversation");

    // The full path: the approval sends "confirmed", then "executing", then the action runs and
    // "completed" follows. Trust is stored on the way, because the test approves with "always
    // allow".
    QTest::newRow("approval, all accepted")
        << pending << chat << QStringList() << QStringList{"confirmed", "executing", "completed"} << "completed"
        << QString() << true << false;
    // With the first update refused nothing has moved: the hub still waits for confirmation and
    // the computer is not trusted. Trust must come after the hub has accepted "confirmed", not
    // with the tap on the button.
    QTest::newRow("approval, confirmed refused")
        << pending << chat << QStringList{"confirmed"} << QStringList{"confirmed"} << pending << refusalText << false
        << true;
    // Here "confirmed" was accepted before the refusal, so trust is stored although the action
    // never starts.
    QTest::newRow("approval, executing refused")
        << pending << chat << QStringList{"executing"} << QStringList{"confirmed", "executing"} << confirmed
        << refusalText << true << true;
    QTest::newRow("approval, action fails")
        << pending << missing << QStringList() << QStringList{"confirmed", "executing", "failed"} << "failed"
        << executorFailureText << true << false;
    // The hub could not be told of the failure and stays at "executing", so the task remains on
    // the phone too. The owner sees why the action failed, not why the report was refused.
    QTest::newRow("approval, action fails and failed refused")
        << pending << missing << QStringList{"failed"} << QStringList{"confirmed", "executing", "failed"}
        << "executing" << executorFailureText << true << true;
    // The chat has been created by the time "completed" is refused. The phone then reports
    // "failed", which the hub accepts, and the refusal is what the owner reads.
    QTest::newRow("approval, completed refused")
        << pending << chat << QStringList{"completed"} << QStringList{"confirmed", "executing", "completed", "failed"}
        << "failed" << refusalText << true << false;
    // A task that arrives confirmed starts on delivery. It sends no "confirmed" of its own and
    // stores no trust, since no approval took place on this phone.
    QTest::newRow("confirmed, all accepted") << confirmed << chat << QStringList()
                                             << QStringList{"executing", "completed"} << "completed" << QString()
                                             << false << false;
    QTest::newRow("confirmed, executing refused") << confirmed << chat << QStringList{"executing"}
                                                  << QStringList{"executing"} << confirmed << refusalText << false
                                                  << true;
    QTest::newRow("confirmed, action fails") << confirmed << missing << QStringList()
                                             << QStringList{"executing", "failed"} << "failed" << executorFailureText
                                             << false << false;
    QTest::newRow("confirmed, completed refused")
        << confirmed << chat << QStringList{"completed"} << QStringList{"executing", "completed", "failed"} << "failed"
        << refusalText << false << false;
}

void TestViewModelDeviceTasks::runStopsWhereTheHubRefuses()
{
    QFETCH(QString, status);
    QFETCH(QString, action);
    QFETCH(QStringList, refused);
    QFETCH(QStringList, sent);
    QFETCH(QString, hubStatus);
    QFETCH(QString, error);
    QFETCH(bool, trusted);
    QFETCH(bool, stillPending);

    TaskRig t;
    // A successful run clears an error left by something else.
    t.model->setErrorMessage(QStringLiteral("之前的错误"));
    // Queued before the delivery, because a confirmed task begins to send as soon as it arrives. A
    // refusal is used up by one update: the second approval further down gets "confirmed" through.
    for (const QString &refusedStatus : refused)
        t.hub().refuseNextTaskStatus(refusedStatus, 409, refusalText);
    // A random id that is known nowhere, which makes open_conversation fail after its refresh.
    // new_chat needs no payload.
    const Payload payload = action == QLatin1String("open_conversation")
        ? Payload{{QStringLiteral("conversationID"), QUuid::createUuid().toString(QUuid::WithoutBraces)}}
        : Payload{};
    // Counted before the delivery, since a confirmed task may have created its chat by the time
    // deliver() returns.
    const qsizetype conversationsBefore = t.model->conversations().size();

    const QUuid id = t.deliver(status, action, payload);
    // Rows with "confirmed" must run without this call. Approval is given with "always allow", so
    // the "trusted" column shows how far the run got before trust was stored.
    if (status == QLatin1String("pending_confirmation"))
        t.model->approvePendingDeviceTask(true);
    QVERIFY(t.waitIdle());
    // waitIdle() watches the running ids and not the sheet, so the state of the sheet is polled
    // separately.
    QTRY_COMPARE(t.model->pendingDeviceTask().has_value(), stillPending);

    QCOMPARE(t.hub().statusesSent(id), sent);
    QCOMPARE(t.hubStatus(id), hubStatus);
    // An empty column stands for no error at all. The model then holds nullopt, which an optional
    // with an empty string would not equal.
    QCOMPARE(t.model->errorMessage(), error.isEmpty() ? std::nullopt : std::optional<QString>(error));
    QCOMPARE(t.trusts(t.hub().macId()), trusted);
    // The action ran exactly when "executing" was accepted.
    const bool ran = sent.contains(QStringLiteral("completed")) && action == QLatin1String("new_chat");
    QCOMPARE(t.model->conversations().size(), conversationsBefore + (ran ? 1 : 0));

    if (hubStatus == QLatin1String("pending_confirmation")) {
        // The sheet still shows the task and a second approval is accepted.
        QCOMPARE(t.model->pendingDeviceTask()->id, id);
        // The one refusal has been used up, so this approval takes the task through to the end. It
        // comes after the check of trust, which it must not disturb.
        t.model->approvePendingDeviceTask(false);
        QVERIFY(t.waitIdle());
        QTRY_VERIFY(!t.model->pendingDeviceTask());
        QCOMPARE(t.hubStatus(id), QStringLiteral("completed"));
    }
    if (stillPending && hubStatus == QLatin1String("confirmed")) {
        // The phone does not retry by itself, and approving again does nothing.
        QCOMPARE(t.model->pendingDeviceTask()->status, QStringLiteral("confirmed"));
        // This holds for new_chat. A shortcut or voice task with the same "confirmed" status does
        // start from the sheet, as confirmedMicrophoneAndShortcutTasksStillAsk shows.
        t.model->approvePendingDeviceTask(false);
        QVERIFY(t.model->executingDeviceTaskIDs().isEmpty());
        QCOMPARE(t.hub().statusesSent(id), sent);
    }
}

void TestViewModelDeviceTasks::approvalStoresTrustOnlyWhenAllowed_data()
{
    // "alwaysAllow" is the owner's choice and "trusted" is what may be stored from it. The task
    // runs to "completed" in all rows, so withholding trust must not hold up the approved task
    // itself.
    QTest::addColumn<QString>("action");
    QTest::addColumn<Payload>("payload");
    QTest::addColumn<bool>("alwaysAllow");
    QTest::addColumn<bool>("trusted");

    // A link that ends in the voice call counts like start_voice; otherwise a computer could gain
    // standing trust by naming the same action differently.
    const Payload voiceLink{{QStringLiteral("url"), QStringLiteral("brivel://voice")}};
    QTest::newRow("always allow") << "new_chat" << Payload{} << true << true;
    QTest::newRow("this time only") << "new_chat" << Payload{} << false << false;
    QTest::newRow("always allow a mode switch")
        << "set_mode" << Payload{{QStringLiteral("mode"), QStringLiteral("agent")}} << true << true;
    // "Always allow" is chosen here as well and must have no lasting effect, as in the voice rows
    // that follow.
    QTest::newRow("shortcut") << "run_shortcut" << Payload{{QStringLiteral("name"), QStringLiteral("早安")}} << true
                              << false;
    QTest::newRow("voice call") << "start_voice" << Payload{} << true << false;
    QTest::newRow("voice call link") << "open_brivel_url" << voiceLink << true << false;
    // The test for a voice link must not depend on case, in the scheme or in what follows it.
    QTest::newRow("voice call link in capitals")
        << "open_brivel_url" << Payload{{QStringLiteral("url"), QStringLiteral("BRIVEL://VOICE")}} << true << false;
}

void TestViewModelDeviceTasks::approvalStoresTrustOnlyWhenAllowed()
{
    QFETCH(QString, action);
    QFETCH(Payload, payload);
    QFETCH(bool, alwaysAllow);
    QFETCH(bool, trusted);

    TaskRig t;
    const QUuid id = t.deliver(QStringLiteral("pending_confirmation"), action, payload);
    t.model->approvePendingDeviceTask(alwaysAllow);
    QVERIFY(t.waitIdle());
    // The extra parentheses keep the macro from splitting the list at its commas; braces alone do
    // not protect them.
    QCOMPARE(t.hub().statusesSent(id), (QStringList{"confirmed", "executing", "completed"}));
    QCOMPARE(t.trusts(t.hub().macId()), trusted);
    QVERIFY(!t.model->errorMessage());
}

void TestViewModelDeviceTasks::trustedComputerIsApprovedAtOnceExceptForMicrophoneAndShortcuts_data()
{
    // "runsAtOnce" tells whether stored trust is enough for the action. If not, the task has to
    // wait on the sheet as if the computer were unknown.
    QTest::addColumn<QString>("action");
    QTest::addColumn<Payload>("payload");
    QTest::addColumn<bool>("runsAtOnce");

    QTest::newRow("new chat") << "new_chat" << Payload{} << true;
    QTest::newRow("shortcut") << "run_shortcut" << Payload{{QStringLiteral("name"), QStringLiteral("早安")}} << false;
    QTest::newRow("voice call") << "start_voice" << Payload{} << false;
    QTest::newRow("voice call link") << "open_brivel_url"
                                     << Payload{{QStringLiteral("url"), QStringLiteral("brivel://voice")}} << false;
}

void TestViewModelDeviceTasks::trustedComputerIsApprovedAtOnceExceptForMicrophoneAndShortcuts()
{
    QFETCH(QString, action);
    QFETCH(Payload, payload);
    QFETCH(bool, runsAtOnce);

    TaskRig t;
    // Trust has to be in place before the delivery, because the handler decides while deliver() is
    // still waiting.
    t.account().setTrustedAgentDeviceIDs({t.hub().macId()});
    t.account().saveTrustedDevices();

    const QUuid id = t.deliver(QStringLiteral("pending_confirmation"), action, payload);
    // The handler has run: a run it started holds the id from now on.
    QCOMPARE(t.model->executingDeviceTaskIDs().contains(id), runsAtOnce);
    QVERIFY(t.waitIdle());
    if (runsAtOnce) {
        QCOMPARE(t.hub().statusesSent(id), (QStringList{"confirmed", "executing", "completed"}));
        QTRY_VERIFY(!t.model->pendingDeviceTask());
    } else {
        // Not even "confirmed" went out, so the hub keeps the task open for the owner's decision.
        QVERIFY(t.hub().statusesSent(id).isEmpty());
        QCOMPARE(t.model->pendingDeviceTask()->id, id);
        QVERIFY(t.model->pendingDeviceTaskAlwaysAsks());
        QVERIFY(!t.model->shouldPresentVoiceCall());
        QVERIFY(t.opener.openedURLs.isEmpty());
    }
}

void TestViewModelDeviceTasks::confirmedMicrophoneAndShortcutTasksStillAsk_data()
{
    // The same kinds that stored trust does not cover. Here it is the status from the hub that
    // must not be enough to start them.
    QTest::addColumn<QString>("action");
    QTest::addColumn<Payload>("payload");

    QTest::newRow("shortcut") << "run_shortcut" << Payload{{QStringLiteral("name"), QStringLiteral("早安")}};
    QTest::newRow("voice call") << "start_voice" << Payload{};
    QTest::newRow("voice call link") << "open_brivel_url"
                                     << Payload{{QStringLiteral("url"), QStringLiteral("brivel://voice")}};
}

void TestViewModelDeviceTasks::confirmedMicrophoneAndShortcutTasksStillAsk()
{
    QFETCH(QString, action);
    QFETCH(Payload, payload);

    TaskRig t;
    const QUuid id = t.deliver(QStringLiteral("confirmed"), action, payload);
    // Marked confirmed on the computer's side, yet nothing starts: the sheet
    // asks, and the entry for confirmed tasks refuses it too.
    QVERIFY(t.model->executingDeviceTaskIDs().isEmpty());
    // Called directly, past the handler, to show that this entry makes the check itself and does
    // not rely on its caller.
    t.model->executeConfirmedDeviceTask(*t.model->pendingDeviceTask());
    QVERIFY(t.model->executingDeviceTaskIDs().isEmpty());
    QVERIFY(t.hub().statusesSent(id).isEmpty());
    QVERIFY(!t.model->shouldPresentVoiceCall());
    QVERIFY(t.opener.openedURLs.isEmpty());

    // The owner's approval goes on from "executing", without trusting the
    // computer.
    t.model->approvePendingDeviceTask(true);
    QVERIFY(t.waitIdle());
    QCOMPARE(t.hub().statusesSent(id), (QStringList{"executing", "completed"}));
    QVERIFY(!t.trusts(t.hub().macId()));
    if (action == QLatin1String("run_shortcut")) {
        // Exactly one opening, and it came after the approval: the opener's list was still empty
        // just before it.
        QCOMPARE(t.opener.openedURLs.size(), 1);
        QCOMPARE(t.opener.openedURLs.first().scheme(), QStringLiteral("shortcuts"));
    } else {
        // Both the plain voice task and the voice link end in this flag.
        QVERIFY(t.model->shouldPresentVoiceCall());
    }
}

void TestViewModelDeviceTasks::taskDeliveredAgainWhileRunningRunsOnce()
{
    TaskRig t;
    const qsizetype before = t.model->conversations().size();
    // Set before the delivery, since the confirmed task sends "executing" at once and would
    // otherwise slip past the hold.
    t.hub().holdNext(Route::TaskUpdate);
    const QUuid id = t.deliver(QStringLiteral("confirmed"), QStringLiteral("new_chat"));
    // From here on the run is stuck at its first update with its id in the running set, which
    // gives the repeated deliveries below a fixed moment to arrive in.
    QVERIFY(waitHeld(t.hub(), Route::TaskUpdate));
    QVERIFY(t.model->executingDeviceTaskIDs().contains(id));

    // The poll, the subscription and the sheet present it again meanwhile.
    const MobileDeviceTask again = *t.model->pendingDeviceTask();
    // Handler, entry for confirmed tasks and approval must all find the id in the running set and
    // turn back. The handler is called a second time at the end, in case one of the calls between
    // had cleared that mark.
    t.model->handlePendingTask(again);
    t.model->executeConfirmedDeviceTask(again);
    t.model->approvePendingDeviceTask(false);
    t.model->handlePendingTask(again);
    // The one request is the held "executing". A second run that was merely queued would not count
    // yet; the status list and the number of conversations after the release would give it away.
    QCOMPARE(t.hub().requestCount(Route::TaskUpdate), 1);

    t.hub().releaseHeld(Route::TaskUpdate);
    QVERIFY(t.waitIdle());
    QCOMPARE(t.hub().statusesSent(id), (QStringList{"executing", "completed"}));
    QCOMPARE(t.model->conversations().size(), before + 1);
}

void TestViewModelDeviceTasks::runOfAGoneViewModelSendsNothing()
{
    TaskRig t;
    t.deliver(QStringLiteral("pending_confirmation"), QStringLiteral("new_chat"));
    // No event loop runs between this approval and the reset below, so the view model goes away
    // before the run has sent its first update.
    t.model->approvePendingDeviceTask(false);
    t.rig.model.reset();
    // The hub and the account belong to the rig and outlive the view model, so the hub can still
    // be asked.
    t.model = nullptr;
    // Time for a leftover run to show itself; a count taken at once would be zero in either case.
    QTest::qWait(200);
    QCOMPARE(t.hub().requestCount(Route::TaskUpdate), 0);
}

void TestViewModelDeviceTasks::rejectionDuringARunIsSentAtOnce()
{
    TaskRig t;
    // Holds one request, the "confirmed" of the run. The rejection that follows is not held and is
    // answered straight away.
    t.hub().holdNext(Route::TaskUpdate);
    const QUuid id = t.deliver(QStringLiteral("pending_confirmation"), QStringLiteral("new_chat"));
    t.model->approvePendingDeviceTask(false);
    QVERIFY(waitHeld(t.hub(), Route::TaskUpdate));

    t.model->rejectPendingDeviceTask();
    // The count reaches 2 while the first update is still unanswered, so the rejection does not
    // queue behind the run.
    QTRY_COMPARE(t.hub().requestCount(Route::TaskUpdate), 2);
    QCOMPARE(t.hub().statusesSent(id), (QStringList{"confirmed", "rejected"}));
    // The hub acknowledged: the sheet goes away while the run waits.
    QTRY_VERIFY(!t.model->pendingDeviceTask());
    // The rejection takes away the sheet but not the run's mark: the id stays in the set until the
    // run itself ends.
    QVERIFY(t.model->executingDeviceTaskIDs().contains(id));

    // The run goes on with its own updates.
    t.hub().releaseHeld(Route::TaskUpdate);
    QVERIFY(t.waitIdle());
    QCOMPARE(t.hub().statusesSent(id), (QStringList{"confirmed", "rejected", "executing", "completed"}));
}

void TestViewModelDeviceTasks::rejectionWithoutTaskOrRefusedLeavesTheSheet()
{
    TaskRig t;
    // With no task on the sheet the rejection has nothing to send.
    t.model->rejectPendingDeviceTask();
    QTest::qWait(100);
    QCOMPARE(t.hub().requestCount(Route::TaskUpdate), 0);

    t.hub().refuseNextTaskStatus(QStringLiteral("rejected"), 500, refusalText);
    const QUuid id = t.deliver(QStringLiteral("pending_confirmation"), QStringLiteral("new_chat"));
    t.model->rejectPendingDeviceTask();
    QTRY_COMPARE(t.hub().requestCount(Route::TaskUpdate), 1);
    // The count rises when the request arrives, before the phone has its answer. The pause lets
    // the refusal come back, so that the checks below see its effect.
    QTest::qWait(100);
    QCOMPARE(t.model->pendingDeviceTask()->id, id);
    // A refused rejection is silent. That the task is still on the sheet is all the owner sees of
    // it, and rejecting again is the way on.
    QVERIFY(!t.model->errorMessage());

    t.model->rejectPendingDeviceTask();
    QTRY_VERIFY(!t.model->pendingDeviceTask());
    QCOMPARE(t.hubStatus(id), QStringLiteral("rejected"));
}

// ---- the executor ----------------------------------------------------------------

void TestViewModelDeviceTasks::executorChecksEachActionsPayload_data()
{
    // "systemOpens" is the opener's answer for the shortcuts scheme. "effect" names the one change
    // a row may cause; the test compares the conversations, mode, call flag, draft and opened
    // URLs, and "none" means that all of them stay as they were.
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("action");
    QTest::addColumn<Payload>("payload");
    QTest::addColumn<bool>("systemOpens");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("effect");

    const QString executing = QStringLiteral("executing");
    const auto name = [](const QString &value) { return Payload{{QStringLiteral("name"), value}}; };
    const auto prompt = [](const QString &value) { return Payload{{QStringLiteral("prompt"), value}}; };
    const auto url = [](const QString &value) { return Payload{{QStringLiteral("url"), value}}; };
    const auto mode = [](const QString &value) { return Payload{{QStringLiteral("mode"), value}}; };

    // Action and payload are fine and only the status is wrong, which gives "unsupported" and not
    // "invalid".
    QTest::newRow("not executing yet") << "confirmed" << "new_chat" << Payload{} << true << unsupported << "none";
    QTest::newRow("an action for a Mac")
        << executing << "open_application" << Payload{{QStringLiteral("applicationName"), QStringLiteral("Safari")}}
        << true << unsupported << "none";
    QTest::newRow("new chat") << executing << "new_chat" << Payload{} << true << succeeded << "new conversation";
    QTest::newRow("mode") << executing << "set_mode" << mode("agent") << true << succeeded << "agent mode";
    // Mode names are compared with case, unlike the scheme of a link further down.
    QTest::newRow("mode in capitals") << executing << "set_mode" << mode("Agent") << true << invalid << "none";
    QTest::newRow("mode missing") << executing << "set_mode" << Payload{} << true << invalid << "none";
    QTest::newRow("conversation id missing") << executing << "open_conversation" << Payload{} << true << invalid
                                             << "none";
    QTest::newRow("conversation id malformed")
        << executing << "open_conversation" << Payload{{QStringLiteral("conversationID"), QStringLiteral("abc")}}
        << true << invalid << "none";
    // Blanks are trimmed before the check, so this prompt counts as empty and is treated like a
    // missing one.
    QTest::newRow("prompt of blanks") << executing << "send_prompt" << prompt(" \n\t ") << true << invalid << "none";
    QTest::newRow("prompt missing") << executing << "send_prompt" << Payload{} << true << invalid << "none";
    // One over the limit. The longest prompt that passes, 4000, is sent in
    // sendPromptWaitsForTheNewAnswer.
    QTest::newRow("prompt of 4001 scalars")
        << executing << "send_prompt" << prompt(QString(4001, QLatin1Char('a'))) << true << invalid << "none";
    // The prompt alone would do; the unknown mode is enough to turn the whole task down.
    QTest::newRow("prompt with an unknown mode")
        << executing << "send_prompt"
        << Payload{{QStringLiteral("prompt"), QStringLiteral("你好")}, {QStringLiteral("mode"), QStringLiteral("fast")}}
        << true << invalid << "none";
    QTest::newRow("voice call") << executing << "start_voice" << Payload{} << true << succeeded << "voice call";
    // The path ends in "voice", but only the app's own scheme is accepted.
    QTest::newRow("link over https") << executing << "open_brivel_url" << url("https://example.com/voice") << true
                                     << invalid << "none";
    QTest::newRow("link missing") << executing << "open_brivel_url" << Payload{} << true << invalid << "none";
    QTest::newRow("link without scheme") << executing << "open_brivel_url" << url("voice") << true << invalid
                                         << "none";
    QTest::newRow("link with its scheme in capitals")
        << executing << "open_brivel_url" << url("BRIVEL://voice") << true << succeeded << "voice call";
    // Surrounding blanks are trimmed, while inner spaces, accents, Han characters, an Arabic-Indic
    // digit and the signs _ . - are allowed. The input is accepted in the payload but must not
    // reach the URL, which the test checks by counting the query items.
    QTest::newRow("shortcut of letters of any script")
        << executing << "run_shortcut"
        << Payload{{QStringLiteral("name"), QStringLiteral("  Café 早安 ٣_x.y-z  ")},
                   {QStringLiteral("input"), QStringLiteral("秘密输入")}}
        << true << succeeded << "shortcut";
    QTest::newRow("shortcut with a slash") << executing << "run_shortcut" << name("a/b") << true << invalid << "none";
    QTest::newRow("shortcut with an emoji")
        << executing << "run_shortcut" << name(QStringLiteral("早安\U0001F600")) << true << invalid << "none";
    // One over the limit of 80; the row after the next one shows that 80 itself passes.
    QTest::newRow("shortcut of 81 scalars")
        << executing << "run_shortcut" << name(QString(81, QLatin1Char('a'))) << true << invalid << "none";
    QTest::newRow("shortcut of 80 scalars")
        << executing << "run_shortcut" << name(QString(80, QLatin1Char('a'))) << true << succeeded << "shortcut";
    QTest::newRow("shortcut name missing") << executing << "run_shortcut" << Payload{} << true << invalid << "none";
    // The payload is valid, so the system is asked once. Its no gives executionFailed and not
    // invalidPayload.
    QTest::newRow("shortcut the system does not open")
        << executing << "run_shortcut" << name("早安") << false << failed << "asked only";
}

void TestViewModelDeviceTasks::executorChecksEachActionsPayload()
{
    QFETCH(QString, status);
    QFETCH(QString, action);
    QFETCH(Payload, payload);
    QFETCH(bool, systemOpens);
    QFETCH(int, outcome);
    QFETCH(QString, effect);

    TaskRig t(false);
    // Replaces the yes that TaskRig has set for this scheme.
    t.opener.answerByScheme.insert(QStringLiteral("shortcuts"), systemOpens);
    // A mark in the composer: it has to survive every row but the one that starts a new chat.
    t.model->setDraft(QStringLiteral("草稿"));
    const QList<MobileConversation> before = t.model->conversations();

    QCOMPARE(execute(t, executingTask(action, payload, status)), outcome);

    QCOMPARE(t.model->conversations().size(), before.size() + (effect == QLatin1String("new conversation") ? 1 : 0));
    // A new view model starts in assistant mode, so any other value here comes from the task.
    QCOMPARE(t.model->mode(), effect == QLatin1String("agent mode") ? MobileAnswerMode::agent
                                                                     : MobileAnswerMode::assistant);
    QCOMPARE(t.model->shouldPresentVoiceCall(), effect == QLatin1String("voice call"));
    // A new chat empties the composer; nothing else touches it.
    QCOMPARE(t.model->draft(), effect == QLatin1String("new conversation") ? QString() : QStringLiteral("草稿"));
    if (effect == QLatin1String("shortcut") || effect == QLatin1String("asked only")) {
        QCOMPARE(t.opener.openedURLs.size(), 1);
        const QUrl opened = t.opener.openedURLs.first();
        QCOMPARE(opened.scheme(), QStringLiteral("shortcuts"));
        QCOMPARE(opened.host(), QStringLiteral("run-shortcut"));
        const QUrlQuery query(opened);
        // Exactly one item, the name. For the row with an input this shows that the input was left
        // out of the URL.
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 1);
        // Compared after decoding, so the letters of other scripts have to survive the percent
        // encoding, and the blanks around the name have to be gone.
        QCOMPARE(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded),
                 text::trimmedWhitespaceAndNewlines(payload.value(QStringLiteral("name"))));
    } else {
        QVERIFY(t.opener.openedURLs.isEmpty());
    }
}

void TestViewModelDeviceTasks::openConversationRefreshesFromTheHub()
{
    // The id goes out without braces, in the form a conversationID has in the hub tests as well.
    const auto openTask = [](const QUuid &id) {
        return executingTask(QStringLiteral("open_conversation"),
                             {{QStringLiteral("conversationID"), id.toString(QUuid::WithoutBraces)}});
    };
    {
        // Known on the phone: selected without asking the hub.
        TaskRig t;
        const MobileConversation local = conversation(5, 2, QStringLiteral("本机"));
        QList<MobileConversation> list = t.model->conversations();
        list.prepend(local);
        t.model->setConversations(list);
        QCOMPARE(execute(t, openTask(local.id)), succeeded);
        QCOMPARE(t.model->selectedConversationID(), local.id);
        // A conversation found on the phone must open even when the hub cannot be reached, so no
        // page may be asked for.
        QCOMPARE(t.hub().requestCount(Route::ConversationPage), 0);
    }
    {
        // Only on the hub: the refresh brings it in and it is selected.
        TaskRig t;
        const MobileConversation remote = conversation(5, 2, QStringLiteral("来自电脑"));
        // Put on the hub only; the view model's list does not have it when the task starts.
        t.hub().putConversation(wireRecord(remote));
        QCOMPARE(execute(t, openTask(remote.id)), succeeded);
        QCOMPARE(t.model->selectedConversationID(), remote.id);
        QCOMPARE(t.model->currentConversation().title, QStringLiteral("来自电脑"));
        // The refreshed list is in the stored workspace too, so the new conversation would still
        // be there after a restart.
        QVERIFY(t.rig.workspace->load()->conversations.size() == t.model->conversations().size());
    }
    {
        // Nowhere, even after the refresh.
        TaskRig t;
        const QUuid selected = t.model->selectedConversationID();
        QCOMPARE(execute(t, openTask(QUuid::createUuid())), failed);
        // At least one request proves that the hub was asked. How many pages a refresh takes is
        // left open.
        QVERIFY(t.hub().requestCount(Route::ConversationPage) >= 1);
        // A failed opening leaves the owner in the conversation they were in.
        QCOMPARE(t.model->selectedConversationID(), selected);
    }
    {
        // Signed out there is no hub to ask.
        TaskRig t(false);
        // The same error as for an unknown id, and without a single request, as the next check
        // shows.
        QCOMPARE(execute(t, openTask(QUuid::createUuid())), failed);
        QVERIFY(t.hub().server().requests().isEmpty());
    }
    {
        // A failing refresh passes its own error on.
        TaskRig t;
        t.hub().failNext(Route::ConversationPage, 500, QStringLiteral("云端暂时出错了"));
        // Done by hand and not through execute(), because the wanted error is not a
        // MobileAgentError. That kind is caught first, so a replaced error cannot pass for the
        // hub's own.
        try {
            await(t.model->executeDeviceTask(openTask(QUuid::createUuid())));
            QFAIL("the refresh error was swallowed");
        } catch (const MobileAgentError &) {
            QFAIL("the refresh error was replaced");
        } catch (const BrivelError &error) {
            QCOMPARE(error.localizedDescription(), QStringLiteral("云端暂时出错了"));
        }
    }
}

void TestViewModelDeviceTasks::sendPromptWaitsForTheNewAnswer_data()
{
    // "prompt" is what the computer sends, "sent" what must stand in the conversation: the same
    // text without the blanks around it, inner text untouched.
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("sent");

    // Questions about who made the assistant are answered without a model.
    const QString question = QStringLiteral("你是谁打造的？");
    QTest::newRow("surrounding blank lines") << QStringLiteral("\n\n  ") + question + QStringLiteral(" \n") << question;
    // 6 characters and 3994 more make exactly 4000. With its three line breaks the prompt has
    // 4003, so the row passes only if trimming comes before counting.
    const QString longest = QStringLiteral("你是谁打造的") + QString(3994, QChar(u'啊'));
    QTest::newRow("4000 scalars") << QStringLiteral("\n") + longest + QStringLiteral("\n\n") << longest;
}

void TestViewModelDeviceTasks::sendPromptWaitsForTheNewAnswer()
{
    QFETCH(QString, prompt);
    QFETCH(QString, sent);

    TaskRig t(false);
    const QUuid id = t.model->selectedConversationID();
    // The owner is half-way through a question of their own, with a photo
    // waiting to go with it.
    t.model->setDraft(QStringLiteral("我自己的问题"));
    // Writes the owner's text to the autosave slot, which the check further down expects to find
    // unchanged after the task has used the composer.
    t.model->saveDraft();
    t.model->attachPhoto(QByteArray("jpeg"));
    const QList<MobilePendingAttachment> tray = t.model->pendingAttachments();
    // The task asks for reasoning while the owner is in assistant mode, so a mode that was not
    // given back would be noticed.
    const MobileDeviceTask task = executingTask(
        QStringLiteral("send_prompt"), {{QStringLiteral("prompt"), prompt}, {QStringLiteral("mode"), QStringLiteral("reasoning")}});
    // Must not return before the answer has ended; the two messages and the idle state are checked
    // right after it.
    QCOMPARE(executeWhileTimePasses(t, task), succeeded);

    // The task's question went out; the owner's draft and mode are back.
    QCOMPARE(t.model->mode(), MobileAnswerMode::assistant);
    QCOMPARE(t.model->draft(), QStringLiteral("我自己的问题"));
    // Polled, because the autosaved copy may be written later than the draft in memory changes.
    QTRY_COMPARE(t.rig.defaults().string(MobileViewModel::draftAutosaveKey), std::optional(QStringLiteral("我自己的问题")));
    QCOMPARE(t.model->pendingAttachments(), tray);
    QCOMPARE(t.model->pendingImageData(), std::optional(QByteArray("jpeg")));
    const QList<MobileMessage> messages = t.model->currentConversation().messages;
    QCOMPARE(t.model->selectedConversationID(), id);
    // The task's question and its answer, nothing else: the owner's half-written text was not sent
    // along.
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[0].text, sent);
    QCOMPARE(messages[0].attachmentNames, std::optional(QStringList())); // the owner's photo stayed behind
    QCOMPARE(messages[1].role, MobileMessage::Role::assistant);
    QVERIFY(!t.model->isGenerating());
}

void TestViewModelDeviceTasks::sendPromptWhileAnAnswerRunsFails()
{
    TaskRig t(false);
    // Neither the default mode nor the one the task asks for, so any switch would show, even one
    // that fell back to the default.
    t.model->setMode(MobileAnswerMode::native);
    t.model->setDraft(QStringLiteral("正在输入"));
    // Only the flag is set and no answer is really running, so it would never end by itself. The
    // executor has to refuse at once; if it waited, the helper would give up with -3.
    t.model->setIsGenerating(true);
    const MobileDeviceTask task = executingTask(
        QStringLiteral("send_prompt"),
        {{QStringLiteral("prompt"), QStringLiteral("你是谁打造的？")}, {QStringLiteral("mode"), QStringLiteral("agent")}});
    QCOMPARE(executeWhileTimePasses(t, task), failed);
    QVERIFY(t.model->currentConversation().messages.isEmpty());
    // Refused before anything of the owner's was touched.
    QCOMPARE(t.model->draft(), QStringLiteral("正在输入"));
    QCOMPARE(t.model->mode(), MobileAnswerMode::native);
}

void TestViewModelDeviceTasks::sendPromptNeverReachesMicrophoneOrShortcuts_data()
{
    // "appFound" is the opener's answer, "toModel" tells whether the text is passed on as an
    // ordinary question, and "opened" is the scheme that must be asked for first, empty for none.
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<bool>("appFound");
    QTest::addColumn<bool>("toModel");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<int>("outcome");

    // No model is installed, so a question that reaches a model fails.
    QTest::newRow("shortcut") << QStringLiteral("运行快捷指令 早安") << true << true << QString() << failed;
    // The same words typed by the owner may be a phone command, but from a task they are only a
    // question. The opener would say yes, so the failure comes from the missing model and not from
    // a refused opening.
    QTest::newRow("voice call") << QStringLiteral("开始语音通话") << true << true << QString() << failed;
    // Other phone commands run, and the task reports what the phone did.
    QTest::newRow("another app") << QStringLiteral("打开微信") << true << false << QStringLiteral("weixin")
                                 << succeeded;
    // The app is asked for and not found. The conversation gets an answer that says so, and the
    // task still counts as failed.
    QTest::newRow("another app, not installed")
        << QStringLiteral("打开微信") << false << false << QStringLiteral("weixin") << failed;
}

void TestViewModelDeviceTasks::sendPromptNeverReachesMicrophoneOrShortcuts()
{
    QFETCH(QString, prompt);
    QFETCH(bool, appFound);
    QFETCH(bool, toModel);
    QFETCH(QString, opened);
    QFETCH(int, outcome);

    TaskRig t(false);
    t.opener.defaultAnswer = appFound;
    const MobileDeviceTask task = executingTask(
        QStringLiteral("send_prompt"), {{QStringLiteral("prompt"), prompt}, {QStringLiteral("mode"), QStringLiteral("agent")}});
    QCOMPARE(executeWhileTimePasses(t, task), outcome);
    QCOMPARE(t.model->mode(), MobileAnswerMode::assistant); // the owner's, given back
    // A failed answer does not leave the task's question in the composer.
    QCOMPARE(t.model->draft(), QString());
    // The question stays in the conversation even when no answer came, so the owner can see what
    // the computer asked.
    QCOMPARE(t.model->currentConversation().messages.first().text, prompt);
    QVERIFY(!t.model->shouldPresentVoiceCall());
    // Only the missing model leaves an error. An app that was not found is told in the answer, and
    // errorMessage() stays empty although the task failed.
    QCOMPARE(t.model->errorMessage(), toModel ? std::optional<QString>(QStringLiteral("请先下载本地模型")) : std::nullopt);
    if (opened.isEmpty()) {
        // A moment for an opening that comes late, after the outcome is already known.
        QTest::qWait(50);
        QCOMPARE(t.opener.openedURLs.size(), 0);
    } else {
        // More than one URL may be tried for an app, so the check is on the first and not on the
        // number.
        QVERIFY(!t.opener.openedURLs.isEmpty());
        QCOMPARE(t.opener.openedURLs.first().scheme(), opened);
        // The phone's own answer says what happened.
        QCOMPARE(t.model->currentConversation().messages.last().text,
                 appFound ? QStringLiteral("已打开 微信。") : QStringLiteral("没有找到 微信，手机没有执行其他操作。"));
    }
}

// "新建对话" in agent mode starts a new conversation: done, with the owner's
// draft and mode back.
void TestViewModelDeviceTasks::sendPromptThatStartsAConversation()
{
    TaskRig t(false);
    const QUuid before = t.model->selectedConversationID();
    t.model->setDraft(QStringLiteral("草稿"));
    const MobileDeviceTask task = executingTask(
        QStringLiteral("send_prompt"),
        {{QStringLiteral("prompt"), QStringLiteral("新建对话")}, {QStringLiteral("mode"), QStringLiteral("agent")}});
    QCOMPARE(executeWhileTimePasses(t, task), succeeded);
    QVERIFY(t.model->selectedConversationID() != before);
    // Starting a chat empties the composer, as the executor test shows, so the draft has to be put
    // back after the new conversation exists and not before.
    QCOMPARE(t.model->draft(), QStringLiteral("草稿"));
    QCOMPARE(t.model->mode(), MobileAnswerMode::assistant);
}

void TestViewModelDeviceTasks::summaries_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<Payload>("payload");
    QTest::addColumn<QString>("summary");

    // 499 characters and two more make 501. The cut at 500 keeps the first of the two and drops
    // the second, so a limit that is off by one in either direction changes the result.
    const QString longPrompt = QString(499, QChar(u'长')) + QStringLiteral("尾巴");
    // Qt Test turns a plain literal in a row into a QString and reads it as UTF-8, so the Chinese
    // text needs no QStringLiteral.
    QTest::newRow("new chat") << "new_chat" << Payload{} << "在手机上的 Brivel 新建对话";
    // The text is shown as it came, blanks included. The summary does not check the id; that is
    // left to the executor.
    QTest::newRow("conversation") << "open_conversation"
                                  << Payload{{QStringLiteral("conversationID"), QStringLiteral(" x ")}}
                                  << "在手机上打开对话： x ";
    QTest::newRow("conversation missing") << "open_conversation" << Payload{} << "在手机上打开对话：未知对话";
    QTest::newRow("mode missing") << "set_mode" << Payload{} << "把手机回答模式切换为：未知模式";
    QTest::newRow("prompt cut to 500")
        << "send_prompt" << Payload{{QStringLiteral("prompt"), longPrompt}}
        << QStringLiteral("在手机聊天中发送：\n") + QString(499, QChar(u'长')) + QStringLiteral("尾");
    // A missing prompt leaves just the heading and its line break, while a missing id, mode, link
    // or name gets a placeholder word.
    QTest::newRow("prompt missing") << "send_prompt" << Payload{} << "在手机聊天中发送：\n";
    QTest::newRow("voice") << "start_voice" << Payload{} << "打开手机语音通话；进入后会使用麦克风，需要你每次确认";
    QTest::newRow("link missing") << "open_brivel_url" << Payload{} << "打开 Brivel 链接：未知链接";
    // The input is shown to the owner before they approve, although it is not part of the URL that
    // is opened.
    QTest::newRow("shortcut with input")
        << "run_shortcut"
        << Payload{{QStringLiteral("name"), QStringLiteral("早安")}, {QStringLiteral("input"), QStringLiteral("天气")}}
        << "运行快捷指令：早安\n输入：天气";
    QTest::newRow("shortcut unnamed") << "run_shortcut" << Payload{} << "运行快捷指令：未命名";
    // The same action that the executor turns down as unsupported still gets a readable line.
    QTest::newRow("unknown") << "open_application" << Payload{} << "不支持的手机任务";
}

void TestViewModelDeviceTasks::summaries()
{
    QFETCH(QString, action);
    QFETCH(Payload, payload);
    QFETCH(QString, summary);
    // Worked out from the task alone, so no rig, view model or hub is needed here.
    QCOMPARE(deviceTaskSummary(executingTask(action, payload)), summary);
}

// Supplies main() with an application object, which the event loops in the waits need. The include
// after it is required because a class with Q_OBJECT is declared in a source file, not in a
// header.
QTEST_MAIN(TestViewModelDeviceTasks)
#include "tst_viewmodel_devicetasks.moc"
