// Hand-offs from later starts of the program (the intents "ask" and
// "voice") to the app that runs: taken in the order they came, asked beside
// the owner's composer, never lost to another writer of the defaults, and
// kept until they are carried out, even over a quit.
#include "AppIntents.h"
#include "ProgramRuns.h"
#include "ScreenRig.h"
#include "SingleInstance.h"
#include "StoppedLockHolder.h"
#include "UserDefaults.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QProcess>
#include <QQuickItem>
#include <QTest>
#include <QThread>

#include <cstring>

using namespace brivel;
using namespace brivel::test;

namespace {

// The test program run as another process of the user that changes its own
// key of the defaults about every millisecond until it is stopped:
//   --keep-writing <defaults file>
constexpr const char *keepWritingFlag = "--keep-writing";
const QString writersKey = QStringLiteral("brivel.writerCount");

int keepWriting(const char *path)
{
    UserDefaults defaults(QString::fromLocal8Bit(path));
    for (qint64 count = 0;; ++count) {
        defaults.set(writersKey, count);
        QThread::usleep(1000);
    }
}

// The app on its chat screen, answering through held online answers and
// listening for later starts as the running app does.
struct RunningApp {
    ScreenRig rig;
    HeldAnswers answers{rig.cloudService};
    SingleInstance instance{rig.socketPath()};

    RunningApp()
    {
        start();
        rig.viewModel()->selectCloudProvider(MobileCloudAIProvider::kimi);
        if (!instance.listen())
            qFatal("the app's socket cannot listen");
    }
    void start()
    {
        rig.startInChat();
        rig.app().attach(instance);
    }
    // A quit and a new start of the app.
    void restart()
    {
        rig.stop();
        start();
    }
    Run later(const QStringList &arguments) const { return runProgram(arguments, rig.childEnvironment()); }
    QJsonArray waiting() const
    {
        return UserDefaults(rig.defaults.filePath()).value(MobileViewModel::waitingHandOffsKey).toArray();
    }
};

const QString handedOver = QStringLiteral("已交给 Brivel。\n");

} // namespace

class TestAppHandoffs : public QObject {
    Q_OBJECT

private slots:
    // Questions handed to the running app while an answer is on its way are
    // asked after it, in the order given; none replaces another.
    void questionsHandedToTheRunningAppAreAskedInOrder()
    {
        RunningApp app;
        ScreenRig &rig = app.rig;
        HeldAnswers &answers = app.answers;
        const QList<HttpResponder> &held = answers.held;

        Run run = app.later({QStringLiteral("ask"), QStringLiteral("第一个问题")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("已交给 Brivel。\n"));
        QCOMPARE(questionsAsked(*rig.viewModel()), QStringList{QStringLiteral("第一个问题")});
        QTRY_COMPARE(held.size(), 1);
        QVERIFY(rig.viewModel()->isGenerating());

        // The first answer is still on its way.
        run = app.later({QStringLiteral("ask"), QStringLiteral("第二个问题")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!rig.defaults.contains(AskBrivelIntent::pendingPromptKey));
        QCOMPARE(held.size(), 1);

        answers.answer(0, QStringLiteral("第一个回答"));
        QTRY_COMPARE(held.size(), 2);
        QVERIFY(answers.asked(1).startsWith(QStringLiteral("第二个问题")));
        answers.answer(1, QStringLiteral("第二个回答"));
        QTRY_VERIFY(!rig.viewModel()->isGenerating());
        QCOMPARE(questionsAsked(*rig.viewModel()), (QStringList{QStringLiteral("第一个问题"), QStringLiteral("第二个问题")}));
        QCOMPARE(rig.viewModel()->draft(), QString());

        run = app.later({QStringLiteral("voice")});
        QCOMPARE(run.exitCode, 0);
        rig.waitForItem(QStringLiteral("voiceCallCover"));
        QVERIFY(!rig.defaults.contains(StartBrivelVoiceIntent::pendingVoiceCallKey));
    }

    // The owner's half-written draft and the file waiting to go with it
    // stay in the composer while the handed-off question is asked alone.
    void aHandOffLeavesTheOwnersComposerAlone()
    {
        RunningApp app;
        ScreenRig &rig = app.rig;
        MobileViewModel *model = rig.viewModel();
        const QString draft = QStringLiteral("我的草稿还没写完");
        rig.typeInto(QStringLiteral("composerInput"), draft);
        const QString file = rig.dir.file(QStringLiteral("files/清单.txt"));
        QVERIFY(writeFile(file, QStringLiteral("牛奶\n鸡蛋\n").toUtf8()));
        QMetaObject::invokeMethod(rig.item(QStringLiteral("rootView")), "handleFileImport",
                                  Q_ARG(QVariant, QVariant::fromValue(QList<QUrl>{QUrl::fromLocalFile(file)})));
        QTRY_COMPARE(model->pendingAttachments().size(), 1);
        QTRY_COMPARE(rig.defaults.string(MobileViewModel::draftAutosaveKey), std::optional<QString>(draft));

        const Run run = app.later({QStringLiteral("ask"), QStringLiteral("问题三")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, handedOver);
        QTRY_COMPARE(app.answers.held.size(), 1);
        QVERIFY(app.answers.asked(0).startsWith(QStringLiteral("问题三")));
        QVERIFY(!app.answers.asked(0).contains(QStringLiteral("牛奶")));
        const MobileMessage asked = model->currentConversation().messages.last();
        QCOMPARE(asked.text, QStringLiteral("问题三"));
        QCOMPARE(asked.attachmentNames, std::optional<QStringList>(QStringList()));
        const auto composerIsTheOwners = [&] {
            QCOMPARE(rig.textOf(QStringLiteral("composerInput")), draft);
            QCOMPARE(model->draft(), draft);
            QTRY_COMPARE(rig.defaults.string(MobileViewModel::draftAutosaveKey), std::optional<QString>(draft));
            QCOMPARE(model->pendingAttachments().size(), 1);
            QCOMPARE(model->pendingAttachments().first().name, QStringLiteral("清单.txt"));
        };
        composerIsTheOwners();
        app.answers.answer(0, QStringLiteral("第三个回答"));
        QTRY_VERIFY(!model->isGenerating());
        composerIsTheOwners();

        // The owner's own question then goes with the file.
        rig.click(QStringLiteral("sendButton"));
        QTRY_COMPARE(app.answers.held.size(), 2);
        QVERIFY(app.answers.asked(1).contains(draft));
        QVERIFY(app.answers.asked(1).contains(QStringLiteral("牛奶")));
    }

    // A question left before the start is asked when the chat screen comes,
    // and the draft autosaved in the last run stays in the composer.
    void aQuestionLeftBeforeTheStartKeepsTheAutosavedDraft()
    {
        ScreenRig rig;
        HeldAnswers answers(rig.cloudService);
        const QString draft = QStringLiteral("上次没写完的草稿");
        rig.defaults.setString(MobileViewModel::draftAutosaveKey, draft);
        rig.defaults.setString(MobileViewModel::cloudProviderKey, QStringLiteral("kimi"));
        AskBrivelIntent{QStringLiteral("启动前的问题")}.perform(rig.defaults);
        rig.startInChat();
        QTRY_COMPARE(answers.held.size(), 1);
        QVERIFY(answers.asked(0).startsWith(QStringLiteral("启动前的问题")));
        QCOMPARE(questionsAsked(*rig.viewModel()), QStringList{QStringLiteral("启动前的问题")});
        QCOMPARE(rig.textOf(QStringLiteral("composerInput")), draft);
        QTRY_COMPARE(rig.defaults.string(MobileViewModel::draftAutosaveKey), std::optional<QString>(draft));
        QVERIFY(!rig.defaults.contains(AskBrivelIntent::pendingPromptKey));
    }

    // Another process stopped while it holds the defaults' lock (a start
    // suspended with Ctrl-Z): a later start says in Chinese that its
    // question was not handed over and fails, the running app's typing goes
    // on, and both work again once the holder is gone.
    void aStoppedHolderOfTheDefaultsLockLosesNothingSilently()
    {
        RunningApp app;
        MobileViewModel *model = app.rig.viewModel();
        test::StoppedLockHolder holder(app.rig.defaults.lockPath());
        QVERIFY(holder.isHolding());

        const Run refused = app.later({QStringLiteral("ask"), QStringLiteral("被挡住的问题")});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(refused.out.isEmpty());
        // The log's line for the unsaved change may come first.
        const QStringList lines = refused.err.trimmed().split(u'\n');
        QVERIFY2(lines.last().startsWith(QStringLiteral("问题没能交给 Brivel")), qPrintable(refused.err));
        QCOMPARE(lines.filter(QStringLiteral("交给")).size(), 1);
        // The screen's thread comes back from a keystroke; its draft is
        // saved by the next change.
        model->setDraft(QStringLiteral("挡住时写的"));
        QCOMPARE(model->draft(), QStringLiteral("挡住时写的"));
        QCOMPARE(app.rig.defaults.string(MobileViewModel::draftAutosaveKey), std::nullopt);

        holder.release();
        model->setDraft(QStringLiteral("挡住时写的草稿"));
        QTRY_COMPARE(app.rig.defaults.string(MobileViewModel::draftAutosaveKey),
                 std::optional<QString>(QStringLiteral("挡住时写的草稿")));
        const Run handed = app.later({QStringLiteral("ask"), QStringLiteral("后来的问题")});
        QCOMPARE(handed.exitCode, 0);
        QCOMPARE(handed.out, handedOver);
        QTRY_COMPARE(app.answers.held.size(), 1);
        QVERIFY(app.answers.asked(0).startsWith(QStringLiteral("后来的问题")));
    }

    // A question that waits for a running answer is kept in the defaults,
    // so a quit before that answer ends does not lose it: the next start
    // asks it.
    void aWaitingQuestionOutlastsAQuit()
    {
        RunningApp app;
        QCOMPARE(app.later({QStringLiteral("ask"), QStringLiteral("第一个问题")}).out, handedOver);
        QTRY_COMPARE(app.answers.held.size(), 1);
        QCOMPARE(app.later({QStringLiteral("ask"), QStringLiteral("第二个问题")}).out, handedOver);
        QCOMPARE(questionsAsked(*app.rig.viewModel()), QStringList{QStringLiteral("第一个问题")});
        QCOMPARE(app.waiting().size(), 1);

        app.restart();
        QTRY_COMPARE(app.answers.held.size(), 2);
        QVERIFY(app.answers.asked(1).startsWith(QStringLiteral("第二个问题")));
        QCOMPARE(questionsAsked(*app.rig.viewModel()),
                 (QStringList{QStringLiteral("第一个问题"), QStringLiteral("第二个问题")}));
        QVERIFY(app.waiting().isEmpty());
        QVERIFY(!app.rig.defaults.contains(MobileViewModel::waitingHandOffsKey));
    }

    // A voice call handed over after two questions, while the first one's
    // answer runs, opens once the second question has been asked.
    void aVoiceCallWaitsForTheQuestionsBeforeIt()
    {
        RunningApp app;
        ScreenRig &rig = app.rig;
        QCOMPARE(app.later({QStringLiteral("ask"), QStringLiteral("第一个问题")}).out, handedOver);
        QTRY_COMPARE(app.answers.held.size(), 1);
        QCOMPARE(app.later({QStringLiteral("ask"), QStringLiteral("第二个问题")}).out, handedOver);
        const Run voice = app.later({QStringLiteral("voice")});
        QCOMPARE(voice.out, QStringLiteral("正在打开 Brivel 语音通话。\n"));
        rig.settle();
        QVERIFY(!rig.property(QStringLiteral("rootView"), "isShowingVoiceCall").toBool());
        QVERIFY(!rig.viewModel()->shouldPresentVoiceCall());
        QCOMPARE(app.waiting().size(), 2);

        app.answers.answer(0, QStringLiteral("第一个回答"));
        rig.waitForItem(QStringLiteral("voiceCallCover"));
        QCOMPARE(questionsAsked(*rig.viewModel()),
                 (QStringList{QStringLiteral("第一个问题"), QStringLiteral("第二个问题")}));
        QTRY_COMPARE(app.answers.held.size(), 2);
        QVERIFY(app.answers.asked(1).startsWith(QStringLiteral("第二个问题")));
        QVERIFY(app.waiting().isEmpty());
    }

    // The real "ask" beside another process that changes another key of
    // the defaults about every millisecond: every question is stored.
    void anAskBesideAnotherWriterIsNeverLost()
    {
        AppHome home;
        SingleInstance running(home.socketPath());
        QVERIFY(running.listen());
        const QString path = home.dir.file(QStringLiteral("config/BrivelMobile/defaults.json"));
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(keepWritingFlag), path});
        const auto stopWriter = qScopeGuard([&] { stopProgram(writer); });
        QTRY_VERIFY_WITH_TIMEOUT(UserDefaults(path).contains(writersKey), 30000);

        constexpr int rounds = 80;
        QStringList lost;
        for (int round = 0; round < rounds; ++round) {
            const QString question = QStringLiteral("q%1").arg(round);
            const Run run = runProgram({QStringLiteral("ask"), question}, home.environment());
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(run.out, handedOver);
            if (UserDefaults(path).string(AskBrivelIntent::pendingPromptKey) != question)
                lost.append(question);
        }
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("lost: ") + lost.join(QLatin1Char(' '))));
        QCOMPARE(writer.state(), QProcess::Running);
        QVERIFY(UserDefaults(path).contains(writersKey));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], keepWritingFlag) == 0)
        return keepWriting(argv[2]);
    QGuiApplication app(argc, argv);
    TestAppHandoffs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_handoffs.moc"
