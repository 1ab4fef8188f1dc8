// What the owner waits for: how long the screen's thread is held, without a
// break, by each of the actions below, from the action until the screen has
// settled (the sheet open, the list scrolled, every deferred piece of work
// done). Runs the real chat screen offscreen, signed in to a hub double on a
// thread of its own, over the largest workspace the store allows (50
// conversations of 40 messages of 4,000 characters), over a realistic one
// (50 conversations of varied length, answers of paragraphs, lists and code)
// and, for opening a conversation, over one of 1,990 messages. Prints the
// verdict first, then the figures; progress goes to standard error.
#include "BenchStats.h"
#include "ScreenBench.h"
#include "SettingsRig.h"
#include "BenchWorkspaces.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace brivel;
using namespace brivel::test;
using brivel::bench::HubThread;

namespace {

// The longest time the screen's thread was busy without a break, and the
// longest time between two frames (or from the action to the first).
struct Held {
    double stall = 0;
    double frameGap = 0;
};

// Runs `action` as one turn of the event loop, then the loop until `done`
// and for `settleMs` after it; measures what the screen's thread was held.
Held measure(const char *what, QQuickWindow *window, const std::function<void()> &action,
             const std::function<bool()> &done, int settleMs = 300)
{
    QElapsedTimer clock;
    qint64 lastTurn = 0;
    qint64 lastFrame = 0;
    qint64 longestTurn = 0;
    qint64 longestFrame = 0;
    bool framesCount = true;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestTurn = std::max(longestTurn, now - lastTurn);
        lastTurn = now;
    });
    const QMetaObject::Connection frames = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            const qint64 now = clock.nsecsElapsed();
            if (framesCount)
                longestFrame = std::max(longestFrame, now - lastFrame);
            lastFrame = now;
        },
        Qt::DirectConnection);
    bool acted = false;
    clock.start();
    QTimer::singleShot(0, [&] {
        lastTurn = lastFrame = clock.nsecsElapsed();
        action();
        acted = true;
        window->update();
    });
    turn.start();
    QElapsedTimer limit;
    limit.start();
    for (;;) {
        // Looking for the end is the benchmark's work, not the screen's.
        const qint64 lookStart = clock.nsecsElapsed();
        const bool over = acted && done();
        lastTurn += clock.nsecsElapsed() - lookStart;
        if (over)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (limit.elapsed() > 20000)
            qFatal("the screen never settled after %s", what);
    }
    // Frames after the wait are the screen idling, not part of it.
    framesCount = false;
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < settleMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    turn.stop();
    QObject::disconnect(frames);
    const Held held{double(longestTurn) / 1e6, double(longestFrame) / 1e6};
    std::fprintf(stderr, "  %s: held %.1f ms, frames %.1f ms apart at most\n", what, held.stall, held.frameGap);
    return held;
}

void idle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The offscreen platform paces frames as a 60 Hz display would: frames
// come 16.7 ms apart when none is missed, so a gap is judged by whether a
// frame was missed.
constexpr double missedFrameGap = 2 * 1000.0 / 60;

struct Wait {
    std::string name;
    double goal;
    bool judgeGap;
    std::vector<double> stalls;
    std::vector<double> gaps;
    double worstStall() const { return bench::worst(stalls); }
    double worstGap() const { return bench::worst(gaps); }
    bool met() const { return !stalls.empty() && worstStall() < goal && (!judgeGap || worstGap() < missedFrameGap); }
};

class Screen {
public:
    Screen(HubThread &hubThread, const QList<MobileConversation> &workspace) : m_hub(hubThread)
    {
        bench::startAtWorkspaceGate(rig, bench::pairedPhone(m_hub), workspace);
        rig.settle();
        rig.clock.advance(BrivelMobileApp::workspaceWait);
        rig.waitForItem(QStringLiteral("messageList"));
        // The first sync is over before anything is timed.
        QElapsedTimer limit;
        limit.start();
        while (!rig.viewModel()->syncTask().isEmpty() || limit.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (limit.elapsed() > 30000)
                qFatal("the first sync never ended");
        }
        idle(300);
    }

    QQuickWindow *window() const { return rig.window(); }
    MobileViewModel *model() const { return rig.viewModel(); }
    QQuickItem *list() const { return rig.item(QStringLiteral("messageList")); }
    bool historyOpen() const
    {
        QQuickItem *sidebar = rig.item(QStringLiteral("historySidebar"));
        return sidebar && sidebar->isVisible() && rig.item(QStringLiteral("historySearchField"));
    }
    bool listAtRest() const
    {
        QQuickItem *l = list();
        return l && !l->property("moving").toBool() && !l->property("flicking").toBool();
    }

    Held openHistory()
    {
        const Held held = measure(
            "opening the history", window(), [this] { model()->setIsShowingHistory(true); }, [this] { return historyOpen(); });
        return held;
    }
    void closeHistory()
    {
        model()->setIsShowingHistory(false);
        idle(600);
    }
    QQuickItem *searchField() const { return rig.item(QStringLiteral("historySearchField")); }
    Held typeKey(Qt::Key key, const QString &text)
    {
        QQuickItem *field = searchField();
        field->forceActiveFocus();
        const QString before = model()->searchText();
        return measure(
            "a letter", window(),
            [&] {
                QTest::keyClick(window(), key, Qt::NoModifier);
                Q_UNUSED(text);
            },
            [&] { return model()->searchText() != before; }, 100);
    }
    // Taps the history row of `title`.
    Held openConversation(const QString &title)
    {
        QQuickItem *target = nullptr;
        for (QQuickItem *row : SettingsRig::visibleItems(window()->contentItem(), QStringLiteral("conversationRow"))) {
            if (SettingsRig::textIn(row, QStringLiteral("conversationTitle")) == title)
                target = row;
        }
        if (!target)
            qFatal("no history row for %s", qPrintable(title));
        rig.scrollIntoView(target);
        idle(200);
        const QPoint at = target->mapToScene(QPointF(target->width() / 3, target->height() / 2)).toPoint();
        const QUuid wanted = conversationID(title);
        Held held = measure(
            "a tap on a row", window(),
            [&] {
                QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, at);
                QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, at);
            },
            [&] {
                return model()->selectedConversationID() == wanted && !rig.item(QStringLiteral("historySidebar"))
                       && listAtRest();
            });
        return held;
    }
    QUuid conversationID(const QString &title) const
    {
        for (const MobileConversation &c : model()->conversations()) {
            if (c.title == title)
                return c.id;
        }
        return {};
    }
    // An answer to the shown conversation while it is scrolled to its top.
    Held answerAtTop(const QString &text)
    {
        QQuickItem *l = list();
        QMetaObject::invokeMethod(l, "positionViewAtBeginning");
        idle(300);
        const int before = model()->currentConversation().messages.size();
        return measure(
            "an answer", window(),
            [&] {
                model()->append(MobileMessage{QUuid::createUuid(), MobileMessage::Role::assistant, text, Date::now(),
                                              std::nullopt},
                                model()->selectedConversationID());
            },
            [&] {
                QQuickItem *now = list();
                // The last message's bottom edge at the view's.
                const qreal end =
                    now->property("contentHeight").toReal() + now->property("originY").toReal() - now->height();
                return model()->currentConversation().messages.size() > before
                       && now->property("contentY").toReal() >= end - 1 && listAtRest();
            },
            400);
    }

    SettingsRig rig;

private:
    HubThread &m_hub;
};

} // namespace

int main(int argc, char **argv)
{
    bench::useOffscreenScreen();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_ui_waits"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "How long the screen's thread is held, without a break, by what the owner does: opening the\n"
        "history sheet, typing a letter into its search, opening a conversation from it, and an answer\n"
        "arriving in the shown conversation while it is scrolled to its top (there the longest time\n"
        "between two frames too: under 33.3 ms, no frame missed at 60 Hz). Each three times, on the\n"
        "largest workspace the store allows, on a\n"
        "realistic one, and opening a conversation of 1,990 messages. Prints the verdict first (PASS:\n"
        "every wait's worst under its goal, 8 ms for a letter, 16 ms for the others; exit status 0,\n"
        "else 1), then the figures and the load average.\n"
        "\n"
        "Needs the test session (run it as scripts/with-test-session tests/support/run-isolated\n"
        "build/bench/ui-waits/bench_ui_waits)."));
    parser.addHelpOption();
    QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Times each wait is measured (3)."),
                                    QStringLiteral("count"), QStringLiteral("3"));
    parser.addOption(roundsOption);
    parser.process(app);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const std::string loadBefore = bench::loadAverage();

    std::deque<Wait> waits; // references to its elements stay valid
    auto wait = [&](const std::string &name, double goal, bool judgeGap = false) -> Wait & {
        waits.push_back(Wait{name, goal, judgeGap, {}, {}});
        return waits.back();
    };

    const struct {
        const char *name;
        QList<MobileConversation> conversations;
    } workspaces[] = {
        {"largest", largestWorkspaceConversations()},
        {"realistic", bench::realisticWorkspace()},
    };
    for (const auto &workspace : workspaces) {
        std::fprintf(stderr, "%s workspace…\n", workspace.name);
        HubThread hubThread;
        Screen screen(hubThread, workspace.conversations);
        Wait &open = wait(std::string(workspace.name) + ": opening the history", 16);
        Wait &letter = wait(std::string(workspace.name) + ": a letter typed into its search", 8);
        Wait &select = wait(std::string(workspace.name) + ": opening a conversation from it", 16);
        Wait &answer = wait(std::string(workspace.name) + ": an answer while scrolled to the top", 16, true);
        // Conversations other than the shown one, taken in turns.
        QStringList others;
        for (const MobileConversation &c : screen.model()->filteredConversations())
            others << c.title;
        const QString shown = screen.model()->currentConversation().title;
        others.removeAll(shown);
        unsigned state = 11;
        for (int round = 0; round < rounds; ++round) {
            const Held a = screen.answerAtTop(bench::realisticText(state, 1200));
            answer.stalls.push_back(a.stall);
            answer.gaps.push_back(a.frameGap);

            open.stalls.push_back(screen.openHistory().stall);
            // Letters that find nothing but in some texts, then taken back.
            const std::pair<Qt::Key, QString> keys[] = {
                {Qt::Key_P, QStringLiteral("p")}, {Qt::Key_Q, QStringLiteral("q")}, {Qt::Key_Z, QStringLiteral("z")},
                {Qt::Key_Backspace, QString()},   {Qt::Key_Backspace, QString()},   {Qt::Key_Backspace, QString()},
            };
            for (const auto &[key, text] : keys)
                letter.stalls.push_back(screen.typeKey(key, text).stall);
            select.stalls.push_back(screen.openConversation(others.at((round * 7) % others.size())).stall);
            // Back to the long one, which the answers go to.
            screen.openHistory();
            select.stalls.push_back(screen.openConversation(shown).stall);
        }
    }
    {
        std::fprintf(stderr, "longest conversation…\n");
        QString text = largestWorkspaceConversations().first().messages.first().text;
        QStringList texts(1990, text);
        const QList<MobileConversation> workspace{fixtureConversation(QStringLiteral("另一个对话"), {text}, 600),
                                                  fixtureConversation(QStringLiteral("最长的对话"), texts, 1)};
        HubThread hubThread;
        Screen screen(hubThread, workspace);
        Wait &select = wait("1,990 messages: opening it from the history", 16);
        for (int round = 0; round < rounds; ++round) {
            screen.openHistory();
            screen.openConversation(QStringLiteral("另一个对话"));
            screen.openHistory();
            select.stalls.push_back(screen.openConversation(QStringLiteral("最长的对话")).stall);
        }
    }

    const bool met = std::all_of(waits.begin(), waits.end(), [](const Wait &w) { return w.met(); });
    std::string failing;
    for (const Wait &w : waits) {
        if (!w.met())
            failing += (failing.empty() ? "" : "; ") + w.name;
    }
    const int status = bench::verdict(met, "every wait under its goal%s%s", met ? "" : " except: ", failing.c_str());
    for (const Wait &w : waits) {
        std::printf("%s: screen thread held at most %.1f ms (goal: under %.0f ms; each: %s ms)", w.name.c_str(),
                    w.worstStall(), w.goal, bench::joined(w.stalls, "%.1f").c_str());
        if (w.judgeGap)
            std::printf(", longest gap between frames %.1f ms (goal: no frame missed at 60 Hz, under %.1f ms; each: "
                        "%s ms)",
                        w.worstGap(), missedFrameGap, bench::joined(w.gaps, "%.1f").c_str());
        std::printf("\n");
    }
    std::printf("load average before: %s, after: %s\n", loadBefore.c_str(), bench::loadAverage().c_str());
    return status;
}
