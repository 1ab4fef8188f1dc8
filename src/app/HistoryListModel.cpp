#include "HistoryListModel.h"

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

int HistoryListModel::indexOf(const QUuid &id, int from) const
{
    for (int i = from; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id)
            return i;
    }
    return -1;
}

void HistoryListModel::refresh()
{
    const QList<Row> next = wantedRows();
    const int before = count();

    QSet<QUuid> wanted;
    wanted.reserve(next.size());
    for (const Row &row : next)
        wanted.insert(row.id);
    // Gone: runs of rows from the end.
    for (int i = count() - 1; i >= 0;) {
        if (wanted.contains(m_rows.at(i).id)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !wanted.contains(m_rows.at(first - 1).id))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }

    // What is left is in the new list: put each row in its place, bring in
    // the runs that are new, and refresh what a row shows.
    for (int i = 0; i < next.size();) {
        const Row &target = next.at(i);
        if (i >= count() || m_rows.at(i).id != target.id) {
            const int at = indexOf(target.id, i + 1);
            if (at < 0) {
                int end = i + 1;
                while (end < next.size() && indexOf(next.at(end).id, i) < 0)
                    ++end;
                beginInsertRows({}, i, end - 1);
                for (int k = i; k < end; ++k)
                    m_rows.insert(k, next.at(k));
                endInsertRows();
                i = end;
                continue;
            }
            // A row that moves is taken out and put back: the screen lays its
            // rows out in the order they were made, which a move keeps.
            beginRemoveRows({}, at, at);
            Row moved = m_rows.takeAt(at);
            endRemoveRows();
            beginInsertRows({}, i, i);
            m_rows.insert(i, std::move(moved));
            endInsertRows();
        }
        Row &row = m_rows[i];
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
