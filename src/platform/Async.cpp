/*
 * Gives coroutines on the event loop their cancellation, wake-ups, sleeps and network waits. The
 * waits share one shape: they suspend on a OneShot, hook a callback into the token, and after
 * waking remove that callback and ask the token whether the wake came from a cancel. Copies of a
 * token or a OneShot share one state, so a lambda can keep its own copy. Nothing here takes a
 * lock, so a token and the waits hooked to it belong on one thread.
 */
#include "Async.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <map>

namespace brivel {

struct CancelToken::State {
    bool cancelled = false;
    // Starts at 1, so 0 can mean that nothing was registered; removing id 0 erases nothing.
    int nextId = 1;
    std::map<int, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : d(std::make_shared<State>()) {}

bool CancelToken::isCancelled() const { return d->cancelled; }

void CancelToken::throwIfCancelled() const
{
    if (d->cancelled)
        throw CancelledError{};
}

void CancelToken::cancel() const
{
    if (d->cancelled)
        return;
    // The flag is set and the map emptied before the callbacks run. A callback that registers
    // another then has it run at once, and one that calls removeCallback cannot disturb the loop
    // below.
    d->cancelled = true;
    auto callbacks = std::move(d->callbacks);
    d->callbacks.clear();
    for (auto &[id, callback] : callbacks)
        callback();
}

int CancelToken::onCancel(std::function<void()> callback) const
{
    if (d->cancelled) {
        callback();
        return 0;
    }
    const int id = d->nextId++;
    d->callbacks.emplace(id, std::move(callback));
    return id;
}

void CancelToken::removeCallback(int id) const { d->callbacks.erase(id); }

namespace detail {

struct OneShot::State {
    bool fired = false;
    std::coroutine_handle<> waiter;
};

OneShot::OneShot() : d(std::make_shared<State>()) {}

void OneShot::fire()
{
    if (d->fired)
        return;
    d->fired = true;
    // Taking the handle out keeps a coroutine from being resumed twice. When fired before anyone
    // waits there is no handle, and await_ready later lets the coroutine go on without suspending.
    if (auto waiter = std::exchange(d->waiter, nullptr)) {
        QTimer::singleShot(0, QCoreApplication::instance(), [waiter] { waiter.resume(); });
    }
}

bool OneShot::fired() const { return d->fired; }
bool OneShot::await_ready() const noexcept { return d->fired; }
void OneShot::await_suspend(std::coroutine_handle<> h) { d->waiter = h; }

} // namespace detail

TaskHandle::~TaskHandle() { cancel(); }

TaskHandle::TaskHandle(TaskHandle &&other) noexcept : m_shared(std::move(other.m_shared)) {}

TaskHandle &TaskHandle::operator=(TaskHandle &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

void TaskHandle::cancel()
{
    // Empties the handle before the callbacks run, so a callback that looks at it finds no work
    // there.
    if (auto shared = std::move(m_shared))
        shared->token.cancel();
}

// The running coroutine holds its own reference to the shared state, so dropping this one does not
// end it.
void TaskHandle::release() { m_shared.reset(); }

bool TaskHandle::isRunning() const { return m_shared && !m_shared->finished; }

CancelToken TaskHandle::token() const { return m_shared ? m_shared->token : CancelToken{}; }

Clock::~Clock() = default;

namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken token) override
    {
        token.throwIfCancelled();
        detail::OneShot wake;
        QTimer timer;
        timer.setSingleShot(true);
        // The default coarse timer may fire about 5 percent early, which could end a 1000 ms sleep
        // at 950 ms.
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [wake]() mutable { wake.fire(); });
        const int id = token.onCancel([wake]() mutable { wake.fire(); });
        timer.start(duration);
        co_await wake;
        // Also needed after a normal wake, or a long-lived token would gather one dead callback
        // per sleep.
        token.removeCallback(id);
        // The timer and a cancel wake the coroutine in the same way; the token tells them apart.
        token.throwIfCancelled();
    }
};

} // namespace

Clock *Clock::system()
{
    static SystemClock clock;
    return &clock;
}

struct ManualClock::Sleeper {
    QDateTime deadline;
    detail::OneShot wake;
    quint64 order = 0;
};

ManualClock::ManualClock(QDateTime start) : m_now(std::move(start)) {}
ManualClock::~ManualClock() = default;

QDateTime ManualClock::now() const { return m_now; }

QCoro::Task<> ManualClock::sleep(std::chrono::milliseconds duration, CancelToken token)
{
    token.throwIfCancelled();
    static quint64 counter = 0;
    auto sleeper = std::make_shared<Sleeper>();
    // Even a zero duration suspends here, until advance is called; advance(0) is enough to wake
    // it.
    sleeper->deadline = m_now.addMSecs(duration.count());
    sleeper->order = ++counter;
    m_sleepers.push_back(sleeper);
    const int id = token.onCancel([sleeper]() mutable { sleeper->wake.fire(); });
    co_await sleeper->wake;
    token.removeCallback(id);
    // A fired sleeper stays in the list until its coroutine gets here, which is why advance and
    // pendingSleepers skip those already fired.
    std::erase(m_sleepers, sleeper);
    token.throwIfCancelled();
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    const QDateTime target = m_now.addMSecs(by.count());
    for (;;) {
        // Lets coroutines that are ready run first, as they may add sleepers that fall due within
        // this step.
        QCoreApplication::processEvents();
        std::shared_ptr<Sleeper> next;
        for (const auto &s : m_sleepers) {
            if (s->wake.fired() || s->deadline > target)
                continue;
            // Equal deadlines wake in the order in which the sleeps began.
            if (!next || s->deadline < next->deadline
                || (s->deadline == next->deadline && s->order < next->order))
                next = s;
        }
        if (!next)
            break;
        // Time stops at each deadline on the way. With sleepers due at 3 and 7 and an advance from
        // 0 to 10, the first wakes at 3; if it then sleeps for 2, its new deadline of 5 comes
        // before 7.
        if (next->deadline > m_now)
            m_now = next->deadline;
        next->wake.fire();
        QCoreApplication::processEvents();
    }
    m_now = target;
    QCoreApplication::processEvents();
}

int ManualClock::pendingSleepers() const
{
    return int(std::count_if(m_sleepers.begin(), m_sleepers.end(),
                             [](const auto &s) { return !s->wake.fired(); }));
}

QCoro::Task<ReplyWait> awaitReply(QNetworkReply *reply, CancelToken token,
                                  std::optional<std::chrono::milliseconds> idleTimeout,
                                  std::optional<std::chrono::milliseconds> totalTimeout)
{
    ReplyWait result;
    QPointer<QNetworkReply> guard(reply);
    if (token.isCancelled()) {
        reply->abort();
        throw CancelledError{};
    }
    // A finished reply will not emit finished again, so waiting for the signal would hang.
    if (reply->isFinished())
        co_return result;

    detail::OneShot wake;
    // Receiver of the connections below: they end with it, so no lambda outlives the locals it
    // refers to.
    QObject context;
    QTimer idle;
    QTimer total;
    idle.setSingleShot(true);
    total.setSingleShot(true);
    // Never early, as a coarse timer may be.
    idle.setTimerType(Qt::PreciseTimer);
    total.setTimerType(Qt::PreciseTimer);
    bool timedOut = false;
    auto onTimeout = [&timedOut, guard] {
        timedOut = true;
        // Aborting makes the reply emit finished, which fires the wake; a time-out thus leaves
        // through the same await as a normal end.
        if (guard)
            guard->abort();
    };
    QObject::connect(reply, &QNetworkReply::finished, &context, [wake]() mutable { wake.fire(); });
    // A reply deleted while it is awaited wakes the coroutine too; the guard is null from then on.
    QObject::connect(reply, &QObject::destroyed, &context, [wake]() mutable { wake.fire(); });
    if (idleTimeout) {
        QObject::connect(&idle, &QTimer::timeout, &context, onTimeout);
        // With a limit of 30 s and data arriving at 29 s, the idle limit moves to 59 s.
        auto restart = [&idle, ms = *idleTimeout] { idle.start(ms); };
        QObject::connect(reply, &QNetworkReply::downloadProgress, &context, restart);
        QObject::connect(reply, &QNetworkReply::uploadProgress, &context, restart);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, restart);
        idle.start(*idleTimeout);
    }
    if (totalTimeout) {
        QObject::connect(&total, &QTimer::timeout, &context, onTimeout);
        total.start(*totalTimeout);
    }
    const int id = token.onCancel([guard] {
        if (guard)
            guard->abort();
    });
    co_await wake;
    token.removeCallback(id);
    // Asked before the time-out flag is reported, so a cancel wins when both happened.
    if (token.isCancelled())
        throw CancelledError{};
    result.timedOut = timedOut;
    co_return result;
}

} // namespace brivel
