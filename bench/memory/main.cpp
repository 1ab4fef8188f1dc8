// The app's memory with the largest workspace: the real program, offscreen
// or on a display, signed in to a hub double on loopback, from its start
// through its first sync (its 50 conversations pushed, then every page of
// the hub read back and merged) until it sits idle on the chat screen.
// Prints the peak resident size of the program (what the kernel counts for
// it, shared libraries and fonts included) against the goal, then its
// course.
#include "BenchStats.h"
#include "BrivelMobileApp.h"
#include "HubDouble.h"
#include "MobileAccountController.h"
#include "MobileKeychainStore.h"
#include "MobileWorkspace.h"
#include "ScreenRig.h"
#include "UserDefaults.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstdio>
#include <vector>

using namespace brivel;
using namespace brivel::test;

namespace {

// Compared with the unrounded median of the peaks; exactly 150 still meets it. A megabyte here is
// 1024 kB, because statusMegabytes divides the kernel's kB by 1024.
constexpr double goalMegabytes = 150;

// A field of /proc/<pid>/status in megabytes (the kernel gives kB), or -1.
double statusMegabytes(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match. For "VmHWM:  123456 kB" the rest is trimmed to
    // "123456 kB", the part before the blank is 123456, and dividing by 1024 gives about 120.6.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    // Reached when the field is absent, as it is for a process that has ended but has not been
    // reaped: its status has no Vm lines.
    return -1;
}

// What one life of the program gave. A default Run counts as failed: synced turns true only once
// the app has outlived the settling time, and each earlier return sets failure instead.
struct Run {
    bool synced = false;
    QString failure;
    double peak = -1;        // VmHWM when idle
    double idle = -1;        // VmRSS when idle
    std::vector<double> atPages; // VmRSS when each page was asked for
    double syncSeconds = 0;  // first push to the last page answered
    int pagesRead = 0;
    qint64 workspaceBytes = 0;
};

// Waits by running this thread's event loop, so that the handler of the hub's requests and the
// changes of the process's state get their turn. It returns nothing: after a timeout it looks the
// same as success, so callers test their condition again.
void waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Qt's offscreen platform plugin needs no display. Kept at namespace scope because main holds a
// pointer to it.
const ProgramSurface offscreen{QStringLiteral("offscreen"),
                               {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}}};

Run runOnce(const QString &program, const MobileWorkspaceState &state, int pageSize, int settleMs,
            const ProgramSurface &surface)
{
    Run run;
    HubDouble hub;
    if (!hub.listen(0)) {
        run.failure = QStringLiteral("the hub double cannot listen");
        return run;
    }
    hub.setPageSize(pageSize);
    signInProgramTo(hub);
    // Saved afresh for each run and before the program starts, so that no run begins with what the
    // app of the run before left in the file.
    MobileWorkspaceStore::shared().save(state);
    run.workspaceBytes = QFileInfo(MobileWorkspaceStore::shared().stateURL()).size();

    QProcess app;
    app.setProcessEnvironment(programEnvironment(surface));
    // The app's errors show up in the bench's own stderr, while its stdout is dropped so that
    // nothing gets in front of the verdict.
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setStandardOutputFile(QProcess::nullDevice());

    // Invalid until the first conversation is pushed. The isValid() test in the handler keeps the
    // later pushes from starting it again.
    QElapsedTimer sync;
    bool lastPageAnswered = false;
    // Connected before the app starts, so the first request is counted too. The handler refers to
    // locals of this call and runs while waitFor turns the event loop.
    QObject::connect(&hub, &HubDouble::requestArrived, &hub, [&](HubDouble::Route route) {
        if (route == HubDouble::Route::ConversationPut && !sync.isValid())
            sync.start();
        if (route != HubDouble::Route::ConversationPage)
            return;
        run.atPages.push_back(statusMegabytes(app.processId(), "VmRSS"));
        // The division below rounds up to the number of pages that hold conversations: 50
        // conversations at 20 a page give (50 + 19) / 20 = 3, so the fourth request is the one
        // that ends the pull.
        ++run.pagesRead;
        // Pages past the last one are empty: the pull ends there.
        if (run.pagesRead > (hub.conversations().size() + pageSize - 1) / pageSize)
            lastPageAnswered = true;
    });

    app.start(program, {});
    if (!app.waitForStarted()) {
        run.failure = QStringLiteral("the app did not start: ") + app.errorString();
        return run;
    }
    // Also stops when the app is gone, so a crash is reported at once instead of after two
    // minutes.
    waitFor([&] { return lastPageAnswered || app.state() != QProcess::Running; }, 120000);
    if (!lastPageAnswered) {
        // The state has to be read before kill(), which would make a timeout look like an app that
        // ended by itself.
        run.failure = app.state() == QProcess::Running ? QStringLiteral("the first sync did not end within 120 s")
                                                       : QStringLiteral("the app ended before its first sync ended");
        app.kill();
        app.waitForFinished();
        return run;
    }
    run.syncSeconds = sync.isValid() ? sync.elapsed() / 1000.0 : 0;
    // The merge and the save that follow the last page, then nothing.
    QElapsedTimer settle;
    settle.start();
    // Normally runs for the whole settling time, since only the app's end cuts it short. Events
    // are still handled meanwhile, so a page asked for now is added to atPages as well. With a
    // settling time of 0 it returns at once.
    waitFor([&] { return app.state() != QProcess::Running; }, settleMs);
    run.synced = app.state() == QProcess::Running;
    if (!run.synced) {
        run.failure = QStringLiteral("the app ended after its sync");
        return run;
    }
    // Read while the process is alive, as its /proc entry goes away with it. VmHWM covers the
    // process's whole life, so one reading at the end finds a peak from any earlier moment; VmRSS
    // is only the size now.
    run.peak = statusMegabytes(app.processId(), "VmHWM");
    run.idle = statusMegabytes(app.processId(), "VmRSS");
    // Asks first and forces after 5 s. The process must be gone before the next run, which writes
    // the same workspace file.
    app.terminate();
    if (!app.waitForFinished(5000)) {
        app.kill();
        app.waitForFinished();
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_memory"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The app's peak memory (the kernel's high-water mark of its resident size) with the largest workspace\n"
        "(50 conversations, 2000 messages of 4000 Chinese characters), offscreen and signed in to a hub double\n"
        "on loopback, after its first sync has pushed the conversations and read every page back, once it sits\n"
        "idle on the chat screen. The verdict comes first (goal: the median of the runs at most 150 MB; exit\n"
        "status 0 when met, else 1). With --on-display the program runs on the display instead, the software\n"
        "scene graph (which the goal is for) and OpenGL on Mesa's software rasteriser taking turns; OpenGL's\n"
        "figure is reported beside the verdict. Writes the app's files in the home it is given: run it inside\n"
        "scripts/with-test-session and tests/support/run-isolated. About 10 seconds a run."));
    parser.addHelpOption();
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of the app (default 3)."),
                                  QStringLiteral("n"), QStringLiteral("3"));
    QCommandLineOption pageOption(QStringLiteral("page-size"),
                                  QStringLiteral("Conversations per hub page (default 20, the double's own)."),
                                  QStringLiteral("n"), QStringLiteral("20"));
    QCommandLineOption settleOption(QStringLiteral("settle"),
                                    QStringLiteral("Milliseconds idle after the last page (default 4000)."),
                                    QStringLiteral("ms"), QStringLiteral("4000"));
    QCommandLineOption appOption(QStringLiteral("app"),
                                 QStringLiteral("The program to measure (default: this build's brivel-mobile)."),
                                 QStringLiteral("path"), QStringLiteral(BRIVEL_APP_EXE));
    parser.addOption(appOption);
    QCommandLineOption displayOption(QStringLiteral("on-display"),
                                     QStringLiteral("On $DISPLAY, the software scene graph and OpenGL in turns."));
    parser.addOption(displayOption);
    parser.addOption(runsOption);
    parser.addOption(pageOption);
    parser.addOption(settleOption);
    parser.process(app);
    // Text that is no number reads as 0 and is raised to the lower bound. For the page size that
    // bound matters: runOnce divides by it.
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int pageSize = std::max(1, parser.value(pageOption).toInt());
    const int settleMs = std::max(0, parser.value(settleOption).toInt());

    MobileWorkspaceState state;
    state.version = 1;
    state.conversations = largestWorkspaceConversations();
    state.selectedConversationID = state.conversations.last().id;
    state.memoryEnabled = true;

    // On a display the two scene graphs take turns, run by run; the goal
    // is the software one's, OpenGL is reported beside it.
    const ProgramSurface software = softwareSurface(true);
    const ProgramSurface openGL = openGLSurface();
    // The order carries meaning: the surface at index 0 is judged against the goal, the one at
    // index 1 is only reported beside it.
    std::vector<const ProgramSurface *> surfaces = {&offscreen};
    if (parser.isSet(displayOption)) {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::printf("NO VERDICT: --on-display needs DISPLAY (e.g. xvfb-run -a)\n");
            return 2;
        }
        surfaces = {&software, &openGL};
    }
    std::vector<std::vector<Run>> results(surfaces.size());
    std::vector<std::vector<double>> peaks(surfaces.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t k = 0; k < surfaces.size(); ++k) {
            // Odd runs go backwards, so two surfaces run as 0, 1, 1, 0 and neither always goes
            // first. With one surface this is 0 each time. Results are filed under s, not under
            // the turn.
            const size_t s = i % 2 ? surfaces.size() - 1 - k : k;
            const Run run = runOnce(parser.value(appOption), state, pageSize, settleMs, *surfaces[s]);
            // One failed run ends the bench without a verdict, so the medians below rest on the
            // full number of runs.
            if (!run.synced) {
                std::printf("NO VERDICT: %s\n", qPrintable(run.failure));
                return 1;
            }
            // Progress goes to stderr, which leaves the verdict as the first line of stdout.
            std::fprintf(stderr, "run %d, %s: peak %.1f MB, idle %.1f MB\n", i + 1, qPrintable(surfaces[s]->name), run.peak,
                         run.idle);
            results[s].push_back(run);
            peaks[s].push_back(run.peak);
        }
    }
    const double peak = bench::median(peaks[0]);
    // Judged before rounding: a median of 150.04 is printed as 150.0 and still misses the goal.
    const bool met = peak <= goalMegabytes;
    std::string beside;
    if (surfaces.size() > 1)
        beside = "; " + surfaces[1]->name.toStdString() + ": " + std::to_string(int(std::lround(bench::median(peaks[1]))))
                 + " MB, no goal";
    const int status = bench::verdict(met, "idle peak memory %.1f MB, %s (median of %d runs; goal at most %.0f MB)%s",
                                      peak, qPrintable(surfaces[0]->name), runs, goalMegabytes, beside.c_str());
    for (size_t s = 0; s < surfaces.size(); ++s) {
        std::printf("\n%s, per run (MB): peak, resident when idle; sync seconds; resident as each page was asked "
                    "for\n",
                    qPrintable(surfaces[s]->name));
        for (const Run &run : results[s]) {
            std::printf("  %7.1f %7.1f   %5.2f s ", run.peak, run.idle, run.syncSeconds);
            for (double at : run.atPages)
                std::printf(" %6.1f", at);
            std::printf("\n");
        }
    }
    std::printf("  load average: %s\n", bench::loadAverage().c_str());
    // At least one run is certain here, so both front() calls have an element. This megabyte is a
    // million bytes, unlike the 1024 kB of the memory figures.
    std::printf("  workspace file: %.1f MB; %d conversations per hub page\n", results.front().front().workspaceBytes / 1e6,
                pageSize);
    std::printf("  program: %s\n", qPrintable(parser.value(appOption)));
    return status;
}
