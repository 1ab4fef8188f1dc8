// Saving the workspace after every change that matters, and keeping the hub
// in step: one sync 0.85 s after the last of a burst of changes, or at once
// on request; a replaced sync ends without any effect.
#include "MobileViewModel.h"

#include "MobileAccountController.h"
#include "MobileWorkspace.h"

#include <QHash>

#include <algorithm>

namespace brivel {

void MobileViewModel::saveWorkspace()
{
    MobileWorkspaceState state;
    state.version = 1;
    state.conversations = m_conversations;
    state.selectedConversationID = m_selectedConversationID;
    state.memoryEnabled = m_memoryEnabled;
    state.customMemory = m_customMemory;
    try {
        m_store->save(state);
    } catch (...) {
        // A failed save is silent; the next change writes the whole state
        // again.
    }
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
        } catch (const BrivelError &error) {
            failure = error.localizedDescription();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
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

void MobileViewModel::applySyncedConversations(const QList<MobileConversation> &returned,
                                               const QList<MobileConversation> &sent)
{
    QHash<QUuid, Date> sentUpdatedAt;
    for (const MobileConversation &conversation : sent)
        sentUpdatedAt.insert(conversation.id, conversation.updatedAt);
    QSet<QUuid> current;
    for (const MobileConversation &conversation : std::as_const(m_conversations))
        current.insert(conversation.id);

    // The returned list is the base; what was deleted on the phone while the
    // sync ran stays deleted.
    QList<MobileConversation> merged;
    QHash<QUuid, qsizetype> position;
    for (const MobileConversation &conversation : returned) {
        if (sentUpdatedAt.contains(conversation.id) && !current.contains(conversation.id))
            continue;
        if (position.contains(conversation.id))
            continue;
        position.insert(conversation.id, merged.size());
        merged.append(conversation);
    }
    // What was created or changed on the phone while the sync ran, or what
    // the result lacks or holds in an older version, is kept as it is here.
    for (const MobileConversation &conversation : std::as_const(m_conversations)) {
        const auto sentIt = sentUpdatedAt.constFind(conversation.id);
        const bool changedMeanwhile = sentIt == sentUpdatedAt.constEnd() || conversation.updatedAt > *sentIt;
        const auto at = position.constFind(conversation.id);
        if (at == position.constEnd()) {
            position.insert(conversation.id, merged.size());
            merged.append(conversation);
        } else if (changedMeanwhile || conversation.updatedAt > merged[*at].updatedAt) {
            merged[*at] = conversation;
        }
    }

    std::stable_sort(merged.begin(), merged.end(), [](const MobileConversation &a, const MobileConversation &b) {
        return a.updatedAt < b.updatedAt;
    });
    if (merged.size() > maximumConversations)
        merged = merged.mid(merged.size() - maximumConversations);
    if (merged.isEmpty()) {
        const Date stamp = now();
        merged.append(MobileConversation{QUuid::createUuid(), newConversationTitle, stamp, stamp, {}});
    }

    setConversations(merged);
    const bool selectionKept = std::any_of(merged.cbegin(), merged.cend(), [this](const MobileConversation &c) {
        return c.id == m_selectedConversationID;
    });
    if (!selectionKept)
        setSelectedConversationID(merged.last().id);
    saveWorkspace();
}

} // namespace brivel
