/*
 * Runs a cancellable wait as a coroutine task and reports it through signals. start() launches the
 * task and keeps its handle; cancel() and the destructor act on the wait through that handle
 * alone.
 */
#include "GateWait.h"

#include "BrivelMobileApp.h"

#include <QPointer>
#include <QTimer>

namespace brivel {

QCoro::Task<> yieldOnce()
{
    // A zero timer fires from the event loop, so the caller resumes on a later turn and never
    // within this call.
    detail::OneShot wake;
    QTimer::singleShot(0, [wake]() mutable { wake.fire(); });
    co_await wake;
}

GateWait::GateWait(QObject *parent) : QObject(parent) {}

GateWait::~GateWait() { m_task.cancel(); }

void GateWait::setMilliseconds(int ms)
{
    if (m_milliseconds == ms)
        return;
    m_milliseconds = ms;
    emit millisecondsChanged();
}

void GateWait::start()
{
    BrivelMobileApp *app = BrivelMobileApp::instance();
    // Without an app object the system clock is used.
    Clock *clock = app ? app->clock() : Clock::system();
    QPointer<GateWait> self(this);
    const std::chrono::milliseconds duration(m_milliseconds);
    m_task = TaskHandle::start([self, clock, duration](CancelToken token) -> QCoro::Task<> {
        co_await yieldOnce();
        try {
            co_await clock->sleep(duration, token);
        } catch (const CancelledError &) {
            // Ending early changes nothing about what follows.
        }
        // The object is checked before each signal, since a handler of finished() may delete it.
        if (self)
            emit self->finished();
        if (self)
            emit self->runningChanged();
    });
    emit runningChanged();
}

void GateWait::cancel() { m_task.cancel(); }

} // namespace brivel
