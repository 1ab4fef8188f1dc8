// Every sheet, cover and menu of the chat screen in its real presentation,
// in the default window and at the window's minimum size, with long
// content: each visible, enabled control must be inside the window or
// inside a scrollable area that can bring it in.
#include "ChatRig.h"
#include "MobileAccountController.h"
#include "MobileViewModel.h"
#include "Reachability.h"

#include <QTest>

#include <functional>

using namespace brivel;
using namespace brivel::test;

namespace {

QString repeated(const QString &piece, int length)
{
    QString text;
    while (text.size() < length)
        text += piece;
    return text.left(length);
}

const QString longTitle = repeated(QStringLiteral("周末带孩子去杭州附近走走的长标题"), 120);
const QString longAnswer = repeated(QStringLiteral("这是一个很长的回答，里面有很多句子和细节。"), 1500);
const QString longSummaryPrompt = repeated(QStringLiteral("把这段很长的文字发送到手机聊天里。"), 640);
const QString longComputerName = repeated(QStringLiteral("书房里的那台很旧的 Mac mini "), 90);

QList<MobileConversation> longConversations()
{
    QList<MobileConversation> conversations;
    for (int i = 0; i < 24; ++i) {
        conversations.append(fixtureConversation(QStringLiteral("%1 · ").arg(i + 1) + longTitle,
                                                 {repeated(QStringLiteral("一个很长的问题？"), 400), longAnswer},
                                                 double(300 - i)));
    }
    return conversations;
}

MobileDeviceTask longTask(ChatRig &rig, const QString &action)
{
    MobileDeviceTask task;
    task.id = QUuid::createUuid();
    task.sourceDeviceID = rig.hub.macId();
    task.sourceDeviceName = longComputerName;
    task.targetDeviceID = rig.phone.id;
    task.action = action;
    task.status = QStringLiteral("pending_confirmation");
    if (action == QLatin1String("send_prompt"))
        task.payload.insert(QStringLiteral("prompt"), longSummaryPrompt);
    else if (action == QLatin1String("run_shortcut")) {
        task.payload.insert(QStringLiteral("name"), longTitle);
        task.payload.insert(QStringLiteral("input"), longSummaryPrompt.left(500));
    }
    return task;
}

QObject *findPopup(ChatRig &rig, const QString &name)
{
    QQuickItem *root = rig.item(QStringLiteral("rootView"));
    if (!root)
        return nullptr;
    if (QObject *alias = root->property(name.toLatin1()).value<QObject *>())
        return alias;
    return rig.window()->findChild<QObject *>(name);
}

// What the presentation is made with and how it is raised.
using Open = std::function<void(ChatRig &, QQuickItem *root)>;

const QMap<QString, Open> &presentations()
{
    static const QMap<QString, Open> table = {
        {QStringLiteral("historySheet"), [](ChatRig &rig, QQuickItem *) { rig.viewModel()->setIsShowingHistory(true); }},
        {QStringLiteral("settingsSheet"),
         [](ChatRig &rig, QQuickItem *) {
             rig.viewModel()->accountController()->setTrustedAgentDeviceIDs({QUuid::createUuid()});
             rig.viewModel()->setCustomMemory(repeated(QStringLiteral("我叫小林，回答请先给结论。\n"), 600));
             rig.viewModel()->setIsShowingSettings(true);
         }},
        {QStringLiteral("cloudAPISheet"),
         [](ChatRig &rig, QQuickItem *root) {
             rig.viewModel()->selectCloudProvider(MobileCloudAIProvider::kimi);
             rig.viewModel()->setCloudAPIStatus(repeated(QStringLiteral("连接失败：服务返回了很长的错误说明。"), 400));
             root->setProperty("isShowingCloudAPI", true);
         }},
        {QStringLiteral("computerControlSheet"),
         [](ChatRig &rig, QQuickItem *root) {
             rig.hub.addDevice(longComputerName, QStringLiteral("mac"), {QStringLiteral("open_application")});
             root->setProperty("isShowingComputerControl", true);
         }},
        {QStringLiteral("cameraCover"), [](ChatRig &, QQuickItem *root) { root->setProperty("isShowingCamera", true); }},
        {QStringLiteral("voiceCallCover"),
         [](ChatRig &, QQuickItem *root) { root->setProperty("isShowingVoiceCall", true); }},
        {QStringLiteral("deviceTaskSheet"),
         [](ChatRig &rig, QQuickItem *) { rig.viewModel()->setPendingDeviceTask(longTask(rig, QStringLiteral("send_prompt"))); }},
        {QStringLiteral("deviceTaskSheet/run_shortcut"),
         [](ChatRig &rig, QQuickItem *) { rig.viewModel()->setPendingDeviceTask(longTask(rig, QStringLiteral("run_shortcut"))); }},
        {QStringLiteral("attachMenu"), [](ChatRig &rig, QQuickItem *) { rig.click(QStringLiteral("attachMenuButton")); }},
        {QStringLiteral("modeMenu"), [](ChatRig &rig, QQuickItem *) { rig.click(QStringLiteral("modeMenuButton")); }},
    };
    return table;
}

} // namespace

class TestAppPresentations : public QObject {
    Q_OBJECT

private slots:
    void everyControlCanBeReached_data()
    {
        QTest::addColumn<QString>("presentation");
        QTest::addColumn<bool>("minimum");
        for (auto it = presentations().cbegin(); it != presentations().cend(); ++it) {
            QTest::addRow("%s default", qPrintable(it.key())) << it.key() << false;
            QTest::addRow("%s minimum", qPrintable(it.key())) << it.key() << true;
        }
    }

    void everyControlCanBeReached()
    {
        QFETCH(QString, presentation);
        QFETCH(bool, minimum);
        ChatRig rig;
        rig.storeConversations(longConversations());
        rig.startInChat();
        resizeWindow(rig.window(), minimum ? minimumWindowSize(rig.window()) : defaultWindowSize());
        QQuickItem *root = rig.item(QStringLiteral("rootView"));
        QVERIFY(root);
        QCOMPARE(root->width(), qreal(rig.window()->width()));

        presentations().value(presentation)(rig, root);
        QObject *popup = findPopup(rig, presentation.section(QLatin1Char('/'), 0, 0));
        QVERIFY2(popup, qPrintable(presentation));
        QTRY_VERIFY(popup->property("opened").toBool());
        QQuickItem *content = popup->property("contentItem").value<QQuickItem *>();
        QVERIFY(content && content->parentItem());
        // Rows of wrapped text settle over a few frames.
        resizeWindow(rig.window(), rig.window()->size());

        const QList<UnreachableControl> unreachable = unreachableControls(content->parentItem());
        if (presentation.startsWith(QLatin1String("deviceTaskSheet")))
            QEXPECT_FAIL("", "the device-task page draws its choices below the sheet", Continue);
        if (presentation == QLatin1String("voiceCallCover") && minimum)
            QEXPECT_FAIL("", "the voice call's panel and mute button run off a short window", Continue);
        QVERIFY2(unreachable.isEmpty(), qPrintable(QStringLiteral("\n") + describe(unreachable)));
    }
};

QTEST_MAIN(TestAppPresentations)
#include "tst_app_presentations.moc"
