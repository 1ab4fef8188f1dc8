// The phone-action router: the phrase table and the openers.
#include "AwaitTask.h"
#include "MobileAgentRouter.h"

#include <QUrlQuery>
#include <QtTest>

using namespace brivel;

// The phrase tests feed a sentence to localPhoneCommand() and compare the token it returns. The
// opener tests hand a ScriptedUrlOpener to the opening functions; it answers as told and records
// each URL it was asked for, so nothing is opened on the machine and the order of the tries can be
// checked.
class TestRouter : public QObject {
    Q_OBJECT

private slots:
    void phrases_data();
    void phrases();
    void displayNames_data();
    void displayNames();
    void externalAppsTryTheirURLs_data();
    void externalAppsTryTheirURLs();
    void xiaohongshuFallsBackToItsWebPage_data();
    void xiaohongshuFallsBackToItsWebPage();
    void shortcutURL_data();
    void shortcutURL();
    void appSettings();
};

// A token is a command name, with "|" and an argument where it needs one. Many rows fix the
// precedence: Xiaohongshu comes before the app table, and the app table before the shortcut
// prefix. Moving one of these checks changes the answer for sentences that match two of them.
void TestRouter::phrases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("token"); // empty: no phone command
    const QString none;
    // External apps.
    QTest::newRow("打开 ChatGPT") << "打开ChatGPT" << "open_external|chatgpt";
    QTest::newRow("open chatgpt any case, words around") << "please Open the CHATGPT app now"
                                                         << "open_external|chatgpt";
    // The app is named, but "open" is the last word and no blank follows it, so no verb is found.
    QTest::newRow("english verb needs its blank") << "chatgpt, open" << none;
    QTest::newRow("launch codex++") << "launch Codex++" << "open_external|codex";
    QTest::newRow("启动豆包") << "启动豆包" << "open_external|doubao";
    // WeChat is named first in the sentence, yet Doubao wins because its table entry is checked
    // earlier.
    QTest::newRow("table order beats text order") << "打开微信还是豆包" << "open_external|doubao";
    QTest::newRow("wechat in english") << "open WeChat" << "open_external|wechat";
    QTest::newRow("browser") << "打开浏览器" << "open_external|safari";
    QTest::newRow("verb without app") << "打开窗户" << none;
    QTest::newRow("app without verb") << "微信是什么" << none;
    // A sentence with a verb and a known app still gives nothing when it says that it means this
    // app. The next two rows do the same without blanks and with 应用内.
    QTest::newRow("in-app qualifier") << "打开 Brivel 里的微信" << none;
    QTest::newRow("in-app qualifier without blank") << "在brivel里打开ChatGPT" << none;
    QTest::newRow("应用内") << "应用内打开豆包" << none;
    // Xiaohongshu before the table.
    QTest::newRow("启动小红书") << "启动小红书" << "open_xiaohongshu";
    QTest::newRow("open rednote") << "open RedNote" << "open_xiaohongshu";
    QTest::newRow("xiaohongshu before wechat") << "打开微信和小红书" << "open_xiaohongshu";
    // Shortcuts.
    QTest::newRow("run shortcut") << "运行快捷指令 早安" << "run_shortcut|早安";
    // Blanks around the name are dropped, including the line break, while the one inside "Morning
    // Routine" stays.
    QTest::newRow("run shortcut, inner blanks kept") << "执行快捷指令  Morning Routine \n" << "run_shortcut|Morning Routine";
    // A prefix with no name after it is no command at all, rather than a shortcut with an empty
    // name.
    QTest::newRow("shortcut prefix alone") << "运行快捷指令" << none;
    QTest::newRow("shortcut prefix with blanks only") << "运行快捷指令   " << none;
    // The text starts with the shortcut prefix but also holds 打开 and 微信, and the app table is
    // asked first.
    QTest::newRow("app before shortcut") << "运行快捷指令 打开微信" << "open_external|wechat";
    QTest::newRow("prefix not at the start") << "请运行快捷指令 早安" << none;
    // Settings, voice, new chat.
    QTest::newRow("own settings") << "打开 Brivel 设置" << "open_brivel_settings";
    QTest::newRow("own settings without blanks") << "帮我打开Brivel设置吧" << "open_brivel_settings";
    QTest::newRow("app settings are our own") << "打开应用设置" << "open_brivel_settings";
    // Unlike the app names, the own name is matched with its case here. The text does not fall
    // through to the system settings either, since "打开" and "设置" are not next to each other.
    QTest::newRow("own settings in lower case") << "打开 brivel 设置" << none;
    QTest::newRow("system settings") << "打开设置" << "open_system_settings";
    QTest::newRow("system settings named") << "  打开系统设置  " << "open_system_settings";
    QTest::newRow("voice") << "开始语音" << "start_voice";
    // Voice phrases are found anywhere in a sentence, whereas the new-chat phrases further down
    // have to be the whole trimmed text.
    QTest::newRow("voice call in a sentence") << "我想和你语音通话" << "start_voice";
    QTest::newRow("new chat") << "新建对话" << "new_chat";
    QTest::newRow("create new chat, trimmed") << "\n创建新对话 " << "new_chat";
    // One more character at the end, or at the start as in the next row, makes it ordinary text
    // for the chat.
    QTest::newRow("new chat with more") << "新建对话吧" << none;
    QTest::newRow("new chat with leading char") << "请新建对话" << none;
    QTest::newRow("plain question") << "今天天气怎么样？" << none;
    QTest::newRow("empty") << "" << none;
}

void TestRouter::phrases()
{
    QFETCH(QString, text);
    QFETCH(QString, token);
    const std::optional<QString> result = localPhoneCommand(text);
    QCOMPARE(result.value_or(QString()), token);
    // The comparison above cannot tell a missing result from an empty token, so this one requires
    // that no command is really std::nullopt.
    QCOMPARE(result.has_value(), !token.isEmpty());
}

void TestRouter::displayNames_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("codex") << "codex" << "Codex";
    QTest::newRow("chatgpt") << "chatgpt" << "ChatGPT";
    QTest::newRow("doubao") << "doubao" << "豆包";
    QTest::newRow("wechat") << "wechat" << "微信";
    QTest::newRow("safari") << "safari" << "Safari";
    // An id outside the table is returned unchanged, so the caller has a name to show in any case.
    QTest::newRow("unknown kept") << "telegram" << "telegram";
}

void TestRouter::displayNames()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QCOMPARE(externalAppDisplayName(id), name);
}

void TestRouter::externalAppsTryTheirURLs_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QList<QUrl>>("tried");
    QTest::newRow("wechat opens") << "wechat" << true << QList<QUrl>{QUrl("weixin://")};
    // The URL is tried even when no app answers; the failure comes from the opener's answer and
    // not from a check beforehand.
    QTest::newRow("wechat missing") << "wechat" << false << QList<QUrl>{QUrl("weixin://")};
    QTest::newRow("codex") << "codex" << true << QList<QUrl>{QUrl("codex://")};
    QTest::newRow("safari uses the configured page") << "safari" << true
                                                     << QList<QUrl>{QUrl("https://browser.test/home")};
    // The opener would say yes to anything here, so the false result can only come from not asking
    // it.
    QTest::newRow("unknown id opens nothing") << "telegram" << true << QList<QUrl>{};
}

void TestRouter::externalAppsTryTheirURLs()
{
    QFETCH(QString, id);
    QFETCH(bool, answer);
    QFETCH(QList<QUrl>, tried);
    ScriptedUrlOpener opener;
    opener.defaultAnswer = answer;
    AgentWebAddresses addresses;
    addresses.safariHomePage = QUrl("https://browser.test/home");
    // Success needs both a yes from the opener and a URL to try. For "telegram" that is true and
    // false, hence false.
    QCOMPARE(test::await(openExternalApp(opener, id, addresses)), answer && !tried.isEmpty());
    QCOMPARE(opener.openedURLs, tried);
}

void TestRouter::xiaohongshuFallsBackToItsWebPage_data()
{
    QTest::addColumn<bool>("app");
    QTest::addColumn<bool>("web");
    QTest::addColumn<int>("tries");
    QTest::addColumn<bool>("result");
    QTest::newRow("app opens") << true << true << 1 << true;
    // The web page is tried only after the app's own scheme was refused, which makes two tries. In
    // the row above the first yes ends the search after one.
    QTest::newRow("web page instead") << false << true << 2 << true;
    QTest::newRow("neither") << false << false << 2 << false;
}

void TestRouter::xiaohongshuFallsBackToItsWebPage()
{
    QFETCH(bool, app);
    QFETCH(bool, web);
    QFETCH(int, tries);
    QFETCH(bool, result);
    ScriptedUrlOpener opener;
    // The two addresses differ in scheme, so each step can be given its own answer.
    opener.answerByScheme = {{"xhsdiscover", app}, {"https", web}};
    AgentWebAddresses addresses;
    addresses.xiaohongshuHomePage = QUrl("https://notes.test/");
    QCOMPARE(test::await(openXiaohongshu(opener, addresses)), result);
    const QList<QUrl> expected = {QUrl("xhsdiscover://"), QUrl("https://notes.test/")};
    // The expected URLs are the first one or both, in this order, so a web page opened before the
    // app would fail.
    QCOMPARE(opener.openedURLs, expected.mid(0, tries));
}

void TestRouter::shortcutURL_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url"); // empty: nothing opened
    QTest::newRow("plain") << "Morning" << "shortcuts://run-shortcut?name=Morning";
    QTest::newRow("trimmed, blank encoded") << "  Good Night\n" << "shortcuts://run-shortcut?name=Good%20Night";
    QTest::newRow("chinese") << "早安" << "shortcuts://run-shortcut?name=%E6%97%A9%E5%AE%89";
    // Left as they are, "&" would start a second query item, "=" would set its value and "#" would
    // begin the fragment, and the name would be cut down to "a".
    QTest::newRow("query delimiters stay in the name")
        << "a&input=x#y" << "shortcuts://run-shortcut?name=a%26input%3Dx%23y";
    // The longest name allowed. One more, in the next row, is refused as a whole and not
    // shortened.
    QTest::newRow("80 scalars") << QString(80, QChar('s')) << "shortcuts://run-shortcut?name=" + QString(80, QChar('s'));
    QTest::newRow("81 scalars") << QString(81, QChar('s')) << "";
    // The limit counts code points. An emoji takes two QChar units, so a check on QString::size()
    // would see 160 and wrongly refuse this name.
    QTest::newRow("80 emoji are 160 code units") << QString("😀").repeated(80)
                                                 << "shortcuts://run-shortcut?name=" + QString("%F0%9F%98%80").repeated(80);
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blanks only") << " \t " << "";
}

void TestRouter::shortcutURL()
{
    QFETCH(QString, name);
    QFETCH(QString, url);
    ScriptedUrlOpener opener;
    opener.defaultAnswer = true;
    // The opener agrees to everything, so a false result means the name was turned down before any
    // URL was tried.
    QCOMPARE(test::await(runShortcut(opener, name)), !url.isEmpty());
    if (url.isEmpty()) {
        QVERIFY(opener.openedURLs.isEmpty());
        return;
    }
    QCOMPARE(opener.openedURLs.size(), 1);
    const QUrl opened = opener.openedURLs.first();
    // The encoded form is compared because a decoded one could hide whether the delimiters in the
    // name were escaped.
    QCOMPARE(opened.toString(QUrl::FullyEncoded), url);
    // The one query item carries the whole trimmed name back.
    QCOMPARE(QUrlQuery(opened).queryItemValue("name", QUrl::FullyDecoded), name.trimmed());
    QCOMPARE(QUrlQuery(opened).queryItems().size(), 1);
}

void TestRouter::appSettings()
{
    // No settings URL is set at first. The opener's yes to every URL must not matter then, and the
    // list of opened URLs has to stay empty.
    ScriptedUrlOpener opener;
    opener.defaultAnswer = true;
    // The desktop has no settings page for one app.
    QVERIFY(!test::await(openAppSettings(opener)));
    // The platform's real opener gets the same check, so the scripted one is not alone in
    // reporting that there is no such page.
    QVERIFY(!test::await(openAppSettings(*UrlOpener::system())));
    QVERIFY(opener.openedURLs.isEmpty());
    opener.settingsURL = QUrl("app-settings:brivel");
    QVERIFY(test::await(openAppSettings(opener)));
    QCOMPARE(opener.openedURLs, QList<QUrl>{QUrl("app-settings:brivel")});
    // With a URL present the result is the opener's own answer, so a refusal has to come through
    // as false.
    opener.defaultAnswer = false;
    QVERIFY(!test::await(openAppSettings(opener)));
}

QTEST_GUILESS_MAIN(TestRouter)
#include "tst_router.moc"
