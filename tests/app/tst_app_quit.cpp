// Quitting while work of ours runs on other threads: an on-device answer, a
// model download, the start-up sync waiting for the hub.
//
// The real program is asked to end as the desktop asks it (SIGTERM, like
// SIGINT and SIGHUP, closes its window), round after round: it ends with status 0 every time, and
// what it had saved is whole on the disk, as the next start reads it. The
// same ends inside this process show what the program's end cannot: once
// the app has ended, no thread of ours runs any more.
//
// This test runs in a keyring session of its own, so the signed-in session
// that its programs read under the app's own keychain service is no other
// test's.
#include "BrivelMobileApp.h"
#include "HubDouble.h"
#include "LocalModelDescriptor.h"
#include "MobileAccountController.h"
#include "MobileKeychainStore.h"
#include "MobileViewModel.h"
#include "MirrorServer.h"
#include "MobileWorkspace.h"
#include "ProgramRuns.h"
#include "ScreenRig.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <memory>

using namespace brivel;
using namespace brivel::test;

namespace {

const QString accountService = QStringLiteral("local.brivel.mobile.account");

// A home of its own for the app, signed in to a hub double of its own in
// this process, with the first-run setup done.
struct SignedInHome {
    AppHome home;
    HubDouble hub;
    HubDouble::Device phone;

    SignedInHome()
    {
        if (!hub.listen(0))
            qFatal("the hub double cannot listen");
        phone = hub.addDevice(QStringLiteral("测试 iPhone"), QStringLiteral("iphone"),
                              MobileAccountController::capabilityList());
        MobileAccountSession session;
        session.baseURL = hub.baseUrl();
        session.token = hub.issueToken(phone.id);
        session.account = {hub.accountId(), hub.username()};
        session.device = {phone.id, phone.name, phone.kind, phone.capabilities, std::nullopt};
        MobileKeychainStore(accountService).save(session, MobileAccountController::sessionAccount);
        defaults().setBool(BrivelMobileApp::firstRunKey, true);
    }
    ~SignedInHome()
    {
        try {
            MobileKeychainStore(accountService).deleteItem(MobileAccountController::sessionAccount);
        } catch (...) {
        }
    }
    UserDefaults defaults() const
    {
        return UserDefaults(home.dir.file(QStringLiteral("config/BrivelMobile/defaults.json")));
    }
    // The workspace store the program uses, read from this process.
    MobileWorkspaceStore workspace() const { return MobileWorkspaceStore(home.dir.file(QStringLiteral("data"))); }
    // The phone model in place, as if downloaded earlier.
    bool installTinyModel() const
    {
        const QString folder = home.dir.file(QStringLiteral("data/BrivelMobile/Models"));
        return QDir().mkpath(folder)
               && QFile::link(QStringLiteral(BRIVEL_TINY_MODEL),
                              folder + QLatin1Char('/') + LocalModelDescriptor::phoneText().filename);
    }
};

QStringList userTexts(const MobileWorkspaceState &state)
{
    QStringList texts;
    for (const MobileConversation &conversation : state.conversations)
        for (const MobileMessage &message : conversation.messages)
            if (message.role == MobileMessage::Role::user)
                texts.append(message.text);
    return texts;
}

// Asks the program to end the way the desktop does and waits for it; the
// exit status, or -1 for a crash, or -2 when it did not end.
int quitProgram(QProcess &process, int signal = SIGTERM)
{
    ::kill(pid_t(process.processId()), signal);
    for (int waited = 0; process.state() != QProcess::NotRunning && waited < 60000; waited += 10)
        QTest::qWait(10);
    if (process.state() != QProcess::NotRunning) {
        stopProgram(process);
        return -2;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString describeEnd(int status, QProcess &process)
{
    return QStringLiteral("exit %1 (-1: crashed with signal %2; -2: did not end); stderr:\n%3")
        .arg(status)
        .arg(process.exitStatus() == QProcess::CrashExit ? process.exitCode() : 0)
        .arg(QString::fromUtf8(process.readAllStandardError().right(2000)));
}

} // namespace

class TestAppQuit : public QObject {
    Q_OBJECT

private slots:
    // The desktop's session ending, Ctrl-C in the terminal that started the
    // app and that terminal closing end it as closing its window does.
    void aSignalToEndClosesTheApp_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void aSignalToEndClosesTheApp()
    {
        QFETCH(int, signal);
        AppHome home;
        auto app = startProgram({}, home.environment());
        const auto stop = qScopeGuard([&] { stopProgram(*app); });
        QVERIFY(appAnswers(home.socketPath()));
        const int status = quitProgram(*app, signal);
        QVERIFY2(status == 0, qPrintable(describeEnd(status, *app)));
    }

    // The question is on the disk (so the answer has been started for it)
    // when the program is asked to end: the answer is cut short, its
    // worker ends before the program does, and the question stays saved.
    void quittingDuringAnOnDeviceAnswerEndsCleanly()
    {
        constexpr int rounds = 12;
        for (int round = 0; round < rounds; ++round) {
            SignedInHome signedIn;
            QVERIFY(signedIn.installTinyModel());
            auto app = startProgram({}, signedIn.home.environment());
            const auto stop = qScopeGuard([&] { stopProgram(*app); });
            QVERIFY(appAnswers(signedIn.home.socketPath()));

            const QString question = QStringLiteral("第 %1 轮：讲一个很长的故事").arg(round);
            const Run ask = runProgram({QStringLiteral("ask"), question}, signedIn.home.environment());
            QCOMPARE(ask.exitCode, 0);
            const MobileWorkspaceStore workspace = signedIn.workspace();
            const auto asked = [&] {
                const std::optional<MobileWorkspaceState> state = workspace.load();
                return state && userTexts(*state).contains(question);
            };
            QTRY_VERIFY_WITH_TIMEOUT(asked(), 60000);

            const int status = quitProgram(*app);
            QVERIFY2(status == 0, qPrintable(QStringLiteral("round %1: ").arg(round) + describeEnd(status, *app)));
            const std::optional<MobileWorkspaceState> saved = workspace.load();
            QVERIFY(saved);
            QVERIFY(workspace.lastSetAsidePath().isEmpty());
            QCOMPARE(userTexts(*saved), QStringList{question});
        }
    }

    // The start-up sync has pushed the conversations and waits for the
    // hub's pages when the program is asked to end.
    void quittingDuringASyncEndsCleanly()
    {
        constexpr int rounds = 12;
        for (int round = 0; round < rounds; ++round) {
            SignedInHome signedIn;
            const MobileWorkspaceStore workspace = signedIn.workspace();
            MobileWorkspaceState state;
            state.version = 1;
            for (int c = 0; c < 3; ++c) {
                MobileConversation conversation;
                conversation.id = QUuid::createUuid();
                conversation.title = QStringLiteral("对话 %1-%2").arg(round).arg(c);
                conversation.createdAt = Date::now().addingSeconds(-600 + c);
                MobileMessage message;
                message.id = QUuid::createUuid();
                message.role = MobileMessage::Role::user;
                message.text = QStringLiteral("第 %1 轮的第 %2 个问题").arg(round).arg(c);
                message.createdAt = conversation.createdAt;
                conversation.messages.append(message);
                conversation.updatedAt = conversation.createdAt;
                state.conversations.append(conversation);
            }
            state.selectedConversationID = state.conversations.last().id;
            state.memoryEnabled = true;
            workspace.save(state);
            const QStringList texts = userTexts(state);

            HubDouble &hub = signedIn.hub;
            hub.holdNext(HubDouble::Route::ConversationPage);
            auto app = startProgram({}, signedIn.home.environment());
            const auto stop = qScopeGuard([&] {
                stopProgram(*app);
                hub.releaseAll();
            });
            QTRY_VERIFY_WITH_TIMEOUT(hub.heldCount(HubDouble::Route::ConversationPage) == 1, 60000);

            const int status = quitProgram(*app);
            QVERIFY2(status == 0, qPrintable(QStringLiteral("round %1: ").arg(round) + describeEnd(status, *app)));
            const std::optional<MobileWorkspaceState> saved = workspace.load();
            QVERIFY(saved);
            QVERIFY(workspace.lastSetAsidePath().isEmpty());
            QStringList savedTexts = userTexts(*saved);
            savedTexts.sort();
            QStringList expected = texts;
            expected.sort();
            QCOMPARE(savedTexts, expected);
        }
    }

    // The same ends inside one process, where what is left can be seen:
    // once the app has ended as the program ends it, no thread of ours
    // runs, and the last save is on the disk.
    void theAppsEndJoinsEveryThreadOfOurs_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("an on-device answer") << QStringLiteral("answer");
        QTest::newRow("a model download") << QStringLiteral("download");
        QTest::newRow("the start-up sync") << QStringLiteral("sync");
    }
    void theAppsEndJoinsEveryThreadOfOurs()
    {
        QFETCH(QString, work);
        QVERIFY2(appThreadsRunning().isEmpty(), qPrintable(appThreadsRunning().join(QLatin1Char(' '))));
        MirrorServer mirror(mirrorFile());
        QVERIFY(mirror.listen());
        mirror.setBehaviour(MirrorServer::Kind::part, MirrorServer::Behaviour::held());
        constexpr int rounds = 4;
        for (int round = 0; round < rounds; ++round) {
            ScreenRig rig;
            const QString modelFile = rig.dir.file(QStringLiteral("Models/") + LocalModelDescriptor::phoneText().filename);
            if (work == QLatin1String("answer")) {
                QVERIFY(QDir().mkpath(rig.dir.file(QStringLiteral("Models"))));
                QVERIFY(QFile::link(QStringLiteral(BRIVEL_TINY_MODEL), modelFile));
            }
            if (work == QLatin1String("download")) {
                rig.configure = [&](AppEnvironment &env) { env.modelDescriptor->downloadURLs = {mirror.fileUrl()}; };
            }
            const MobileConversation earlier =
                fixtureConversation(QStringLiteral("之前的对话"), {QStringLiteral("早上好"), QStringLiteral("早上好！")}, 5);
            rig.storeConversations({earlier});
            if (work == QLatin1String("sync"))
                rig.hub.holdNext(HubDouble::Route::ConversationPage);
            rig.startInChat();
            MobileViewModel *model = rig.viewModel();
            const QString question = QStringLiteral("第 %1 轮的问题").arg(round);
            model->setMemoryEnabled(false);
            if (work == QLatin1String("answer")) {
                rig.typeInto(QStringLiteral("composerInput"), question);
                rig.click(QStringLiteral("sendButton"));
                QVERIFY(model->isGenerating());
            } else if (work == QLatin1String("download")) {
                const int before = mirror.heldCount();
                model->installOnDeviceModel();
                QTRY_VERIFY_WITH_TIMEOUT(mirror.heldCount() > before, 30000);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(rig.hub.heldCount(HubDouble::Route::ConversationPage) == 1, 30000);
            }
            if (work != QLatin1String("answer"))
                model->append(MobileMessage{QUuid::createUuid(), MobileMessage::Role::user, question, Date::now(),
                                            std::nullopt},
                              model->selectedConversationID());
            // Something was saved, so the store's writer has run.
            QTRY_VERIFY_WITH_TIMEOUT(appThreadsRunning().contains(QStringLiteral("brivel-saves")), 30000);

            rig.stop();
            QVERIFY2(appThreadsRunning().isEmpty(),
                     qPrintable(QStringLiteral("round %1, still running: %2")
                                    .arg(round)
                                    .arg(appThreadsRunning().join(QLatin1Char(' ')))));
            const MobileWorkspaceStore store(rig.dir.path());
            const std::optional<MobileWorkspaceState> saved = store.load();
            QVERIFY(saved);
            QVERIFY(store.lastSetAsidePath().isEmpty());
            QStringList texts = userTexts(*saved);
            QVERIFY2(texts.contains(QStringLiteral("早上好")), qPrintable(texts.join(QLatin1Char(','))));
            QVERIFY2(texts.contains(question), qPrintable(texts.join(QLatin1Char(','))));
            if (work == QLatin1String("download"))
                QVERIFY(!QFile::exists(modelFile));
            rig.hub.releaseAll();
        }
    }

private:
    // A file for the mirror to serve, made once (the store wants at least
    // 100 MiB); its parts are held, so its bytes never matter.
    QString mirrorFile()
    {
        if (m_mirrorFile.isEmpty()) {
            m_mirrorFile = m_files.file(QStringLiteral("model.gguf"));
            if (!writeGeneratedFile(m_mirrorFile, 104'857'607, 3))
                qFatal("the mirror's file cannot be written");
        }
        return m_mirrorFile;
    }
    ScratchDir m_files;
    QString m_mirrorFile;
};

QTEST_MAIN(TestAppQuit)
#include "tst_app_quit.moc"
