#pragma once
// The workspace store's one writer thread. A save is handed over as the
// state of its moment and written later, in the order handed over; a state
// that still waits when a newer one comes is dropped, since the newer one
// holds everything it had. Whoever reads the file, or ends, waits for what
// was handed over first.
#include "MobileModels.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace brivel {

// Announces, on the thread that made the queue, how each written save
// ended; a dropped one is not announced.
class WorkspaceSaveNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void finished(quint64 serial, bool saved);
};

class WorkspaceSaveQueue {
public:
    // `write` runs on the writer thread and throws when the save failed.
    using Write = std::function<void(const MobileWorkspaceState &)>;

    explicit WorkspaceSaveQueue(Write write);
    // Writes what still waits, then stops the thread.
    ~WorkspaceSaveQueue();
    WorkspaceSaveQueue(const WorkspaceSaveQueue &) = delete;
    WorkspaceSaveQueue &operator=(const WorkspaceSaveQueue &) = delete;

    // The serial of this save (counting from 1); returns at once.
    quint64 submit(MobileWorkspaceState state);
    // Returns when every save handed over so far is written or has failed.
    void wait();
    // Writes what still waits, then ends the thread and joins it; a later
    // save starts a new one.
    void finish();
    WorkspaceSaveNotifier *notifier() const { return m_notifier; }

private:
    void run();
    void stopWriter();

    Write m_write;
    WorkspaceSaveNotifier *m_notifier;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<MobileWorkspaceState> m_pending;
    quint64 m_pendingSerial = 0;
    quint64 m_lastSerial = 0;
    bool m_writing = false;
    bool m_stopping = false;
    // Started by the first save: a store that only reads has no thread.
    std::thread m_thread;
};

} // namespace brivel
