#pragma once
// The chat screen's sheets, covers and menus, each raised in the real
// window with long content (long titles, answers, summaries and names), for
// the screen tests and the screenshots.
#include "MobileAccountController.h"
#include "MobileViewModel.h"
#include "Reachability.h"
#include "ScreenRig.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

namespace brivel::test::presentations {

inline QString repeated(const QString &piece, int length)
{
    QString text;
    while (text.size() < length)
        text += piece;
    return text.left(length);
}

inline const QString longTitle = repeated(QStringLiteral("周末带孩子去杭州附近走走的长标题"), 120);
inline const QString longAnswer = repeated(QStringLiteral("这是一个很长的回答，里面有很多句子和细节。"), 1500);
inline const QString longSummaryPrompt = repeated(QStringLiteral("把这段很长的文字发送到手机聊天里。"), 640);
inline const QString longComputerName = repeated(QStringLiteral("书房里的那台很旧的 Mac mini "), 90);

inline QList<MobileConversation> longConversations()
{
    QList<MobileConversation> conversations;
    for (int i = 0; i < 24; ++i) {
        conversations.append(fixtureConversation(QStringLiteral("%1 · ").arg(i + 1) + longTitle,
                                                 {repeated(QStringLiteral("一个很长的问题？"), 400), longAnswer},
                                                 double(300 - i)));
    }
    return conversations;
}

// A task of the hub double's Mac with a long summary and a long sender's
// name, polled by the signed-in app as any task is.
inline void publishLongTask(ScreenRig &rig, const QString &action)
{
    QJsonObject payload;
    if (action == QLatin1String("send_prompt")) {
        payload.insert(QStringLiteral("prompt"), longSummaryPrompt);
    } else if (action == QLatin1String("run_shortcut")) {
        payload.insert(QStringLiteral("name"), longTitle);
        payload.insert(QStringLiteral("input"), longSummaryPrompt.left(500));
    }
    rig.hub.addTask(rig.phone.id, QStringLiteral("pending_confirmation"), action, 0, payload);
    MobileViewModel *model = rig.viewModel();
    for (int i = 0; i < 40 && !model->pendingDeviceTask(); ++i)
        rig.advance(model->accountController()->options().pollInterval);
    // The same task from a computer of a long name.
    if (std::optional<MobileDeviceTask> task = model->pendingDeviceTask()) {
        task->sourceDeviceName = longComputerName;
        model->setPendingDeviceTask(task);
    }
}

// A file picker, once open, showing a folder of many files with long names
// (within the 255 bytes a file name may have).
inline void showLongNamedFiles(ScreenRig &rig, QQuickItem *root, const char *picker, const QString &suffix)
{
    const QString folder = rig.dir.file(QStringLiteral("long-names"));
    for (int i = 1; i <= 30; ++i) {
        // Photos are real pictures, each of its own colour.
        QByteArray bytes("x");
        if (suffix == QLatin1String(".jpg")) {
            QImage picture(320, 240, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv((i * 37) % 360, 140, 220));
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "JPEG");
        }
        writeFile(folder + QStringLiteral("/%1 ").arg(i) + longTitle.left(70) + suffix, bytes);
    }
    writeFile(folder + QStringLiteral("/") + longTitle.left(60) + QStringLiteral("/inside.txt"), "x");
    QObject *sheet = root->property(picker).value<QObject *>();
    for (int wait = 0; wait < 500 && !(sheet && sheet->property("screenItem").value<QQuickItem *>()); ++wait)
        QTest::qWait(10);
    if (QQuickItem *page = sheet ? sheet->property("screenItem").value<QQuickItem *>() : nullptr)
        page->setProperty("folder", QUrl::fromLocalFile(folder));
    for (int wait = 0; wait < 50; ++wait)
        QTest::qWait(10);
}

// The popup (sheet, cover, menu or dialog) of that name: "name/variant"
// names a variant of the content of one popup.
inline QObject *findPopup(ScreenRig &rig, const QString &key)
{
    const QString name = key.section(QLatin1Char('/'), 0, 0);
    QQuickItem *root = rig.item(QStringLiteral("rootView"));
    if (!root)
        return nullptr;
    if (QObject *alias = root->property(name.toLatin1()).value<QObject *>())
        return alias;
    return rig.window()->findChild<QObject *>(name);
}

// What the presentation is made with and how it is raised.
using Open = std::function<void(ScreenRig &, QQuickItem *root)>;

inline const QMap<QString, Open> &table()
{
    static const QMap<QString, Open> all = {
        {QStringLiteral("historySheet"), [](ScreenRig &rig, QQuickItem *) { rig.viewModel()->setIsShowingHistory(true); }},
        {QStringLiteral("settingsSheet"),
         [](ScreenRig &rig, QQuickItem *) {
             rig.viewModel()->accountController()->setTrustedAgentDeviceIDs({QUuid::createUuid()});
             rig.viewModel()->setCustomMemory(repeated(QStringLiteral("我叫小林，回答请先给结论。\n"), 600));
             rig.viewModel()->setIsShowingSettings(true);
         }},
        {QStringLiteral("cloudAPISheet"),
         [](ScreenRig &rig, QQuickItem *root) {
             rig.viewModel()->selectCloudProvider(MobileCloudAIProvider::kimi);
             rig.viewModel()->setCloudAPIStatus(repeated(QStringLiteral("连接失败：服务返回了很长的错误说明。"), 400));
             root->setProperty("isShowingCloudAPI", true);
         }},
        {QStringLiteral("computerControlSheet"),
         [](ScreenRig &rig, QQuickItem *root) {
             rig.hub.addDevice(longComputerName, QStringLiteral("mac"), {QStringLiteral("open_application")});
             root->setProperty("isShowingComputerControl", true);
         }},
        {QStringLiteral("cameraCover"), [](ScreenRig &, QQuickItem *root) { root->setProperty("isShowingCamera", true); }},
        {QStringLiteral("voiceCallCover"),
         [](ScreenRig &, QQuickItem *root) { root->setProperty("isShowingVoiceCall", true); }},
        {QStringLiteral("deviceTaskSheet"),
         [](ScreenRig &rig, QQuickItem *) { publishLongTask(rig, QStringLiteral("send_prompt")); }},
        {QStringLiteral("deviceTaskSheet/run_shortcut"),
         [](ScreenRig &rig, QQuickItem *) { publishLongTask(rig, QStringLiteral("run_shortcut")); }},
        {QStringLiteral("fileImporter"),
         [](ScreenRig &rig, QQuickItem *root) {
             root->setProperty("isShowingFileImporter", true);
             showLongNamedFiles(rig, root, "fileImporter", QStringLiteral(".pdf"));
         }},
        {QStringLiteral("photoPicker"),
         [](ScreenRig &rig, QQuickItem *root) {
             root->setProperty("isShowingPhotoPicker", true);
             showLongNamedFiles(rig, root, "photoPicker", QStringLiteral(".jpg"));
         }},
        {QStringLiteral("fileExporter"),
         [](ScreenRig &rig, QQuickItem *root) {
             QMetaObject::invokeMethod(root, "exportBackup");
             showLongNamedFiles(rig, root, "fileExporter", QStringLiteral(".md"));
         }},
        {QStringLiteral("attachMenu"), [](ScreenRig &rig, QQuickItem *) { rig.click(QStringLiteral("attachMenuButton")); }},
        {QStringLiteral("modeMenu"), [](ScreenRig &rig, QQuickItem *) { rig.click(QStringLiteral("modeMenuButton")); }},
    };
    return all;
}

// In the chat with the long conversations, the window at its default or
// its minimum size, then the presentation raised and fully open; its popup,
// or null.
inline QObject *open(ScreenRig &rig, const QString &key, bool minimum)
{
    rig.storeConversations(longConversations());
    rig.startInChat();
    resizeWindow(rig.window(), minimum ? minimumWindowSize(rig.window()) : defaultWindowSize());
    QQuickItem *root = rig.item(QStringLiteral("rootView"));
    if (!root || !table().contains(key))
        return nullptr;
    table().value(key)(rig, root);
    QObject *popup = findPopup(rig, key);
    for (int wait = 0; popup && !popup->property("opened").toBool() && wait < 400; ++wait)
        QTest::qWait(10);
    return popup && popup->property("opened").toBool() ? popup : nullptr;
}

// The item that holds the whole popup (its content and background).
inline QQuickItem *popupItem(QObject *popup)
{
    QQuickItem *content = popup ? popup->property("contentItem").value<QQuickItem *>() : nullptr;
    return content ? content->parentItem() : nullptr;
}

} // namespace brivel::test::presentations
