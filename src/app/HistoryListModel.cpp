#include "HistoryListModel.h"

#include "ListChanges.h"
#include "MobileViewModel.h"
#include "TextLimits.h"
#include "TextSearch.h"

#include <QLocale>
#include <QSet>

#include <algorithm>

namespace brivel {

HistoryListModel::HistoryListModel(QObject *parent) : QAbstractListModel(parent) {}

HistoryListModel::~HistoryListModel() = default;

void HistoryListModel::setViewModel(MobileViewModel *viewModel)
{
    if (m_viewModel == viewModel)
        return;
    m_viewModel = viewModel;
    follow();
    emit viewModelChanged();
}

void HistoryListModel::follow()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    if (m_viewModel) {
        for (const auto change : {&MobileViewModel::conversationsChanged, &MobileViewModel::searchTextChanged,
                                  &MobileViewModel::pinnedConversationIDsChanged})
            m_connections.append(connect(m_viewModel, change, this, &HistoryListModel::refresh));
        m_connections.append(connect(m_viewModel, &QObject::destroyed, this, &HistoryListModel::refresh));
    }
    refresh();
}

QList<QUuid> HistoryListModel::conversationIDs() const
{
    QList<QUuid> ids;
    ids.reserve(m_rows.size());
    for (const Row &row : m_rows)
        ids.append(row.id);
    return ids;
}

const QString &HistoryListModel::foldedText(const QUuid &key, const QString &text,
                                            const text::CaseInsensitiveMatcher &matcher, QHash<QUuid, Folded> &kept)
{
    auto known = m_folded.find(key);
    // A message that did not change shares its text with the one folded.
    const bool same = known != m_folded.end()
                      && ((known->source.constData() == text.constData() && known->source.size() == text.size())
                          || known->source == text);
    if (!same)
        known = m_folded.insert(key, Folded{text, matcher.folded(text)});
    return kept.insert(key, *known)->folded;
}

bool HistoryListModel::found(const MobileConversation &conversation, const text::CaseInsensitiveMatcher &matcher,
                             QHash<QUuid, Folded> &kept)
{
    // Every text is folded (and kept) even after a match, so the next
    // letter typed finds all of them ready.
    bool matched = matcher.matchesFolded(foldedText(conversation.id, conversation.title, matcher, kept));
    for (const MobileMessage &message : conversation.messages) {
        if (matcher.matchesFolded(foldedText(message.id, message.text, matcher, kept)))
            matched = true;
    }
    return matched;
}

QList<HistoryListModel::Row> HistoryListModel::wantedRows()
{
    QList<Row> rows;
    if (!m_viewModel)
        return rows;
    const QString query = text::trimmedWhitespaceAndNewlines(m_viewModel->searchText());
    const text::CaseInsensitiveMatcher matcher(query);
    const QString locale = QLocale().name();
    if (m_foldedFor != locale)
        m_folded.clear();
    m_foldedFor = locale;

    QList<const MobileConversation *> kept;
    QHash<QUuid, Folded> stillUsed;
    for (const MobileConversation &conversation : m_viewModel->conversations()) {
        if (query.isEmpty() || found(conversation, matcher, stillUsed))
            kept.append(&conversation);
    }
    // Texts of messages that are gone are let go.
    if (!query.isEmpty())
        m_folded = std::move(stillUsed);

    const MobileViewModel &model = *m_viewModel;
    std::stable_sort(kept.begin(), kept.end(), [&model](const MobileConversation *a, const MobileConversation *b) {
        return model.isOrderedBefore(*a, *b);
    });
    const QSet<QUuid> &pins = model.pinnedConversationIDs();
    rows.reserve(kept.size());
    for (const MobileConversation *conversation : std::as_const(kept))
        rows.append(Row{conversation->id, conversation->title, conversation->updatedAt.toDateTime(),
                        int(conversation->messages.size()), pins.contains(conversation->id)});
    return rows;
}

void HistoryListModel::refresh()
{
    const QList<Row> next = wantedRows();
    const int before = count();

    QHash<QUuid, qsizetype> nextAt;
    nextAt.reserve(next.size());
    for (qsizetype i = 0; i < next.size(); ++i)
        nextAt.insert(next.at(i).id, i);
    // The rows that stay where they are: the longest run already in the new
    // order. Every other row leaves (a row that moves comes back below).
    QList<qsizetype> order;
    QList<int> present;
    for (int i = 0; i < count(); ++i) {
        if (const auto at = nextAt.constFind(m_rows.at(i).id); at != nextAt.cend()) {
            order.append(*at);
            present.append(i);
        }
    }
    QSet<int> staying;
    for (const qsizetype k : longestIncreasing(order))
        staying.insert(present.at(k));
    for (int i = count() - 1; i >= 0;) {
        if (staying.contains(i)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !staying.contains(first - 1))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }

    // What is left is in the new order: bring in the runs that are new or
    // moved, and refresh what a row shows.
    for (int i = 0; i < next.size();) {
        if (i >= count() || m_rows.at(i).id != next.at(i).id) {
            int end = i + 1;
            while (end < next.size() && (i >= count() || m_rows.at(i).id != next.at(end).id))
                ++end;
            beginInsertRows({}, i, end - 1);
            for (int k = i; k < end; ++k)
                m_rows.insert(k, next.at(k));
            endInsertRows();
            i = end;
            continue;
        }
        Row &row = m_rows[i];
        const Row &target = next.at(i);
        if (row != target) {
            QList<int> roles;
            if (row.title != target.title)
                roles << TitleRole;
            if (row.updatedAt != target.updatedAt)
                roles << UpdatedAtRole;
            if (row.messageCount != target.messageCount)
                roles << MessageCountRole;
            if (row.pinned != target.pinned)
                roles << PinnedRole;
            row = target;
            emit dataChanged(index(i), index(i), roles);
        }
        ++i;
    }
    if (count() != before)
        emit countChanged();
}

int HistoryListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case ConversationIDRole:
        return uuidText(row.id);
    case TitleRole:
    case Qt::DisplayRole:
        return row.title;
    case UpdatedAtRole:
        return row.updatedAt;
    case MessageCountRole:
        return row.messageCount;
    case PinnedRole:
        return row.pinned;
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {
        {ConversationIDRole, "conversationID"}, {TitleRole, "title"},   {UpdatedAtRole, "updatedAt"},
        {MessageCountRole, "messageCount"},     {PinnedRole, "pinned"},
    };
}

} // namespace brivel
