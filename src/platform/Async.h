#pragma once
// The one asynchronous pattern of the app: QCoro coroutines on the main
// thread, a cancellation token that every await checks, a task handle whose
// replacement or clearing cancels the work, cancellable sleeps on an
// injectable clock, and network waits that abort the reply on cancel.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

namespace brivel {

// Thrown out of an await when the work was cancelled. Callers report it as
// cancellation (nothing shown), never as a failure.
struct CancelledError : std::exception {
    const char *what() const noexcept override { return "cancelled"; }
};

// Shared cancellation flag with callbacks. Copies share one state.
class CancelToken {
public:
    CancelToken();
    bool isCancelled() const;
    void throwIfCancelled() const;
    void cancel() const;
    // Runs `callback` once when cancelled (at once when already cancelled).
    // Returns an id for removeCallback.
    int onCancel(std::function<void()> callback) const;
    void removeCallback(int id) const;

private:
    struct State;
    std::shared_ptr<State> d;
};

namespace detail {
// A one-shot wake-up for one suspended coroutine. Resumption is posted to the
// event loop so a cancel() never runs coroutine code inside its caller.
class OneShot {
public:
    OneShot();
    void fire();
    bool fired() const;
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}

private:
    struct State;
    std::shared_ptr<State> d;
};
} // namespace detail

// Move-only handle of one running piece of work. Assigning a new handle or
// clearing it cancels the old work.
class TaskHandle {
public:
    TaskHandle() = default;
    ~TaskHandle();
    TaskHandle(TaskHandle &&other) noexcept;
    TaskHandle &operator=(TaskHandle &&other) noexcept;
    TaskHandle(const TaskHandle &) = delete;
    TaskHandle &operator=(const TaskHandle &) = delete;

    // `work` is called with the token and returns QCoro::Task<>. It is kept
    // alive until the coroutine finishes (lambda captures stay valid). A
    // CancelledError ending the work is swallowed; other exceptions must be
    // handled by the work itself and are dropped here.
    template <typename F>
    static TaskHandle start(F work);

    // Cancels the work and empties the handle.
    void cancel();
    // Empties the handle without cancelling (the work goes on unobserved).
    void release();
    // True while the handle holds work that has not finished.
    bool isRunning() const;
    bool isEmpty() const { return !m_shared; }
    CancelToken token() const;

    struct Shared {
        CancelToken token;
        bool finished = false;
    };

private:
    std::shared_ptr<Shared> m_shared;
};

namespace detail {
template <typename F>
QCoro::Task<> runHeld(std::shared_ptr<F> work, std::shared_ptr<TaskHandle::Shared> shared)
{
    try {
        co_await (*work)(shared->token);
    } catch (const CancelledError &) {
    } catch (...) {
    }
    shared->finished = true;
}
} // namespace detail

template <typename F>
TaskHandle TaskHandle::start(F work)
{
    TaskHandle handle;
    handle.m_shared = std::make_shared<Shared>();
    detail::runHeld(std::make_shared<F>(std::move(work)), handle.m_shared);
    return handle;
}

// Time source and sleeps. Tests use ManualClock to move time by hand.
class Clock {
public:
    virtual ~Clock();
    virtual QDateTime now() const = 0;
    // Waits `duration`; throws CancelledError when `token` is cancelled
    // before or during the wait.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken token) = 0;
    static Clock *system();
};

class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
    ~ManualClock() override;
    QDateTime now() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken token) override;
    // Moves time on, waking due sleepers in order of their deadline. Each
    // woken coroutine runs before advance returns (events are processed).
    void advance(std::chrono::milliseconds by);
    int pendingSleepers() const;

private:
    struct Sleeper;
    QDateTime m_now;
    std::vector<std::shared_ptr<Sleeper>> m_sleepers;
};

// Waits for `reply` to finish. Aborts it when `token` is cancelled and then
// throws CancelledError. `idleTimeout` is reset by every byte moved;
// `totalTimeout` bounds the whole exchange. On a time-out the reply is
// aborted and the result says so: Qt reports an aborted reply exactly like a
// cancel, so the flag is the only way to tell them apart.
struct ReplyWait {
    bool timedOut = false;
};
QCoro::Task<ReplyWait> awaitReply(QNetworkReply *reply, CancelToken token,
                                  std::optional<std::chrono::milliseconds> idleTimeout = {},
                                  std::optional<std::chrono::milliseconds> totalTimeout = {});

// Runs `work` on a thread of Qt's pool and awaits its result on the calling
// (main) thread.
template <typename T>
QCoro::Task<T> runInPool(std::function<T()> work);
// The same for work that may throw: its exception is thrown again on the
// calling thread, where the result is awaited.
template <typename T>
QCoro::Task<T> runInPoolRethrowing(std::function<T()> work);

} // namespace brivel

#include "AsyncPool_p.h"
