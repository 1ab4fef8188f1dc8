// Start-up road of the app to the chat screen ready for input (the first
// frame with the composer enabled), offscreen, signed in, the first-run
// setup done, and the largest workspace the store allows (50 conversations,
// 2000 messages of 4000 Chinese characters). Each start is a process of its
// own (the dynamic linking before main counts); the benchmark runs several
// and judges their median, alternating with another build's benchmark when
// one is given, so a change of load on the machine hits both alike. Prints
// the verdict first, then the runs and the parts of the median one.
#include "MobileWorkspace.h"
#include "ScreenRig.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <unistd.h>

using namespace brivel;
using namespace brivel::test;

namespace {

// Seconds from the kernel starting this process to now, or -1.
double secondsSinceProcessStart()
{
    // Both files count from boot, stat in clock ticks and uptime in seconds, so their difference
    // is the age of the process and no wall clock is involved.
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    // The command name may itself hold spaces or brackets, so the split starts after the last ")"
    // and the space behind it.
    const QByteArray line = stat.readAll();
    // Field 22 (start time in clock ticks) counts from after the command's ")".
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The list begins at field 3, which puts field 22 at index 19 and needs at least 20 entries.
    if (fields.size() < 20)
        return -1;
    // At 100 ticks a second, a start of 123450 ticks is 1234.5 s; with an uptime of 1234.62 s the
    // result is 0.12 s.
    const double started = fields.at(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    const double now = uptime.readAll().split(' ').first().toDouble();
    return now - started;
}

QList<MobileConversation> largestWorkspace()
{
    const QString block = QStringLiteral("春眠不觉晓处处闻啼鸟夜来风雨声花落知多少");
    QString text;
    // The block has 20 characters, each a single UTF-16 unit, so size() equals the count of
    // scalars. A limit of 4000 takes 200 whole blocks; the truncation below matters only for a
    // limit that is not a multiple of 20.
    while (text.size() < MobileWorkspaceStore::maximumMessageScalars)
        text += block;
    text.truncate(MobileWorkspaceStore::maximumMessageScalars);
    const int perConversation = int(MobileWorkspaceStore::maximumMessages / MobileWorkspaceStore::maximumConversations);
    QList<MobileConversation> conversations;
    for (int c = 0; c < MobileWorkspaceStore::maximumConversations; ++c) {
        QStringList texts;
        for (int m = 0; m < perConversation; ++m)
            texts.append(text);
        // The last argument falls by 60 with each conversation, from 3000 for the first, so no two
        // share a value.
        conversations.append(fixtureConversation(QStringLiteral("对话 %1").arg(c + 1), texts, 60.0 * (50 - c)));
    }
    return conversations;
}

} // namespace

// One start in this process: prints "total <ms>" and then the parts.
int runOnce(double beforeMain)
{
    QTextStream out(stdout);

    ScreenRig rig;
    // The app runs on the system clock here, so its fixed waits take up real time in the figures
    // below.
    rig.configure = [](AppEnvironment &env) { env.clock = Clock::system(); };
    rig.storeSession();
    rig.setCompletedSetup(true);
    rig.storeConversations(largestWorkspace());

    // The session, the set-up flag and the conversations are already stored, so preparing them
    // does not count as start-up.
    QElapsedTimer road;
    road.start();
    rig.start();
    const qint64 loaded = road.nsecsElapsed();
    BrivelMobileApp &brivel = rig.app();
    QQuickItem *chat = nullptr;
    // The item is looked up again on each turn because the screen appears only after events have
    // run. processEvents returns when nothing is pending, so the loop polls instead of sleeping
    // and sees the composer enabled with little delay.
    while (road.elapsed() < 20000) {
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
    // Connected only once the wait above is over, so earlier frames do not count, and later ones
    // leave the first time untouched. The direct connection takes the time at the signal itself,
    // not when an event queue delivers it.
    QObject::connect(rig.window(), &QQuickWindow::frameSwapped, rig.window(),
                     [&] { if (frame < 0) frame = road.nsecsElapsed(); }, Qt::DirectConnection);
    // Asks for a frame, since an idle window may have none due and the loop below would then wait
    // for nothing.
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
    // An unknown time before main (-1) adds nothing. With 0.12 s before main and the frame at 450
    // ms, the total is 570 ms.
    const double total = ready + (beforeMain > 0 ? beforeMain * 1000 : 0);
    // The launch wait and the gate wait. A total of 570 ms leaves 120 ms for everything else, and
    // the 600 ms goal is these 450 ms plus 150.
    const double fixed = 300 + 150;
    out.setRealNumberPrecision(1);
    out.setRealNumberNotation(QTextStream::FixedNotation);
    // This has to stay the first line of output: runChild() reads the total from it and keeps the
    // rest as the parts.
    out << "total " << total << "\n";
    out << "  everything but the fixed waits: " << (total - fixed) << " ms (goal under 150 ms)\n";
    out << "  process start to main:          " << beforeMain * 1000 << " ms\n";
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
    QString parts;
};

// The program given must understand --once and print as runOnce() does, which holds for another
// build's benchmark too. Its error output passes straight through; only standard output is
// captured.
Run runChild(const QString &program)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("--once")});
    Run run;
    // A program that cannot start, a timeout, a crash and a non-zero exit all end here, with the
    // total left at -1.
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        child.kill();
        child.waitForFinished();
        return run;
    }
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const qsizetype end = output.indexOf(QLatin1Char('\n'));
    const QString first = output.left(end);
    // "total 570.0" yields 570 from the seventh character on. Without the prefix the run keeps its
    // -1 and counts as failed.
    if (first.startsWith(QLatin1String("total ")))
        run.total = first.mid(6).toDouble();
    run.parts = output.mid(end + 1);
    return run;
}

// Sorts its own copy, so the caller's runs stay in the order they were made. An even count takes
// the mean of the middle two: 560 and 590 give 575.
double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Read before anything else in main, or Qt's own set-up would be counted as time before main.
    const double beforeMain = secondsSinceProcessStart();
    // Must come before QGuiApplication, which picks its platform when constructed. A platform
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the start-up road from exec to the first frame of the chat screen ready for input, with the\n"
        "largest workspace, offscreen, each start a process of its own. Prints the verdict first (\"meets its\n"
        "goal\": the median of the runs at most 600 ms; exit status 0, else 1), then every run and the parts\n"
        "of the median one. With --against, the runs alternate with those of another build's bench_startup\n"
        "and its median is printed beside. Needs a Secret Service: run it inside scripts/with-test-session.\n"
        "About 2 s per run."));
    parser.addHelpOption();
    QCommandLineOption onceOption(QStringLiteral("once"), QStringLiteral("One start in this process, no verdict."));
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Starts to time (default 7)."),
                                  QStringLiteral("count"), QStringLiteral("7"));
    QCommandLineOption againstOption(QStringLiteral("against"),
                                     QStringLiteral("Another build's bench_startup, run in turn with this one."),
                                     QStringLiteral("program"));
    parser.addOptions({onceOption, runsOption, againstOption});
    parser.process(app);
    // The children started by runChild() leave here, before the loop that would start children of
    // their own.
    if (parser.isSet(onceOption))
        return runOnce(beforeMain);

    // Text that is not a number converts to 0 and so becomes one run.
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const QString self = QCoreApplication::applicationFilePath();
    const QString other = parser.value(againstOption);
    std::vector<Run> mine;
    std::vector<double> mineTotals;
    std::vector<double> otherTotals;
    for (int i = 0; i < runs; ++i) {
        // Which side goes first alternates too.
        for (int side = 0; side < 2; ++side) {
            // Even runs go this build then the other, odd runs the reverse. With no other program
            // given, its turn is skipped.
            const bool own = (side == 0) == (i % 2 == 0);
            if (!own && other.isEmpty())
                continue;
            const Run run = runChild(own ? self : other);
            std::fprintf(stderr, "run %d, %s: %.1f ms\n", i + 1, own ? "this build" : "the other", run.total);
            // A failed start is shown on stderr but stays out of the medians and the run counts.
            if (run.total < 0)
                continue;
            if (own) {
                mine.push_back(run);
                mineTotals.push_back(run.total);
            } else {
                otherTotals.push_back(run.total);
            }
        }
    }
    QTextStream out(stdout);
    out.setRealNumberPrecision(1);
    out.setRealNumberNotation(QTextStream::FixedNotation);
    // Needed before the verdict: the median of nothing is -1, which would pass as under 600, and
    // the search for the nearest run would have no element to point to.
    if (mine.empty()) {
        out << "misses its goal: no start reached the chat screen\n";
        return 1;
    }
    const double middle = median(mineTotals);
    // Only this build's median decides the verdict and the exit status; the other's is printed for
    // comparison.
    const bool meets = middle <= 600.0;
    out << (meets ? "meets its goal" : "misses its goal") << ": start-up to the chat screen ready, median "
        << middle << " ms over " << int(mine.size()) << " runs (goal: at most 600 ms)\n";
    if (!otherTotals.empty())
        out << "the other build, alternated with it: median " << median(otherTotals) << " ms over "
            << int(otherTotals.size()) << " runs\n";
    out << "runs (ms):";
    for (const double total : mineTotals)
        out << ' ' << total;
    out << "\n";
    if (!otherTotals.empty()) {
        out << "the other's runs (ms):";
        for (const double total : otherTotals)
            out << ' ' << total;
        out << "\n";
    }
    // With an even count the median may match no run, so the closest one is shown; on a tie, such
    // as 560 and 590 around 575, the earlier run wins.
    const auto nearest = std::min_element(mine.begin(), mine.end(), [middle](const Run &a, const Run &b) {
        return std::abs(a.total - middle) < std::abs(b.total - middle);
    });
    out << "parts of the run nearest the median (" << nearest->total << " ms):\n" << nearest->parts;
    return meets ? 0 : 1;
}
