/*
 * Carries a termination signal from the handler into the Qt event loop over a socket pair: the
 * handler writes to one end, and a notifier on the other end runs received(), which closes the
 * window or quits. The pair is global because a signal handler is passed no object.
 */
#include "QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brivel {

namespace {

// The handler only writes a byte: the rest happens on the screen's thread.
int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QWindow *window, QObject *parent) : QObject(parent), m_window(window)
{
    Q_ASSERT(g_pipe[0] < 0);
    // Non-blocking, so a full buffer cannot stall the handler and the draining loop in received()
    // ends once empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::received);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (g_pipe[0] < 0)
        return;
    // Default actions return before the descriptors close, so a late signal cannot write to a
    // closed or reused one.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::received()
{
    char bytes[16];
    // Signals that piled up cause one close: 20 waiting bytes are read as 16, then 4.
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (m_window && m_window->isVisible())
        m_window->close();
    else
        QCoreApplication::quit();
}

} // namespace brivel
