// Taking a sync result into the view model. The sync waited for the network
// while the owner went on, so the returned list is the base and whatever
// changed on the phone meanwhile is laid over it.
#include "MobileViewModel.h"

#include <QHash>

#include <algorithm>

namespace brivel {

void MobileViewModel::applySyncedConversations(const QList<MobileConversation> &returned,
                                               const QList<MobileConversation> &sent)
{
    QHash<QUuid, Date> sentUpdatedAt;
    for (const MobileConversation &conversation : sent)
        sentUpdatedAt.insert(conversation.id, conversation.updatedAt);
    QSet<QUuid> current;
    for (const MobileConversation &conversation : std::as_const(m_conversations))
        current.insert(conversation.id);

    // The result in insertion order with an index by id; the first copy of
    // an id that a list repeats is the one taken.
    QList<MobileConversation> result;
    QHash<QUuid, qsizetype> position;
    for (const MobileConversation &conversation : returned) {
        // Deleted on the phone while the sync ran: stays deleted, whatever
        // the hub answered.
        if (sentUpdatedAt.contains(conversation.id) && !current.contains(conversation.id))
            continue;
        if (position.contains(conversation.id))
            continue;
        position.insert(conversation.id, result.size());
        result.append(conversation);
    }

    for (const MobileConversation &conversation : std::as_const(m_conversations)) {
        const auto sentIt = sentUpdatedAt.constFind(conversation.id);
        const bool wasSent = sentIt != sentUpdatedAt.constEnd();
        const bool changedMeanwhile = !wasSent || conversation.updatedAt > *sentIt;
        const auto at = position.constFind(conversation.id);
        if (at == position.constEnd()) {
            // Missing from the answer. A conversation that went up and has
            // not changed since was left out by the hub on purpose (deleted
            // there, on another device): taking it back would revive it here
            // and push it up again at the next sync.
            if (!changedMeanwhile)
                continue;
            position.insert(conversation.id, result.size());
            result.append(conversation);
        } else if (changedMeanwhile || conversation.updatedAt > result[*at].updatedAt) {
            result[*at] = conversation;
        }
    }

    std::stable_sort(result.begin(), result.end(), [](const MobileConversation &a, const MobileConversation &b) {
        return a.updatedAt < b.updatedAt;
    });
    if (result.size() > maximumConversations)
        result = result.mid(result.size() - maximumConversations);
    if (result.isEmpty()) {
        const Date stamp = now();
        result.append(MobileConversation{QUuid::createUuid(), newConversationTitle, stamp, stamp, {}});
    }

    setConversations(result);
    const bool selectionKept = std::any_of(result.cbegin(), result.cend(), [this](const MobileConversation &c) {
        return c.id == m_selectedConversationID;
    });
    if (!selectionKept)
        setSelectedConversationID(result.last().id);
    saveWorkspace();
}

} // namespace brivel
