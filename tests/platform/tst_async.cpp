// The async pattern: cancellation tokens, task handles, clocks and network
// waits, against a loopback server that accepts and never answers.
#include "Async.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace brivel;
using namespace std::chrono_literals;

namespace {

// Pending is the starting value, which lets a test tell work that is still waiting from work that
// ended in one of the other three ways.
enum class Outcome { Pending, Finished, Cancelled, Failed };

// Outcome of one piece of work, shared with the coroutine.
struct Record {
    Outcome outcome = Outcome::Pending;
    // Needed beside replyError because a time-out and a cancel leave the same network error on the
    // reply.
    bool timedOut = false;
    QNetworkReply::NetworkError replyError = QNetworkReply::NoError;
};

// Accepts connections and keeps them open without ever answering.
class SilentServer {
public:
    SilentServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the loop drains the queue.
            // The sockets are children of the server and are freed with it.
            while (QTcpSocket *socket = server.nextPendingConnection())
                sockets.append(socket);
        });
        // No port is given, so the system picks a free one; url() reads it back and is valid only
        // after this call.
        server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/never").arg(server.serverPort())); }

    QTcpServer server;
    QList<QTcpSocket *> sockets;
};

// The token and the record are taken by value and so live in the coroutine's frame, which may
// outlast the test's handle. The clock is a bare pointer and must outlive the sleep.
QCoro::Task<> sleepAndRecord(Clock *clock, std::chrono::milliseconds duration, CancelToken token,
                             std::shared_ptr<Record> record)
{
    try {
        co_await clock->sleep(duration, token);
        record->outcome = Outcome::Finished;
    } catch (const CancelledError &) {
        record->outcome = Outcome::Cancelled;
    }
}

QCoro::Task<> awaitAndRecord(QNetworkReply *reply, CancelToken token, std::optional<std::chrono::milliseconds> idle,
                             std::shared_ptr<Record> record)
{
    try {
        // A cancel leaves this line as an exception, while a time-out returns normally with the
        // flag set. The reply must still be alive in both cases, as its error is read afterwards.
        const ReplyWait wait = co_await awaitReply(reply, token, idle);
        record->timedOut = wait.timedOut;
        record->replyError = reply->error();
        record->outcome = reply->error() == QNetworkReply::NoError ? Outcome::Finished : Outcome::Failed;
    } catch (const CancelledError &) {
        // Reading the error here shows whether the reply had already been aborted by the time the
        // exception arrived.
        record->replyError = reply->error();
        record->outcome = Outcome::Cancelled;
    }
}

} // namespace

class TestAsync : public QObject {
    Q_OBJECT

private slots:
    void tokenCallbacks();
    void cancelBeforeStart_data();
    void cancelBeforeStart();
    void cancelDuringSleep();
    void cancelDuringNetworkWait();
    void idleTimeoutIsNotACancel();
    void cancelAfterFinishIsHarmless();
    void replacingHandleCancelsOldWork();
    void clearingHandleCancelsWork();
    void manualClockWakesInDeadlineOrder();
    void manualClockCancelledSleeper();
    void runInPoolRunsElsewhere();
};

void TestAsync::tokenCallbacks()
{
    CancelToken token;
    int calls = 0;
    token.onCancel([&] { ++calls; });
    // Adding 100 makes a wrongly kept callback stand out: calls would be 101 instead of 1 after
    // the cancel.
    const int removed = token.onCancel([&] { calls += 100; });
    token.removeCallback(removed);
    const CancelToken copy = token; // copies share one state
    copy.cancel();
    copy.cancel();
    QVERIFY(token.isCancelled());
    // One, although cancel() ran twice and on a copy: callbacks fire on the first cancel only.
    QCOMPARE(calls, 1);
    token.onCancel([&] { ++calls; }); // at once when already cancelled
    QCOMPARE(calls, 2);
    QVERIFY_THROWS_EXCEPTION(CancelledError, token.throwIfCancelled());
}

void TestAsync::cancelBeforeStart_data()
{
    QTest::addColumn<bool>("manual");
    QTest::newRow("system clock") << false;
    QTest::newRow("manual clock") << true;
}

void TestAsync::cancelBeforeStart()
{
    QFETCH(bool, manual);
    ManualClock manualClock;
    Clock *clock = manual ? static_cast<Clock *>(&manualClock) : Clock::system();
    CancelToken token;
    token.cancel();
    auto record = std::make_shared<Record>();
    // The manual clock is never advanced and the system clock would need an hour, so this returns
    // promptly only if sleep checks the token before waiting.
    QCoro::waitFor(sleepAndRecord(clock, 1h, token, record));
    QCOMPARE(record->outcome, Outcome::Cancelled);
    // A cancelled sleep must not leave an entry behind in the clock. In the system clock row
    // nothing uses the manual clock, so the count is zero anyway.
    QCOMPARE(manualClock.pendingSleepers(), 0);

    // Work started on an already cancelled handle token never runs past its
    // first await.
    auto started = std::make_shared<Record>();
    TaskHandle handle = TaskHandle::start([clock, started](CancelToken t) -> QCoro::Task<> {
        // The parameter shares its state with the handle's token, so the body cancels its own work
        // before it reaches the first await.
        t.cancel();
        co_await sleepAndRecord(clock, 1h, t, started);
    });
    QTRY_VERIFY(!handle.isRunning());
    QCOMPARE(started->outcome, Outcome::Cancelled);
}

void TestAsync::cancelDuringSleep()
{
    auto record = std::make_shared<Record>();
    TaskHandle handle = TaskHandle::start([record](CancelToken t) -> QCoro::Task<> {
        co_await sleepAndRecord(Clock::system(), 1h, t, record);
    });
    QVERIFY(handle.isRunning());
    // Gives the event loop a turn, so that Pending below means the sleep is really waiting and not
    // merely unprocessed.
    QCoreApplication::processEvents();
    QCOMPARE(record->outcome, Outcome::Pending);
    // Copied before the cancel, because cancel() empties the handle and the test still needs the
    // token to see its state.
    const CancelToken token = handle.token();
    handle.cancel();
    QVERIFY(handle.isEmpty());
    QVERIFY(token.isCancelled());
    // Retried rather than compared at once, since the sleeper may resume only when the event loop
    // runs.
    QTRY_COMPARE(record->outcome, Outcome::Cancelled);
}

void TestAsync::cancelDuringNetworkWait()
{
    SilentServer server;
    QVERIFY(server.server.isListening());
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(server.url()));
    auto record = std::make_shared<Record>();
    TaskHandle handle = TaskHandle::start([reply, record](CancelToken t) -> QCoro::Task<> {
        co_await awaitAndRecord(reply, t, std::nullopt, record);
    });
    // The request reached the server, which will never answer.
    QTRY_COMPARE(server.sockets.size(), 1);
    QCOMPARE(record->outcome, Outcome::Pending);
    handle.cancel();
    QTRY_COMPARE(record->outcome, Outcome::Cancelled);
    // Cancelling the token also aborts the transfer: the reply is finished and carries Qt's abort
    // error, not left running behind the cancelled wait.
    QCOMPARE(record->replyError, QNetworkReply::OperationCanceledError);
    QVERIFY(reply->isFinished());
    reply->deleteLater();
}

void TestAsync::idleTimeoutIsNotACancel()
{
    SilentServer server;
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(server.url()));
    auto record = std::make_shared<Record>();
    TaskHandle handle = TaskHandle::start([reply, record](CancelToken t) -> QCoro::Task<> {
        co_await awaitAndRecord(reply, t, 50ms, record);
    });
    // The server stays silent, so the 50 ms idle limit is what ends this wait.
    QTRY_VERIFY(record->outcome != Outcome::Pending);
    // Qt reports the aborted reply like a cancel; only the flag differs.
    QCOMPARE(record->outcome, Outcome::Failed);
    QVERIFY(record->timedOut);
    QCOMPARE(record->replyError, QNetworkReply::OperationCanceledError);
    // The time-out aborts the reply without going through the token, so other work sharing that
    // token would carry on.
    QVERIFY(!handle.token().isCancelled());
    reply->deleteLater();

    // A reply that already finished is not waited for and did not time out.
    QNetworkReply *refused = manager.get(QNetworkRequest(QUrl("http://127.0.0.1:1/")));
    // The reply has to finish before awaitReply sees it. Its finished signal has then already
    // fired, and a wait for that signal would run into the 10 ms limit and set timedOut.
    QTRY_VERIFY(refused->isFinished());
    const ReplyWait wait = QCoro::waitFor(awaitReply(refused, CancelToken{}, 10ms, 10ms));
    QVERIFY(!wait.timedOut);
    refused->deleteLater();
}

void TestAsync::cancelAfterFinishIsHarmless()
{
    ManualClock clock;
    auto record = std::make_shared<Record>();
    TaskHandle handle = TaskHandle::start([&clock, record](CancelToken t) -> QCoro::Task<> {
        co_await sleepAndRecord(&clock, 10ms, t, record);
    });
    // Advancing by exactly the sleep's length is enough: a deadline counts as reached when the
    // clock equals it.
    clock.advance(10ms);
    QTRY_VERIFY(!handle.isRunning());
    QCOMPARE(record->outcome, Outcome::Finished);
    // Called twice to cover both a handle whose work has finished and one that was already
    // cancelled; neither may change the recorded outcome.
    handle.cancel();
    handle.cancel();
    QCoreApplication::processEvents();
    QCOMPARE(record->outcome, Outcome::Finished);
}

void TestAsync::replacingHandleCancelsOldWork()
{
    ManualClock clock;
    auto first = std::make_shared<Record>();
    auto second = std::make_shared<Record>();
    TaskHandle handle = TaskHandle::start([&clock, first](CancelToken t) -> QCoro::Task<> {
        co_await sleepAndRecord(&clock, 1000ms, t, first);
    });
    // Kept from before the assignment, since handle.token() afterwards belongs to the second piece
    // of work.
    const CancelToken firstToken = handle.token();
    handle = TaskHandle::start([&clock, second](CancelToken t) -> QCoro::Task<> {
        co_await sleepAndRecord(&clock, 1000ms, t, second);
    });
    QVERIFY(firstToken.isCancelled());
    QVERIFY(!handle.token().isCancelled());
    QTRY_COMPARE(first->outcome, Outcome::Cancelled);
    // The clock has not moved yet, so the first sleep ended through its token and not its
    // deadline, and the second was left alone.
    QCOMPARE(second->outcome, Outcome::Pending);
    clock.advance(1000ms);
    QTRY_COMPARE(second->outcome, Outcome::Finished);

    // Moving a handle hands the work over without cancelling it.
    auto third = std::make_shared<Record>();
    TaskHandle source = TaskHandle::start([&clock, third](CancelToken t) -> QCoro::Task<> {
        co_await sleepAndRecord(&clock, 5ms, t, third);
    });
    TaskHandle target = std::move(source);
    // Reading the moved-from handle is intended: it must be empty, or it would still have a hold
    // on work that now belongs to target.
    QVERIFY(source.isEmpty());
    clock.advance(5ms);
    QTRY_COMPARE(third->outcome, Outcome::Finished);
}

void TestAsync::clearingHandleCancelsWork()
{
    ManualClock clock;
    auto record = std::make_shared<Record>();
    {
        TaskHandle handle = TaskHandle::start([&clock, record](CancelToken t) -> QCoro::Task<> {
            co_await sleepAndRecord(&clock, 1000ms, t, record);
        });
        // Assigning an empty handle cancels the work just as a replacement does, while the
        // variable itself is still in scope.
        handle = TaskHandle{};
        QVERIFY(handle.isEmpty());
    }
    QTRY_COMPARE(record->outcome, Outcome::Cancelled);
    QCOMPARE(clock.pendingSleepers(), 0);

    // Released work goes on unobserved.
    auto released = std::make_shared<Record>();
    {
        TaskHandle handle = TaskHandle::start([&clock, released](CancelToken t) -> QCoro::Task<> {
            co_await sleepAndRecord(&clock, 5ms, t, released);
        });
        handle.release();
    }
    // The handle is gone by now, yet the sleeper still refers to the clock. Waiting for Finished
    // below keeps the clock alive until that work is done.
    clock.advance(5ms);
    QTRY_COMPARE(released->outcome, Outcome::Finished);
}

void TestAsync::manualClockWakesInDeadlineOrder()
{
    ManualClock clock;
    const QDateTime start = clock.now();
    QList<int> woken;
    QList<qint64> wokenAt;
    // Declared after the clock and the lists, so the handles are destroyed before the objects
    // their bodies refer to.
    std::vector<TaskHandle> handles;
    for (int ms : {300, 100, 200, 100}) {
        handles.push_back(TaskHandle::start([&, ms](CancelToken t) -> QCoro::Task<> {
            // The lines after this await read the captures from the lambda object, not from the
            // coroutine's frame, so the test relies on TaskHandle::start keeping that object
            // alive.
            co_await clock.sleep(std::chrono::milliseconds(ms), t);
            woken.append(ms);
            wokenAt.append(start.msecsTo(clock.now()));
        }));
    }
    // Four without any event loop turn: start() runs each body up to its first await before it
    // returns.
    QCOMPARE(clock.pendingSleepers(), 4);
    clock.advance(250ms);
    // Compared without a retry, because advance() resumes the sleepers before it returns. Of 300,
    // 100, 200 and 100, three deadlines lie within 250 ms, and they wake by deadline, not by
    // starting order.
    QCOMPARE(woken, (QList<int>{100, 100, 200}));
    // Each sleeper sees the time of its own deadline.
    QCOMPARE(wokenAt, (QList<qint64>{100, 100, 200}));
    QCOMPARE(start.msecsTo(clock.now()), 250);
    QCOMPARE(clock.pendingSleepers(), 1);
    // 250 + 49 = 299, one short of the last deadline, so nothing wakes; the next millisecond
    // reaches 300 and does.
    clock.advance(49ms);
    QCOMPARE(woken.size(), 3);
    clock.advance(1ms);
    QCOMPARE(woken, (QList<int>{100, 100, 200, 300}));
    QCOMPARE(clock.pendingSleepers(), 0);
}

void TestAsync::manualClockCancelledSleeper()
{
    ManualClock clock;
    auto cancelled = std::make_shared<Record>();
    auto kept = std::make_shared<Record>();
    TaskHandle a = TaskHandle::start([&clock, cancelled](CancelToken t) -> QCoro::Task<> {
        co_await sleepAndRecord(&clock, 100ms, t, cancelled);
    });
    TaskHandle b = TaskHandle::start([&clock, kept](CancelToken t) -> QCoro::Task<> {
        co_await sleepAndRecord(&clock, 200ms, t, kept);
    });
    a.cancel();
    QTRY_COMPARE(cancelled->outcome, Outcome::Cancelled);
    // The cancelled sleeper has left the clock and only the 200 ms one remains, so the advance
    // below, which passes both deadlines, has just that one to wake.
    QCOMPARE(clock.pendingSleepers(), 1);
    clock.advance(200ms);
    QCOMPARE(kept->outcome, Outcome::Finished);
}

void TestAsync::runInPoolRunsElsewhere()
{
    // Taken on the test's own thread; inside the pool function currentThread() would name the
    // worker instead.
    QThread *main = QThread::currentThread();
    // The pair carries back both an ordinary result and where it was computed, so one call checks
    // that the value crosses threads and that the work left this one.
    const auto [value, elsewhere] = QCoro::waitFor(runInPool<std::pair<int, bool>>([main] {
        return std::make_pair(42, QThread::currentThread() != main);
    }));
    QCOMPARE(value, 42);
    QVERIFY(elsewhere);
}

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
