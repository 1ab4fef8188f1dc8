// The transcript must stay smooth however long a conversation gets. Shows
// the chat screen over one conversation of 2000 messages of 4000 CJK
// characters each (the most the workspace keeps), offscreen, and scrolls it
// from top to bottom in fixed steps, one rendered frame per step. Prints the
// verdict first, then the time to the first frame of the chat screen and
// the median and worst frame time of the scroll.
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
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_chat_scroll"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The chat screen over one conversation of 2000 messages of 4000 CJK characters (the most the\n"
        "workspace keeps), offscreen: the time from the end of the workspace gate's wait to the first\n"
        "frame of the chat screen, then a scroll from the top to the bottom in fixed steps with one\n"
        "frame rendered per step. Prints the verdict first (\"meets its goal\": the worst frame under\n"
        "16 ms; exit status 0, else 1), then the figures; progress goes to standard error.\n"
        "\n"
        "Needs the test session (run it as scripts/with-test-session tests/support/run-isolated\n"
        "build/bench/chat-scroll/bench_chat_scroll), about 400 MB of memory and one core. With the\n"
        "default step it renders about 5000 frames and runs about a minute."));
    parser.addHelpOption();
    QCommandLineOption stepOption(QStringLiteral("step"), QStringLiteral("Pixels scrolled per frame (default 3000)."),
                                  QStringLiteral("pixels"), QStringLiteral("3000"));
    parser.addOption(stepOption);
    QCommandLineOption framesOption(QStringLiteral("frames"),
                                    QStringLiteral("Stop after this many frames (default: at the bottom)."),
                                    QStringLiteral("count"), QStringLiteral("0"));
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
    const double median = sorted[sorted.size() / 2];
    const double worst = sorted.back();
    const bool meets = worst < 16.0;

    std::printf("%s: worst frame %.1f ms (goal: under 16 ms)\n", meets ? "meets its goal" : "misses its goal", worst);
    std::printf("rows: %d, frames: %zu, step: %.0f px\n", rows, frames.size(), step);
    std::printf("first frame of the chat screen: %.1f ms after the workspace wait\n", firstFrameMs);
    std::printf("scroll frame time: median %.2f ms, 99th percentile %.2f ms, worst %.1f ms\n", median,
                sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)], worst);
    return meets ? 0 : 1;
}
