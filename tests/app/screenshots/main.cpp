// Renders every screen state the screen tests reach to PNG files, offscreen,
// with fixture data (a paired hub double, a few Chinese conversations).
// Not a test: it exists so that the look can be checked by eye. Each state
// is one line of the table below.
#include "AccountControllerAdapter.h"
#include "BrivelMobileApp.h"
#include "MobileAccountController.h"
#include "MobileViewModel.h"
#include "Presentations.h"
#include "ScreenRig.h"
#include "KeyboardScreens.h"
#include "LookScreens.h"
#include "RemoteScreens.h"
#include "SettingsRig.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QTest>

#include <QDir>

#include <algorithm>
#include <QGuiApplication>
#include <QTextStream>

#include <functional>

using namespace brivel;
using namespace brivel::test;

namespace {

// Texts alternate between question and answer, starting with the user's question. The last
// argument is smaller for a newer conversation, so the list runs from the oldest to the newest.
// The history-search state depends on just one of these talking about 番茄, so keep that word out of
// the others.
QList<MobileConversation> fixtureConversations()
{
    return {
        fixtureConversation(QStringLiteral("周末去哪儿玩"),
                            {QStringLiteral("周末想带孩子出去走走，杭州附近有什么推荐？"),
                             QStringLiteral("可以考虑西溪湿地、良渚古城遗址公园，或者去安吉看竹海。")},
                            180),
        fixtureConversation(QStringLiteral("番茄炒蛋怎么做"),
                            {QStringLiteral("番茄炒蛋怎么做才好吃？"),
                             QStringLiteral("先把鸡蛋炒到七成熟盛出，再炒番茄出汁，最后把鸡蛋回锅，加少许糖和盐。")},
                            60),
        fixtureConversation(QStringLiteral("解释一道数学题"),
                            {QStringLiteral("为什么 0.999… 等于 1？"),
                             QStringLiteral("设 x = 0.999…，则 10x = 9.999…，两式相减得 9x = 9，所以 x = 1。")},
                            5),
    };
}

// The shared look on the chat screen's gradient.
const QByteArray lookSampler = R"(
    import QtQuick
    import QtQuick.Layouts
    import Brivel
    Item {
        DiagonalGradient {
            id: backdrop
            anchors.fill: parent
            startColor: Theme.withOpacity(Theme.cyan, 0.12)
            middleColor: "white"
            endColor: Theme.withOpacity(Theme.blue, 0.06)
        }
        ColumnLayout {
            anchors.centerIn: parent
            spacing: 24
            GlassCard {
                backdrop: backdrop
                cornerRadius: 18
                padding: 14
                contentItem: Text { text: "没有色调的玻璃卡片"; font.family: Theme.fontFamily }
            }
            GlassCard {
                backdrop: backdrop
                cornerRadius: 18
                padding: 14
                tint: Theme.withOpacity(Theme.cyan, 0.18)
                contentItem: Text { text: "带色调的玻璃卡片"; font.family: Theme.fontFamily }
            }
            GlassCapsule {
                backdrop: backdrop
                leftPadding: 10; rightPadding: 10; topPadding: 4; bottomPadding: 4
                contentItem: SymbolLabel { text: "本机"; symbol: "iphone"; pointSize: Theme.caption }
            }
            GlassCircle {
                backdrop: backdrop
                padding: 10
                contentItem: Symbol { name: "sparkles"; color: Theme.cyan; pointSize: 22 }
            }
            ProminentButton { text: "新建对话"; symbol: "square.and.pencil" }
        }
    })";

// The account card of an empty chat, signed in.
const QByteArray accountCard = R"(
    import QtQuick
    import Brivel
    Rectangle {
        required property AccountController controller
        color: Theme.groupedBackground
        MobileAccountQuickStartCard {
            x: 16; y: 60; width: parent.width - 32
            controller: parent.controller
        }
    })";
// A long conversation whose answers carry Markdown-like text (shown as it is).
MobileConversation longMarkdownConversation()
{
    // Each pass adds a question and then an answer, and the order matters because a text's place
    // decides who speaks it. Eight passes give 16 messages, and %1 numbers both halves of a pair
    // with the same i.
    QStringList texts;
    for (int i = 1; i <= 8; ++i) {
        texts.append(QStringLiteral("第 %1 个问题：帮我整理一份周末学习计划，要包括阅读、运动和休息。").arg(i));
        texts.append(QStringLiteral("## 周末学习计划（第 %1 版）\n\n"
                                    "**周六上午**\n- 阅读《人类简史》第三章，做 **读书笔记**\n- 整理本周的错题本\n\n"
                                    "**周六下午**\n1. 慢跑 30 分钟\n2. 拉伸 10 分钟\n\n"
                                    "**周日**\n> 留出整段的休息时间，不要排满。\n\n"
                                    "`提示`：每完成一项就打个勾，坚持一个月再回顾。")
                         .arg(i));
    }
    return fixtureConversation(QStringLiteral("周末学习计划"), texts, 15);
}

// The content is a single byte whatever the name says, so an attachment marked as an image holds
// nothing that decodes to a picture. Each call makes a new id, so two attachments of the same name
// stay distinct.
MobilePendingAttachment pendingAttachment(const QString &name, bool isImage)
{
    return MobilePendingAttachment{QUuid::createUuid(), name, QByteArray("x"), isImage, std::nullopt};
}

// Rows whose height follows their wrapped text settle over a few frames;
// render those before the picture is taken.
void renderUntilLaidOut(QQuickItem *item)
{
    // Callers pass on the result of a lookup, which may be null, and an item outside a window has
    // nothing to render. Both cases return without an error.
    if (!item || !item->window())
        return;
    // Grabbing the window forces a full synchronous frame, and its image is thrown away.
    // Processing events afterwards lets the changes that frame caused reach the items before the
    // next one. Twelve is a fixed number of rounds, not a check that the layout has stopped
    // moving.
    for (int frame = 0; frame < 12; ++frame) {
        item->window()->grabWindow();
        QCoreApplication::processEvents();
    }
}

// Signed in, with the fixture conversations, and `element` of the Brivel
// module shown on its own over the app's view model.
void showOwnScreen(ScreenRig &r, const QByteArray &element)
{
    // The conversations are stored before the app starts, so that it finds them when it loads. The
    // same order holds in the table's states that store conversations themselves.
    r.storeConversations(fixtureConversations());
    r.startInChat();
    QVariantMap properties;
    // AboutBrivelView is the one element created without a model. A new screen shown through this
    // function gets the view model unless it is excluded here too.
    if (element != "AboutBrivelView")
        properties.insert(QStringLiteral("model"), QVariant::fromValue(r.viewModel()));
    // The element name is pasted into a small QML source: "MobileSettingsForm" becomes the two
    // imports followed by "MobileSettingsForm {}". It must therefore be a bare type name of the
    // module.
    QQuickItem *screen = r.showComponent("import QtQuick\nimport Brivel\n" + element + " {}\n", properties);
    renderUntilLaidOut(screen);
}

// Scrolls the shown screen until the first item of that name is near the
// top of its list.
void scrollTo(ScreenRig &r, const char *name)
{
    // If no item has that name, the function returns quietly and the state is still photographed,
    // only unscrolled. After renaming an item in the QML, look at the picture, since nothing here
    // reports the miss.
    QQuickItem *target = r.item(QString::fromLatin1(name));
    if (!target)
        return;
    SettingsRig::scrollTo(target, 0.15);
    renderUntilLaidOut(target);
}

// The name serves both as the PNG's file name and as the text the command-line filter searches.
// The function gets a rig that has not been started and must leave the screen ready to photograph,
// because main saves the picture as soon as it returns.
struct State {
    QString name;
    std::function<void(ScreenRig &)> reach;
};

// Every state, in the order the app reaches them.
const QList<State> &states()
{
    // The table is built once, on the first call. Building it only stores the functions, and no
    // screen is raised until main calls one of them with a rig.
    static const QList<State> table = {
        {QStringLiteral("launch"), [](ScreenRig &r) { r.start(); r.waitForItem(QStringLiteral("launchScreen")); }},
        {QStringLiteral("login"), [](ScreenRig &r) { r.start(); r.passLaunch(); r.waitForItem(QStringLiteral("loginGate")); }},
        {QStringLiteral("login-error"),
         [](ScreenRig &r) {
             // The code typed here has seven digits, while the login screen asks for eight, so
             // pairing ends in an error. Waiting for the error text is what makes the picture show
             // it.
             r.start();
             r.passLaunch();
             r.typeInto(QStringLiteral("hubAddressField"), QStringLiteral("127.0.0.1"));
             r.typeInto(QStringLiteral("pairingCodeField"), QStringLiteral("1234567"));
             r.click(QStringLiteral("pairButton"));
             r.waitForItem(QStringLiteral("accountErrorText"));
         }},
        {QStringLiteral("loading"),
         [](ScreenRig &r) { r.storeSession(); r.start(); r.passLaunch(); r.waitForItem(QStringLiteral("loadingView")); }},
        {QStringLiteral("first-run"),
         [](ScreenRig &r) {
             // Started signed in but not through startInChat, so the first-run page is what comes
             // up instead of the chat.
             r.startSignedIn();
             r.waitForItem(QStringLiteral("firstRunSetup"));
         }},
        {QStringLiteral("chat"),
         [](ScreenRig &r) { r.storeConversations(fixtureConversations()); r.startInChat(); }},
        {QStringLiteral("chat-save-failed"),
         [](ScreenRig &r) {
             // The app has to start with a working directory, because the fixtures are loaded from
             // it. Only then is the directory replaced, and the message appended after that is the
             // first thing that cannot be saved.
             r.storeConversations(fixtureConversations());
             r.startInChat();
             // The workspace directory gone, a file in its place: every save fails.
             QDir(r.workspace.directoryURL()).removeRecursively();
             writeFile(r.workspace.directoryURL(), "in the way");
             MobileViewModel *model = r.viewModel();
             model->append(MobileMessage{QUuid::createUuid(), MobileMessage::Role::user, QStringLiteral("这条没有保存"),
                                         Date::now(), std::nullopt},
                           model->selectedConversationID());
             // The save runs apart from the append, so its failure must have come in before the
             // screen is given time to show it. Settling first could photograph the chat without
             // the notice.
             r.workspace.waitForSaves();
             r.settle();
         }},
        {QStringLiteral("look"), [](ScreenRig &r) { r.showComponent(lookSampler); }},
        {QStringLiteral("account-card-signed-in"),
         [](ScreenRig &r) {
             // The card declares its controller as a required property, so it has to be passed at
             // creation, and the app must be running to provide one. The device rows are waited
             // for after the refresh button has been clicked.
             r.startInChat();
             r.showComponent(accountCard, {{QStringLiteral("controller"), QVariant::fromValue(r.app().account())}});
             r.click(QStringLiteral("refreshDevicesButton"));
             r.waitForItem(QStringLiteral("deviceRow"));
         }},

        // The history, settings, online-API and About screens, each on its own.
        {QStringLiteral("history"),
         [](ScreenRig &r) {
             showOwnScreen(r, "MobileHistorySidebar");
             // Pinning happens once the sidebar is on screen, so the picture shows a list with one
             // pinned row among the three fixtures.
             r.viewModel()->togglePin(r.viewModel()->conversations().first().id);
         }},
        {QStringLiteral("history-search"),
         [](ScreenRig &r) {
             showOwnScreen(r, "MobileHistorySidebar");
             // The search text occurs in the 番茄炒蛋 fixture only, so the filtered list should come
             // down to one row.
             r.viewModel()->setSearchText(QStringLiteral("番茄"));
         }},
        {QStringLiteral("settings"), [](ScreenRig &r) { showOwnScreen(r, "MobileSettingsForm"); }},
        {QStringLiteral("settings-model-downloading"),
         [](ScreenRig &r) {
             showOwnScreen(r, "MobileSettingsForm");
             // The download is only described to the view model here. State, fraction and text are
             // set separately, so they must be kept in agreement by hand: 478.2 MB of 1.12 GB is
             // 478.2 / 1120, about 0.427.
             r.viewModel()->setOnDeviceState(OnDeviceModelState::modelDownloading());
             r.viewModel()->setModelDownloadProgress(0.427);
             r.viewModel()->setModelDownloadProgressText(QStringLiteral("已下载 478.2 MB / 1.12 GB"));
         }},
        {QStringLiteral("settings-model-failed"),
         [](ScreenRig &r) {
             showOwnScreen(r, "MobileSettingsForm");
             r.viewModel()->setOnDeviceState(OnDeviceModelState::failed(QStringLiteral("模型下载失败，请检查网络后重试。")));
         }},
        {QStringLiteral("settings-model-upgrading"),
         [](ScreenRig &r) {
             showOwnScreen(r, "MobileSettingsForm");
             // An upgrade is a flag beside the ready state, not a state of its own, so both are
             // set. No progress fraction is given, which leaves the text as the only progress this
             // state supplies.
             r.viewModel()->setOnDeviceState(OnDeviceModelState::ready());
             r.viewModel()->setIsModelUpgradeInProgress(true);
             r.viewModel()->setModelDownloadProgressText(QStringLiteral("正在连接最快线路…"));
         }},
        {QStringLiteral("settings-preferences"),
         [](ScreenRig &r) { showOwnScreen(r, "MobileSettingsForm"); scrollTo(r, "languagePicker"); }},
        {QStringLiteral("settings-account"),
         [](ScreenRig &r) {
             showOwnScreen(r, "MobileSettingsForm");
             // Both values are filled in before scrolling, so that the target's position is worked
             // out with the content they add to the form.
             r.viewModel()->accountController()->setTrustedAgentDeviceIDs({QUuid::createUuid()});
             r.viewModel()->setCustomMemory(QStringLiteral("我叫小林，在杭州工作。\n回答请尽量简短，先给结论。"));
             scrollTo(r, "revokeTrustedButton");
         }},
        {QStringLiteral("settings-end"),
         [](ScreenRig &r) { showOwnScreen(r, "MobileSettingsForm"); scrollTo(r, "aboutLink"); }},
        {QStringLiteral("cloud-api-local"), [](ScreenRig &r) { showOwnScreen(r, "MobileCloudAPISettingsView"); }},
        {QStringLiteral("cloud-api-kimi"),
         [](ScreenRig &r) {
             showOwnScreen(r, "MobileCloudAPISettingsView");
             r.viewModel()->selectCloudProvider(MobileCloudAIProvider::kimi);
             r.viewModel()->setCloudAPIKeyDraft(QStringLiteral("sk-screenshot"));
         }},
        {QStringLiteral("cloud-api-testing"),
         [](ScreenRig &r) {
             showOwnScreen(r, "MobileCloudAPISettingsView");
             r.viewModel()->selectCloudProvider(MobileCloudAIProvider::deepSeek);
             // The flag and the status text are set directly, so the picture catches a moment that
             // would otherwise pass as soon as a connection test ended.
             r.viewModel()->setIsTestingCloudAPI(true);
             r.viewModel()->setCloudAPIStatus(QStringLiteral("正在测试 DeepSeek…"));
         }},
        {QStringLiteral("about"), [](ScreenRig &r) { showOwnScreen(r, "AboutBrivelView"); }},
        {QStringLiteral("about-steps"),
         [](ScreenRig &r) { showOwnScreen(r, "AboutBrivelView"); scrollTo(r, "tutorialStep"); }},
        {QStringLiteral("about-end"), [](ScreenRig &r) { showOwnScreen(r, "AboutBrivelView"); scrollTo(r, "manualLink"); }},
        {QStringLiteral("about-manual-no-browser"),
         [](ScreenRig &r) {
             // The link must be scrolled into view before it can be clicked. The problem text that
             // follows can change the page's height, so the link is scrolled to a second time to
             // get both into the picture.
             showOwnScreen(r, "AboutBrivelView");
             scrollTo(r, "manualLink");
             r.click(QStringLiteral("manualLink"));
             r.waitForItem(QStringLiteral("manualProblem"));
             scrollTo(r, "manualLink");
         }},
        {QStringLiteral("export-saved"),
         [](ScreenRig &r) {
             r.storeConversations(fixtureConversations());
             r.startInChat();
             // The export is driven through functions of the root view, with the destination
             // passed in directly as a file in the rig's own directory. Arguments of untyped QML
             // functions have to be passed as QVariant, or invokeMethod does not find the
             // function.
             QQuickItem *root = r.item(QStringLiteral("rootView"));
             r.viewModel()->setIsShowingSettings(true);
             QMetaObject::invokeMethod(root, "exportBackup");
             QTest::qWait(400);
             QMetaObject::invokeMethod(root, "writeExport",
                                       Q_ARG(QVariant, QUrl::fromLocalFile(r.dir.file(QStringLiteral("Brivel-聊天备份.md")))),
                                       Q_ARG(QVariant, false));
             // The exporting flag is cleared by hand after the write, and the pause that follows
             // gives the screen time to change before the picture is taken.
             root->setProperty("isExportingBackup", false);
             QTest::qWait(400);
         }},
        {QStringLiteral("chat-empty"), [](ScreenRig &r) { r.startInChat(); r.waitForItem(QStringLiteral("welcomePanel")); }},
        {QStringLiteral("chat-long-markdown"),
         [](ScreenRig &r) {
             r.storeConversations({longMarkdownConversation()});
             r.startInChat();
             QQuickItem *list = r.waitForItem(QStringLiteral("messageList"));
             // The end of the list is shown, so the picture holds the last answer and not the
             // first question.
             QMetaObject::invokeMethod(list, "positionViewAtEnd");
         }},
        {QStringLiteral("chat-generating"),
         [](ScreenRig &r) {
             r.storeConversations(fixtureConversations());
             r.startInChat();
             MobileViewModel *model = r.viewModel();
             MobileMessage question{QUuid::createUuid(), MobileMessage::Role::user,
                                    QStringLiteral("那周日适合去哪里？"), Date::now(), std::nullopt};
             // The question is appended straight to the conversation and the generating flag
             // raised beside it, without sending anything. The screen therefore stays at the point
             // where the last message is the user's and an answer is awaited.
             model->append(question, model->selectedConversationID());
             model->setIsGenerating(true);
             r.settle();
             QTest::qWait(500);
         }},
        {QStringLiteral("chat-error"),
         [](ScreenRig &r) {
             r.storeConversations(fixtureConversations());
             r.startInChat();
             r.viewModel()->setErrorMessage(QStringLiteral("无法连接在线模型，请检查网络后重试。"));
         }},
        {QStringLiteral("chat-attachments"),
         [](ScreenRig &r) {
             r.storeConversations(fixtureConversations());
             r.startInChat();
             MobileViewModel *model = r.viewModel();
             // One image and two documents, so that both kinds of attachment appear side by side
             // above a filled-in draft.
             model->setPendingAttachments({pendingAttachment(QStringLiteral("照片-1.jpg"), true),
                                           pendingAttachment(QStringLiteral("季度报告.pdf"), false),
                                           pendingAttachment(QStringLiteral("销售数据.csv"), false)});
             model->setDraft(QStringLiteral("帮我对比一下这些文件里的数字"));
         }},
        {QStringLiteral("chat-mode-menu"),
         [](ScreenRig &r) {
             r.storeConversations(fixtureConversations());
             r.startInChat();
             r.click(QStringLiteral("modeMenuButton"));
             // The pause lets the menu finish opening; the click alone may leave it halfway
             // through its transition.
             QTest::qWait(300);
         }},
    };
    return table;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Without an argument the pictures go to a folder named screenshots under the current
    // directory. mkpath creates missing parents and accepts a folder that is already there.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);
    QTextStream print(stdout);
    int failed = 0;
    // A copy, because the shared table is const and the states from the other sources are appended
    // to it below.
    QList<State> all = states();
    for (const auto &[name, reach] : screenshots::remoteScreenStates())
        all.append({name, reach});
    // Every sheet, cover and menu in its real presentation over the chat
    // screen, with long content, in the default window and the smallest.
    const QList<QString> presented = presentations::table().keys();
    for (const QString &key : presented) {
        for (const bool minimum : {false, true}) {
            // A slash in a key would be taken as a folder in the file path, so it becomes a dash.
            // A key "a/b" gives two states, "presented-a-b" and "presented-a-b-minimum".
            const QString name = QStringLiteral("presented-") + QString(key).replace(QLatin1Char('/'), QLatin1Char('-'))
                + (minimum ? QStringLiteral("-minimum") : QString());
            // The key and the size are captured by value, since the function runs long after this
            // loop and its variables have ended.
            all.append({name, [key, minimum](ScreenRig &r) {
                            presentations::open(r, key, minimum);
                            renderUntilLaidOut(r.item(QStringLiteral("rootView")));
                        }});
        }
    }
    for (const auto &[name, reach] : screenshots::lookScreenStates())
        all.append({name, reach});
    for (const auto &[name, reach] : screenshots::keyboardScreenStates())
        all.append({name, reach});
    // A second argument renders only the states whose name holds it.
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    // The filter is a case-sensitive substring, so "settings" also selects "settings-end". With no
    // second argument the text is empty, which every name contains, and all states are rendered.
    for (const State &state : all) {
        if (!state.name.contains(only))
            continue;
        // Each state gets a rig of its own that is destroyed at the end of the pass, so files,
        // settings and windows of one state do not reach the next.
        ScreenRig rig;
        state.reach(rig);
        const QString file = QDir(out).filePath(state.name + QStringLiteral(".png"));
        // A picture that cannot be saved is counted and the run goes on, so one failure does not
        // cost the remaining pictures. The count decides the exit code: 1 after any failure,
        // otherwise 0, also when the filter matched no state.
        if (rig.saveScreenshot(file)) {
            print << file << "\n";
        } else {
            print << "failed: " << state.name << "\n";
            ++failed;
        }
        // Flushed after each state, so the lines already printed survive if a later state ends the
        // process, and show how far it got.
        print.flush();
    }
    return failed == 0 ? 0 : 1;
}
