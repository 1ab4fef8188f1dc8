#include "WorkspaceSaveQueue.h"

#include "ThreadCheck.h"

#include <QMetaObject>
#include <QThread>

namespace brivel {

WorkspaceSaveQueue::WorkspaceSaveQueue(Write write)
    : m_write(std::move(write)), m_notifier(new WorkspaceSaveNotifier)
{
}

WorkspaceSaveQueue::~WorkspaceSaveQueue()
{
    // The last copy of a store may go on any thread (a worker's copy).
    stopWriter();
    // Announcements still posted to it go with it.
    if (m_notifier->thread() == QThread::currentThread())
        delete m_notifier;
    else
        m_notifier->deleteLater();
}

quint64 WorkspaceSaveQueue::submit(MobileWorkspaceState state)
{
    // The order of saves is the order of this one thread's hand-overs.
    assertOnThread(m_notifier, "WorkspaceSaveQueue::submit");
    quint64 serial = 0;
    {
        std::lock_guard lock(m_mutex);
        serial = ++m_lastSerial;
        m_pending = std::move(state);
        m_pendingSerial = serial;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
    return serial;
}

void WorkspaceSaveQueue::finish()
{
    assertOnThread(m_notifier, "WorkspaceSaveQueue::finish");
    stopWriter();
}

void WorkspaceSaveQueue::stopWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    m_stopping = false;
}

void WorkspaceSaveQueue::wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending && !m_writing; });
}

void WorkspaceSaveQueue::run()
{
    const RunningThread running("brivel-saves");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_stopping; });
        // What waits is written even when the queue is stopping.
        if (!m_pending)
            return;
        std::optional<MobileWorkspaceState> state = std::move(m_pending);
        const quint64 serial = m_pendingSerial;
        m_pending.reset();
        m_writing = true;
        lock.unlock();

        bool saved = true;
        try {
            m_write(*state);
        } catch (...) {
            saved = false;
        }
        // Freed here, not under the lock the main thread takes to hand over
        // the next save.
        state.reset();
        WorkspaceSaveNotifier *notifier = m_notifier;
        QMetaObject::invokeMethod(
            notifier, [notifier, serial, saved] { emit notifier->finished(serial, saved); }, Qt::QueuedConnection);

        lock.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}

} // namespace brivel
