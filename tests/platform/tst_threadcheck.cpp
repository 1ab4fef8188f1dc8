// The checks that an object stays on its thread and that no thread of ours
// outlives the program's end: silent when kept; otherwise logged, and with
// BRIVEL_THREAD_CHECKS=fatal (as the tests run) the end of the program.
// Run as a child of itself:
//   --use-from <own|other>       an object used on its thread or another
//   --end-with <joined|running>  a thread of ours joined or still running
#include "ThreadCheck.h"

#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QTest>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace brivel;

namespace {

// Runs each thread check in a child process, because a fatal check ends the process it fires in.
// The test starts its own executable with a flag and a value, and main() sends these to useFrom()
// or endWith() instead of the test run. The parent then judges the child by how it ended, its exit
// code and how often the expected message stands in its error output.
constexpr const char *useFromFlag = "--use-from";
constexpr const char *endWithFlag = "--end-with";

// Returns 0 even after a logged fault, so only the log tells the parent about it. From another
// thread both assertions log, giving two lines; when fatal, the first one ends the process after
// one line.
int useFrom(const char *where)
{
    const QObject owner;
    const std::thread::id ownerThread = std::this_thread::get_id();
    const auto use = [&] {
        assertOnThread(&owner, "the object");
        assertOnThread(ownerThread, "the thread");
    };
    if (std::strcmp(where, "own") == 0) {
        use();
    } else {
        std::thread other(use);
        // Joined before returning, since the thread uses locals by reference and destroying a
        // joinable std::thread terminates the program.
        other.join();
    }
    return 0;
}

// Holds a thread at a known point while the end check runs. With "joined" it is gone before the
// check, with "running" it still waits and is let go afterwards.
int endWith(const char *how)
{
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    std::thread ours([&] {
        // Declared before the guard and alive for the whole thread body, so it is gone by the time
        // join() returns.
        const RunningThread running("brivel-test");
        std::unique_lock guard(lock);
        started = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
    });
    {
        std::unique_lock guard(lock);
        // Without this wait the check could run before the thread has made its RunningThread, and
        // the "running" rows would depend on timing.
        changed.wait(guard, [&] { return started; });
    }
    // The inner block gives up the lock before join(): the thread needs it to return from its
    // wait, so joining while holding it would deadlock.
    const auto letGo = [&] {
        {
            std::lock_guard guard(lock);
            release = true;
        }
        changed.notify_all();
        ours.join();
    };
    if (std::strcmp(how, "joined") == 0)
        letGo();
    assertNoThreadOfOursRuns("the end");
    // Reached with a joinable thread only when the check merely logged. Left unjoined, its
    // destructor would terminate the child and look like a fatal check.
    if (ours.joinable())
        letGo();
    // Becomes the exit code, so the parent's comparison with 0 also proves that the count falls
    // back after the join.
    return threadsOfOursRunning();
}

} // namespace

class TestThreadCheck : public QObject {
    Q_OBJECT

private slots:
    void aFaultIsCaught_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("checks");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<int>("lines");
        QTest::newRow("own thread, fatal") << QString::fromLatin1(useFromFlag) << QStringLiteral("own") << QStringLiteral("fatal") << false << 0;
        QTest::newRow("own thread, logged") << QString::fromLatin1(useFromFlag) << QStringLiteral("own") << QString() << false << 0;
        QTest::newRow("other thread, fatal") << QString::fromLatin1(useFromFlag) << QStringLiteral("other") << QStringLiteral("fatal") << true << 1;
        QTest::newRow("other thread, logged") << QString::fromLatin1(useFromFlag) << QStringLiteral("other") << QString()
                                              << false << 2;
        QTest::newRow("threads joined, fatal") << QString::fromLatin1(endWithFlag) << QStringLiteral("joined")
                                               << QStringLiteral("fatal") << false << 0;
        QTest::newRow("a thread left running, fatal") << QString::fromLatin1(endWithFlag) << QStringLiteral("running")
                                                      << QStringLiteral("fatal") << true << 1;
        QTest::newRow("a thread left running, logged") << QString::fromLatin1(endWithFlag) << QStringLiteral("running")
                                                       << QString() << false << 1;
    }
    void aFaultIsCaught()
    {
        QFETCH(QString, flag);
        QFETCH(QString, from);
        QFETCH(QString, checks);
        QFETCH(bool, ends);
        QFETCH(int, lines);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set even when empty, so a "fatal" inherited from the test run does not reach the rows
        // that expect only a log line.
        environment.insert(QStringLiteral("BRIVEL_THREAD_CHECKS"), checks);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {flag, from});
        QVERIFY(child.waitForFinished(60000));
        // An abort shows up as CrashExit; the exit code means something only after a normal exit,
        // hence the condition below.
        QCOMPARE(child.exitStatus() == QProcess::CrashExit, ends);
        if (!ends)
            QCOMPARE(child.exitCode(), 0);
        const QString err = QString::fromUtf8(child.readAllStandardError());
        const QString said = flag == QLatin1String(useFromFlag) ? QStringLiteral("called on the wrong thread")
                                                                : QStringLiteral("thread(s) of ours still run");
        // Counts the message itself, so other output on the error stream does not disturb the
        // result.
        QCOMPARE(err.count(said), lines);
    }
};

int main(int argc, char **argv)
{
    // Handled before the application object exists; other arguments fall through to Qt Test.
    if (argc == 3 && std::strcmp(argv[1], useFromFlag) == 0)
        return useFrom(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], endWithFlag) == 0)
        return endWith(argv[2]);
    QCoreApplication app(argc, argv);
    TestThreadCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_threadcheck.moc"
