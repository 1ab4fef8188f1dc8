/*
 * Each entry pairs a picture name with a function that brings a ScreenRig into that state; main
 * runs the function on a new rig and then saves the picture itself. A state with conversations
 * stores them before startInChat, then reaches its screen through the running app. All of them end
 * in renderFrames, so that layout and text have settled when control returns. The voice state
 * builds on showVoiceCall from RemoteScreens.h and speaks through the shared QuietVoice that this
 * helper installs.
 */
#pragma once
// Screenshot states for how things are drawn: spinners, symbols and the
// composer's icon buttons side by side, text in many scripts, the chat at the
// narrowest window, the history sheet at its large height, attachment names
// in a bubble, and a voice call with a long utterance.
#include "MobileViewModel.h"
#include "RemoteScreens.h"
#include "ScreenRig.h"

#include <QCoreApplication>
#include <QPair>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace brivel::test::screenshots {

// Each round forces a full render by grabbing the window and dropping the image, then runs the
// events that render queued, so a size found in one frame can reach its neighbours in the next. A
// null window ends the loop before the first round.
inline void renderFrames(QQuickWindow *window, int frames = 12)
{
    for (int i = 0; i < frames && window; ++i) {
        window->grabWindow();
        QCoreApplication::processEvents();
    }
}

// Makes a message with a fresh id, so repeated calls never share one. Leaving the names out stores
// nullopt, which is distinct from an empty list of names.
inline MobileMessage lookMessage(MobileMessage::Role role, const QString &text,
                                 std::optional<QStringList> attachmentNames = std::nullopt)
{
    return MobileMessage{QUuid::createUuid(), role, text, Date::now(), std::move(attachmentNames)};
}

// The small indicators and symbols on a plain ground.
inline const QByteArray lookSmallParts = R"(
    import QtQuick
    import QtQuick.Layouts
    import Brivel
    Rectangle {
        color: Theme.groupedBackground
        ColumnLayout {
            anchors.centerIn: parent
            spacing: 22
            RowLayout {
                spacing: 18
                ActivitySpinner { width: 20; height: 20 }
                ActivitySpinner { width: 22; height: 22 }
                ActivitySpinner { width: 24; height: 24 }
                ActivitySpinner { width: 40; height: 40; color: Theme.cyan }
            }
            RowLayout {
                spacing: 14
                Repeater {
                    model: ["arrow.down.circle.fill", "checkmark.circle.fill", "xmark.circle.fill",
                            "exclamationmark.triangle.fill", "lock.shield.fill", "checkmark.seal.fill", "stop.fill"]
                    Symbol { required property string modelData; name: modelData; pointSize: 30; color: Theme.cyan }
                }
            }
            RowLayout {
                spacing: 12
                ProminentButton { symbol: "arrow.up"; implicitWidth: 50; implicitHeight: 34; leftPadding: 0; rightPadding: 0; topPadding: 0; bottomPadding: 0 }
                ProminentButton { symbol: "stop.fill"; implicitWidth: 50; implicitHeight: 34; leftPadding: 0; rightPadding: 0; topPadding: 0; bottomPadding: 0 }
                ProminentButton { text: "新建对话"; symbol: "square.and.pencil" }
            }
        }
    })";

inline QList<QPair<QString, Reach>> lookScreenStates()
{
    return {
        {QStringLiteral("look-small-parts"), [](ScreenRig &r) { renderFrames(r.showComponent(lookSmallParts)->window()); }},
        {QStringLiteral("chat-scripts"),
         [](ScreenRig &r) {
             // The greetings mix left-to-right and right-to-left scripts, stacked marks and emoji
             // in one bubble, so font fallback and line height are both put to work.
             r.storeConversations({fixtureConversation(
                 QStringLiteral("多语言"),
                 {QStringLiteral("用几种语言说你好 👋"),
                  QStringLiteral("好的 😀👍🎉\n泰语：สวัสดีครับ ภาษาไทย น้ำ\n阿拉伯语：مرحبا بالعالم\n希伯来语：שלום עולם\n"
                                 "印地语：नमस्ते दुनिया\n韩语：안녕하세요  日语：こんにちは\n越南语：Tiếng Việt  俄语：Привет")},
                 5)});
             r.startInChat();
             renderFrames(r.waitForItem(QStringLiteral("messageList"))->window());
         }},
        {QStringLiteral("chat-narrowest"),
         [](ScreenRig &r) {
             r.storeConversations({fixtureConversation(QStringLiteral("番茄炒蛋怎么做"),
                                                       {QStringLiteral("番茄炒蛋怎么做才好吃？"),
                                                        QStringLiteral("先把鸡蛋炒到七成熟盛出，再炒番茄出汁，最后把鸡蛋回锅。")},
                                                       5)});
             r.startInChat();
             // The view model and the window belong to the running app, so the provider and the
             // size are set after startInChat. The frames rendered afterwards lay the chat out
             // again at 320 by 640.
             r.viewModel()->selectCloudProvider(MobileCloudAIProvider::deepSeek);
             r.window()->resize(320, 640);
             renderFrames(r.waitForItem(QStringLiteral("messageList"))->window());
         }},
        {QStringLiteral("chat-attachment-names"),
         [](ScreenRig &r) {
             r.startInChat();
             MobileViewModel *model = r.viewModel();
             // The message is appended with its names already on it, so no file has to exist or be
             // picked. One name is short and one is far wider than a bubble, which shows both
             // cases side by side.
             model->append(lookMessage(MobileMessage::Role::user, QStringLiteral("帮我对比这两个文件"),
                                       QStringList{QStringLiteral("照片-1.jpg"),
                                                   QStringLiteral("二〇二六年第四季度华东区销售数据与门店客流统计（最终修订版）.csv")}),
                           model->selectedConversationID());
             renderFrames(r.waitForItem(QStringLiteral("messageList"))->window());
         }},
        {QStringLiteral("chat-history-large"),
         [](ScreenRig &r) {
             r.storeConversations({fixtureConversation(QStringLiteral("周末去哪儿玩"), {QStringLiteral("杭州附近有什么推荐？")}, 30),
                                   fixtureConversation(QStringLiteral("番茄炒蛋怎么做"), {QStringLiteral("怎么做才好吃？")}, 10)});
             r.startInChat();
             r.click(QStringLiteral("historyButton"));
             QQuickItem *grabber = r.waitForItem(QStringLiteral("sheetGrabber"));
             QObject *sheet = r.item(QStringLiteral("rootView"))->property("historySheet").value<QObject *>();
             // The grabber moves while the sheet slides in, so the click waits until the position
             // reaches 1.0. The wait gives up after 3 seconds and the state goes on either way.
             QTest::qWaitFor([sheet] { return sheet->property("position").toReal() >= 1.0; }, 3000);
             r.clickItem(grabber);
             // The click changes the sheet over real time, so rendering frames alone would not
             // carry it to its end.
             QTest::qWait(400);
             renderFrames(r.window());
         }},
        {QStringLiteral("voice-call-long-utterance"),
         [](ScreenRig &r) {
             QQuickItem *view = showVoiceCall(r);
             // The view is given the same size as its window, so its layout does not depend on it
             // following the resize.
             view->window()->resize(320, 480);
             view->setSize(QSizeF(320, 480));
             r.waitForItem(QStringLiteral("voiceCallTitle"));
             // The phrase has 20 characters, so ten repeats give 200, far more than one line holds
             // at a width of 320. It is delivered as partial text, not as a finished utterance,
             // and is skipped if no recognition run has begun.
             if (auto run = QuietVoice::shared().speech->lastRun())
                 run->deliverPartial(QStringLiteral("帮我看看明天杭州的天气，顺便提醒我带伞，").repeated(10));
             renderFrames(view->window());
         }},
    };
}

} // namespace brivel::test::screenshots
