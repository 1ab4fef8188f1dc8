// Phone commands carried out by the view model, with the answers written
// into the conversation that was asked.
#include "ViewModelRig.h"

#include "MobileAgentRouter.h"
#include "UrlOpener.h"

#include <QtTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// Sends command tokens to a view model and compares two records: the URLs a scripted opener was
// asked for and the assistant messages in the conversation that gave the command. Commands that
// need the opener are accepted first and carried out on the event loop, so those tests call
// processEvents before reading the records. Settings, voice and new chat take effect before the
// call returns. The struct below gives a test its own view model and opener, and remembers the
// conversation selected at the start as the one asked.
struct CommandRig {
    ViewModelRig rig;
    ScriptedUrlOpener opener;
    MobileViewModel *model = nullptr;
    QUuid asked;

    CommandRig()
    {
        model = &rig.make();
        model->setUrlOpener(&opener);
        AgentWebAddresses addresses;
        addresses.safariHomePage = QUrl("https://browser.test/");
        addresses.xiaohongshuHomePage = QUrl("https://notes.test/");
        model->setAgentWebAddresses(addresses);
        asked = model->selectedConversationID();
    }
    // Gives null for an unknown id, so a caller that dereferences the result must know the
    // conversation exists. The pointer leads into the view model's list: look it up again after
    // anything that changes conversations.
    const MobileConversation *conversation(const QUuid &id) const
    {
        for (const MobileConversation &c : model->conversations())
            if (c.id == id)
                return &c;
        return nullptr;
    }
    // Collects assistant texts in message order and skips the other roles. A deleted conversation
    // and one without answers both give an empty list, so a test that must tell them apart also
    // counts the conversations.
    QStringList answers(const QUuid &id) const
    {
        QStringList texts;
        if (const MobileConversation *c = conversation(id))
            for (const MobileMessage &m : c->messages) {
                if (m.role != MobileMessage::Role::assistant)
                    continue;
                // The QtTest check macros leave with a plain return, which does not compile in a
                // function that returns a list, so this aborts the run instead.
                if (m.attachmentNames)
                    qFatal("an answer with attachment names");
                texts << m.text;
            }
        return texts;
    }
};

} // namespace

class TestViewModelPhoneCommands : public QObject {
    Q_OBJECT

private slots:
    // QtTest pairs a test with its table by the _data suffix alone, so the two have to be renamed
    // together.
    void openerAnswers_data();
    void openerAnswers();
    void answersComeAfterTheCommandReturns();
    void answerGoesToTheConversationAsked();
    void answerForADeletedConversationIsDropped();
    void answerAfterTheViewModelIsGone();
    void settingsAndVoiceAnswerFirst_data();
    void settingsAndVoiceAnswerFirst();
    void newChatWritesNoAnswer();
    void notACommand_data();
    void notACommand();
    void ownURLsComeBackToTheViewModel();
};

void TestViewModelPhoneCommands::openerAnswers_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("opens"); // schemes the scripted system opens
    QTest::addColumn<bool>("settingsPage");
    QTest::addColumn<QString>("answer");
    // URLs in the order they were asked for, refused ones included.
    QTest::addColumn<QList<QUrl>>("tried");
    const QStringList all = {"weixin", "https", "xhsdiscover", "shortcuts", "app-settings", "doubao"};
    QTest::newRow("wechat opened") << "open_external|wechat" << all << false << "已打开 微信。"
                                   << QList<QUrl>{QUrl("weixin://")};
    // A refusal shows in the answer and not in the URL list, which is the same as in the row
    // above.
    QTest::newRow("wechat missing") << "open_external|wechat" << QStringList{} << false
                                    << "没有找到 微信，手机没有执行其他操作。" << QList<QUrl>{QUrl("weixin://")};
    QTest::newRow("safari") << "open_external|safari" << all << false << "已打开 Safari。"
                            << QList<QUrl>{QUrl("https://browser.test/")};
    // Every scheme listed would open here, yet nothing is tried: a name without a known URL is
    // turned down beforehand. The answer repeats the raw name from the token, while wechat was
    // shown as 微信.
    QTest::newRow("unknown app") << "open_external|telegram" << all << false
                                 << "没有找到 telegram，手机没有执行其他操作。" << QList<QUrl>{};
    QTest::newRow("xiaohongshu app") << "open_xiaohongshu" << all << false << "已打开小红书。"
                                     << QList<QUrl>{QUrl("xhsdiscover://")};
    // The app scheme is refused first, then the web page opens. The answer is the same as for the
    // app, so only the two tried URLs show that the fallback ran.
    QTest::newRow("xiaohongshu web") << "open_xiaohongshu" << QStringList{"https"} << false << "已打开小红书。"
                                     << QList<QUrl>{QUrl("xhsdiscover://"), QUrl("https://notes.test/")};
    QTest::newRow("xiaohongshu neither") << "open_xiaohongshu" << QStringList{} << false
                                         << "没有找到小红书，已保留当前页面。"
                                         << QList<QUrl>{QUrl("xhsdiscover://"), QUrl("https://notes.test/")};
    // The scheme app-settings would be accepted, but the opener has no settings URL to offer, so
    // nothing is tried.
    QTest::newRow("no settings page") << "open_system_settings" << all << false << "系统没有允许打开设置页面。"
                                      << QList<QUrl>{};
    QTest::newRow("settings page") << "open_system_settings" << all << true << "已打开系统设置中的 Brivel 页面。"
                                   << QList<QUrl>{QUrl("app-settings:brivel")};
    // The name goes into the query as percent-encoded UTF-8: 早 becomes E6 97 A9, 安 becomes E5 AE
    // 89, and the space becomes %20 rather than a plus sign.
    QTest::newRow("shortcut run") << "run_shortcut|早安 Routine" << all << false << "已请求运行快捷指令“早安 Routine”。"
                                  << QList<QUrl>{QUrl("shortcuts://run-shortcut?name=%E6%97%A9%E5%AE%89%20Routine")};
    QTest::newRow("shortcut missing") << "run_shortcut|早安" << QStringList{} << false
                                      << "无法运行快捷指令“早安”，请检查它是否已安装。"
                                      << QList<QUrl>{QUrl("shortcuts://run-shortcut?name=%E6%97%A9%E5%AE%89")};
    // With 81 characters the name is refused before any URL is built, though the system would
    // accept the scheme. The answer is the one for a missing shortcut and quotes the name uncut.
    const QString longName(81, QChar('n'));
    QTest::newRow("shortcut name too long") << "run_shortcut|" + longName << all << false
                                            << "无法运行快捷指令“" + longName + "”，请检查它是否已安装。"
                                            << QList<QUrl>{};
}

void TestViewModelPhoneCommands::openerAnswers()
{
    QFETCH(QString, token);
    QFETCH(QStringList, opens);
    QFETCH(bool, settingsPage);
    QFETCH(QString, answer);
    QFETCH(QList<QUrl>, tried);
    CommandRig rig;
    // Rows with an empty list expect refusals, so a scheme that is not entered here has to count
    // as refused by default.
    for (const QString &scheme : opens)
        rig.opener.answerByScheme.insert(scheme, true);
    if (settingsPage)
        rig.opener.settingsURL = QUrl("app-settings:brivel");

    // True means the token was recognised, not that something opened: the rows with refusals
    // expect it too.
    QVERIFY(rig.model->performPhoneCommand(token, rig.asked));
    QCoreApplication::processEvents();
    QCOMPARE(rig.answers(rig.asked), QStringList{answer});
    QCOMPARE(rig.opener.openedURLs, tried);
    QVERIFY(!rig.model->isGenerating());
    QVERIFY(!rig.model->errorMessage());
    // Appended through the ordinary road: stamped and saved.
    QCOMPARE(rig.conversation(rig.asked)->updatedAt, Date::fromDateTime(rig.rig.clock.now()));
    // One message in the saved file also shows that the command itself is not written down as a
    // user message.
    QCOMPARE(rig.rig.workspace->load()->conversations.first().messages.size(), 1);
}

void TestViewModelPhoneCommands::answersComeAfterTheCommandReturns()
{
    CommandRig rig;
    rig.opener.defaultAnswer = true;
    QVERIFY(rig.model->performPhoneCommand(QStringLiteral("open_external|chatgpt"), rig.asked));
    // Still empty after the call: the opener must not be reached from inside performPhoneCommand.
    QVERIFY(rig.opener.openedURLs.isEmpty());
    QVERIFY(rig.answers(rig.asked).isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(rig.answers(rig.asked), QStringList{"已打开 ChatGPT。"});
}

void TestViewModelPhoneCommands::answerGoesToTheConversationAsked()
{
    CommandRig rig;
    rig.opener.defaultAnswer = true;
    QVERIFY(rig.model->performPhoneCommand(QStringLiteral("run_shortcut|Focus"), rig.asked));
    rig.model->startNewConversation(); // the owner moves on before the system answered
    const QUuid other = rig.model->selectedConversationID();
    QCoreApplication::processEvents();
    QCOMPARE(rig.answers(rig.asked), QStringList{"已请求运行快捷指令“Focus”。"});
    QVERIFY(rig.answers(other).isEmpty());
    // Writing the answer into the older conversation must not bring it back to the front.
    QCOMPARE(rig.model->selectedConversationID(), other);
}

void TestViewModelPhoneCommands::answerForADeletedConversationIsDropped()
{
    CommandRig rig;
    rig.model->startNewConversation();
    const QUuid remaining = rig.model->selectedConversationID();
    QVERIFY(rig.model->performPhoneCommand(QStringLiteral("open_external|doubao"), rig.asked));
    // The command is accepted but still pending here, so the conversation disappears between the
    // question and the answer.
    rig.model->deleteConversation(rig.asked);
    QCoreApplication::processEvents();
    // Deleting the conversation drops the answer, not the command: the URL is still tried.
    QCOMPARE(rig.opener.openedURLs, QList<QUrl>{QUrl("doubao://")});
    // A late answer must not bring the deleted conversation back.
    QCOMPARE(rig.model->conversations().size(), 1);
    QVERIFY(rig.answers(remaining).isEmpty());
}

void TestViewModelPhoneCommands::answerAfterTheViewModelIsGone()
{
    CommandRig rig;
    rig.opener.defaultAnswer = true;
    // Puts the empty conversation on disk first, so that the load at the end has a state to look
    // at.
    rig.model->saveWorkspace();
    QVERIFY(rig.model->performPhoneCommand(QStringLiteral("open_xiaohongshu"), rig.asked));
    // Ends the view model with the command pending. From here rig.model dangles, and the test uses
    // only the opener and the workspace.
    rig.rig.model.reset();
    QCoreApplication::processEvents();
    // Nothing was opened or written for a view model that no longer exists.
    QVERIFY(rig.opener.openedURLs.isEmpty());
    const std::optional<MobileWorkspaceState> saved = rig.rig.workspace->load();
    QVERIFY(saved);
    QVERIFY(saved->conversations.first().messages.isEmpty());
}

void TestViewModelPhoneCommands::settingsAndVoiceAnswerFirst_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("answer");
    QTest::newRow("own settings") << "open_brivel_settings" << "已打开 Brivel 应用内设置。";
    QTest::newRow("voice") << "start_voice" << "正在打开 Brivel 语音通话。";
}

void TestViewModelPhoneCommands::settingsAndVoiceAnswerFirst()
{
    QFETCH(QString, token);
    QFETCH(QString, answer);
    CommandRig rig;
    const bool settings = token == QLatin1String("open_brivel_settings");
    QStringList answersWhenRaised;
    bool raised = false;
    // Takes the answers at the moment the signal arrives. Looking after the call could not show
    // whether the answer or the flag came first.
    auto onRaised = [&] {
        raised = true;
        answersWhenRaised = rig.answers(rig.asked);
    };
    if (settings)
        connect(rig.model, &MobileViewModel::isShowingSettingsChanged, this, onRaised);
    else
        connect(rig.model, &MobileViewModel::shouldPresentVoiceCallChanged, this, onRaised);

    QVERIFY(rig.model->performPhoneCommand(token, rig.asked));
    // Done before the call returns, answer first, then the flag.
    QVERIFY(raised);
    QCOMPARE(answersWhenRaised, QStringList{answer});
    QCOMPARE(settings ? rig.model->isShowingSettings() : rig.model->shouldPresentVoiceCall(), true);
    QCOMPARE(settings ? rig.model->shouldPresentVoiceCall() : rig.model->isShowingSettings(), false);
    QVERIFY(rig.opener.openedURLs.isEmpty());
}

void TestViewModelPhoneCommands::newChatWritesNoAnswer()
{
    CommandRig rig;
    // Gives the old conversation a message of its own, so the count of 1 below proves that
    // new_chat neither added to it nor cleared it.
    rig.model->append(userMessage("新建对话"), rig.asked);
    QVERIFY(rig.model->performPhoneCommand(QStringLiteral("new_chat"), rig.asked));
    QCoreApplication::processEvents();
    QCOMPARE(rig.model->conversations().size(), 2);
    QVERIFY(rig.model->selectedConversationID() != rig.asked);
    QVERIFY(rig.answers(rig.asked).isEmpty());
    QCOMPARE(rig.conversation(rig.asked)->messages.size(), 1);
    QVERIFY(rig.conversation(rig.model->selectedConversationID())->messages.isEmpty());
}

void TestViewModelPhoneCommands::notACommand_data()
{
    QTest::addColumn<QVariant>("token"); // null: no token
    QTest::newRow("no token") << QVariant();
    QTest::newRow("unknown token") << QVariant("open_camera");
    QTest::newRow("prefix without bar") << QVariant("open_external");
    QTest::newRow("empty") << QVariant("");
}

void TestViewModelPhoneCommands::notACommand()
{
    QFETCH(QVariant, token);
    CommandRig rig;
    const QList<MobileConversation> before = rig.model->conversations();
    // Keeps "no token" apart from an empty token: a null variant becomes nullopt, while "" stays a
    // string. Both must be refused.
    const std::optional<QString> given = token.isNull() ? std::nullopt : std::optional<QString>(token.toString());
    QVERIFY(!rig.model->performPhoneCommand(given, rig.asked));
    QCoreApplication::processEvents();
    // Compares the whole list, so a changed message or time stamp fails as well as an added
    // conversation.
    QCOMPARE(rig.model->conversations(), before);
    QVERIFY(rig.opener.openedURLs.isEmpty());
}

void TestViewModelPhoneCommands::ownURLsComeBackToTheViewModel()
{
    CommandRig rig;
    rig.opener.defaultAnswer = true;
    // The app's own scheme is handled inside the view model and still reports success; the opener,
    // which would say yes to everything, must not see it.
    QVERIFY(await(rig.model->open(QUrl("brivel://voice"))));
    QVERIFY(rig.model->shouldPresentVoiceCall());
    QVERIFY(rig.opener.openedURLs.isEmpty());
    QVERIFY(await(rig.model->open(QUrl("weixin://"))));
    QCOMPARE(rig.opener.openedURLs, QList<QUrl>{QUrl("weixin://")});
}

QTEST_GUILESS_MAIN(TestViewModelPhoneCommands)
#include "tst_viewmodel_phonecommands.moc"
