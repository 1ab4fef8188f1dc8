#include "CoalescedDefaultsWriter.h"

#include "ThreadCheck.h"
#include "UserDefaults.h"

namespace brivel {

CoalescedDefaultsWriter::CoalescedDefaultsWriter(QString filePath, QString key)
    : m_path(std::move(filePath)), m_key(std::move(key)), m_thread([this] { run(); })
{
}

CoalescedDefaultsWriter::~CoalescedDefaultsWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void CoalescedDefaultsWriter::set(const QString &value)
{
    {
        const std::lock_guard lock(m_mutex);
        m_pending = value;
    }
    m_changed.notify_all();
}

void CoalescedDefaultsWriter::waitUntilWritten()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending && !m_writing; });
}

void CoalescedDefaultsWriter::run()
{
    // Counted among our threads, so a writer left running at the program's
    // end is caught as the other workers are.
    const RunningThread running("brivel-draft");
    // An instance of its own: the file's lock keeps it apart from every
    // other writer, in this process too.
    UserDefaults defaults(m_path);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return;
        const QString value = *std::exchange(m_pending, std::nullopt);
        m_writing = true;
        lock.unlock();
        defaults.setString(m_key, value);
        lock.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}

} // namespace brivel
