// The computers of the account and the tasks sent to and from them.
#include "MobileAccountController_p.h"

#include "TextLimits.h"

#include <algorithm>

namespace brivel {

using namespace account;

namespace {

// The statuses that end a task, matched exactly. In updateTask any other status, an unknown one
// included, keeps the task pending.
bool isFinalStatus(const QString &status)
{
    return status == QStringLiteral("rejected") || status == QStringLiteral("completed")
        || status == QStringLiteral("failed");
}

} // namespace

// Kind is compared without regard to case, the capability exactly. The order of m_devices is kept,
// and refreshImpl relies on it when it picks the first computer.
QList<MobileDeviceSummary> MobileAccountController::agentComputers() const
{
    QList<MobileDeviceSummary> out;
    for (const MobileDeviceSummary &d : m_devices)
        if (d.kind.toLower() == QStringLiteral("mac") && d.capabilities.contains(QStringLiteral("agent")))
            out.append(d);
    return out;
}

QCoro::Task<> MobileAccountController::refreshDevices()
{
    // refreshImpl dereferences m_session without a test, so it must be known to be set here.
    if (!m_session)
        co_return;
    Work work(this, {});
    try {
        // A failed request has already published its message inside refreshImpl, so whatever still
        // gets out, such as a cancellation, is dropped.
        co_await refreshImpl(work);
    } catch (...) {
    }
}

QCoro::Task<> MobileAccountController::refreshImpl(Work &work)
{
    // A copy, because a sign-out or new pairing during the wait may change m_session.
    const MobileAccountSession session = *m_session;
    hub::MobileDevicesResponse answer;
    try {
        answer = co_await request<hub::MobileDevicesResponse>(QStringLiteral("/v1/devices"), "GET", std::nullopt,
                                                               session.token, session.baseURL, work.token());
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &error) {
        // Checked before any field is written, so that an answer to an earlier login does not put
        // its error on the present one.
        work.check();
        setErrorMessage(describe(error));
        co_return;
    }
    work.check();
    // Must precede agentComputers, which reads the stored list.
    setDevices(answer.devices);
    const QList<MobileDeviceSummary> computers = agentComputers();
    const bool keep = m_selectedComputerID
        && std::any_of(computers.begin(), computers.end(),
                       [&](const MobileDeviceSummary &d) { return d.id == *m_selectedComputerID; });
    // A choice that is still listed stays, otherwise the first computer is taken. With B chosen,
    // the list A, B keeps B, A, C selects A, and an empty list selects nothing.
    if (!keep)
        setSelectedComputerID(computers.isEmpty() ? std::nullopt : std::optional<QUuid>(computers.first().id));
    setErrorMessage(std::nullopt);
}

QCoro::Task<> MobileAccountController::sendOpenApplication()
{
    if (m_isWorking || !m_session || !m_selectedComputerID) {
        setErrorMessage(QStringLiteral("请先连接并选择一台电脑。"));
        co_return;
    }
    const QString name = text::trimmedWhitespaceAndNewlines(m_computerApplicationDraft);
    // Counted after trimming: 120 characters pass, 121 do not. Separators are refused, so a path
    // cannot stand in for a name.
    if (name.isEmpty() || text::characterCount(name) > 120 || name.contains(u'/') || name.contains(u'\\')) {
        setErrorMessage(QStringLiteral("请输入 1–120 个字符的应用名称。"));
        co_return;
    }
    const QUuid target = *m_selectedComputerID;
    const QList<MobileDeviceSummary> computers = agentComputers();
    // The selection can be set from outside to any id and can outlast a device list, so it is
    // matched against the present computers before sending.
    if (std::none_of(computers.begin(), computers.end(), [&](const MobileDeviceSummary &d) { return d.id == target; })) {
        setErrorMessage(QStringLiteral("这台电脑未连接或没有助手能力，请刷新设备。"));
        co_return;
    }
    // Nothing suspends between the m_isWorking test above and this line, so a second call cannot
    // slip in and send the task twice.
    setWorking(true);
    setErrorMessage(std::nullopt);
    setComputerTaskStatus(QStringLiteral("正在发送到电脑…"));
    const MobileAccountSession session = *m_session;
    Work work(this, {});
    const QJsonObject body{
        {QStringLiteral("targetDeviceID"), uuidText(target)},
        {QStringLiteral("action"), QStringLiteral("open_application")},
        {QStringLiteral("payload"), QJsonObject{{QStringLiteral("applicationName"), name}}},
    };
    MobileDeviceTask created;
    try {
        created = co_await request<MobileDeviceTask>(QStringLiteral("/v1/device-tasks"), "POST", body, session.token,
                                                     session.baseURL, work.token());
    } catch (const CancelledError &) {
        // The flag has to be cleared on this path too, or later sends would be refused; fields may
        // be touched only while the controller exists.
        if (work.alive())
            setWorking(false);
        co_return;
    } catch (const std::exception &error) {
        if (!work.alive())
            co_return;
        // After a change of login the error belongs to the old one and is not shown, but the
        // working flag is still released.
        if (!work.stale()) {
            setComputerTaskStatus(QString());
            setErrorMessage(describe(error));
        }
        setWorking(false);
        co_return;
    }
    if (!work.alive())
        co_return;
    if (!work.stale()) {
        setComputerTaskStatus(created.status == QStringLiteral("pending_confirmation")
                                  ? QStringLiteral("已发送 · 等待电脑确认")
                                  : QStringLiteral("任务状态：") + created.status);
        // Cleared only on success, so a failed send leaves the typed name for another try.
        setComputerApplicationDraft(QString());
    }
    setWorking(false);
}

void MobileAccountController::startTaskPolling()
{
    // A non-empty handle means polling was already started, so repeated calls do not add a second
    // loop.
    if (!m_session || !m_pollTask.isEmpty())
        return;
    // Captured by value, like the clock and interval, so the loop can test it and sleep without
    // reading a controller that may be gone.
    const CancelToken lifetime = m_lifetime;
    m_pollTask = TaskHandle::start([this, lifetime, clock = m_clock,
                                    interval = m_options.pollInterval](CancelToken token) -> QCoro::Task<> {
        for (;;) {
            if (token.isCancelled() || lifetime.isCancelled())
                co_return;
            co_await pollDeviceTasks(token);
            if (token.isCancelled() || lifetime.isCancelled())
                co_return;
            co_await clock->sleep(interval, token);
        }
    });
}

QCoro::Task<> MobileAccountController::pollDeviceTasks(CancelToken token)
{
    Work work(this, token);
    try {
        // Errors end here, so one failed round does not stop the polling loop.
        co_await pollImpl(work);
    } catch (...) {
    }
}

QCoro::Task<> MobileAccountController::pollImpl(Work &work)
{
    // One task is handled at a time: while one is pending no new ones are fetched, until
    // updateTask clears it.
    if (m_pendingTask || !m_session)
        co_return;
    const MobileAccountSession session = *m_session;
    co_await declareImpl(session, work);
    work.check();
    const qint64 cursor = m_taskCursor;
    hub::MobileTasksResponse answer;
    try {
        answer = co_await request<hub::MobileTasksResponse>(QStringLiteral("/v1/device-tasks?after=")
                                                                 + QString::number(cursor),
                                                             "GET", std::nullopt, session.token, session.baseURL,
                                                             work.token());
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        work.check();
        setSyncStatus(offlineText);
        co_return;
    }
    work.check();
    QList<MobileDeviceTask> tasks = answer.tasks;
    // Ascending order keeps the cursor from passing an open task. Given 12 completed and 9
    // awaiting confirmation, 9 is offered first and the cursor stays below it; unsorted, 12 could
    // be recorded before 9 was dealt with.
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const MobileDeviceTask &a, const MobileDeviceTask &b) { return a.cursor < b.cursor; });
    for (const MobileDeviceTask &task : std::as_const(tasks)) {
        if (task.targetDeviceID != session.device.id)
            continue;
        if (task.status == QStringLiteral("pending_confirmation") || task.status == QStringLiteral("confirmed")) {
            // The cursor is not advanced, so a task left unfinished at exit is asked for again
            // after a restart.
            setPendingTask(task);
            co_return;
        }
        advanceTaskCursor(task.cursor);
    }
}

void MobileAccountController::advanceTaskCursor(qint64 cursor)
{
    // The cursor only moves forward here: at 7, a call with 5 or 7 changes and stores nothing.
    if (m_taskCursor >= cursor)
        return;
    m_taskCursor = cursor;
    if (m_session)
        m_defaults.set(taskCursorPrefix + uuidText(m_session->device.id), QJsonValue(cursor));
}

QCoro::Task<MobileDeviceTask> MobileAccountController::updateTask(MobileDeviceTask task, QString status,
                                                                  CancelToken token)
{
    if (!m_session)
        throw MobileAccountError::badResponse();
    const MobileAccountSession session = *m_session;
    Work work(this, token);
    try {
        QJsonObject body;
        body.insert(QStringLiteral("status"), status);
        const QString path = QStringLiteral("/v1/device-tasks/") + uuidText(task.id);
        const MobileDeviceTask returned =
            co_await request<MobileDeviceTask>(path, "PATCH", body, session.token, session.baseURL, work.token());
        work.check();
        if (isFinalStatus(returned.status)) {
            // Moved before the pending task is cleared, since clearing lets the next poll run and
            // that poll must start after this task.
            advanceTaskCursor(returned.cursor);
            setPendingTask(std::nullopt);
        } else {
            // Observers hear of every answer, also one that repeats the task.
            m_pendingTask = returned;
            emit pendingTaskChanged();
        }
        co_return returned;
    } catch (const StaleWork &) {
        throw CancelledError{};
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        // A request failure that lands after the login changed is reported as a cancellation, so
        // the caller does not take it for a failure of the present login.
        if (work.alive() && work.stale())
            throw CancelledError{};
        throw;
    }
}

} // namespace brivel
