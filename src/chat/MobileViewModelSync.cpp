// Saving the workspace after every change that matters, and keeping the hub
// in step: one sync 0.85 s after the last of a burst of changes, or at once
// on request; a replaced sync ends without any effect.
#include "MobileViewModel.h"

#include "MobileAccountController.h"
#include "MobileWorkspace.h"
#include "WorkspaceSaveQueue.h"

namespace brivel {

void MobileViewModel::saveWorkspace()
{
    // Taken now, written by the store's writer thread: the screen never
    // waits for the encoding or the disk. The lists are shared with the
    // writer, not copied; a later change here copies them first.
    MobileWorkspaceState state;
    state.version = 1;
    state.conversations = m_conversations;
    state.selectedConversationID = m_selectedConversationID;
    state.memoryEnabled = m_memoryEnabled;
    state.customMemory = m_customMemory;
    m_store->saveInBackground(std::move(state));
}

void MobileViewModel::takeSaveOutcome(bool saved)
{
    // Nothing is retried: the store has logged why, the previous file is
    // intact, and the next change writes the whole state again. The owner
    // is told, as long as saves fail, that what is on the screen is not
    // kept.
    const QString notice = saved ? QString() : saveFailureText;
    if (notice == m_saveFailureNotice)
        return;
    m_saveFailureNotice = notice;
    emit saveFailureNoticeChanged();
}

void MobileViewModel::scheduleSync() { startSync(true); }

void MobileViewModel::syncNow() { startSync(false); }

void MobileViewModel::startSync(bool afterDelay)
{
    if (!m_accountController || !m_accountController->isSignedIn())
        return;
    m_syncTask.cancel();

    const QPointer<MobileViewModel> self(this);
    Clock *clock = m_clock;
    // An immediate sync sends the list as it is now; a scheduled one the list
    // as it is after the wait.
    std::optional<QList<MobileConversation>> immediateSnapshot;
    if (!afterDelay)
        immediateSnapshot = m_conversations;

    m_syncTask = TaskHandle::start([self, clock, immediateSnapshot](CancelToken token) -> QCoro::Task<> {
        if (!immediateSnapshot) {
            try {
                co_await clock->sleep(syncDelay, token);
            } catch (const CancelledError &) {
            }
        }
        if (token.isCancelled() || !self)
            co_return;
        const QPointer<MobileAccountController> account = self->m_accountController;
        if (!account)
            co_return;
        QList<MobileConversation> snapshot = immediateSnapshot ? *immediateSnapshot : self->m_conversations;

        std::optional<QList<MobileConversation>> result;
        std::optional<QString> failure;
        try {
            auto call = account->synchronize(snapshot, token);
            result = co_await call;
        } catch (const CancelledError &) {
            co_return;
        } catch (const std::exception &error) {
            failure = userFacingMessage(error);
        }
        // A replaced sync neither applies its result nor shows its error.
        if (token.isCancelled() || !self)
            co_return;
        if (result) {
            self->applySyncedConversations(*result, snapshot);
        } else if (account) {
            account->setErrorMessage(failure);
        }
        self->m_syncTask.release();
    });
}

} // namespace brivel
