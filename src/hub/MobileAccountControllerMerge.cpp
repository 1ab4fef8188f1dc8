// Merging the conversations pulled from the hub into the phone's list: pure
// functions of the two lists, kept apart from the controller's request work.
#include "MobileAccountController.h"

#include <QHash>

#include <algorithm>

namespace brivel {

// Seeds the table with the phone's list, lays the hub's records over it, then reads it back in
// order. Ids in excluded are kept out from both sides, and the first of two phone entries with the
// same id wins.
QList<MobileConversation> MobileAccountController::mergeRemoteConversations(const QList<MobileSyncConversation> &pulled,
                                                                            const QList<MobileConversation> &phone,
                                                                            const QSet<QUuid> &excluded)
{
    // An insertion-ordered table keyed by id.
    QList<QUuid> order;
    QHash<QUuid, MobileConversation> table;
    for (const MobileConversation &conversation : phone) {
        if (excluded.contains(conversation.id) || table.contains(conversation.id))
            continue;
        order.append(conversation.id);
        table.insert(conversation.id, conversation);
    }
    for (const MobileSyncConversation &record : pulled) {
        if (record.deleted || excluded.contains(record.id)) {
            // The id stays in order, where the result loop skips it because the table no longer
            // has it. If a later record brings it back it is appended again: phone [A] with pulled
            // [A deleted, A] gives order [A, A], and taken lets one A through.
            table.remove(record.id);
            continue;
        }
        // A record that yields no local conversation leaves the phone's copy as it is.
        const std::optional<MobileConversation> local = record.localConversation();
        if (!local)
            continue;
        auto it = table.find(record.id);
        if (it != table.end()) {
            *it = mergeConversation(*it, *local);
        } else {
            order.append(record.id);
            table.insert(record.id, *local);
        }
    }
    QList<MobileConversation> result;
    QSet<QUuid> taken;
    for (const QUuid &id : std::as_const(order)) {
        auto it = table.constFind(id);
        if (it == table.constEnd() || taken.contains(id))
            continue;
        taken.insert(id);
        result.append(*it);
    }
    // Oldest update first, so the cut below takes from the front: of 53 conversations the 3 least
    // recently updated go.
    std::stable_sort(result.begin(), result.end(),
                     [](const MobileConversation &a, const MobileConversation &b) { return a.updatedAt < b.updatedAt; });
    if (result.size() > 50)
        result.remove(0, result.size() - 50);
    return result;
}

// Joins two copies of one conversation as the union of their messages by id, so a message held by
// just one side survives.
MobileConversation MobileAccountController::mergeConversation(const MobileConversation &phone,
                                                              const MobileConversation &hubCopy)
{
    QHash<QUuid, qsizetype> index;
    QList<MobileMessage> messages;
    auto put = [&](const MobileMessage &message) {
        auto it = index.find(message.id);
        if (it != index.end()) {
            messages[*it] = message;
        } else {
            index.insert(message.id, messages.size());
            messages.append(message);
        }
    };
    for (const MobileMessage &m : hubCopy.messages)
        put(m);
    // The phone's messages go second, so for a shared id its version overwrites the hub's in the
    // same slot.
    for (const MobileMessage &m : phone.messages)
        put(m);
    struct Keyed {
        Date createdAt;
        QString id;
        qsizetype at;
    };
    QList<Keyed> keys;
    keys.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        keys.append({messages[i].createdAt, uuidText(messages[i].id), i});
    // The id settles equal times, so the order does not depend on which side a message came from.
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed &a, const Keyed &b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return a.id < b.id;
    });
    // With 2005 messages first is 5, and the five oldest are left out.
    const qsizetype first = std::max<qsizetype>(0, keys.size() - 2000);
    MobileConversation merged;
    merged.id = phone.id;
    // On equal times the hub's title wins.
    const bool hubIsNewer = hubCopy.updatedAt >= phone.updatedAt;
    merged.title = hubIsNewer ? hubCopy.title : phone.title;
    merged.createdAt = hubCopy.createdAt < phone.createdAt ? hubCopy.createdAt : phone.createdAt;
    merged.updatedAt = hubIsNewer ? hubCopy.updatedAt : phone.updatedAt;
    merged.messages.reserve(keys.size() - first);
    for (qsizetype i = first; i < keys.size(); ++i)
        merged.messages.append(messages[keys[i].at]);
    return merged;
}

} // namespace brivel
