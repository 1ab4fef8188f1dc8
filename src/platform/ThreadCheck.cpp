/*
 * Compares thread identities and counts live RunningThread objects; a failed check ends the
 * program through qFatal or is logged through qCritical and execution goes on.
 */
#include "ThreadCheck.h"

#include <QObject>
#include <QThread>
#include <QtGlobal>

#include <atomic>

#include <pthread.h>

namespace brivel {

namespace {

std::atomic<int> g_running{0};

bool checksAreFatal()
{
    // Read once, at the first failed check; later changes to the variable have no effect.
    static const bool fatal = qEnvironmentVariable("BRIVEL_THREAD_CHECKS") == QLatin1String("fatal");
    return fatal;
}

void wrongThread(const char *where)
{
    if (checksAreFatal())
        qFatal("%s: called on the wrong thread", where);
    qCritical("%s: called on the wrong thread", where);
}

} // namespace

void assertOnThread(const QObject *owner, const char *where)
{
    // A null owner passes unchecked.
    if (owner && owner->thread() != QThread::currentThread())
        wrongThread(where);
}

void assertOnThread(std::thread::id owner, const char *where)
{
    if (owner != std::this_thread::get_id())
        wrongThread(where);
}

RunningThread::RunningThread(const char *name)
{
    // Names the calling thread, so the object must be constructed on the thread it stands for.
    pthread_setname_np(pthread_self(), name);
    g_running.fetch_add(1);
}

RunningThread::~RunningThread() { g_running.fetch_sub(1); }

int threadsOfOursRunning() { return g_running.load(); }

void assertNoThreadOfOursRuns(const char *where)
{
    // One read, so the test and the message use the same count.
    const int running = threadsOfOursRunning();
    if (running == 0)
        return;
    if (checksAreFatal())
        qFatal("%s: %d thread(s) of ours still run", where, running);
    qCritical("%s: %d thread(s) of ours still run", where, running);
}

} // namespace brivel
