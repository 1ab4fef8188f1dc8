// The program: runs an intent when asked to, hands its URLs to an app that
// is already running, or starts the app.
#include "AppLogging.h"
#include "AppCommandLine.h"
#include "BrivelMobileApp.h"
#include "QuitSignals.h"
#include "SingleInstance.h"
#include "SpeechModelCommand.h"
#include "ThreadCheck.h"
#include "UserDefaults.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>

Q_IMPORT_QML_PLUGIN(BrivelPlugin)

namespace {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void printLine(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// While the window system is being reached, Qt's messages are held back: a
// display that is named but does not answer ends the program with one line
// of ours instead of Qt's several lines and an abort; when the start goes
// well, the held messages are passed on.
QtMessageHandler g_passOn = nullptr;
QList<QPair<QtMsgType, QString>> g_heldMessages;

void holdWhileConnecting(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        printLine(stderr, QStringLiteral("brivel-mobile: no display to open the window on (the window system "
                                         "does not answer)."));
        std::_Exit(1);
    }
    Q_UNUSED(context);
    g_heldMessages.append({type, message});
}

void passOnHeldMessages()
{
    qInstallMessageHandler(g_passOn);
    const QMessageLogContext context;
    for (const auto &[type, message] : std::as_const(g_heldMessages))
        qt_message_output(type, context, message);
    g_heldMessages.clear();
}

} // namespace

int main(int argc, char **argv)
{
    // Large blocks (hub answers, the workspace file's bytes) come straight
    // from the system and go back to it when freed. glibc's own threshold
    // moves up after the first such block is freed, and the later ones then
    // stay in the heap, counted as the app's, for as long as anything
    // allocated after them lives.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    brivel::quietFontScriptWarnings();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const brivel::AppCommand command = brivel::parseAppCommand(arguments);
    if (command.kind == brivel::AppCommand::Kind::help) {
        std::fputs(brivel::appCommandUsage().toUtf8().constData(), stdout);
        return 0;
    }
    if (command.kind == brivel::AppCommand::Kind::invalid) {
        printLine(stderr, QStringLiteral("brivel-mobile: ") + command.error);
        std::fputs(brivel::appCommandUsage().toUtf8().constData(), stderr);
        return 2;
    }

    if (command.kind == brivel::AppCommand::Kind::installSpeechModel)
        return brivel::runSpeechModelInstall(argc, argv);

    QFile standardInput;
    if (command.promptFromStandardInput)
        standardInput.open(stdin, QIODevice::ReadOnly);
    const brivel::IntentResult result =
        brivel::performAppCommand(command, brivel::UserDefaults::standard(), &standardInput);
    if (!result.handedOver) {
        printLine(stderr, result.dialog);
        return 1;
    }
    if (!result.dialog.isEmpty())
        printLine(stdout, result.dialog);

    // One app per user: the start that takes the lock is the app, every
    // other one hands its URLs to it (waiting while it is still starting).
    const brivel::SingleInstance::Location location = brivel::SingleInstance::defaultLocation();
    if (!location.error.isEmpty()) {
        printLine(stderr, QStringLiteral("brivel-mobile: %1; not starting.").arg(location.error));
        return 1;
    }
    brivel::SingleInstance instance(location.socketPath);
    switch (instance.claimOrHandOver(command.urls)) {
    case brivel::SingleInstance::Claim::handedOver:
        return 0;
    case brivel::SingleInstance::Claim::noAnswer:
        printLine(stderr, QStringLiteral("brivel-mobile: the running app does not answer (%1).").arg(instance.errorString()));
        return 1;
    case brivel::SingleInstance::Claim::claimed:
        break;
    }
    if (!hasDisplay()) {
        printLine(stderr, QStringLiteral("brivel-mobile: no display to open the window on (DISPLAY and "
                                         "WAYLAND_DISPLAY are unset)."));
        return 1;
    }

    g_passOn = qInstallMessageHandler(holdWhileConnecting);
    QGuiApplication app(argc, argv);
    passOnHeldMessages();
    QGuiApplication::setApplicationName(QStringLiteral("brivel-mobile"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Brivel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("brivel-mobile"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    if (!instance.listen()) {
        printLine(stderr, QStringLiteral("brivel-mobile: %1.").arg(instance.errorString()));
        return 1;
    }

    brivel::BrivelMobileApp brivelApp{brivel::AppEnvironment{}};
    brivelApp.attach(instance);
    auto engine = std::make_unique<QQmlApplicationEngine>();
    if (!brivelApp.load(*engine)) {
        printLine(stderr, QStringLiteral("brivel-mobile: the screens failed to load."));
        return 1;
    }
    brivelApp.openURLs(command.urls);
    const brivel::QuitSignals quitSignals(brivelApp.window());
    const int status = app.exec();
    // Quitting: the screens go first and every gate's graph with them (an
    // answer's worker ends there), then the work of ours on other threads
    // is ended and joined, before the app and the program's globals go.
    engine.reset();
    brivelApp.finishBackgroundWork();
    brivel::assertNoThreadOfOursRuns("the program's end");
    return status;
}
