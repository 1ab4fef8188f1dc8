// Start-up of the real program, brivel-mobile, from the moment it is started
// to its first presented frame of the chat screen, signed in, the first-run
// setup done, on a workspace that fills the store and on one with a
// 1990-message conversation shown. The program writes its own start-up
// marks (the frames are marked when they are swapped) to a file this
// benchmark names; each start is a process of its own, ended once the marks
// are in. The software scene graph is judged; OpenGL (on a software
// rasteriser under a virtual display) is timed beside it, the two taking
// turns so that a change of load hits both alike.
#include "BenchStats.h"
#include "BrivelMobileApp.h"
#include "HubDouble.h"
#include "MobileAccountController.h"
#include "MobileKeychainStore.h"
#include "MobileWorkspace.h"
#include "ScreenRig.h"
#include "SingleInstance.h"
#include "UserDefaults.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

using namespace brivel;
using namespace brivel::test;

namespace {

// The launch screen's 0.3 s and the workspace gate's 0.15 s.
constexpr double fixedWaitsMs = 300 + 150;
// Compared with the whole time from spawn to chat frame, fixed waits included, so 600 - 450 = 150
// ms is what the app's own work may take. The comparison is <=, so a median of exactly 600 ms
// still meets it.
constexpr double goalMs = 600;

// CLOCK_MONOTONIC is shared by all processes of the machine and is not moved by changes of the
// wall clock. runOnce relies on both when it subtracts a reading taken here from the start mark
// written by another process.
qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast comes before the multiplication so that the product is formed in 64 bits: 5 s and
    // 20 ns give 5000000020.
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Workspace {
    QString name;
    MobileWorkspaceState state;
};

// Needs at least one conversation, since last() may not be called on an empty list. The order of
// the list matters: whatever comes last is the conversation shown.
MobileWorkspaceState stateOf(QList<MobileConversation> conversations)
{
    MobileWorkspaceState state;
    state.version = 1;
    state.conversations = std::move(conversations);
    // Read from state.conversations, not from the parameter, which has been moved from by now.
    state.selectedConversationID = state.conversations.last().id; // the most recent one is shown
    state.memoryEnabled = true;
    return state;
}

std::vector<Workspace> workspaces()
{
    const QList<MobileConversation> largest = largestWorkspaceConversations();
    // The same messages, 1990 of them in the conversation shown.
    QStringList texts;
    for (const MobileMessage &message : largest.first().messages)
        texts.append(message.text);
    const QStringList ten = texts.mid(0, 10);
    QStringList long1990;
    // Repeats one text, so the largest workspace's first conversation must have a message. Each
    // turn adds one entry, which ends the loop at exactly 1990.
    while (long1990.size() < 1990)
        long1990.append(texts.first());
    // In the second workspace the long conversation stands last because stateOf selects the last
    // one; swapping the two would time the ten-message conversation instead.
    return {{QStringLiteral("largest workspace (50 x 40 messages)"), stateOf(largest)},
            {QStringLiteral("one 1990-message conversation shown"),
             stateOf({fixtureConversation(QStringLiteral("另一个对话"), ten, 800),
                      fixtureConversation(QStringLiteral("最长的对话"), long1990, 700)})}};
}

// An empty failure is what tells a usable run; the caller checks it before it reads total or
// marks.
struct Run {
    double total = -1; // ms from the start of the process to the chat frame; -1: failed
    // While the file is being read these are counted from the program's own start mark; runOnce
    // shifts them to the moment of spawning before it returns.
    std::map<QString, double> marks; // ms from the start of the process
    QString failure;
};

Run runOnce(const QString &program, const ProgramSurface &surface, const QString &marksPath,
            const QString &socketPath)
{
    Run run;
    // The wait below takes the existence of this file as its signal, so one left by the run before
    // would end it at once with old figures.
    QFile::remove(marksPath);
    QProcess app;
    QProcessEnvironment env = programEnvironment(surface);
    env.insert(QStringLiteral("BRIVEL_STARTUP_MARKS"), marksPath);
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setStandardOutputFile(QProcess::nullDevice());
    // Read before start() so that the cost of creating the process counts towards the total.
    const qint64 spawned = monotonicNs();
    app.start(program, {});
    if (!app.waitForStarted()) {
        run.failure = QStringLiteral("the app did not start: ") + app.errorString();
        return run;
    }
    // The hub double answers in this thread's events meanwhile.
    QElapsedTimer waited;
    waited.start();
    // Ends on the first of three things: the marks file appears, the app exits, or 30 s pass.
    // processEvents returns as soon as nothing is pending, so the file is looked for again at
    // once; the 5 ms only bound a busy stretch of events.
    while (!QFile::exists(marksPath) && app.state() == QProcess::Running && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Must be read before terminate(), after which an app that hung could not be told from one
    // that exited by itself. It picks the failure text below.
    const bool running = app.state() == QProcess::Running;
    // Asks first and kills only after 5 s. Waiting for the end in both cases keeps this process
    // from overlapping the next start and from recreating the files removed below.
    app.terminate();
    if (!app.waitForFinished(5000)) {
        app.kill();
        app.waitForFinished();
    }
    // Ended from outside, it leaves its lock and socket behind.
    QFile::remove(socketPath);
    // Done before the marks are read, so that the failure returns below leave neither file to the
    // next start.
    QFile::remove(SingleInstance(socketPath).lockPath());
    QFile file(marksPath);
    if (!file.open(QIODevice::ReadOnly)) {
        run.failure = running ? QStringLiteral("no chat frame within 30 s") : QStringLiteral("the app ended first");
        return run;
    }
    qint64 start = 0;
    // Each line is a name, one space and a number of nanoseconds. The start line is an absolute
    // monotonic reading, the others count from it: "chat.frame 512000000" is stored as 512.0 ms.
    // Lines of any other shape are skipped, as is the empty piece after a final newline.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 2)
            continue;
        if (fields[0] == "start")
            start = fields[1].toLongLong();
        else
            run.marks[QString::fromUtf8(fields[0])] = double(fields[1].toLongLong()) / 1e6;
    }
    // start is still 0 when its line is absent or its number unreadable, so one test covers both.
    if (start <= 0 || !run.marks.count(QStringLiteral("chat.frame"))) {
        run.failure = QStringLiteral("the marks file has no start or no chat frame");
        return run;
    }
    // Time from spawning to the program's start mark. With a start 40 ms after spawned, a
    // chat.frame of 512 ms becomes a total of 552 ms.
    const double made = double(start - spawned) / 1e6;
    for (auto &[name, at] : run.marks)
        at += made;
    // Added after the shift; put in before it, this mark would have made added to it twice.
    run.marks[QStringLiteral("app.made")] = made;
    run.total = run.marks[QStringLiteral("chat.frame")];
    return run;
}

// The parts of one run, each the time from the mark before.
QString partsOf(const Run &run)
{
    // Kept in order of time, because each part is the difference from the row before. The names
    // must match those in the marks file, except app.made, which runOnce adds.
    const struct {
        const char *mark;
        const char *what;
    } steps[] = {
        {"app.made", "process start to the app made (linking, Qt, display, lock)"},
        {"frame.first", "screens loaded, the launch screen's first frame"},
        {"launch.end", "launch wait (fixed 300 ms from its screen's start)"},
        {"gate.begin", "login decision to the workspace gate"},
        {"graph.begin", "gate wait (fixed 150 ms)"},
        {"graph.end", "graph build (workspace load)"},
        {"chat.frame", "chat screen built to its first frame swapped"},
    };
    QString text;
    QTextStream out(&text);
    out.setRealNumberPrecision(1);
    out.setRealNumberNotation(QTextStream::FixedNotation);
    // Zero is the moment of spawning, so the first part is app.made itself.
    double before = 0;
    for (const auto &step : steps) {
        const auto found = run.marks.find(QString::fromLatin1(step.mark));
        // before stays as it is, so the time of a missing mark falls to the next one found: with
        // app.made at 40, no frame.first and launch.end at 390, the launch wait shows 350.0 ms.
        if (found == run.marks.end()) {
            out << "    " << step.what << ": not marked\n";
            continue;
        }
        // A field width holds for every later item until it is changed, hence the resets to 0.
        // Label and colon are joined into one string so that they are padded to 58 together.
        out << "    " << qSetFieldWidth(58) << Qt::left << QString::fromLatin1(step.what) + QLatin1Char(':')
            << qSetFieldWidth(0) << qSetFieldWidth(7) << Qt::right << found->second - before << qSetFieldWidth(0)
            << " ms\n";
        before = found->second;
    }
    // Subtracts the nominal 450 ms, not the waits as measured: a total of 552 ms gives 102.0, and
    // any overrun of the timers counts as the app's own.
    out << "    the app's own share (all but the fixed waits): " << run.total - fixedWaitsMs << " ms\n";
    return text;
}

} // namespace

// Returns 2 when a measurement could not be made, otherwise the status bench::verdict gives for
// the goal.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_startup"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the real program (brivel-mobile) from the moment it is started to its first presented frame of\n"
        "the chat screen (the frame the program marks when it swaps it), signed in to a hub double on\n"
        "loopback with the first-run setup done, on two workspaces: the largest the store allows (50\n"
        "conversations of 40 messages of 4000 Chinese characters) and one whose shown conversation has 1990\n"
        "such messages. Each start is a process of its own; the scene graphs take turns run by run: the\n"
        "software one (QT_QUICK_BACKEND=software) and, when there is a display, OpenGL (Mesa's software\n"
        "rasteriser, LIBGL_ALWAYS_SOFTWARE=1). The verdict comes first (PASS: the software scene graph's median\n"
        "at most 600 ms on both workspaces; exit status 0, else 1; OpenGL is reported beside it without a\n"
        "goal), then every run and the parts of the median one, with the load average.\n"
        "\n"
        "Needs a display for the program's window, e.g. a virtual one (apt-get install xvfb; xvfb-run -a -s\n"
        "'-screen 0 1280x1024x24'); without DISPLAY it runs offscreen, the software scene graph only. Needs a\n"
        "Secret Service and a home of its own: run it inside scripts/with-test-session and\n"
        "tests/support/run-isolated, and inside a private network namespace as the tests are (the program\n"
        "asks the internet for its model). About 1.5 s a start."));
    parser.addHelpOption();
    QCommandLineOption runsOption(QStringLiteral("runs"),
                                  QStringLiteral("Starts per workspace and scene graph (default 7)."),
                                  QStringLiteral("count"), QStringLiteral("7"));
    QCommandLineOption appOption(QStringLiteral("app"),
                                 QStringLiteral("The program to time (default: this build's brivel-mobile)."),
                                 QStringLiteral("path"), QStringLiteral(BRIVEL_APP_EXE));
    parser.addOptions({runsOption, appOption});
    parser.process(app);
    // toInt gives 0 for text that is no number, so that, zero and negative counts all become one
    // run. The medians below therefore have at least one total.
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const QString program = parser.value(appOption);

    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY");
    // The software surface has to stay at index 0: the verdict judges the backend with that index.
    std::vector<ProgramSurface> backends = {softwareSurface(display)};
    if (display)
        backends.push_back(openGLSurface());

    const SingleInstance::Location location = SingleInstance::defaultLocation();
    if (!location.error.isEmpty()) {
        bench::verdict(false, "start-up not measured: %s", qPrintable(location.error));
        return 2;
    }
    const QString marksPath = QDir(QDir::tempPath()).filePath(QStringLiteral("brivel-startup-marks.txt"));

    HubDouble hub;
    if (!hub.listen(0)) {
        bench::verdict(false, "start-up not measured: the hub double cannot listen");
        return 2;
    }
    // The hub is already listening here and lives until main returns, but it answers only while
    // runOnce processes events.
    signInProgramTo(hub);

    const std::string loadBefore = bench::loadAverage();
    struct Figures {
        std::vector<Run> runs;
        std::vector<double> totals;
    };
    const std::vector<Workspace> spaces = workspaces();
    // Indexed by workspace, then by backend, in the order of spaces and backends. The loops below
    // use the same indices whichever backend ran first.
    std::vector<std::vector<Figures>> figures(spaces.size(), std::vector<Figures>(backends.size()));
    for (size_t w = 0; w < spaces.size(); ++w) {
        MobileWorkspaceStore::shared().save(spaces[w].state);
        // The program reads the store from a process of its own, so the save has to be finished
        // before the first start on this workspace.
        MobileWorkspaceStore::shared().waitForSaves();
        for (int i = 0; i < runs; ++i) {
            for (size_t k = 0; k < backends.size(); ++k) {
                // The scene graph that goes first takes turns.
                const size_t b = i % 2 ? backends.size() - 1 - k : k;
                const Run run = runOnce(program, backends[b], marksPath, location.socketPath);
                // One failed start ends the whole benchmark, so no median is ever taken over fewer
                // runs than asked for.
                if (!run.failure.isEmpty()) {
                    bench::verdict(false, "start-up not measured (%s, %s): %s", qPrintable(spaces[w].name),
                                   qPrintable(backends[b].name), qPrintable(run.failure));
                    return 2;
                }
                // Progress goes to stderr, apart from the report written to stdout.
                std::fprintf(stderr, "%s, %s, run %d: %.1f ms (load %s)\n", qPrintable(spaces[w].name),
                             qPrintable(backends[b].name), i + 1, run.total, bench::loadAverage().c_str());
                figures[w][b].runs.push_back(run);
                figures[w][b].totals.push_back(run.total);
            }
        }
    }

    bool met = true;
    QString summary;
    for (size_t b = 0; b < backends.size(); ++b) {
        summary += (b ? QStringLiteral("; ") : QString()) + backends[b].name + QStringLiteral(": ");
        for (size_t w = 0; w < spaces.size(); ++w) {
            const double middle = bench::median(figures[w][b].totals);
            // Both workspaces have to meet the goal; one median above it leaves met false for
            // good.
            if (b == 0)
                met = met && middle <= goalMs;
            summary += (w ? QStringLiteral(", ") : QString()) + spaces[w].name
                       + QStringLiteral(" %1 ms").arg(middle, 0, 'f', 1);
        }
    }
    const int status = bench::verdict(
        met, "brivel-mobile started to its first chat frame, medians of %d starts (%s; goal: the software scene "
             "graph at most %.0f ms on both, %s) %s",
        runs, display ? "on the display" : "offscreen", goalMs, display ? "OpenGL without a goal" : "no OpenGL offscreen",
        qPrintable(summary));
    QTextStream out(stdout);
    out.setRealNumberPrecision(1);
    out.setRealNumberNotation(QTextStream::FixedNotation);
    for (size_t w = 0; w < spaces.size(); ++w) {
        for (size_t b = 0; b < backends.size(); ++b) {
            const Figures &f = figures[w][b];
            const double middle = bench::median(f.totals);
            out << "\n" << spaces[w].name << ", " << backends[b].name << ": median " << middle
                << " ms, runs (ms): " << QString::fromStdString(bench::joined(f.totals, "%.1f")) << "\n";
            // The median of an even count may lie between two runs, so the closest real run is
            // looked for. On a tie min_element keeps the earlier one: for 540 and 560 with a
            // middle of 550, the run of 540.
            const auto nearest = std::min_element(f.runs.begin(), f.runs.end(), [middle](const Run &a, const Run &c) {
                return std::abs(a.total - middle) < std::abs(c.total - middle);
            });
            out << "  parts of the run nearest the median (" << nearest->total << " ms):\n" << partsOf(*nearest);
        }
    }
    out << "\nload average: " << QString::fromStdString(loadBefore) << " before, "
        << QString::fromStdString(bench::loadAverage()) << " after\n";
    out << "program: " << program << "\n";
    return status;
}
