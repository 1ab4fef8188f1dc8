// The check that an object stays on its thread: silent on that thread; from
// another one it is logged, and with BRIVEL_THREAD_CHECKS=fatal (as the
// tests run) it ends the program. Run as a child of itself:
//   --use-from <own|other>
#include "ThreadCheck.h"

#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QTest>

#include <cstring>
#include <thread>

using namespace brivel;

namespace {

constexpr const char *useFromFlag = "--use-from";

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
        other.join();
    }
    return 0;
}

} // namespace

class TestThreadCheck : public QObject {
    Q_OBJECT

private slots:
    void aUseOffItsThreadIsCaught_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("checks");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<int>("lines");
        QTest::newRow("own thread, fatal") << QStringLiteral("own") << QStringLiteral("fatal") << false << 0;
        QTest::newRow("own thread, logged") << QStringLiteral("own") << QString() << false << 0;
        QTest::newRow("other thread, fatal") << QStringLiteral("other") << QStringLiteral("fatal") << true << 1;
        QTest::newRow("other thread, logged") << QStringLiteral("other") << QString() << false << 2;
    }
    void aUseOffItsThreadIsCaught()
    {
        QFETCH(QString, from);
        QFETCH(QString, checks);
        QFETCH(bool, ends);
        QFETCH(int, lines);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BRIVEL_THREAD_CHECKS"), checks);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(useFromFlag), from});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus() == QProcess::CrashExit, ends);
        if (!ends)
            QCOMPARE(child.exitCode(), 0);
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QCOMPARE(err.count(QStringLiteral("called on the wrong thread")), lines);
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], useFromFlag) == 0)
        return useFrom(argv[2]);
    QCoreApplication app(argc, argv);
    TestThreadCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_threadcheck.moc"
