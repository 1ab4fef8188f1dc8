/*
 * Runs a child program and learns from its standard output when it is ready. start() launches it
 * and hands a condition to readUntil(), which keeps feeding output to takeLines() until a valid
 * address and at least one code have been seen; waitForCodes() drives the same loop later, so
 * output is parsed only while one of these calls runs. When the condition is not met,
 * describeEnd() turns the exit status and the collected stderr into the text that failure()
 * returns.
 */
#include "HubDoubleProcess.h"

#include <QDeadlineTimer>

#include <utility>

namespace brivel::test {

namespace {
// Generous: a loaded machine may take a while to start a process.
constexpr int startLimitMs = 20000;
} // namespace

HubDoubleProcess::HubDoubleProcess(QString program) : m_program(std::move(program)) {}

HubDoubleProcess::~HubDoubleProcess()
{
    // Asks the child to end before killing it. A child that ignores the request can hold up
    // destruction for about ten seconds.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool HubDoubleProcess::start(const QStringList &arguments)
{
    m_process.start(m_program, arguments);
    if (!m_process.waitForStarted(startLimitMs)) {
        m_failure = QStringLiteral("cannot start %1: %2").arg(m_program, m_process.errorString());
        return false;
    }
    if (readUntil([this] { return m_address.isValid() && !m_codes.isEmpty(); }))
        return true;
    m_failure = describeEnd(arguments);
    return false;
}

bool HubDoubleProcess::waitForCodes(int count)
{
    return readUntil([this, count] { return m_codes.size() >= count; });
}

QByteArray HubDoubleProcess::standardError()
{
    // Reading empties the process's buffer, so the pieces are gathered in m_stderr and a later
    // call still returns the earlier text.
    m_stderr += m_process.readAllStandardError();
    return m_stderr;
}

bool HubDoubleProcess::readUntil(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(startLimitMs);
    takeLines();
    while (!done()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired())
            return false;
        m_process.waitForReadyRead(int(deadline.remainingTime()));
        // Lines are taken before the state is checked again, so output printed just before the
        // child exits still counts.
        takeLines();
    }
    return true;
}

void HubDoubleProcess::takeLines()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    // A tail without a newline stays in m_pending until the rest arrives, so a line split over two
    // reads is still parsed whole.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
        if (line.startsWith(QStringLiteral("address ")))
            m_address = QUrl(line.mid(8));
        else if (line.startsWith(QStringLiteral("pairing-code ")))
            m_codes.append(line.mid(13));
    }
}

QString HubDoubleProcess::describeEnd(const QStringList &arguments)
{
    QString why;
    if (m_process.state() == QProcess::Running) {
        why = QStringLiteral("the hub double printed no address and pairing code within %1 s").arg(startLimitMs / 1000);
    } else {
        m_process.waitForFinished(5000);
        const int status = m_process.exitCode();
        const qsizetype at = arguments.indexOf(QStringLiteral("--port"));
        // Without a --port argument this names the program's default, so it must match the default
        // in main.cpp.
        const QString port = at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QStringLiteral("8766");
        if (m_process.exitStatus() == QProcess::NormalExit && status == HubDoublePortTaken)
            why = QStringLiteral("port %1 on 127.0.0.1 is taken (is a hub double or the hub still running there?)")
                      .arg(port);
        else
            why = QStringLiteral("the hub double ended (exit status %1) before printing its address").arg(status);
    }
    const QByteArray err = standardError().trimmed();
    return why + QStringLiteral("; its stderr: ")
        + (err.isEmpty() ? QStringLiteral("(nothing)") : QString::fromUtf8(err));
}

} // namespace brivel::test
