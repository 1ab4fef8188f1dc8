// The start-up road through the real screens: launch screen, login gate,
// pairing with the hub double, loading, first-run setup and the chat
// screen; signing out and in again; the first-run flag across restarts.
#include "AccountControllerAdapter.h"
#include "GateWait.h"
#include "MobileViewModel.h"
#include "ScreenRig.h"
#include "WorkspaceGateState.h"

#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using namespace brivel::test;
using namespace std::chrono_literals;

// Each test drives a ScreenRig from the start, and the rig's clock moves only when the test
// advances it, so the gates' waits can be checked to the millisecond. Frames, typing and the
// pairing itself run in real time and are waited for. The road is the launch screen, the login
// gate when nobody is signed in, the loading view, the setup on a first run, and then the root
// view.
class TestAppGates : public QObject {
    Q_OBJECT

private slots:
    void theLaunchScreenShowsForTheWholeWait()
    {
        ScreenRig rig;
        rig.start();
        rig.waitForItem(QStringLiteral("launchScreen"));
        // The launch wait is 300 ms: after 299 the screen must still be there, and the one
        // millisecond below ends it.
        rig.advance(299ms);
        QVERIFY(rig.isShown(QStringLiteral("launchScreen")));
        QVERIFY(!rig.app().account()); // the root container is not there yet
        rig.advance(1ms);
        rig.waitForItem(QStringLiteral("loginGate"));
        QVERIFY(!rig.isShown(QStringLiteral("launchScreen")));
        QVERIFY(rig.app().account());
    }

    void aCancelledLaunchWaitStillLeadsOn()
    {
        ScreenRig rig;
        rig.start();
        rig.waitForItem(QStringLiteral("launchScreen"));
        rig.settle();
        const QList<GateWait *> waits = rig.window()->findChildren<GateWait *>();
        // Just one wait exists at this point, so the first in the list is surely the launch
        // screen's.
        QCOMPARE(waits.size(), 1);
        // The clock is not moved here. A cancelled wait has to count as finished, or the app would
        // stay on the launch screen.
        waits.first()->cancel();
        rig.waitForItem(QStringLiteral("loginGate"));
    }

    // The first frame and the chat screen's first frame are marked when
    // they are swapped, the chat's once only and after the graph that
    // builds it; the marks reach the file the environment names.
    void theChatScreensFirstFrameIsMarked()
    {
        ScreenRig rig;
        const QString marksPath = rig.dir.file(QStringLiteral("marks.txt"));
        // The variable is set before the app starts, so that it is in place when marks are
        // written. The guard removes it on any way out, so later tests in this process do not
        // write to the same file.
        qputenv("BRIVEL_STARTUP_MARKS", QFile::encodeName(marksPath));
        const auto unset = qScopeGuard([] { qunsetenv("BRIVEL_STARTUP_MARKS"); });
        rig.startInChat();
        const StartupTimeline &timeline = rig.app().timeline();
        // at() gives a negative number for a mark that has not been made, so the test waits for
        // zero or more.
        QTRY_VERIFY_WITH_TIMEOUT(timeline.at(QStringLiteral("chat.frame")) >= 0, 30000);
        const qint64 first = timeline.at(QStringLiteral("frame.first"));
        const qint64 built = timeline.at(QStringLiteral("graph.end"));
        const qint64 chat = timeline.at(QStringLiteral("chat.frame"));
        QVERIFY(first >= 0);
        QVERIFY2(first < built && built < chat, qPrintable(QStringLiteral("%1 %2 %3").arg(first).arg(built).arg(chat)));

        // More frames mark nothing more.
        rig.window()->update();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window()));
        // The spy is set up before the update is asked for, so the swap cannot slip by unseen.
        QSignalSpy swaps(rig.window(), &QQuickWindow::frameSwapped);
        rig.window()->update();
        QVERIFY(swaps.wait(30000));
        rig.settle();
        int chatMarks = 0;
        for (const auto &mark : timeline.marks())
            chatMarks += mark.first == QLatin1String("chat.frame");
        // Each matching entry added one to the sum, so a second chat mark from the extra frames
        // would give 2.
        QCOMPARE(chatMarks, 1);

        QFile file(marksPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // "start " is six characters long, so mid(6) on the next line is the number alone.
        QVERIFY(lines.first().startsWith("start "));
        QVERIFY(lines.first().mid(6).toLongLong() > 0);
        // Whole lines are compared, so the file must hold the same numbers as the timeline in
        // memory.
        QVERIFY(lines.contains("chat.frame " + QByteArray::number(chat)));
        QVERIFY(lines.contains("graph.end " + QByteArray::number(built)));
    }

    void aSecondBuildRunBuildsNothing()
    {
        ScreenRig rig;
        rig.startInChat();
        WorkspaceGateState *gate = rig.window()->findChild<WorkspaceGateState *>();
        QVERIFY(gate);
        MobileViewModel *model = gate->model();
        // The workspace is asked for a second time and the full wait is passed again. A second
        // build would put a new model in the gate and the pointers would differ.
        gate->loadWorkspace();
        rig.advance(BrivelMobileApp::workspaceWait);
        QCOMPARE(gate->model(), model);
        QCOMPARE(rig.viewModel(), model);
    }

    void pairingLeadsThroughLoadingAndSetupToTheChat()
    {
        ScreenRig rig;
        rig.start();
        rig.passLaunch();
        rig.pairThroughForm();
        rig.waitForItem(QStringLiteral("loadingView"));
        // Pairing is complete while the loading view shows: the account is signed in and the used
        // code is cleared, though the chat's view model does not exist yet.
        QVERIFY(rig.app().accountController()->isSignedIn());
        QCOMPARE(rig.app().accountController()->pairingCodeDraft(), QString());
        // The graph waits for the gate's 0.15 s.
        rig.advance(149ms);
        QVERIFY(rig.isShown(QStringLiteral("loadingView")));
        QVERIFY(!rig.viewModel());
        rig.advance(1ms);
        rig.waitForItem(QStringLiteral("firstRunSetup"));
        QVERIFY(rig.viewModel());
        // Showing the setup does not set the flag; the button that leaves it does. Someone who
        // quits here would see the setup again.
        QVERIFY(!rig.defaults.boolValue(BrivelMobileApp::firstRunKey));

        rig.click(QStringLiteral("enterButton"));
        rig.waitForItem(QStringLiteral("rootView"));
        QVERIFY(rig.property(QStringLiteral("rootView"), "composerEnabled").toBool());
        QVERIFY(rig.defaults.boolValue(BrivelMobileApp::firstRunKey));
    }

    void theFlagSurvivesARestartAndASignOut()
    {
        ScreenRig rig;
        rig.startSignedIn();
        rig.click(QStringLiteral("enterButton"));
        rig.waitForItem(QStringLiteral("rootView"));

        // The same rig is started again, so its folder, settings and session carry over. The road
        // leads from the launch screen to the workspace with no pairing in between.
        rig.stop();
        rig.start();
        rig.passLaunch();
        rig.passWorkspaceWait();
        rig.waitForItem(QStringLiteral("rootView"));
        QVERIFY(!rig.isShown(QStringLiteral("firstRunSetup")));

        // Signing out ends the session, so pairing is needed again, but the first-run flag stays.
        rig.app().account()->signOut();
        rig.waitForItem(QStringLiteral("loginGate"));
        rig.pairThroughForm();
        rig.passWorkspaceWait();
        rig.waitForItem(QStringLiteral("rootView"));
        QVERIFY(!rig.isShown(QStringLiteral("firstRunSetup")));

        // The form comes back with the address kept and the spent code gone.
        rig.app().account()->signOut();
        rig.waitForItem(QStringLiteral("loginGate"));
        QCOMPARE(rig.textOf(QStringLiteral("hubAddressField")), QStringLiteral("127.0.0.1"));
        QCOMPARE(rig.textOf(QStringLiteral("pairingCodeField")), QString());
    }

    void aCodeInTwoGroupsPairsLikeTheDigitsAlone()
    {
        ScreenRig rig;
        rig.start();
        rig.passLaunch();
        rig.waitForItem(QStringLiteral("loginGate"));
        const QString code = rig.hub.issuePairingCode();
        rig.typeInto(QStringLiteral("hubAddressField"), QStringLiteral("127.0.0.1"));
        // The code is split in the middle by a hyphen, as 12345678 would become 1234-5678. The
        // sign-in succeeds only if the separator is dropped on the way to the hub.
        rig.typeInto(QStringLiteral("pairingCodeField"), code.left(4) + QStringLiteral("-") + code.mid(4));
        rig.click(QStringLiteral("pairButton"));
        rig.waitForItem(QStringLiteral("loadingView"));
        QVERIFY(rig.app().accountController()->isSignedIn());
    }

    void signingOutDropsTheGraphAndSigningInBuildsANewOne()
    {
        ScreenRig rig;
        rig.storeConversations({fixtureConversation(QStringLiteral("旧的对话"), {QStringLiteral("你好")}, 30)});
        rig.startInChat();
        MobileAccountController *controller = rig.app().accountController();
        // A QPointer turns null when its object is destroyed, which is how the test sees below
        // that the old graph is really gone.
        QPointer<MobileViewModel> first = rig.viewModel();
        QVERIFY(first);
        QCOMPARE(first->accountController(), controller);
        QCOMPARE(WorkspaceGateState::liveCount(), 1);

        rig.app().account()->signOut();
        rig.waitForItem(QStringLiteral("loginGate"));
        // Gives deletions that wait for the event loop their turn before the pointer and the count
        // are checked.
        rig.settle();
        QVERIFY(!first); // the shell held the only reference
        QCOMPARE(WorkspaceGateState::liveCount(), 0);

        // What the next sign-in reads comes from the file, not from the old graph.
        rig.storeConversations({fixtureConversation(QStringLiteral("新写入的对话"), {QStringLiteral("在吗")}, 5)});
        rig.pairThroughForm();
        rig.waitForItem(QStringLiteral("loadingView"));
        QVERIFY(!rig.isShown(QStringLiteral("launchScreen"))); // no second launch wait
        rig.passWorkspaceWait();
        rig.waitForItem(QStringLiteral("rootView"));
        MobileViewModel *second = rig.viewModel();
        QVERIFY(second);
        // The account controller belongs to the app and outlives the graph, so the new model must
        // get the same one as the old.
        QCOMPARE(second->accountController(), controller);
        QCOMPARE(rig.app().accountController(), controller);
        QStringList titles;
        for (const MobileConversation &conversation : second->conversations())
            titles.append(conversation.title);
        QVERIFY2(titles.contains(QStringLiteral("新写入的对话")), qPrintable(titles.join(QLatin1Char(','))));
    }

    // Saves run on the store's writer; signing out and quitting still leave
    // the last of them complete on the disk, as the next start reads it.
    void signingOutAndQuittingKeepTheLastSave_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("sign out") << false;
        QTest::newRow("quit") << true;
    }
    void signingOutAndQuittingKeepTheLastSave()
    {
        QFETCH(bool, quit);
        ScreenRig rig;
        rig.startInChat();
        QPointer<MobileViewModel> model = rig.viewModel();
        const QUuid id = model->selectedConversationID();
        // Thirty of these make about 120,000 characters, and each append leaves the store a longer
        // text to save than the one before.
        const QString text = QString(3990, QChar(u'存'));
        for (int i = 0; i < 30; ++i)
            model->append(MobileMessage{QUuid::createUuid(), MobileMessage::Role::user, QString::number(i) + text,
                                        Date::now(), std::nullopt},
                          id);
        if (quit) {
            // Quitting stops the whole app, while signing out drops only the graph. Both must wait
            // for the save still under way.
            rig.stop();
        } else {
            rig.app().account()->signOut();
            rig.waitForItem(QStringLiteral("loginGate"));
            rig.settle();
            QVERIFY(!model);
        }
        // Read as the next start reads it, without waiting for the writer.
        const std::optional<MobileWorkspaceState> saved = MobileWorkspaceStore(rig.dir.path()).load();
        QVERIFY(saved);
        QCOMPARE(saved->conversations.last().messages.size(), 30);
        // Counting starts at 0, so the thirtieth message begins with 29. The number of messages
        // and this text together show that the last save reached the file, not an earlier one.
        QCOMPARE(saved->conversations.last().messages.last().text, QStringLiteral("29") + text);
    }

    // The file is read ahead while the gate waits; what changed meanwhile is
    // what the chat shows.
    void theGraphTakesTheWorkspaceAsItIsWhenTheWaitEnds()
    {
        ScreenRig rig;
        rig.storeConversations({fixtureConversation(QStringLiteral("读到的对话"), {QStringLiteral("一")}, 30)});
        // With the setup done and a session stored, the start leads straight to the loading view,
        // without the login gate or the setup.
        rig.setCompletedSetup(true);
        rig.storeSession();
        rig.start();
        rig.passLaunch();
        rig.waitForItem(QStringLiteral("loadingView"));
        // This is real time. The rig's clock stands still meanwhile, so the gate goes on waiting
        // while the file is replaced.
        QTest::qWait(100); // the read ahead is done by now
        rig.storeConversations({fixtureConversation(QStringLiteral("后来写入的对话"), {QStringLiteral("二")}, 5)});
        rig.passWorkspaceWait();
        rig.waitForItem(QStringLiteral("rootView"));
        QCOMPARE(rig.viewModel()->conversations().size(), 1);
        QCOMPARE(rig.viewModel()->conversations().first().title, QStringLiteral("后来写入的对话"));
        QCOMPARE(rig.textOf(QStringLiteral("chatTitle")), QStringLiteral("后来写入的对话"));
    }

    void aRefusedPairingShowsTheControllersError_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error"); // empty: the hub's own text

        // The code is empty too, yet the message is about the address, which shows the order of
        // the checks.
        QTest::newRow("no scheme of ours, checked before the code") << QStringLiteral("ftp://192.168.1.8") << QString()
                                                                   << QStringLiteral("请输入 Mac 上 Brivel 显示的同步地址。");
        QTest::newRow("seven digits") << QStringLiteral("127.0.0.1") << QStringLiteral("1234567")
                                      << QStringLiteral("配对码应为 8 位数字。");
        // Eight digits pass the check of the form, so this code reaches the hub, which refuses it.
        // The wording is the hub's, so the row asks only that some text is shown.
        QTest::newRow("a code the hub does not know") << QStringLiteral("127.0.0.1") << QStringLiteral("8765-4321")
                                                      << QString();
    }

    void aRefusedPairingShowsTheControllersError()
    {
        QFETCH(QString, address);
        QFETCH(QString, code);
        QFETCH(QString, error);
        ScreenRig rig;
        rig.start();
        rig.passLaunch();
        rig.waitForItem(QStringLiteral("loginGate"));
        rig.typeInto(QStringLiteral("hubAddressField"), address);
        if (!code.isEmpty())
            rig.typeInto(QStringLiteral("pairingCodeField"), code);
        // The button is enabled even when the code is empty, so the refusal has to come from the
        // controller.
        QVERIFY(rig.item(QStringLiteral("pairButton"))->isEnabled());
        rig.click(QStringLiteral("pairButton"));
        QQuickItem *line = rig.waitForItem(QStringLiteral("accountErrorText"));
        const std::optional<QString> message = rig.app().accountController()->errorMessage();
        QVERIFY(message && !message->isEmpty());
        if (!error.isEmpty())
            QCOMPARE(*message, error);
        QCOMPARE(line->property("text").toString(), *message);
        QVERIFY(rig.isShown(QStringLiteral("loginGate")));
        // A refusal must leave the form usable; the button may take a moment to come back.
        QTRY_VERIFY(rig.item(QStringLiteral("pairButton"))->isEnabled());
    }
};

// As this class is also declared in a .cpp, the moc output has to be included below for the
// program to link.
QTEST_MAIN(TestAppGates)
#include "tst_app_gates.moc"
