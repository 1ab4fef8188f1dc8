// Start-up road of the app to the chat screen ready for input (the first
// frame with the composer enabled), offscreen, signed in, the first-run
// setup done, and the largest workspace the store allows (50 conversations,
// 2000 messages of 4000 Chinese characters). Each start is a process of its
// own (the dynamic linking before main counts); the benchmark runs several
// and judges their median, alternating with another build's benchmark when
// one is given, so a change of load on the machine hits both alike. Prints
// the verdict first, then the runs and the parts of the median one.
#include "BenchStats.h"
#include "MobileWorkspace.h"
#include "ScreenRig.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <ctime>
#include <unistd.h>

using namespace brivel;
using namespace brivel::test;

namespace {

// The parent's monotonic clock just before it started this process, handed
// down in the environment, so that the time to main is read on the same fine
// clock for every build that is timed.
constexpr const char *spawnedAtVariable = "BRIVEL_BENCH_SPAWNED_AT_NS";

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Seconds from the parent starting this process to now, or -1 when it was
// not started by the benchmark.
double secondsSinceSpawn()
{
    const QByteArray spawned = qgetenv(spawnedAtVariable);
    bool ok = false;
    const qint64 at = spawned.toLongLong(&ok);
    if (!ok || at <= 0)
        return -1;
    return double(monotonicNs() - at) / 1e9;
}

QList<MobileConversation> largestWorkspace()
{
    const QString block = QStringLiteral("春眠不觉晓处处闻啼鸟夜来风雨声花落知多少");
    QString text;
    while (text.size() < MobileWorkspaceStore::maximumMessageScalars)
        text += block;
    text.truncate(MobileWorkspaceStore::maximumMessageScalars);
    const int perConversation = int(MobileWorkspaceStore::maximumMessages / MobileWorkspaceStore::maximumConversations);
    QList<MobileConversation> conversations;
    for (int c = 0; c < MobileWorkspaceStore::maximumConversations; ++c) {
        QStringList texts;
        for (int m = 0; m < perConversation; ++m)
            texts.append(text);
        conversations.append(fixtureConversation(QStringLiteral("对话 %1").arg(c + 1), texts, 60.0 * (50 - c)));
    }
    return conversations;
}

} // namespace

// The launch screen's 0.3 s and the workspace gate's 0.15 s.
constexpr double fixedWaitsMs = 300 + 150;
constexpr double totalGoalMs = 600;
constexpr double ownShareGoalMs = 60;

// One start in this process: prints "total <ms>", the clock, then the parts.
int runOnce(double beforeMain)
{
    QTextStream out(stdout);

    ScreenRig rig;
    rig.configure = [](AppEnvironment &env) { env.clock = Clock::system(); };
    rig.storeSession();
    rig.setCompletedSetup(true);
    rig.storeConversations(largestWorkspace());

    QElapsedTimer road;
    road.start();
    rig.start();
    const qint64 loaded = road.nsecsElapsed();
    BrivelMobileApp &brivel = rig.app();
    // The chat screen is looked for only once the graph is built, and only
    // until it is found: a search of the whole item tree after every slice
    // of events runs on the app's own thread, delays its timers and would be
    // timed as the app's start-up.
    QPointer<QQuickItem> chat;
    while (road.elapsed() < 20000) {
        if (!chat && brivel.timeline().at(QStringLiteral("graph.end")) >= 0)
            chat = rig.item(QStringLiteral("rootView"));
        if (chat && chat->property("composerEnabled").toBool())
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    if (!chat) {
        out << "the chat screen did not show within 20 s\n";
        return 1;
    }
    qint64 frame = -1;
    QObject::connect(rig.window(), &QQuickWindow::frameSwapped, rig.window(),
                     [&] { if (frame < 0) frame = road.nsecsElapsed(); }, Qt::DirectConnection);
    rig.window()->update();
    while (frame < 0 && road.elapsed() < 25000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);

    // Marks are counted from the app's creation, which rig.start() does first.
    const StartupTimeline &marks = brivel.timeline();
    auto ms = [](qint64 ns) { return double(ns) / 1e6; };
    const double launchEnd = ms(marks.at(QStringLiteral("launch.end")));
    const double gateBegin = ms(marks.at(QStringLiteral("gate.begin")));
    const double graphBegin = ms(marks.at(QStringLiteral("graph.begin")));
    const double graphEnd = ms(marks.at(QStringLiteral("graph.end")));
    const double ready = ms(frame);
    const double total = ready + (beforeMain > 0 ? beforeMain * 1000 : 0);
    const double fixed = fixedWaitsMs;
    out.setRealNumberPrecision(1);
    out.setRealNumberNotation(QTextStream::FixedNotation);
    out << "total " << total << "\n";
    // Which clock timed the start before main: the benchmark compares only
    // runs that say "monotonic".
    out << "clock " << (beforeMain > 0 ? "monotonic" : "none") << "\n";
    out << "  everything but the fixed waits: " << (total - fixed) << " ms (goal under " << ownShareGoalMs
        << " ms)\n";
    if (beforeMain > 0)
        out << "  process start to main:          " << beforeMain * 1000 << " ms\n";
    else
        out << "  process start to main:          not measured (only a start by the benchmark is)\n";
    out << "  app, engine and screens loaded: " << ms(loaded) << " ms\n";
    out << "  launch wait (fixed 300 ms):     " << launchEnd - ms(loaded) << " ms\n";
    out << "  login decision to the gate:     " << gateBegin - launchEnd << " ms\n";
    out << "  gate wait (fixed 150 ms):       " << graphBegin - gateBegin << " ms\n";
    out << "  graph build (workspace load):   " << graphEnd - graphBegin << " ms\n";
    out << "  chat screen to its first frame: " << ready - graphEnd << " ms\n";
    return 0;
}

namespace {

struct Run {
    double total = -1; // ms; -1: the run failed
    bool fineClock = false;
    QString parts;
    QString failure;
};

Run runChild(const QString &program)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(spawnedAtVariable), QString::number(monotonicNs()));
    child.setProcessEnvironment(environment);
    child.start(program, {QStringLiteral("--once")});
    Run run;
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        run.failure = child.error() == QProcess::FailedToStart ? QStringLiteral("did not start")
                      : child.exitStatus() != QProcess::NormalExit
                          ? QStringLiteral("crashed or took over 60 s")
                          : QStringLiteral("exited with status %1").arg(child.exitCode());
        child.kill();
        child.waitForFinished();
        return run;
    }
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (lines.isEmpty() || !lines.first().startsWith(QLatin1String("total "))) {
        run.failure = QStringLiteral("printed no \"total\" line (does it know --once?)");
        return run;
    }
    run.total = lines.first().mid(6).toDouble();
    run.fineClock = lines.size() > 1 && lines.at(1) == QLatin1String("clock monotonic");
    run.parts = lines.mid(run.fineClock ? 2 : 1).join(QLatin1Char('\n'));
    if (!run.fineClock)
        run.failure = QStringLiteral("reads the time before main on another clock (in 10 ms ticks)");
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    const double beforeMain = secondsSinceSpawn();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the start-up road from the start of the process to the first frame of the chat screen ready\n"
        "for input, with the largest workspace, offscreen, each start a process of its own; the time before\n"
        "main is read on the monotonic clock from just before the process is started. Prints the verdict\n"
        "first (PASS: the median of the runs at most 600 ms, and the app's own share, everything but the\n"
        "launch screen's 0.3 s and the gate's 0.15 s, under 60 ms; exit status 0, else 1), then every run\n"
        "and the parts of the median one. With --against, the runs alternate with those of another build's\n"
        "bench_startup and the medians are printed side by side; a start of either side that fails, or an\n"
        "other build that times its start on another clock, fails the run. Needs a Secret Service: run it\n"
        "inside scripts/with-test-session. About 2 s per run."));
    parser.addHelpOption();
    QCommandLineOption onceOption(QStringLiteral("once"), QStringLiteral("One start in this process, no verdict."));
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Starts to time (default 7)."),
                                  QStringLiteral("count"), QStringLiteral("7"));
    QCommandLineOption againstOption(QStringLiteral("against"),
                                     QStringLiteral("Another build's bench_startup, run in turn with this one."),
                                     QStringLiteral("program"));
    parser.addOptions({onceOption, runsOption, againstOption});
    parser.process(app);
    if (parser.isSet(onceOption))
        return runOnce(beforeMain);

    const int runs = std::max(1, parser.value(runsOption).toInt());
    const QString self = QCoreApplication::applicationFilePath();
    const QString other = parser.value(againstOption);
    std::vector<Run> mine;
    std::vector<double> mineTotals, mineOwn, otherTotals;
    QString failure;
    for (int i = 0; i < runs && failure.isEmpty(); ++i) {
        // Which side goes first alternates too.
        for (int side = 0; side < 2 && failure.isEmpty(); ++side) {
            const bool own = (side == 0) == (i % 2 == 0);
            if (!own && other.isEmpty())
                continue;
            const Run run = runChild(own ? self : other);
            std::fprintf(stderr, "run %d, %s: %.1f ms\n", i + 1, own ? "this build" : "the other", run.total);
            if (!run.failure.isEmpty()) {
                failure = (own ? QStringLiteral("this build ") : QStringLiteral("the other build ")) + run.failure;
                break;
            }
            if (own) {
                mine.push_back(run);
                mineTotals.push_back(run.total);
                mineOwn.push_back(run.total - fixedWaitsMs);
            } else {
                otherTotals.push_back(run.total);
            }
        }
    }
    if (!failure.isEmpty())
        return bench::verdict(false, "start-up not measured: %s", qPrintable(failure));

    const double middle = bench::median(mineTotals);
    const double own = bench::median(mineOwn);
    const int status = bench::verdict(middle <= totalGoalMs && own < ownShareGoalMs,
                                      "start-up to the chat screen ready, median %.1f ms over %d runs, of which the "
                                      "app's own share %.1f ms (goals: at most %.0f ms, own share under %.0f ms)",
                                      middle, int(mine.size()), own, totalGoalMs, ownShareGoalMs);
    QTextStream out(stdout);
    out.setRealNumberPrecision(1);
    out.setRealNumberNotation(QTextStream::FixedNotation);
    if (!otherTotals.empty())
        out << "the other build, alternated with it on the same clock: median " << bench::median(otherTotals)
            << " ms over " << int(otherTotals.size()) << " runs (this build " << middle << " ms)\n";
    out << "runs (ms): " << QString::fromStdString(bench::joined(mineTotals, "%.1f")) << "\n";
    if (!otherTotals.empty())
        out << "the other's runs (ms): " << QString::fromStdString(bench::joined(otherTotals, "%.1f")) << "\n";
    const auto nearest = std::min_element(mine.begin(), mine.end(), [middle](const Run &a, const Run &b) {
        return std::abs(a.total - middle) < std::abs(b.total - middle);
    });
    out << "parts of the run nearest the median (" << nearest->total << " ms):\n" << nearest->parts;
    return status;
}
