// Start-up road of the app to the chat screen ready for input (the first
// frame with the composer enabled), offscreen, signed in, the first-run
// setup done, and the largest workspace the store allows (50 conversations,
// 2000 messages of 4000 Chinese characters). Prints the total and its parts.
#include "MobileWorkspace.h"
#include "ScreenRig.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

#include <unistd.h>

using namespace brivel;
using namespace brivel::test;

namespace {

// Seconds from the kernel starting this process to now, or -1.
double secondsSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Field 22 (start time in clock ticks) counts from after the command's ")".
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20)
        return -1;
    const double started = fields.at(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    const double now = uptime.readAll().split(' ').first().toDouble();
    return now - started;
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

int main(int argc, char **argv)
{
    const double beforeMain = secondsSinceProcessStart();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the start-up road to the chat screen with the largest workspace (offscreen; about 2 s with the "
        "fixture). Needs a Secret Service: run it inside scripts/with-test-session."));
    parser.addHelpOption();
    parser.process(app);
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
    QQuickItem *chat = nullptr;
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
    const double fixed = 300 + 150;
    out.setRealNumberPrecision(1);
    out.setRealNumberNotation(QTextStream::FixedNotation);
    out << "start-up to the chat screen ready: " << total << " ms (goal 600 ms; everything but the fixed waits "
        << (total - fixed) << " ms, goal under 150 ms)\n";
    out << "  process start to main:          " << beforeMain * 1000 << " ms\n";
    out << "  app, engine and screens loaded: " << ms(loaded) << " ms\n";
    out << "  launch wait (fixed 300 ms):     " << launchEnd - ms(loaded) << " ms\n";
    out << "  login decision to the gate:     " << gateBegin - launchEnd << " ms\n";
    out << "  gate wait (fixed 150 ms):       " << graphBegin - gateBegin << " ms\n";
    out << "  graph build (workspace load):   " << graphEnd - graphBegin << " ms\n";
    out << "  chat screen to its first frame: " << ready - graphEnd << " ms\n";
    return 0;
}
