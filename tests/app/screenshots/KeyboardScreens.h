/*
 * Each entry pairs a state name with a function that drives a fresh ScreenRig from before its
 * start to the moment the picture is due. The functions share a pattern: seed stored data if
 * needed, start into the chat, open a sheet through the view model or the presentations table,
 * wait for it, then give one control the focus. Nothing is captured here; the helpers end by
 * rendering frames, so the window is up to date when the function returns.
 */
#pragma once
// Screenshot states for the keyboard: the focus ring on a bar button, the
// composer, a settings switch, a history row and a file picker's entry, and
// the chat drawn live behind the history sheet after an answer arrived.
#include "LookScreens.h"
#include "MobileViewModel.h"
#include "Presentations.h"
#include "ScreenRig.h"

#include <QPair>
#include <QQuickItem>
#include <QTest>

namespace brivel::test::screenshots {

// The control of that name given the focus as Tab gives it.
inline void focusAsTab(ScreenRig &r, const QString &name)
{
    if (QQuickItem *item = r.waitForItem(name)) {
        r.scrollIntoView(item);
        // The reason matters: Qt Quick Controls set visualFocus for keyboard reasons such as Tab,
        // not for a plain forceActiveFocus().
        item->forceActiveFocus(Qt::TabFocusReason);
    }
    renderFrames(r.window());
}

inline void waitOpened(ScreenRig &r, const QString &presentation)
{
    QObject *popup = presentations::findPopup(r, presentation);
    // A popup's opened turns true only after its enter transition ends. The wait is bounded at 400
    // rounds of 10 ms, about 4 seconds, and then goes on without failing; a popup that wasn't
    // found skips it.
    for (int wait = 0; popup && !popup->property("opened").toBool() && wait < 400; ++wait)
        QTest::qWait(10);
    renderFrames(r.window());
}

// The settings sheet open (reading aloud on), the control focused.
inline void inSettings(ScreenRig &r, const QString &control)
{
    r.startInChat();
    r.viewModel()->setAutoReadReplies(true);
    r.viewModel()->setIsShowingSettings(true);
    waitOpened(r, QStringLiteral("settingsSheet"));
    focusAsTab(r, control);
}

inline QList<QPair<QString, Reach>> keyboardScreenStates()
{
    return {
        {QStringLiteral("keyboard-bar-button"),
         [](ScreenRig &r) {
             // Stored before the start, so that the app finds the conversations as left by an
             // earlier run.
             r.storeConversations(presentations::longConversations());
             r.startInChat();
             focusAsTab(r, QStringLiteral("historyButton"));
         }},
        {QStringLiteral("keyboard-composer"),
         [](ScreenRig &r) {
             // No control is focused here: the picture shows the focus as the chat start leaves
             // it.
             r.startInChat();
             renderFrames(r.window());
         }},
        {QStringLiteral("keyboard-toggle"),
         [](ScreenRig &r) {
             r.startInChat();
             focusAsTab(r, QStringLiteral("webSearchToggle"));
         }},
        {QStringLiteral("keyboard-settings-switch"), [](ScreenRig &r) { inSettings(r, QStringLiteral("autoReadSwitch")); }},
        {QStringLiteral("keyboard-settings-picker"), [](ScreenRig &r) { inSettings(r, QStringLiteral("modePickerBox")); }},
        {QStringLiteral("keyboard-history-row"),
         [](ScreenRig &r) {
             r.storeConversations(presentations::longConversations());
             r.startInChat();
             r.viewModel()->setIsShowingHistory(true);
             waitOpened(r, QStringLiteral("historySheet"));
             focusAsTab(r, QStringLiteral("conversationRow"));
         }},
        {QStringLiteral("keyboard-file-entry"),
         [](ScreenRig &r) {
             r.startInChat();
             QQuickItem *root = r.item(QStringLiteral("rootView"));
             presentations::table().value(QStringLiteral("fileImporter"))(r, root);
             waitOpened(r, QStringLiteral("fileImporter"));
             focusAsTab(r, QStringLiteral("filePickerEntries"));
             // Keys sent to the window reach its focus item, so the entries must hold the focus
             // before these two steps down.
             QTest::keyClick(r.window(), Qt::Key_Down);
             QTest::keyClick(r.window(), Qt::Key_Down);
             renderFrames(r.window());
         }},
        {QStringLiteral("keyboard-live-chat-behind-history"),
         [](ScreenRig &r) {
             r.storeConversations(presentations::longConversations());
             r.startInChat();
             r.viewModel()->setIsShowingHistory(true);
             waitOpened(r, QStringLiteral("historySheet"));
             MobileViewModel *model = r.viewModel();
             model->append(lookMessage(MobileMessage::Role::assistant,
                                       presentations::repeated(QStringLiteral("新到的回答，在对话记录打开时出现。"), 400)),
                           model->selectedConversationID());
             // A fixed wait of about a second (100 × 10 ms) that keeps events running, with the
             // sheet still open.
             for (int wait = 0; wait < 100; ++wait)
                 QTest::qWait(10);
             renderFrames(r.window());
         }},
    };
}

} // namespace brivel::test::screenshots
