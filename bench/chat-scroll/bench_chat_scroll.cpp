// The transcript must stay smooth however long a conversation gets, and the
// screen must never wait for a save or a sync. Shows the chat screen over
// the largest workspace (one conversation of 2000 messages of 4000 CJK
// characters, each message at its own time, beside a short second one),
// offscreen, signed in to a hub double that runs on a thread of its own, so
// that its work on the requests is not counted as the app's. Scrolls down in
// fixed steps, one rendered frame per step, while the first sync of the
// workspace arrives (held at the hub until frame 100) and while answers to
// the other conversation are saved. Then, with the screen idle, the longest
// time the screen's thread is busy without a break during a save and during
// a sync of the whole workspace. Prints the verdict first, then the figures.
#include "HubDouble.h"
#include "MobileAccountController.h"
#include "MobileKeychainStore.h"
#include "BenchStats.h"
#include "HubThread.h"
#include "ScreenRig.h"
#include "WorkspaceSaveQueue.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

using namespace brivel;
using namespace brivel::test;
using brivel::bench::HubThread;

namespace {

constexpr size_t warmUp = 60;
constexpr size_t syncReleaseFrame = 100;
const size_t answerFrames[] = {700, 900, 1100, 1300};

QList<MobileConversation> largestWorkspace()
{
    QString text;
    text.reserve(4000);
    for (int i = 0; i < 4000; ++i)
        text.append(i % 60 == 59 ? QChar(0x3002) : QChar(char16_t(0x4E00 + (i * 7) % 20000)));
    const Date start = Date::now().addingSeconds(-30 * 24 * 3600);
    auto make = [&](const QString &title, int count, double offset) {
        MobileConversation conversation{QUuid::createUuid(), title, start.addingSeconds(offset), {}, {}};
        for (int m = 0; m < count; ++m)
            conversation.messages.append(MobileMessage{
                QUuid::createUuid(), m % 2 ? MobileMessage::Role::assistant : MobileMessage::Role::user, text,
                start.addingSeconds(offset + m * 20.0), std::nullopt});
        conversation.updatedAt = conversation.messages.last().createdAt;
        return conversation;
    };
    // The shown one is the most recently updated, so it is selected.
    return {make(QStringLiteral("另一个对话"), 10, 0), make(QStringLiteral("最长的对话"), 1990, 1000)};
}

// Renders one frame now and returns how long it took from the change to the
// frame on screen, in milliseconds.
double renderFrame(QQuickWindow *window, std::atomic<bool> &swapped, const QElapsedTimer &sinceChange)
{
    swapped = false;
    window->update();
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return double(sinceChange.nsecsElapsed()) / 1e6;
}

// Runs the event loop until `done`, and returns the longest time between two
// turns of the loop: how long the screen's thread was busy without a break.
double longestStall(const std::function<bool()> &done)
{
    QTimer turn;
    turn.setInterval(0);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    turn.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    turn.stop();
    return double(longest) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A window's update request otherwise waits a fixed 5 ms before the
    // frame is made (a display paces frames by its own refresh instead):
    // that wait is no work of the screen and is left out.
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_chat_scroll"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The chat screen over the largest workspace (one conversation of 2000 messages of 4000 CJK\n"
        "characters, each at its own time), offscreen, signed in to a hub double on a thread of its\n"
        "own: a scroll down from the top in fixed steps with one frame rendered per step, while the\n"
        "first sync of the workspace arrives (from frame 100) and while four answers are saved (frames\n"
        "700-1300); then, with the screen idle, the longest time the screen's thread is busy without a\n"
        "break during a save and during a sync of the whole workspace (three of each). Prints the\n"
        "verdict first (PASS: 99th percentile of the frame times under 8 ms, no frame\n"
        "over 16 ms after the first 60, the sync applied during the scroll, and both longest stalls\n"
        "under 8 ms; exit status 0, else 1), then the figures; progress goes to standard error.\n"
        "\n"
        "Needs the test session (run it as scripts/with-test-session tests/support/run-isolated\n"
        "build/bench/chat-scroll/bench_chat_scroll), about 600 MB of memory and two cores."));
    parser.addHelpOption();
    QCommandLineOption stepOption(QStringLiteral("step"), QStringLiteral("Pixels scrolled per frame (default 150)."),
                                  QStringLiteral("pixels"), QStringLiteral("150"));
    parser.addOption(stepOption);
    QCommandLineOption worstOption(QStringLiteral("list-worst"),
                                   QStringLiteral("List the twelve slowest frames on standard error."));
    parser.addOption(worstOption);
    parser.process(app);
    const double step = std::max(1.0, parser.value(stepOption).toDouble());
    const size_t frameCount = 1500;

    std::fprintf(stderr, "writing the workspace…\n");
    HubThread hubThread;
    MobileAccountSession session;
    hubThread.run([&] {
        HubDouble &hub = hubThread.hub();
        const HubDouble::Device phone =
            hub.addDevice(QStringLiteral("测试 iPhone"), QStringLiteral("iphone"), MobileAccountController::capabilityList());
        session.baseURL = hub.baseUrl();
        session.token = hub.issueToken(phone.id);
        session.account = {hub.accountId(), hub.username()};
        session.device = {phone.id, phone.name, phone.kind, phone.capabilities, std::nullopt};
        // The sync's push waits for the scroll: what the hub sends back, and
        // all that follows, arrives during it.
        hub.holdNext(HubDouble::Route::ConversationPut);
    });
    ScreenRig rig;
    rig.configure = [&](AppEnvironment &env) { env.hub.hubPort = session.baseURL.port(); };
    const QList<MobileConversation> workspace = largestWorkspace();
    rig.storeConversations(workspace);
    MobileKeychainStore(rig.accountService).save(session, MobileAccountController::sessionAccount);
    rig.setCompletedSetup(true);
    rig.start();
    rig.passLaunch();
    rig.waitForItem(QStringLiteral("loadingView"));

    QQuickWindow *window = rig.window();
    std::atomic<bool> swapped{false};
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; },
                     Qt::DirectConnection);

    std::fprintf(stderr, "showing the chat screen…\n");
    // The gate's wait exists only once its yield has run: settle first, or
    // moving the clock finds nothing to wake and the gate never opens.
    rig.settle();
    QElapsedTimer toFirstFrame;
    toFirstFrame.start();
    rig.clock.advance(BrivelMobileApp::workspaceWait);
    QQuickItem *list = nullptr;
    while (!(list = rig.item(QStringLiteral("messageList"))))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double firstFrameMs = renderFrame(window, swapped, toFirstFrame);
    const int rows = list->property("count").toInt();
    MobileViewModel *model = rig.viewModel();
    const QUuid otherConversation = workspace.first().id;
    auto syncHeld = [&] {
        int held = 0;
        hubThread.run([&] { held = hubThread.hub().heldCount(HubDouble::Route::ConversationPut); });
        return held;
    };
    while (syncHeld() == 0 || model->syncTask().isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    std::fprintf(stderr, "scrolling %d rows…\n", rows);
    std::vector<double> frames;
    std::optional<size_t> syncAppliedAt;
    for (;;) {
        if (frames.size() >= frameCount)
            break;
        const qreal y = list->property("contentY").toReal();
        const qreal end = list->property("contentHeight").toReal() + list->property("originY").toReal()
                          + list->property("bottomMargin").toReal() - list->height();
        if (y >= end - 0.5)
            break;
        if (frames.size() == syncReleaseFrame)
            hubThread.run([&] { hubThread.hub().releaseAll(); });
        if (std::find(std::begin(answerFrames), std::end(answerFrames), frames.size()) != std::end(answerFrames))
            model->append(MobileMessage{QUuid::createUuid(), MobileMessage::Role::assistant,
                                        QStringLiteral("另一个对话里的新回答"), Date::now(), std::nullopt},
                          otherConversation);
        QElapsedTimer sinceChange;
        sinceChange.start();
        list->setProperty("contentY", std::min<qreal>(y + step, end));
        frames.push_back(renderFrame(window, swapped, sinceChange));
        if (!syncAppliedAt && frames.size() > syncReleaseFrame && model->syncTask().isEmpty())
            syncAppliedAt = frames.size() - 1;
        if (frames.size() % 500 == 0)
            std::fprintf(stderr, "  %zu frames\n", frames.size());
    }
    if (frames.size() <= warmUp) {
        std::printf("failed: nothing to scroll\n");
        return 1;
    }
    if (parser.isSet(worstOption)) {
        std::vector<size_t> order(frames.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return frames[a] > frames[b]; });
        for (size_t i = 0; i < std::min<size_t>(12, order.size()); ++i)
            std::fprintf(stderr, "  frame %zu: %.1f ms\n", order[i], frames[order[i]]);
    }

    std::fprintf(stderr, "measuring stalls…\n");
    MobileWorkspaceStore &store = rig.workspace;
    double saveStall = 0;
    double syncStall = 0;
    for (int round = 0; round < 3; ++round) {
        bool written = false;
        const QMetaObject::Connection watch =
            QObject::connect(store.saveNotifier(), &WorkspaceSaveNotifier::finished, [&] { written = true; });
        model->saveWorkspace();
        saveStall = std::max(saveStall, longestStall([&] { return written; }));
        QObject::disconnect(watch);

        model->syncNow();
        syncStall = std::max(syncStall, longestStall([&] { return model->syncTask().isEmpty(); }));
        // The save of what the sync brought is part of it.
        written = false;
        const QMetaObject::Connection afterSync =
            QObject::connect(store.saveNotifier(), &WorkspaceSaveNotifier::finished, [&] { written = true; });
        syncStall = std::max(syncStall, longestStall([&] { return written; }));
        QObject::disconnect(afterSync);
    }

    const double median = bench::median(frames);
    const double p99 = bench::percentile(frames, 0.99);
    const double worst = *std::max_element(frames.begin(), frames.end());
    const double worstAfterWarmUp = *std::max_element(frames.begin() + warmUp, frames.end());
    const bool syncDuringScroll = syncAppliedAt.has_value();
    const bool meets = p99 < 8.0 && worstAfterWarmUp <= 16.0 && syncDuringScroll && saveStall < 8.0 && syncStall < 8.0;

    const int status = bench::verdict(
        meets,
        "99th percentile %.1f ms (goal: under 8 ms), worst frame after the first %zu %.1f ms (goal: at most 16 ms), "
        "sync applied %s; longest stall of the screen's thread during a save %.1f ms and during a sync %.1f ms (goal: "
        "under 8 ms each)",
        p99, warmUp, worstAfterWarmUp,
                syncDuringScroll ? qPrintable(QStringLiteral("at frame %1").arg(*syncAppliedAt))
                                 : "never during the scroll (goal: during it)",
                saveStall, syncStall);
    std::printf("rows: %d, frames: %zu, step: %.0f px, sync released at frame %zu, answers saved at frames 700, "
                "900, 1100, 1300\n",
                rows, frames.size(), step, syncReleaseFrame);
    // Where the app's own work lands: from the sync's release to a few
    // frames after it was applied, and the frames where answers were saved.
    if (syncAppliedAt) {
        const size_t end = std::min(frames.size(), *syncAppliedAt + 5);
        std::printf("worst frame while the sync arrived (frames %zu-%zu): %.1f ms\n", syncReleaseFrame, end - 1,
                    *std::max_element(frames.begin() + syncReleaseFrame, frames.begin() + end));
    }
    double worstAnswerFrame = 0;
    for (const size_t at : answerFrames) {
        if (at < frames.size())
            worstAnswerFrame = std::max(worstAnswerFrame, frames[at]);
    }
    std::printf("worst frame where an answer was saved: %.1f ms\n", worstAnswerFrame);
    std::printf("first frame of the chat screen: %.1f ms after the workspace wait\n", firstFrameMs);
    std::printf("scroll frame time: median %.2f ms, 99th percentile %.2f ms, worst %.1f ms (%.1f ms after the "
                "first %zu)\n",
                median, p99, worst, worstAfterWarmUp, warmUp);
    std::printf("workspace file: %lld bytes\n", qint64(QFileInfo(store.stateURL()).size()));
    return status;
}
