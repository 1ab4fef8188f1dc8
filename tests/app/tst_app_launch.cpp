// Starts of the program itself: a later start hands its URL to the running
// app, the intents print their dialog and leave their request, the first
// start's URL waits for the chat screen, and no display means one line.
#include "AppIntents.h"
#include "ProgramRuns.h"
#include "ScreenRig.h"
#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

using namespace brivel;
using namespace brivel::test;

class TestAppLaunch : public QObject {
    Q_OBJECT

private slots:
    void aSecondStartWithAVoiceURLReachesTheRunningApp()
    {
        ScreenRig rig;
        rig.startInChat();
        SingleInstance instance(rig.socketPath());
        QVERIFY(instance.listen());
        rig.app().attach(instance);
        QSignalSpy received(&rig.app(), &BrivelMobileApp::urlReceived);
        QVERIFY(!rig.viewModel()->shouldPresentVoiceCall());

        const Run run = runProgram({QStringLiteral("brivel://voice")}, rig.childEnvironment());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toUrl(), QUrl(QStringLiteral("brivel://voice")));
        // The chat screen takes the request: the voice call opens.
        rig.waitForItem(QStringLiteral("voiceCallCover"));
        QVERIFY(!rig.viewModel()->shouldPresentVoiceCall());
        QVERIFY(rig.app().pendingURLs().isEmpty());
    }

    void theIntentsPrintTheirDialogAndTheRunningAppTakesTheRequest()
    {
        ScreenRig rig;
        rig.startInChat();
        SingleInstance instance(rig.socketPath());
        QVERIFY(instance.listen());
        rig.app().attach(instance);

        Run run = runProgram({QStringLiteral("ask"), QStringLiteral("  \t ")}, rig.childEnvironment());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("请先告诉我想问什么。\n"));
        QVERIFY(!rig.defaults.contains(AskBrivelIntent::pendingPromptKey));

        // From standard input, so the question is not in the process list.
        run = runProgram({QStringLiteral("ask"), QStringLiteral("-")}, rig.childEnvironment(),
                         QStringLiteral("  明天会下雨吗？\n").toUtf8());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("已交给 Brivel。\n"));
        // The running chat screen took the question before the start ended.
        QVERIFY(!rig.defaults.contains(AskBrivelIntent::pendingPromptKey));
        QCOMPARE(questionsAsked(*rig.viewModel()), QStringList{QStringLiteral("明天会下雨吗？")});

        run = runProgram({QStringLiteral("voice")}, rig.childEnvironment());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("正在打开 Brivel 语音通话。\n"));
        QVERIFY(!rig.defaults.contains(StartBrivelVoiceIntent::pendingVoiceCallKey));
        rig.waitForItem(QStringLiteral("voiceCallCover"));
    }

    // Without a chat screen on screen (here the login gate), a hand-off waits
    // in the defaults and the chat screen takes it when it comes.
    void aHandOffBeforeTheChatScreenWaitsForIt()
    {
        ScreenRig rig;
        rig.setCompletedSetup(true);
        rig.start();
        rig.passLaunch();
        rig.waitForItem(QStringLiteral("loginGate"));
        SingleInstance instance(rig.socketPath());
        QVERIFY(instance.listen());
        rig.app().attach(instance);

        const Run run = runProgram({QStringLiteral("voice")}, rig.childEnvironment());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(rig.defaults.boolValue(StartBrivelVoiceIntent::pendingVoiceCallKey));
        rig.pairThroughForm();
        rig.passWorkspaceWait();
        rig.waitForItem(QStringLiteral("rootView"));
        rig.waitForItem(QStringLiteral("voiceCallCover"));
        QVERIFY(!rig.defaults.contains(StartBrivelVoiceIntent::pendingVoiceCallKey));
    }

    void theFirstStartsURLWaitsForTheChatScreen()
    {
        ScreenRig rig;
        rig.storeSession();
        rig.setCompletedSetup(true);
        rig.start();
        rig.app().openURLs({QUrl(QStringLiteral("BRIVEL://VOICE"))});
        QCOMPARE(rig.app().pendingURLs().size(), 1);
        rig.passLaunch();
        QCOMPARE(rig.app().pendingURLs().size(), 1);
        rig.passWorkspaceWait();
        rig.waitForItem(QStringLiteral("rootView"));
        rig.waitForItem(QStringLiteral("voiceCallCover"));
        QVERIFY(rig.app().pendingURLs().isEmpty());
        QVERIFY(!rig.viewModel()->shouldPresentVoiceCall());
    }

    void aVoiceRequestLeftBeforeTheStartIsTakenOverByTheChatScreen()
    {
        ScreenRig rig;
        StartBrivelVoiceIntent().perform(rig.defaults);
        QVERIFY(rig.defaults.boolValue(StartBrivelVoiceIntent::pendingVoiceCallKey));
        rig.startInChat();
        // Taken over by the start-up and acted on by the chat screen at once.
        rig.waitForItem(QStringLiteral("voiceCallCover"));
        QVERIFY(!rig.viewModel()->shouldPresentVoiceCall());
        QVERIFY(!rig.defaults.contains(StartBrivelVoiceIntent::pendingVoiceCallKey));
    }

    // Starts at the same instant: one becomes the app, every other one
    // hands over to it and ends with status 0.
    void eightStartsAtOnceMakeOneApp()
    {
        constexpr int rounds = 8;
        constexpr int starts = 8;
        for (int round = 0; round < rounds; ++round) {
            AppHome home;
            std::vector<std::unique_ptr<QProcess>> processes;
            for (int i = 0; i < starts; ++i)
                processes.push_back(startProgram({}, home.environment()));
            const auto stopAll = qScopeGuard([&] {
                for (auto &process : processes)
                    stopProgram(*process);
            });
            const auto ended = [&] {
                int count = 0;
                for (auto &process : processes)
                    count += process->state() == QProcess::NotRunning ? 1 : 0;
                return count;
            };
            // Every start but one ends; several apps never would.
            QTRY_VERIFY_WITH_TIMEOUT(ended() >= starts - 1, 60000);
            QVERIFY(appAnswers(home.socketPath()));
            QCOMPARE(ended(), starts - 1);
            for (auto &process : processes) {
                if (process->state() == QProcess::NotRunning) {
                    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
                    QCOMPARE(process->exitCode(), 0);
                }
            }
        }
    }

    // A start that finds the lock taken waits for its holder to listen
    // rather than making a second app, even with no socket there yet.
    void aStartWaitsForTheHolderOfTheLock()
    {
        AppHome home;
        SingleInstance holder(home.socketPath());
        QVERIFY(holder.tryLock());
        QSignalSpy activated(&holder, &SingleInstance::activated);
        auto later = startProgram({QStringLiteral("brivel://voice")}, home.environment());
        const auto stop = qScopeGuard([&] { stopProgram(*later); });
        QVERIFY(later->waitForStarted(10000));
        // Long enough for a start that ignored the lock to have made its app.
        QTest::qWait(1500);
        QCOMPARE(later->state(), QProcess::Running);
        QVERIFY(holder.listen());
        QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 1, 30000);
        QCOMPARE(activated.first().first().value<QList<QUrl>>(), QList<QUrl>{QUrl(QStringLiteral("brivel://voice"))});
        QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 30000);
        QCOMPARE(later->exitCode(), 0);
    }

    // An app killed outright leaves its lock file and socket behind; the
    // next start takes the lock over and becomes the app.
    void theLockOfAKilledAppIsTakenOver()
    {
        AppHome home;
        auto first = startProgram({}, home.environment());
        const auto stopFirst = qScopeGuard([&] { stopProgram(*first); });
        QVERIFY(appAnswers(home.socketPath()));
        const QString lock = SingleInstance(home.socketPath()).lockPath();
        QVERIFY(QFile::exists(lock));
        first->kill();
        QVERIFY(first->waitForFinished(10000));
        QVERIFY(QFile::exists(lock));
        QVERIFY(QFile::exists(home.socketPath()));

        auto second = startProgram({}, home.environment());
        const auto stopSecond = qScopeGuard([&] { stopProgram(*second); });
        QVERIFY(appAnswers(home.socketPath()));
        QCOMPARE(second->state(), QProcess::Running);
        QFile lockFile(lock);
        QVERIFY(lockFile.open(QIODevice::ReadOnly));
        QCOMPARE(lockFile.readAll().trimmed().toLongLong(), second->processId());
    }

    // The socket's folder must be this user's alone: anything else is
    // refused in one line, and nothing listens there.
    void aFolderThatIsNotPrivateIsRefused_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::newRow("runtime folder open to others") << QStringLiteral("runtime mode");
        QTest::newRow("temporary folder open to others") << QStringLiteral("temporary mode");
        QTest::newRow("temporary folder is a link") << QStringLiteral("temporary link");
        QTest::newRow("temporary folder of another user") << QStringLiteral("temporary owner");
    }
    void aFolderThatIsNotPrivateIsRefused()
    {
        QFETCH(QString, problem);
        AppHome home;
        QProcessEnvironment environment = home.environment();
        QString folder = home.runtime();
        if (problem.startsWith(QLatin1String("temporary"))) {
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            // A cache folder too long for a socket: the temporary folder is next.
            environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.dir.file(QString(120, u'c')));
            folder = home.dir.file(QStringLiteral("tmp/brivel-mobile-%1").arg(getuid()));
            if (problem == QLatin1String("temporary link")) {
                QVERIFY(QFile::link(home.runtime(), folder));
            } else {
                QVERIFY(QDir().mkpath(folder));
            }
        }
        const QByteArray native = QFile::encodeName(folder);
        if (problem.endsWith(QLatin1String("mode")))
            QCOMPARE(::chmod(native.constData(), 0755), 0);
        if (problem.endsWith(QLatin1String("owner"))) {
            QCOMPARE(::chmod(native.constData(), 0700), 0);
            if (getuid() != 0)
                QSKIP("only root can give a folder to another user");
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        }
        const Run run = runProgram({}, environment);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(run.err.contains(folder) && run.err.contains(QStringLiteral("not starting")), qPrintable(run.err));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/brivel-mobile.socket")));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/brivel-mobile.lock")));
    }

    // Without a runtime folder the app makes a private one in the user's
    // cache folder, or, when a socket's path there would be too long, in
    // the temporary folder, and runs there.
    void withoutARuntimeFolderAPrivateOneIsMade_data()
    {
        QTest::addColumn<bool>("homeTooLong");
        QTest::newRow("in the cache folder") << false;
        QTest::newRow("in the temporary folder") << true;
    }
    void withoutARuntimeFolderAPrivateOneIsMade()
    {
        QFETCH(bool, homeTooLong);
        AppHome home;
        QProcessEnvironment environment = home.environment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QString folder = home.dir.file(QStringLiteral("cache/"))
            + QFileInfo(SingleInstance::privateFolderInHome()).fileName();
        if (homeTooLong) {
            environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.dir.file(QString(120, u'c')));
            folder = home.dir.file(QStringLiteral("tmp/brivel-mobile-%1").arg(getuid()));
        } else if (QFile::encodeName(folder + QStringLiteral("/brivel-mobile.socket")).size() > 107) {
            QSKIP("the scratch folders here are too deep for a socket in the cache folder");
        }
        auto app = startProgram({}, environment);
        const auto stop = qScopeGuard([&] { stopProgram(*app); });
        QVERIFY(appAnswers(folder + QStringLiteral("/brivel-mobile.socket")));
        QCOMPARE(posixMode(folder), 0700);
    }

    void withoutADisplayTheProgramSaysSoInOneLine_data()
    {
        QTest::addColumn<QString>("display");
        QTest::newRow("none named") << QString();
        // Named, but no server listens there (a stale DISPLAY of an ended session).
        QTest::newRow("nobody answers") << QStringLiteral(":3791");
    }
    void withoutADisplayTheProgramSaysSoInOneLine()
    {
        QFETCH(QString, display);
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X3791")))
            QSKIP("a display :3791 exists on this machine");
        ScratchDir dir;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        const Run run = runProgram({}, environment);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        QVERIFY(run.err.contains(QStringLiteral("no display")));
    }
};

QTEST_MAIN(TestAppLaunch)
#include "tst_app_launch.moc"
