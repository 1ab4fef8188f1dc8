// The program: runs an intent when asked to, hands its URLs to an app that
// is already running, or starts the app.
#include "AppCommandLine.h"
#include "BrivelMobileApp.h"
#include "SingleInstance.h"
#include "UserDefaults.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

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

} // namespace

int main(int argc, char **argv)
{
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

    QFile standardInput;
    if (command.promptFromStandardInput)
        standardInput.open(stdin, QIODevice::ReadOnly);
    const QString dialog = brivel::performAppCommand(command, brivel::UserDefaults::standard(), &standardInput);
    if (!dialog.isEmpty())
        printLine(stdout, dialog);

    brivel::SingleInstance instance;
    if (instance.handOver(command.urls))
        return 0;
    if (!hasDisplay()) {
        printLine(stderr, QStringLiteral("brivel-mobile: no display to open the window on (DISPLAY and "
                                         "WAYLAND_DISPLAY are unset)."));
        return 1;
    }

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("brivel-mobile"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Brivel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("brivel-mobile"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    if (!instance.listen()) {
        // Another start won the race for the socket: hand over to it.
        return instance.handOver(command.urls) ? 0 : 1;
    }

    brivel::BrivelMobileApp brivelApp{brivel::AppEnvironment{}};
    brivelApp.attach(instance);
    QQmlApplicationEngine engine;
    if (!brivelApp.load(engine)) {
        printLine(stderr, QStringLiteral("brivel-mobile: the screens failed to load."));
        return 1;
    }
    brivelApp.openURLs(command.urls);
    return app.exec();
}
