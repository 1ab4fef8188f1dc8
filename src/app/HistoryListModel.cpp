/*
 * Keeps the rows of the conversation history in step with the view model: one row for each
 * conversation, in the view model's order, flagged by whether the search finds it. A change there
 * reaches refresh, which only notes it while paused; otherwise takeChanges builds the wanted rows
 * and turns the present ones into them by removals, insertions and data changes, without a model
 * reset. Searching leans on two caches, the folded texts by conversation or message id and the ids
 * found by folded query. The second holds only while the conversations stay as they are.
 */
#include "HistoryListModel.h"

#include "ListChanges.h"
#include "MobileViewModel.h"
#include "TextLimits.h"
#include "TextSearch.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <utility>

namespace brivel {

HistoryListModel::HistoryListModel(QObject *parent) : QAbstractListModel(parent) {}

HistoryListModel::~HistoryListModel() = default;

void HistoryListModel::setViewModel(MobileViewModel *viewModel)
{
    if (m_viewModel == viewModel)
        return;
    m_viewModel = viewModel;
    // The rows are taken over before the signal, so its listeners already see those of the new
    // view model.
    follow();
    emit viewModelChanged();
}

void HistoryListModel::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    // m_paused is already false here; otherwise refresh would only mark the rows stale again.
    // However many changes came during the pause, they cost one refresh, and none at all if
    // nothing changed.
    if (!m_paused && std::exchange(m_stale, false))
        refresh();
    emit pausedChanged();
}

void HistoryListModel::follow()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_found.clear();
    if (m_viewModel) {
        // What a search found holds only until a conversation changes.
        m_connections.append(
            connect(m_viewModel, &MobileViewModel::conversationsChanged, this, [this] { m_found.clear(); }));
        // Connected after the clearing above on purpose: Qt calls slots in the order of
        // connection, so refresh never searches with finds from before the change.
        for (const auto change : {&MobileViewModel::conversationsChanged, &MobileViewModel::searchTextChanged,
                                  &MobileViewModel::pinnedConversationIDsChanged})
            m_connections.append(connect(m_viewModel, change, this, &HistoryListModel::refresh));
        m_connections.append(connect(m_viewModel, &QObject::destroyed, this, &HistoryListModel::refresh));
    }
    // The first rows are made even while paused: a history kept for later
    // is made ready before it is first shown.
    m_stale = false;
    takeChanges();
}

// Titles are kept under the conversation's id and texts under the message's id, in one hash. The
// returned reference points into that hash, and the next call may insert and invalidate it, so use
// it at once, as found does.
const QString &HistoryListModel::foldedText(const QUuid &key, const QString &text,
                                            const text::CaseInsensitiveMatcher &matcher)
{
    auto known = m_folded.find(key);
    // A message that did not change shares its text with the one folded.
    const bool same = known != m_folded.end()
                      && ((known->source.constData() == text.constData() && known->source.size() == text.size())
                          || known->source == text);
    if (!same)
        known = m_folded.insert(key, Folded{text, matcher.folded(text)});
    return known->folded;
}

bool HistoryListModel::found(const MobileConversation &conversation, const text::CaseInsensitiveMatcher &matcher)
{
    if (matcher.matchesFolded(foldedText(conversation.id, conversation.title, matcher)))
        return true;
    // Stops at the first message that matches, so later texts are not folded until some query
    // needs them.
    return std::any_of(conversation.messages.cbegin(), conversation.messages.cend(), [&](const MobileMessage &m) {
        return matcher.matchesFolded(foldedText(m.id, m.text, matcher));
    });
}

void HistoryListModel::forgetGoneTexts()
{
    const QList<MobileConversation> &conversations = m_viewModel->conversations();
    qsizetype texts = 0;
    for (const MobileConversation &conversation : conversations)
        texts += 1 + conversation.messages.size();
    // Entries of deleted messages may pile up to twice the number of live texts before a rebuild,
    // which spares most searches the copying. Three conversations of ten messages make 33 texts,
    // so the hash is rebuilt from 67 entries on.
    if (m_folded.size() <= 2 * texts)
        return;
    QHash<QUuid, Folded> kept;
    for (const MobileConversation &conversation : conversations) {
        if (const auto title = m_folded.constFind(conversation.id); title != m_folded.cend())
            kept.insert(conversation.id, *title);
        for (const MobileMessage &message : conversation.messages) {
            if (const auto text = m_folded.constFind(message.id); text != m_folded.cend())
                kept.insert(message.id, *text);
        }
    }
    m_folded = std::move(kept);
}

QSet<QUuid> HistoryListModel::matching(const text::CaseInsensitiveMatcher &matcher)
{
    const QString &query = matcher.foldedQuery();
    if (const auto known = m_found.constFind(query); known != m_found.cend())
        return *known;
    // A longer query (a letter typed) finds only among what the shorter one
    // found; a shorter one (a letter taken back) finds at least that.
    const QSet<QUuid> *narrower = nullptr;
    // With "ab" and "abcd" cached and "abc" asked, "ab" is the wider and "abcd" the narrower. The
    // smallest wider set and the largest narrower one leave the fewest conversations to search: if
    // they hold 8 and 3 ids, only 5 have their texts read.
    const QSet<QUuid> *wider = nullptr;
    for (auto it = m_found.cbegin(); it != m_found.cend(); ++it) {
        if (query.contains(it.key()) && (!wider || it->size() < wider->size()))
            wider = &*it;
        if (it.key().contains(query) && (!narrower || it->size() > narrower->size()))
            narrower = &*it;
    }
    QSet<QUuid> found;
    for (const MobileConversation &conversation : m_viewModel->conversations()) {
        const bool candidate = !wider || wider->contains(conversation.id);
        if (candidate && ((narrower && narrower->contains(conversation.id)) || this->found(conversation, matcher)))
            found.insert(conversation.id);
    }
    forgetGoneTexts();
    // Inserted last, because wider and narrower point into m_found and an insertion may move what
    // they point to.
    m_found.insert(query, found);
    return found;
}

QList<HistoryListModel::Row> HistoryListModel::wantedRows()
{
    QList<Row> rows;
    if (!m_viewModel)
        return rows;
    // A search of nothing but whitespace becomes empty here, and an empty query marks every row as
    // found.
    const QString query = text::trimmedWhitespaceAndNewlines(m_viewModel->searchText());
    const text::CaseInsensitiveMatcher matcher(query);
    const QString locale = QLocale().name();
    // Both caches hold for one locale only; after a change the texts are folded again as they are
    // needed.
    if (m_foldedFor != locale) {
        m_folded.clear();
        m_found.clear();
    }
    m_foldedFor = locale;

    // Every conversation has its row; the search only says which it finds.
    QList<const MobileConversation *> kept;
    for (const MobileConversation &conversation : m_viewModel->conversations())
        kept.append(&conversation);
    const QSet<QUuid> found = query.isEmpty() ? QSet<QUuid>() : matching(matcher);

    const MobileViewModel &model = *m_viewModel;
    // Sorts pointers into the view model's list, so no conversation is copied; they are not kept
    // past this call. Conversations that the view model ranks equal stay in its own order.
    std::stable_sort(kept.begin(), kept.end(), [&model](const MobileConversation *a, const MobileConversation *b) {
        return model.isOrderedBefore(*a, *b);
    });
    const QSet<QUuid> &pins = model.pinnedConversationIDs();
    rows.reserve(kept.size());
    for (const MobileConversation *conversation : std::as_const(kept))
        rows.append(Row{conversation->id, conversation->title, conversation->updatedAt.toDateTime(),
                        int(conversation->messages.size()), pins.contains(conversation->id),
                        query.isEmpty() || found.contains(conversation->id)});
    return rows;
}

void HistoryListModel::refresh()
{
    if (m_paused) {
        m_stale = true;
        return;
    }
    takeChanges();
}

void HistoryListModel::takeChanges()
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
    // Example: rows A B C D are to become B C A D. The new positions, in present order, are 2 0 1
    // 3, and the longest increasing run is 0 1 3, so B, C and D stay while A is removed and
    // inserted again at 2. Rows that are gone have no entry in order, so present leads from an
    // entry back to its row number.
    for (int i = 0; i < count(); ++i) {
        if (const auto at = nextAt.constFind(m_rows.at(i).id); at != nextAt.cend()) {
            order.append(*at);
            present.append(i);
        }
    }
    QSet<int> staying;
    for (const qsizetype k : longestIncreasing(order))
        staying.insert(present.at(k));
    // Goes from the bottom up, because staying holds row numbers from before any removal: taking
    // out a run shifts only rows already visited. Neighbouring rows leave under one signal.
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
            // The row now at i comes later in next, so the run to insert ends just before it. Past
            // the last row there is none to meet, and all that remains of next goes in at once.
            while (end < next.size() && (i >= count() || m_rows.at(i).id != next.at(end).id))
                ++end;
            beginInsertRows({}, i, end - 1);
            for (int k = i; k < end; ++k)
                m_rows.insert(k, next.at(k));
            endInsertRows();
            // Rows just inserted are already up to date and need no comparison.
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
            if (row.found != target.found)
                roles << FoundRole;
            // Stored before the signal, since views read data() again while it is being delivered.
            row = target;
            emit dataChanged(index(i), index(i), roles);
        }
        ++i;
    }
    // A conversation that only moved leaves and comes back, so the count ends where it began and
    // no signal is due.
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
    case FoundRole:
        return row.found;
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    // QML delegates reach the values by these names, so renaming one here breaks the delegates
    // that use it.
    return {
        {ConversationIDRole, "conversationID"}, {TitleRole, "title"},   {UpdatedAtRole, "updatedAt"},
        {MessageCountRole, "messageCount"},     {PinnedRole, "pinned"},      {FoundRole, "found"},
    };
}

} // namespace brivel
