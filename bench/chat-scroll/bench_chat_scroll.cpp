// The transcript must stay smooth however long a conversation gets, and the
// screen must never wait for a save or a sync. Shows the chat screen,
// offscreen, signed in to a hub double that runs on a thread of its own (so
// that its work on the requests is not counted as the app's), over two
// workspaces: the largest (one conversation of 1990 messages of 4000 CJK
// characters, each at its own time, beside a short second one) and a
// realistic one (a shown conversation of 40 answers of paragraphs, lists and
// code, beside a short one). The hub holds what another device wrote: 48
// other conversations and 10 messages of the shown one newer than the
// phone's. Scrolls down in fixed steps, one rendered frame per step, while
// the first sync arrives (held at the hub until frame 100) and brings all
// that, which moves the transcript to its newest message; then answers land
// in the shown conversation, and the transcript is scrolled back up. Then,
// with the screen idle, the longest time the screen's thread is busy without
// a break during a save and during a sync of the whole workspace. Prints the
// verdict first, then the figures.
#include "HubDouble.h"
#include "BenchStats.h"
#include "BenchWorkspaces.h"
#include "ScreenBench.h"
#include "ScreenRig.h"
#include "WorkspaceSaveQueue.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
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
size_t frameCount = 1500;
// Answers land this many frames apart once the sync has brought the
// transcript to its end; then it is scrolled back up.
constexpr size_t answerSpacing = 80;
constexpr int answerCount = 4;
constexpr int newerOnHub = 10;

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

// The realistic one: the newest conversation of the realistic workspace
// shown, beside a short one.
QList<MobileConversation> realisticPhoneWorkspace(const QList<MobileConversation> &all)
{
    return {all.at(0), all.last()};
}

QJsonObject hubRecord(const MobileConversation &conversation, double revision)
{
    QJsonObject record =
        QJsonDocument::fromJson(json::encode(MobileSyncConversation::fromConversation(conversation),
                                             json::DateForm::Iso8601))
            .object();
    record.insert(QStringLiteral("revision"), revision);
    return record;
}

// What another device wrote: `others`, and `shown` with newer messages.
void fillHub(HubDouble &hub, const QList<MobileConversation> &others, MobileConversation shown)
{
    for (const MobileConversation &conversation : others)
        hub.putConversation(hubRecord(conversation, 1));
    unsigned state = 5;
    for (int i = 0; i < newerOnHub; ++i) {
        const Date at = shown.updatedAt.addingSeconds(60.0 * (i + 1));
        shown.messages.append(MobileMessage{QUuid::createUuid(),
                                            i % 2 ? MobileMessage::Role::assistant : MobileMessage::Role::user,
                                            bench::realisticText(state, i % 2 ? 900 : 80), at, std::nullopt});
        shown.updatedAt = at;
    }
    // Edited elsewhere after the phone's copy: the phone's push is refused
    // and the hub's copy merged.
    hub.putConversation(hubRecord(shown, 9'000'000'000'000));
}

// Whether the transcript shows any row in its visible part.
bool showsRows(QQuickItem *list)
{
    auto *content = list->property("contentItem").value<QQuickItem *>();
    if (!content)
        return false;
    const qreal top = list->property("contentY").toReal();
    const qreal bottom = top + list->height();
    const QList<QQuickItem *> rows = content->childItems();
    return std::any_of(rows.cbegin(), rows.cend(), [&](QQuickItem *row) {
        return row->isVisible() && row->height() > 0 && row->y() < bottom && row->y() + row->height() > top;
    });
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

struct Run {
    int rowsBefore = 0;
    int rowsAfter = 0;
    std::vector<double> frames;
    std::optional<size_t> syncAppliedAt;
    std::vector<size_t> answerFrames;
    size_t blankFrames = 0;
    std::optional<size_t> firstBlank, lastBlank;
    double firstFrameMs = 0;
    double saveStall = 0;
    double syncStall = 0;
    qint64 fileBytes = 0;
    double p99() const { return bench::percentile(frames, 0.99); }
    double worstAfterWarmUp() const
    {
        return frames.size() > warmUp ? *std::max_element(frames.begin() + warmUp, frames.end()) : std::nan("");
    }
    bool met() const
    {
        return frames.size() > warmUp && p99() < 8.0 && worstAfterWarmUp() <= 16.0 && syncAppliedAt
               && blankFrames == 0 && int(answerFrames.size()) == answerCount && saveStall < 8.0 && syncStall < 8.0;
    }
};

Run scroll(const QList<MobileConversation> &workspace, const QList<MobileConversation> &hubOthers, double step,
           bool listWorst)
{
    Run run;
    HubThread hubThread;
    const MobileConversation shownOnPhone = workspace.last();
    const MobileAccountSession session = bench::pairedPhone(hubThread);
    hubThread.run([&] {
        fillHub(hubThread.hub(), hubOthers, shownOnPhone);
        // The sync's push waits for the scroll: what the hub sends back, and
        // all that follows, arrives during it.
        hubThread.hub().holdNext(HubDouble::Route::ConversationPut);
    });
    ScreenRig rig;
    bench::startAtWorkspaceGate(rig, session, workspace);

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
    run.firstFrameMs = renderFrame(window, swapped, toFirstFrame);
    run.rowsBefore = list->property("count").toInt();
    MobileViewModel *model = rig.viewModel();
    auto syncHeld = [&] {
        int held = 0;
        hubThread.run([&] { held = hubThread.hub().heldCount(HubDouble::Route::ConversationPut); });
        return held;
    };
    while (syncHeld() == 0 || model->syncTask().isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    // Applied is what the owner sees: every conversation of the hub on the
    // phone, and the shown one holding the hub's newer messages (a failed
    // sync also ends the task, and changes nothing).
    const qsizetype wantedConversations = workspace.size() + hubOthers.size();
    const qsizetype wantedMessages = shownOnPhone.messages.size() + newerOnHub;
    auto syncApplied = [&] {
        const MobileConversation shown = model->currentConversation();
        return model->conversations().size() == wantedConversations && shown.id == shownOnPhone.id
               && shown.messages.size() >= wantedMessages;
    };

    std::fprintf(stderr, "scrolling %d rows…\n", run.rowsBefore);
    std::vector<double> &frames = run.frames;
    std::optional<size_t> atEndSince;
    bool scrollingUp = false;
    unsigned answerState = 17;
    while (frames.size() < frameCount) {
        const qreal y = list->property("contentY").toReal();
        const qreal top = list->property("originY").toReal() - list->property("topMargin").toReal();
        const qreal end = list->property("contentHeight").toReal() + list->property("originY").toReal()
                          + list->property("bottomMargin").toReal() - list->height();
        if (frames.size() == syncReleaseFrame)
            hubThread.run([&] { hubThread.hub().releaseAll(); });
        if (!atEndSince && run.syncAppliedAt && y >= end - list->property("bottomMargin").toReal() - 1)
            atEndSince = frames.size();
        // Answers at the end, once the transcript has come there.
        if (atEndSince && !scrollingUp) {
            const size_t since = frames.size() - *atEndSince;
            if (since % answerSpacing == answerSpacing / 2 && int(run.answerFrames.size()) < answerCount) {
                run.answerFrames.push_back(frames.size());
                model->append(MobileMessage{QUuid::createUuid(), MobileMessage::Role::assistant,
                                            bench::realisticText(answerState, 600), Date::now(), std::nullopt},
                              shownOnPhone.id);
            }
            if (since >= answerSpacing * answerCount)
                scrollingUp = true;
        }
        QElapsedTimer sinceChange;
        sinceChange.start();
        // Scrolled by hand before the sync's move to the end and after the
        // answers; between, the transcript moves by itself. A hand's scroll
        // is the owner's, as a drag's is: the list stops keeping to its end.
        const auto scrollTo = [list](qreal to) {
            QMetaObject::invokeMethod(list, "ownerScrolls");
            list->setProperty("contentY", to);
        };
        if (!run.syncAppliedAt && y < end - 0.5)
            scrollTo(std::min<qreal>(y + step, end));
        else if (scrollingUp && y > top + 0.5)
            scrollTo(std::max<qreal>(y - step, top));
        frames.push_back(renderFrame(window, swapped, sinceChange));
        if (!showsRows(list)) {
            ++run.blankFrames;
            if (!run.firstBlank)
                run.firstBlank = frames.size() - 1;
            run.lastBlank = frames.size() - 1;
        }
        if (!run.syncAppliedAt && frames.size() > syncReleaseFrame && syncApplied())
            run.syncAppliedAt = frames.size() - 1;
        if (frames.size() % 500 == 0)
            std::fprintf(stderr, "  %zu frames\n", frames.size());
    }
    run.rowsAfter = list->property("count").toInt();
    std::fprintf(stderr, "after the scroll: %lld conversations, %lld messages shown; hub: %s\n",
                 qint64(model->conversations().size()), qint64(model->currentConversation().messages.size()),
                 qPrintable(rig.viewModel()->property("statusSummary").toString()));
    if (listWorst) {
        std::vector<size_t> order(frames.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return frames[a] > frames[b]; });
        for (size_t i = 0; i < std::min<size_t>(12, order.size()); ++i)
            std::fprintf(stderr, "  frame %zu: %.1f ms\n", order[i], frames[order[i]]);
    }

    std::fprintf(stderr, "measuring stalls…\n");
    MobileWorkspaceStore &store = rig.workspace;
    for (int round = 0; round < 3; ++round) {
        bool written = false;
        const QMetaObject::Connection watch =
            QObject::connect(store.saveNotifier(), &WorkspaceSaveNotifier::finished, [&] { written = true; });
        model->saveWorkspace();
        run.saveStall = std::max(run.saveStall, longestStall([&] { return written; }));
        QObject::disconnect(watch);

        model->syncNow();
        run.syncStall = std::max(run.syncStall, longestStall([&] { return model->syncTask().isEmpty(); }));
        // The save of what the sync brought is part of it (a sync that
        // brought nothing new saves nothing).
        written = false;
        const QMetaObject::Connection afterSync =
            QObject::connect(store.saveNotifier(), &WorkspaceSaveNotifier::finished, [&] { written = true; });
        QElapsedTimer waited;
        waited.start();
        run.syncStall = std::max(run.syncStall, longestStall([&] { return written || waited.elapsed() > 3000; }));
        QObject::disconnect(afterSync);
    }
    run.fileBytes = qint64(QFileInfo(store.stateURL()).size());
    return run;
}

void report(const char *name, const Run &run, double step)
{
    const std::vector<double> &frames = run.frames;
    std::printf("%s: rows %d before the sync, %d after; frames: %zu, step: %.0f px, sync released at frame %zu, %s\n",
                name, run.rowsBefore, run.rowsAfter, frames.size(), step, syncReleaseFrame,
                run.syncAppliedAt ? qPrintable(QStringLiteral("applied at frame %1").arg(*run.syncAppliedAt))
                                  : "never applied during the scroll");
    if (run.syncAppliedAt) {
        // From the release until the transcript has come to the end and
        // the answers begin: where the sync's cost lands.
        const size_t end = std::min(frames.size(), run.answerFrames.empty() ? frames.size() : run.answerFrames.front());
        std::printf("%s: worst frame from the sync's release to the first answer (frames %zu-%zu): %.1f ms\n", name,
                    syncReleaseFrame, end - 1,
                    *std::max_element(frames.begin() + syncReleaseFrame, frames.begin() + end));
    }
    double worstAnswer = 0;
    for (const size_t at : run.answerFrames) {
        for (size_t f = at; f < std::min(frames.size(), at + answerSpacing / 2); ++f)
            worstAnswer = std::max(worstAnswer, frames[f]);
    }
    std::printf("%s: %zu answers in the shown conversation; worst frame while one landed and the transcript "
                "scrolled to it: %.1f ms\n",
                name, run.answerFrames.size(), worstAnswer);
    std::printf("%s: frames without a row in view: %zu (goal: none)", name, run.blankFrames);
    if (run.firstBlank)
        std::printf(", frames %zu to %zu", *run.firstBlank, *run.lastBlank);
    if (!run.answerFrames.empty())
        std::printf("; answers at frames %zu to %zu", run.answerFrames.front(), run.answerFrames.back());
    std::printf("\n");
    std::printf("%s: first frame of the chat screen: %.1f ms after the workspace wait\n", name, run.firstFrameMs);
    std::printf("%s: scroll frame time: median %.2f ms, 99th percentile %.2f ms, worst %.1f ms (%.1f ms after the "
                "first %zu)\n",
                name, bench::median(frames), run.p99(), bench::worst(frames), run.worstAfterWarmUp(), warmUp);
    std::printf("%s: longest stall of the screen's thread during a save %.1f ms, during a sync %.1f ms\n", name,
                run.saveStall, run.syncStall);
    std::printf("%s: workspace file: %lld bytes\n", name, run.fileBytes);
}

} // namespace

int main(int argc, char **argv)
{
    bench::useOffscreenScreen();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_chat_scroll"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The chat screen, offscreen, signed in to a hub double on a thread of its own, over the largest\n"
        "workspace (one conversation of 1990 messages of 4000 CJK characters, each at its own time)\n"
        "and over a realistic one (40 answers of paragraphs, lists and code); the hub holds 48 other\n"
        "conversations and 10 newer messages of the shown one. Each: a scroll down from the top in\n"
        "fixed steps with one frame rendered per step while the first sync arrives (from frame 100)\n"
        "and brings all that, which moves the transcript to its newest message; four answers in the\n"
        "shown conversation; a scroll back up; 1500 frames in all. Then, with the screen idle, the\n"
        "longest time the screen's thread is busy without a break during a save and during a sync of\n"
        "the whole workspace (three of each). Prints the verdict first (PASS: on both workspaces the\n"
        "99th percentile of the frame times under 8 ms, no frame over 16 ms after the first 60, the\n"
        "sync applied during the scroll (every conversation and the newer messages on screen), no\n"
        "frame without a row in view, the four answers landed, and both longest stalls under 8 ms;\n"
        "exit status 0, else 1), then the figures; progress goes to standard error.\n"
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
    QCommandLineOption framesOption(QStringLiteral("frames"), QStringLiteral("Frames per workspace (default 1500)."),
                                    QStringLiteral("count"), QStringLiteral("1500"));
    parser.addOption(framesOption);
    parser.process(app);
    frameCount = std::max<size_t>(warmUp + 1, parser.value(framesOption).toULongLong());
    const double step = std::max(1.0, parser.value(stepOption).toDouble());
    const std::string loadBefore = bench::loadAverage();

    const QList<MobileConversation> realistic = bench::realisticWorkspace();
    // The hub's others: the realistic workspace's, but the two on the phone.
    const QList<MobileConversation> hubOthers = realistic.mid(1, realistic.size() - 2);
    std::fprintf(stderr, "largest workspace…\n");
    const Run largest = scroll(largestWorkspace(), hubOthers, step, parser.isSet(worstOption));
    std::fprintf(stderr, "realistic workspace…\n");
    const Run real = scroll(realisticPhoneWorkspace(realistic), hubOthers, step, parser.isSet(worstOption));

    auto summary = [](const Run &run) {
        return QStringLiteral("p99 %1 ms, worst after the first %2 %3 ms, sync %4, %5 blank frames, %6 answers, "
                              "stalls %7/%8 ms")
            .arg(run.p99(), 0, 'f', 1)
            .arg(warmUp)
            .arg(run.worstAfterWarmUp(), 0, 'f', 1)
            .arg(run.syncAppliedAt ? QStringLiteral("applied at frame %1").arg(*run.syncAppliedAt)
                                   : QStringLiteral("never applied"))
            .arg(run.blankFrames)
            .arg(run.answerFrames.size())
            .arg(run.saveStall, 0, 'f', 1)
            .arg(run.syncStall, 0, 'f', 1);
    };
    const int status = bench::verdict(
        largest.met() && real.met(),
        "largest: %s; realistic: %s (goals: p99 under 8 ms, no frame over 16 ms after the first %zu, the sync "
        "applied during the scroll, no blank frame, %d answers, save and sync stalls under 8 ms)",
        qPrintable(summary(largest)), qPrintable(summary(real)), warmUp, answerCount);
    report("largest", largest, step);
    report("realistic", real, step);
    std::printf("load average before: %s, after: %s\n", loadBefore.c_str(), bench::loadAverage().c_str());
    return status;
}
