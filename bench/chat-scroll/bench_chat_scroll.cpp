// The transcript must stay smooth however long a conversation gets. Shows
// the chat screen over one conversation of 2000 messages of 4000 CJK
// characters each (the most the workspace keeps), offscreen, and scrolls it
// down in fixed steps, one rendered frame per step. Smoothness is what a
// person feels: the 99th percentile of the frame times and the worst frame
// once the first few have warmed up. Prints the verdict first, then the time
// to the first frame of the chat screen and the frame times.
#include "ScreenRig.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

using namespace brivel;
using namespace brivel::test;

namespace {

MobileConversation longestConversation()
{
    QString text;
    text.reserve(4000);
    for (int i = 0; i < 4000; ++i)
        text.append(i % 60 == 59 ? QChar(0x3002) : QChar(char16_t(0x4E00 + (i * 7) % 20000)));
    MobileConversation conversation{QUuid::createUuid(), QStringLiteral("最长的对话"), Date::now(), Date::now(), {}};
    for (int m = 0; m < 2000; ++m)
        conversation.messages.append(MobileMessage{QUuid::createUuid(),
                                                   m % 2 ? MobileMessage::Role::assistant : MobileMessage::Role::user,
                                                   text, Date::now(), std::nullopt});
    return conversation;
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
        "The chat screen over one conversation of 2000 messages of 4000 CJK characters (the most the\n"
        "workspace keeps), offscreen: the time from the end of the workspace gate's wait to the first\n"
        "frame of the chat screen, then a scroll down from the top in fixed steps with one frame\n"
        "rendered per step. Prints the verdict first (\"meets its goal\": the 99th percentile of the\n"
        "frame times under 16 ms and no frame over 33 ms after the first 60; exit status 0, else 1),\n"
        "then the figures; progress goes to standard error.\n"
        "\n"
        "Needs the test session (run it as scripts/with-test-session tests/support/run-isolated\n"
        "build/bench/chat-scroll/bench_chat_scroll), about 400 MB of memory and one core. With the\n"
        "defaults it renders 1500 frames and runs well under a minute."));
    parser.addHelpOption();
    QCommandLineOption stepOption(QStringLiteral("step"), QStringLiteral("Pixels scrolled per frame (default 150)."),
                                  QStringLiteral("pixels"), QStringLiteral("150"));
    parser.addOption(stepOption);
    QCommandLineOption framesOption(QStringLiteral("frames"),
                                    QStringLiteral("Stop after this many frames (default 1500; 0: at the bottom)."),
                                    QStringLiteral("count"), QStringLiteral("1500"));
    parser.addOption(framesOption);
    QCommandLineOption worstOption(QStringLiteral("list-worst"),
                                   QStringLiteral("List the twelve slowest frames on standard error."));
    parser.addOption(worstOption);
    parser.process(app);
    const double step = std::max(1.0, parser.value(stepOption).toDouble());

    std::fprintf(stderr, "writing the workspace…\n");
    ScreenRig rig;
    rig.storeConversations({longestConversation()});
    rig.storeSession();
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

    std::fprintf(stderr, "scrolling %d rows…\n", rows);
    std::vector<double> frames;
    const int maximumFrames = parser.value(framesOption).toInt();
    for (;;) {
        if (maximumFrames > 0 && int(frames.size()) >= maximumFrames)
            break;
        const qreal y = list->property("contentY").toReal();
        const qreal end = list->property("contentHeight").toReal() + list->property("originY").toReal()
                          + list->property("bottomMargin").toReal() - list->height();
        if (y >= end - 0.5)
            break;
        QElapsedTimer sinceChange;
        sinceChange.start();
        list->setProperty("contentY", std::min<qreal>(y + step, end));
        frames.push_back(renderFrame(window, swapped, sinceChange));
        if (frames.size() % 500 == 0)
            std::fprintf(stderr, "  %zu frames\n", frames.size());
    }
    if (frames.empty()) {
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
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    auto percentile = [&sorted](size_t p) { return sorted[std::min(sorted.size() - 1, sorted.size() * p / 100)]; };
    const double median = percentile(50);
    const double p99 = percentile(99);
    const double worst = sorted.back();
    const size_t warmUp = 60;
    const double worstAfterWarmUp =
        frames.size() > warmUp ? *std::max_element(frames.begin() + warmUp, frames.end()) : 0.0;
    const bool meets = p99 < 16.0 && worstAfterWarmUp <= 33.0;

    std::printf("%s: 99th percentile %.1f ms (goal: under 16 ms), worst frame after the first %zu %.1f ms "
                "(goal: at most 33 ms); first frame of the chat screen %.1f ms\n",
                meets ? "meets its goal" : "misses its goal", p99, warmUp, worstAfterWarmUp, firstFrameMs);
    std::printf("rows: %d, frames: %zu, step: %.0f px\n", rows, frames.size(), step);
    std::printf("first frame of the chat screen: %.1f ms after the workspace wait\n", firstFrameMs);
    std::printf("scroll frame time: median %.2f ms, 99th percentile %.2f ms, worst %.1f ms (%.1f ms after the "
                "first %zu)\n",
                median, p99, worst, worstAfterWarmUp, warmUp);
    return meets ? 0 : 1;
}
