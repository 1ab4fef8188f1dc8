/*
 * Runs the speech model install as a coroutine inside a short-lived event loop and turns its
 * outcome into an exit status. runSpeechModelInstall() starts the loop; install() awaits the
 * installer, writes the status through a pointer and quits the loop. Messages and progress both go
 * to stderr, so the shared ProgressLine is ended before a status or result message is printed.
 */
#include "SpeechModelCommand.h"

#include "LocalModelStore.h"
#include "SpeechModelInstaller.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace brivel {

namespace {

void printLine(const QString &text)
{
    std::fputs((QStringLiteral("brivel-mobile: ") + text + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// On a terminal one line that updates in place; in a log a line at every
// tenth.
class ProgressLine {
public:
    void show(qint64 written, qint64 expected)
    {
        // -1 stands for an unknown total: the text then shows the bytes alone, and a log gets no
        // progress lines.
        const int percent = expected > 0 ? int(written * 100 / expected) : -1;
        QString text = QStringLiteral("  %1").arg(formatByteCount(written));
        if (expected > 0)
            text += QStringLiteral(" / %1 (%2%)").arg(formatByteCount(expected)).arg(percent);
        if (m_terminal) {
            // The carriage return rewrites the same line; the trailing spaces cover up to three
            // characters left by a longer text before it.
            std::fputs(("\r" + text + "   ").toUtf8().constData(), stderr);
            m_open = true;
        } else if (percent >= 0 && percent / 10 != m_lastTenth) {
            // 37% is tenth 3, so 38% and 39% print nothing and 40% prints again; starting at -1
            // lets 0% through.
            m_lastTenth = percent / 10;
            std::fputs((text + "\n").toUtf8().constData(), stderr);
        }
        std::fflush(stderr);
    }
    void end()
    {
        if (m_open)
            std::fputc('\n', stderr);
        m_open = false;
    }

private:
    bool m_terminal = ::isatty(STDERR_FILENO) == 1;
    bool m_open = false;
    int m_lastTenth = -1;
};

QCoro::Task<> install(SpeechModelDescriptor descriptor, int *status)
{
    auto line = std::make_shared<ProgressLine>();
    SpeechModelInstaller::Options options;
    QPointer<QCoreApplication> app(QCoreApplication::instance());
    // Posted to the application's event loop rather than run in place, so the line is drawn there
    // whichever thread reports progress.
    options.progress = [line, app](qint64 written, qint64 expected) {
        QMetaObject::invokeMethod(
            app, [line, written, expected] { line->show(written, expected); }, Qt::QueuedConnection);
    };
    options.status = [line](const QString &text) {
        line->end();
        printLine(text);
    };
    SpeechModelInstaller installer(descriptor, options);
    printLine(QStringLiteral("installing the speech model (%1, %2) into %3")
                  .arg(descriptor.name, descriptor.approximateSize, speechmodel::installedPath(descriptor)));
    auto running = installer.install();
    const SpeechModelInstallResult result = co_await running;
    line->end();
    switch (result.outcome) {
    case SpeechModelInstallResult::Outcome::installed:
        printLine(QStringLiteral("speech model installed and checked: %1").arg(result.path));
        *status = 0;
        break;
    case SpeechModelInstallResult::Outcome::alreadyInstalled:
        printLine(QStringLiteral("the speech model is already installed: %1").arg(result.path));
        *status = 0;
        break;
    case SpeechModelInstallResult::Outcome::failed:
        printLine(QStringLiteral("语音模型没有装好：%1").arg(result.reason));
        printLine(QStringLiteral("the speech model was not installed: %1").arg(result.detail));
        *status = 1;
        break;
    }
    if (*status == 0 && !qEnvironmentVariableIsEmpty("BRIVEL_SPEECH_MODEL"))
        printLine(QStringLiteral("BRIVEL_SPEECH_MODEL is set: voice calls use that file instead"));
    QCoreApplication::quit();
}

} // namespace

int runSpeechModelInstall(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int status = 1;
    const SpeechModelDescriptor descriptor = SpeechModelDescriptor::standard();
    QCoro::Task<> task;
    // Started from inside the loop because quit() has no effect before exec() runs. The references
    // to locals stay good, as exec() blocks this frame until install() quits.
    QTimer::singleShot(0, &app, [&] { task = install(descriptor, &status); });
    app.exec();
    return status;
}

} // namespace brivel
