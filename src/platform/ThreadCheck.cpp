#include "ThreadCheck.h"

#include <QObject>
#include <QThread>
#include <QtGlobal>

namespace brivel {

namespace {

void wrongThread(const char *where)
{
    static const bool fatal = qEnvironmentVariable("BRIVEL_THREAD_CHECKS") == QLatin1String("fatal");
    if (fatal)
        qFatal("%s: called on the wrong thread", where);
    qCritical("%s: called on the wrong thread", where);
}

} // namespace

void assertOnThread(const QObject *owner, const char *where)
{
    if (owner && owner->thread() != QThread::currentThread())
        wrongThread(where);
}

void assertOnThread(std::thread::id owner, const char *where)
{
    if (owner != std::this_thread::get_id())
        wrongThread(where);
}

} // namespace brivel
