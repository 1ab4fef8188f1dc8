/*
 * These helpers start the app where needed, put one page in a window of its own and feed it
 * through the rig's hub double or through the scripted speech in QuietVoice. The table at the end
 * combines them into named states, and other tables can call the same helpers. Order matters for
 * the voice call: QuietVoice hooks into the rig's configuration, so it has to be installed before
 * the app starts. The hub task, by contrast, is added to an app already in the chat and arrives by
 * polling.
 */
#pragma once
// Screenshot states of the device-task page, the computer-control sheet, the
// camera page and the voice call, each shown on its own over the real app.
#include "AccountControllerAdapter.h"
#include "AudioSession.h"
#include "BrivelMobileApp.h"
#include "MobileViewModel.h"
#include "MobileVoiceCallController.h"
#include "ScreenRig.h"
#include "ScriptedSpeechRecognizer.h"
#include "VoiceCallDoubles.h"
#include "VoiceCallScreenState.h"

#include <QJsonObject>
#include <QPair>
#include <QQuickItem>
#include <QTest>

#include <functional>
#include <memory>

namespace brivel::test::screenshots {

using Reach = std::function<void(ScreenRig &)>;

// The voice call hears what the state says; nothing is captured or played.
struct QuietVoice {
    // The app gets this session and the speech backend as raw pointers, so both have to outlive
    // the app that uses them.
    QuietCallSession session;
    std::shared_ptr<SilentMicrophone> microphone = std::make_shared<SilentMicrophone>();
    std::unique_ptr<ScriptedSpeechBackend> speech;

    // Call this before the rig starts its app. The hook keeps references to this object and to the
    // rig, so both must still exist when it runs. Each call replaces the backend, so lastRun()
    // speaks of the newest call alone; main ends one state's rig before the next state runs, so
    // the earlier app is gone by then.
    void install(ScreenRig &rig)
    {
        speech = std::make_unique<ScriptedSpeechBackend>(&rig.clock);
        speech->errorOnCancel = false;
        rig.configure = [this, &rig](AppEnvironment &env) {
            MobileVoiceCallController::Platform platform;
            platform.audioSession = &session;
            platform.audioInput = microphone;
            platform.speech = speech.get();
            platform.clock = &rig.clock;
            env.voiceCallPlatform = platform;
        };
    }
    // One instance serves the whole program. It is created on first use and lasts until exit,
    // which keeps the raw pointers given to the app valid and lets a state reach the speech
    // backend after showVoiceCall has returned only the view.
    static QuietVoice &shared()
    {
        static QuietVoice voice;
        return voice;
    }
};

// Queues a task for the rig's phone on the hub double, lets the app find it by polling, then shows
// the page with the task the view model holds at that moment.
inline QQuickItem *showTaskPage(ScreenRig &r, const QString &action, const QJsonObject &payload)
{
    r.startInChat();
    r.hub.addTask(r.phone.id, QStringLiteral("pending_confirmation"), action, 0, payload);
    MobileViewModel *model = r.viewModel();
    // Moves the rig's time on by one poll interval per round and stops as soon as the task is
    // there. If the third poll brings it, three intervals have passed. After 40 rounds without one
    // the page is shown all the same, with whatever the view model then returns.
    for (int i = 0; i < 40 && !model->pendingDeviceTask(); ++i)
        r.advance(model->accountController()->options().pollInterval);
    return r.showComponent("import QtQuick\nimport Brivel\nMobileDeviceTaskPage {}\n",
                           {{QStringLiteral("model"), QVariant::fromValue(model)},
                            {QStringLiteral("task"), model->pendingDeviceTaskForQml()}});
}

// Does not start the app, because it serves both the signed-out and the signed-in state. The
// caller must have started it, since the controller comes from the running app.
inline QQuickItem *showComputerControl(ScreenRig &r)
{
    return r.showComponent("import QtQuick\nimport Brivel\nRemoteComputerControlView {}\n",
                           {{QStringLiteral("controller"), QVariant::fromValue(r.app().account())}});
}

// The three steps depend on each other: the voice platform goes into the configuration, the app
// starts with it, and only then is the view created over that app's view model.
inline QQuickItem *showVoiceCall(ScreenRig &r)
{
    QuietVoice::shared().install(r);
    r.startInChat();
    QQuickItem *view = r.showComponent("import QtQuick\nimport Brivel\nMobileVoiceCallView {}\n",
                                       {{QStringLiteral("model"), QVariant::fromValue(r.viewModel())}});
    r.settle();
    return view;
}

inline QList<QPair<QString, Reach>> remoteScreenStates()
{
    return {
        {QStringLiteral("device-task"),
         [](ScreenRig &r) {
             showTaskPage(r, QStringLiteral("send_prompt"),
                          {{QStringLiteral("prompt"), QStringLiteral("把今天的会议纪要整理成三条要点")}});
         }},
        {QStringLiteral("device-task-shortcut"),
         [](ScreenRig &r) {
             showTaskPage(r, QStringLiteral("run_shortcut"),
                          {{QStringLiteral("name"), QStringLiteral("下班打卡")}, {QStringLiteral("input"), QStringLiteral("18:00")}});
         }},
        {QStringLiteral("computer-control-signed-out"),
         [](ScreenRig &r) {
             // Stops at the login gate instead of entering the chat, so the sheet is shown over an
             // account controller that has no session.
             r.start();
             r.passLaunch();
             r.waitForItem(QStringLiteral("loginGate"));
             showComputerControl(r);
         }},
        {QStringLiteral("computer-control"),
         [](ScreenRig &r) {
             r.startInChat();
             showComputerControl(r);
             AccountControllerAdapter *account = r.app().account();
             r.waitForItem(QStringLiteral("computerPicker"));
             // The draft is filled in once the picker is visible and before the button is clicked,
             // because the click acts on the text that is there at that time. The wait for the
             // status item then holds the picture back until the task has been taken up.
             account->setComputerApplicationDraft(QStringLiteral("Xcode"));
             r.click(QStringLiteral("openApplicationButton"));
             r.waitForItem(QStringLiteral("computerTaskStatus"));
         }},
        {QStringLiteral("camera-no-camera"),
         [](ScreenRig &r) { r.showComponent("import QtQuick\nimport Brivel\nCameraPicker {}\n"); }},
        {QStringLiteral("voice-call-listening"),
         [](ScreenRig &r) {
             showVoiceCall(r);
             r.waitForItem(QStringLiteral("voiceCallTitle"));
             if (auto run = QuietVoice::shared().speech->lastRun())
                 run->deliverPartial(QStringLiteral("帮我看看明天杭州的天气"));
             r.settle();
         }},
        {QStringLiteral("voice-call-no-answer"),
         [](ScreenRig &r) {
             QQuickItem *view = showVoiceCall(r);
             // The mode is set before the transcript is handed over, so the utterance is already
             // handled in agent mode. The transcript goes straight to the call state and does not
             // pass through the speech recognizer.
             r.viewModel()->setMode(MobileAnswerMode::agent);
             if (auto *state = view->property("callState").value<VoiceCallScreenState *>())
                 state->handleFinalTranscript(QStringLiteral("新建对话"));
             r.settle();
         }},
        {QStringLiteral("voice-call-failed-answer"),
         [](ScreenRig &r) {
             // No phone model is installed: the answer fails and the call says why.
             QQuickItem *view = showVoiceCall(r);
             // The call state is read from the view by property name. A property that is missing
             // or of another type gives null, and the utterance is then skipped.
             if (auto *state = view->property("callState").value<VoiceCallScreenState *>())
                 state->handleFinalTranscript(QStringLiteral("明天会下雨吗？"));
             // Waits up to 20 seconds for the answer attempt to end, so that the call shows its
             // outcome and not the work in progress.
             QTest::qWaitFor([&r] { return !r.viewModel()->isGenerating(); }, 20000);
             r.settle();
         }},
        {QStringLiteral("voice-call-muted"),
         [](ScreenRig &r) {
             showVoiceCall(r);
             r.click(QStringLiteral("muteButton"));
         }},
    };
}

} // namespace brivel::test::screenshots
