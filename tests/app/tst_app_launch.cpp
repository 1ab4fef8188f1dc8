// Starts of the program itself: a later start hands its URL to the running
// app, the intents print their dialog and leave their request, the first
// start's URL waits for the chat screen, and no display means one line.
#include "AppIntents.h"
#include "ScreenRig.h"
#include "SingleInstance.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {
const QString program = QStringLiteral(BRIVEL_TEST_BINARY_DIR "/src/app/brivel-mobile");

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program while this process keeps serving its events (the
// running app answers on its socket meanwhile).
Run runProgram(const QStringList &arguments, const QProcessEnvironment &environment, const QByteArray &input = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    for (int waited = 0; process.state() != QProcess::NotRunning && waited < 20000; waited += 10)
        QTest::qWait(10);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}
} // namespace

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

    void theIntentsPrintTheirDialogAndLeaveTheirRequest()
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
        // The chat screen is already up: the question waits for its next start.
        QCOMPARE(rig.defaults.string(AskBrivelIntent::pendingPromptKey),
                 std::optional<QString>(QStringLiteral("明天会下雨吗？")));

        run = runProgram({QStringLiteral("voice")}, rig.childEnvironment());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("正在打开 Brivel 语音通话。\n"));
        QVERIFY(rig.defaults.boolValue(StartBrivelVoiceIntent::pendingVoiceCallKey));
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
