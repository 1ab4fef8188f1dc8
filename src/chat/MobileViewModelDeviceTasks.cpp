// Device tasks from the paired computer as the view model handles them: the
// mirror for the confirmation sheet, what runs without a question, the two
// runs through the hub statuses, and the rejection.
//
// One task must never run twice, although the poll, every status answer and
// the sheet can all present it again: an id enters executingDeviceTaskIDs
// before its run starts and leaves it only after the run's last hub request
// returned.
#include "MobileViewModel.h"

#include "MobileAccountError.h"
#include "MobileAgentRouter.h"

#include <QUrl>

namespace brivel {

bool MobileViewModel::alwaysAsksOwner(const MobileDeviceTask &task)
{
    if (task.action == QLatin1String("run_shortcut") || task.action == QLatin1String("start_voice"))
        return true;
    if (task.action != QLatin1String("open_brivel_url"))
        return false;
    // The app's own link to the voice call reaches the microphone just as
    // "start_voice" does.
    const QUrl url(task.payload.value(QStringLiteral("url")), QUrl::StrictMode);
    return url.isValid() && url.scheme().toLower() == UrlOpener::appScheme
        && url.host(QUrl::FullyDecoded).toLower() == QLatin1String("voice");
}

QString MobileViewModel::pendingDeviceTaskSummary() const
{
    return m_pendingDeviceTask ? deviceTaskSummary(*m_pendingDeviceTask) : QString();
}

bool MobileViewModel::pendingDeviceTaskAlwaysAsks() const
{
    return m_pendingDeviceTask && alwaysAsksOwner(*m_pendingDeviceTask);
}

void MobileViewModel::handlePendingTask(const std::optional<MobileDeviceTask> &task)
{
    setPendingDeviceTask(task);
    if (!task || m_executingDeviceTaskIDs.contains(task->id))
        return;
    // The microphone and Shortcuts wait for the owner on this phone, also
    // when the computer's side already confirmed the task.
    if (alwaysAsksOwner(*task))
        return;
    if (task->status == taskstatus::confirmed) {
        executeConfirmedDeviceTask(*task);
        return;
    }
    if (task->status != taskstatus::pendingConfirmation)
        return;
    if (m_accountController && m_accountController->trustedAgentDeviceIDs().contains(task->sourceDeviceID))
        approvePendingDeviceTask(false);
}

void MobileViewModel::approvePendingDeviceTask(bool alwaysAllow)
{
    if (!m_pendingDeviceTask)
        return;
    const MobileDeviceTask task = *m_pendingDeviceTask;
    if (m_executingDeviceTaskIDs.contains(task.id))
        return;
    if (task.status == taskstatus::pendingConfirmation) {
        m_executingDeviceTaskIDs.insert(task.id);
        startDeviceTaskRun(task, true, alwaysAllow);
    } else if (task.status == taskstatus::confirmed && alwaysAsksOwner(task)) {
        // Confirmed already on the computer's side and now by the owner: it
        // goes on from "executing".
        m_executingDeviceTaskIDs.insert(task.id);
        startDeviceTaskRun(task, false, false);
    }
}

void MobileViewModel::executeConfirmedDeviceTask(const MobileDeviceTask &task)
{
    if (task.status != taskstatus::confirmed || m_executingDeviceTaskIDs.contains(task.id) || alwaysAsksOwner(task))
        return;
    m_executingDeviceTaskIDs.insert(task.id);
    startDeviceTaskRun(task, false, false);
}

void MobileViewModel::startDeviceTaskRun(const MobileDeviceTask &task, bool confirmFirst, bool alwaysAllow)
{
    // Queued with the view model as context: if it is gone before the run
    // begins, the call is dropped and nothing reaches the hub.
    QMetaObject::invokeMethod(
        this,
        [this, task, confirmFirst, alwaysAllow]() {
            QPointer<MobileViewModel> self(this);
            auto run = [self, task, confirmFirst, alwaysAllow](CancelToken) -> QCoro::Task<> {
                auto steps = runDeviceTaskSteps(self, task, confirmFirst, alwaysAllow);
                co_await steps;
            };
            TaskHandle::start(std::move(run)).release();
        },
        Qt::QueuedConnection);
}

// Arguments of the awaited calls are kept in named objects: GCC 12 destroys
// a temporary inside a co_await expression twice.

QCoro::Task<> MobileViewModel::runDeviceTaskApproval(MobileDeviceTask task, bool alwaysAllow)
{
    const QPointer<MobileViewModel> self(this);
    auto steps = runDeviceTaskSteps(self, task, true, alwaysAllow);
    co_await steps;
}

QCoro::Task<> MobileViewModel::runConfirmedDeviceTask(MobileDeviceTask task)
{
    const QPointer<MobileViewModel> self(this);
    auto steps = runDeviceTaskSteps(self, task, false, false);
    co_await steps;
}

QCoro::Task<> MobileViewModel::runDeviceTaskSteps(QPointer<MobileViewModel> self, MobileDeviceTask task,
                                                  bool confirmFirst, bool alwaysAllow)
{
    if (!self)
        co_return;
    const QUuid id = task.id;
    const QPointer<MobileAccountController> account = self->m_accountController;
    // Only the task as the hub acknowledged it in "executing" is ever
    // reported as failed; a failure before that leaves the hub's status.
    std::optional<MobileDeviceTask> acknowledged;
    std::optional<QString> failure;
    try {
        if (!account)
            throw MobileAccountError::badResponse();
        MobileDeviceTask current = task;
        if (confirmFirst) {
            const QString status = taskstatus::confirmed;
            auto confirm = account->updateTask(current, status);
            current = co_await confirm;
            if (!self || !account)
                throw CancelledError{};
            // Stored once the hub accepted the approval, before the task
            // runs; it stays whatever happens later.
            if (alwaysAllow && !alwaysAsksOwner(task)) {
                QSet<QUuid> trusted = account->trustedAgentDeviceIDs();
                trusted.insert(task.sourceDeviceID);
                account->setTrustedAgentDeviceIDs(trusted);
                account->saveTrustedDevices();
            }
        }
        const QString executingStatus = taskstatus::executing;
        auto start = account->updateTask(current, executingStatus);
        const MobileDeviceTask executing = co_await start;
        acknowledged = executing;
        if (!self)
            throw CancelledError{};
        auto perform = self->executeDeviceTask(executing);
        co_await perform;
        if (!self || !account)
            throw CancelledError{};
        const QString completedStatus = taskstatus::completed;
        auto complete = account->updateTask(executing, completedStatus);
        co_await complete;
        if (self)
            self->setErrorMessage(std::nullopt);
        acknowledged.reset();
    } catch (const CancelledError &) {
        // Nothing to show; an acknowledged task is still told "failed".
    } catch (const std::exception &error) {
        failure = userFacingMessage(error);
    }
    if (self && failure)
        self->setErrorMessage(failure);
    if (acknowledged && account) {
        try {
            const QString failedStatus = taskstatus::failed;
            auto report = account->updateTask(*acknowledged, failedStatus);
            co_await report;
        } catch (...) {
            // Best effort: the first error's text stays.
        }
    }
    if (self)
        self->m_executingDeviceTaskIDs.remove(id);
}

void MobileViewModel::rejectPendingDeviceTask()
{
    if (!m_pendingDeviceTask || !m_accountController)
        return;
    const MobileDeviceTask task = *m_pendingDeviceTask;
    const QPointer<MobileAccountController> account = m_accountController;
    // Sent at once, also while a run for the same task is under way; the
    // sheet goes away when the hub acknowledges, and stays when it does not.
    auto reject = [account, task](CancelToken) -> QCoro::Task<> {
        if (!account)
            co_return;
        try {
            const QString status = taskstatus::rejected;
            auto report = account->updateTask(task, status);
            co_await report;
        } catch (...) {
        }
    };
    TaskHandle::start(std::move(reject)).release();
}

} // namespace brivel
