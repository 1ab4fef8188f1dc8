#pragma once
// One key of a defaults file written on a thread of its own, so that a
// caller that changes it on every keystroke never waits for the disk (a
// change syncs the file and its folder) or for another writer's lock. Only
// the latest value is written: values set while a write runs replace each
// other. A write that fails (its lock stayed held, the disk refused it) is
// logged and tried again with the next value.
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace brivel {

class CoalescedDefaultsWriter {
public:
    CoalescedDefaultsWriter(QString filePath, QString key);
    // Writes the value still waiting, then ends the thread.
    ~CoalescedDefaultsWriter();
    CoalescedDefaultsWriter(const CoalescedDefaultsWriter &) = delete;
    CoalescedDefaultsWriter &operator=(const CoalescedDefaultsWriter &) = delete;

    void set(const QString &value);
    // Returns once every value set so far has been written (or tried).
    void waitUntilWritten();

private:
    void run();

    const QString m_path;
    const QString m_key;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<QString> m_pending;
    bool m_writing = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace brivel
