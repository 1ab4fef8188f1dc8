// The conversation list: new, select, search and order, pins, deletion on the
// phone and on the hub, and the history's one-line summary.
#include "MobileViewModel.h"

#include "MobileQmlForms.h"

#include "TextLimits.h"
#include "TextSearch.h"

#include <algorithm>

namespace brivel {

namespace {

// Keeps the conversation list and the selection in step while chats are added, opened, pinned,
// searched and deleted. Additions and deletions work on a copy of m_conversations that goes back
// through setConversations, and the signals wired here make the filtered list and the status line
// follow. The overloads that take text ids parse them and pass on to their QUuid counterparts,
// doing nothing when parsing fails. Starting, selecting and deleting end with saveWorkspace and
// then scheduleSync, whereas a pin change is written to m_defaults.
MobileConversation freshConversation(const Date &now)
{
    return MobileConversation{QUuid::createUuid(), MobileViewModel::newConversationTitle, now, now, {}};
}

bool conversationMatches(const MobileConversation &conversation, const text::CaseInsensitiveMatcher &query)
{
    if (query.matches(conversation.title))
        return true;
    return std::any_of(conversation.messages.cbegin(), conversation.messages.cend(),
                       [&](const MobileMessage &m) { return query.matches(m.text); });
}

} // namespace

// The least recently updated conversation that is not pinned (the first in
// the list among equals), never the one the owner is in nor `keep`; only
// when every other is pinned, the least recently updated pinned one.
std::optional<qsizetype> MobileViewModel::conversationToDrop(const QList<MobileConversation> &list,
                                                              const QUuid &keep) const
{
    std::optional<qsizetype> unpinned;
    std::optional<qsizetype> pinned;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const MobileConversation &candidate = list.at(i);
        if (candidate.id == keep || candidate.id == m_selectedConversationID)
            continue;
        // One pass tracks both groups by index. With update times 2 (pinned), 5, 3, 3 and none of
        // them spared, unpinned moves from 1 to 2 and stays there, since the comparison is strict;
        // pinned holds 0 but is not used.
        std::optional<qsizetype> &best = m_pinnedConversationIDs.contains(candidate.id) ? pinned : unpinned;
        if (!best || candidate.updatedAt < list.at(*best).updatedAt)
            best = i;
    }
    // Yields nullopt when every entry was spared, so callers must check before removing.
    return unpinned ? unpinned : pinned;
}

// Meant to run once per view model: a second call would connect each pair again and double the
// notifications.
void MobileViewModel::connectConversationListSignals()
{
    connect(this, &MobileViewModel::conversationsChanged, this, &MobileViewModel::filteredConversationsChanged);
    connect(this, &MobileViewModel::searchTextChanged, this, &MobileViewModel::filteredConversationsChanged);
    connect(this, &MobileViewModel::pinnedConversationIDsChanged, this,
            &MobileViewModel::filteredConversationsChanged);
    connect(this, &MobileViewModel::conversationsChanged, this, &MobileViewModel::statusSummaryChanged);
}

void MobileViewModel::startNewConversation()
{
    QList<MobileConversation> list = m_conversations;
    const MobileConversation conversation = freshConversation(now());
    list.append(conversation);
    // Only dropped from the phone's list, not deleted on the hub.
    if (list.size() > maximumConversations) {
        // The selection still points at the previous chat here, so both that one and the new one
        // are spared.
        if (const std::optional<qsizetype> index = conversationToDrop(list, conversation.id))
            list.removeAt(*index);
    }
    setConversations(list);
    setSelectedConversationID(conversation.id);
    setDraft(QString());
    setPendingImageData(std::nullopt);
    setPendingAttachments({});
    setErrorMessage(std::nullopt);
    saveWorkspace();
    scheduleSync();
}

void MobileViewModel::selectConversation(const QUuid &id)
{
    // An unknown id returns before anything changes, so the selection, the history view and the
    // error text stay as they were.
    const bool known = std::any_of(m_conversations.cbegin(), m_conversations.cend(),
                                   [&](const MobileConversation &c) { return c.id == id; });
    if (!known)
        return;
    setSelectedConversationID(id);
    setIsShowingHistory(false);
    setErrorMessage(std::nullopt);
    saveWorkspace();
    scheduleSync();
}

void MobileViewModel::selectConversation(const QString &id)
{
    if (const auto uuid = uuidFromText(id))
        selectConversation(*uuid);
}

QList<MobileConversation> MobileViewModel::filteredConversations() const
{
    // A search of nothing but whitespace becomes empty and keeps every conversation.
    const QString query = text::trimmedWhitespaceAndNewlines(m_searchText);
    const text::CaseInsensitiveMatcher matcher(query);
    QList<MobileConversation> kept;
    for (const MobileConversation &conversation : m_conversations)
        if (query.isEmpty() || conversationMatches(conversation, matcher))
            kept << conversation;
    // Stable, so chats with the same pin state and update time keep their order from
    // m_conversations.
    std::stable_sort(kept.begin(), kept.end(), [this](const MobileConversation &a, const MobileConversation &b) {
        return isOrderedBefore(a, b);
    });
    return kept;
}

QVariantList MobileViewModel::filteredConversationsForQml() const
{
    return qml::forms(filteredConversations());
}

// Pinned first, then newest first: a pinned chat from time 1 precedes an unpinned one from time 9.
// Equal entries give false both ways, as the sort requires.
bool MobileViewModel::isOrderedBefore(const MobileConversation &a, const MobileConversation &b) const
{
    const bool aPinned = m_pinnedConversationIDs.contains(a.id);
    const bool bPinned = m_pinnedConversationIDs.contains(b.id);
    if (aPinned != bPinned)
        return aPinned;
    return a.updatedAt > b.updatedAt;
}

void MobileViewModel::togglePin(const QUuid &id)
{
    QSet<QUuid> pins = m_pinnedConversationIDs;
    // remove() returns false when the id was not pinned, which is the case for adding it.
    if (!pins.remove(id))
        pins.insert(id);
    setPinnedConversationIDs(pins);
    QStringList texts;
    for (const QUuid &pin : std::as_const(pins))
        texts << uuidText(pin);
    m_defaults->setStringArray(pinnedConversationsKey, texts);
}

void MobileViewModel::togglePin(const QString &id)
{
    if (const auto uuid = uuidFromText(id))
        togglePin(*uuid);
}

void MobileViewModel::deleteConversation(const QUuid &id)
{
    // The deletion is queued before the flush starts, so the flush can already find it. Without an
    // account controller the chat is removed from the phone's list alone.
    if (m_accountController) {
        m_accountController->queueDeletion(id);
        // The outbox keeps whatever this flush does not get through.
        QPointer<MobileAccountController> account = m_accountController;
        // The task is released and may outlive the controller, hence the QPointer and the check
        // before the flush.
        TaskHandle::start([account](CancelToken) -> QCoro::Task<> {
            if (account)
                co_await account->flushDeletionOutbox();
        }).release();
    }
    QList<MobileConversation> list = m_conversations;
    list.removeIf([&](const MobileConversation &c) { return c.id == id; });
    // The list is never left empty, which last() below relies on.
    if (list.isEmpty())
        list << freshConversation(now());
    const bool selectionKept = std::any_of(list.cbegin(), list.cend(), [&](const MobileConversation &c) {
        return c.id == m_selectedConversationID;
    });
    setConversations(list);
    // Deleting another chat leaves the selection alone. Otherwise the last entry in list order is
    // taken, not the top of the sorted view; after the final chat is deleted, that is the fresh
    // one.
    if (!selectionKept)
        setSelectedConversationID(list.last().id);
    saveWorkspace();
    scheduleSync();
}

void MobileViewModel::deleteConversation(const QString &id)
{
    if (const auto uuid = uuidFromText(id))
        deleteConversation(*uuid);
}

QString MobileViewModel::thermalStateText(ThermalState state)
{
    // Without a default case, compilers can warn about an unhandled new state; unknown leaves the
    // switch for the shared text at the end.
    switch (state) {
    case ThermalState::nominal: return QStringLiteral("温度正常");
    case ThermalState::fair: return QStringLiteral("轻微升温");
    case ThermalState::serious: return QStringLiteral("设备较热");
    case ThermalState::critical: return QStringLiteral("设备过热");
    case ThermalState::unknown: break;
    }
    return QStringLiteral("状态未知");
}

// Counts the full list, not the search result: two chats with 3 and 4 messages give 2 and 7.
QString MobileViewModel::statusSummary() const
{
    qsizetype messages = 0;
    for (const MobileConversation &conversation : m_conversations)
        messages += conversation.messages.size();
    return QString::number(m_conversations.size()) + QStringLiteral(" 个对话 · ") + QString::number(messages) +
           QStringLiteral(" 条消息 · ") + thermalStateText(m_thermalStateSource->current());
}

void MobileViewModel::setThermalStateSource(ThermalStateSource *source)
{
    // Null selects the system source, so statusSummary can read the state without a check of its
    // own.
    m_thermalStateSource = source ? source : ThermalStateSource::system();
    emit statusSummaryChanged();
}

} // namespace brivel
