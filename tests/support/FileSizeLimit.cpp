/*
 * Runs a piece of work in a forked child whose files may not grow past a given size, and reports
 * how it ended. The child sends its Qt log through a pipe and its result as the exit status; the
 * parent gathers the log until the pipe closes, then reaps the child. The limit and the message
 * handler stay in the child.
 */
#include "FileSizeLimit.h"

#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brivel::test {

namespace {

int childLogFd = -1;

void logToPipe(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = QByteArray(context.category ? context.category : "default") + ": " + message.toUtf8()
        + '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(childLogFd, line.constData(), size_t(line.size()));
}

} // namespace

LimitedRun runWithFileSizeLimit(qint64 limit, const std::function<bool()> &work)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        qFatal("no pipe for the child's log");
    ::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        qFatal("cannot fork");
    if (pid == 0) {
        ::close(pipeFds[0]);
        childLogFd = pipeFds[1];
        qInstallMessageHandler(logToPipe);
        // With the signal ignored, a write past the limit fails with EFBIG instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{rlim_t(limit), rlim_t(limit)};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
            ::_exit(int(LimitedRun::Crashed));
        // Stands if work() throws, since the assignment below is then skipped.
        int outcome = LimitedRun::Threw;
        try {
            outcome = work() ? LimitedRun::Succeeded : LimitedRun::Failed;
        } catch (...) {
        }
        ::_exit(outcome);
    }
    ::close(pipeFds[1]);
    LimitedRun run;
    char buffer[4096];
    // Reading to the end comes before waitpid: a child blocked on a full pipe would never exit.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            run.log.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) <= LimitedRun::Threw)
        run.outcome = LimitedRun::Outcome(WEXITSTATUS(status));
    return run;
}

} // namespace brivel::test
