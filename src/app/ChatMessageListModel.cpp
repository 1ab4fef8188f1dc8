/*
 * Presents the current conversation as a flat list of rows, each message cut into one or more rows
 * at line breaks. follow() ties the list to a view model and fills it with a reset; after that
 * takeCurrentConversation() compares each new state with the held one, and applyChanges() turns
 * the difference into removals, moves, replacements and insertions. m_rows, m_firstRow and
 * m_segmentCount describe the same rows from two sides, so a change to m_messages has to bring
 * them along between the matching begin and end calls. Speech changes touch no rows, just the
 * speaking role of the messages concerned.
 */
#include "ChatMessageListModel.h"

#include "ListChanges.h"
#include "MobileSpeechController.h"

#include <QHash>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

namespace brivel {

ChatMessageListModel::ChatMessageListModel(QObject *parent) : QAbstractListModel(parent) {}

ChatMessageListModel::~ChatMessageListModel() = default;

// Joined together, the parts give back the text unchanged, and there is at least one part even for
// an empty text; the row arithmetic elsewhere (first + count - 1) relies on that. With a limit of
// 10, "aaaa\nbbbb\ncccc" has cuts at 5, 10 and 14 and gives "aaaa\nbbbb\n" and "cccc".
QStringList ChatMessageListModel::segments(const QString &text, qsizetype limit)
{
    // Where a row may end: after a line break that starts a line of text
    // (a run of empty lines stays with the row above). The row's own end
    // then stands for that break, so the rows show exactly the text's own
    // lines; and a line break is always a grapheme boundary, which the
    // finder confirms.
    // The finder reads the whole text when it is made: only for a text that
    // has such a break (most answers of one paragraph have none).
    std::optional<QTextBoundaryFinder> graphemes;
    QList<qsizetype> cuts;
    // A break that ends the text makes no cut, or the last row would be empty.
    for (qsizetype i = text.indexOf(QLatin1Char('\n')); i >= 0 && i + 1 < text.size();
         i = text.indexOf(QLatin1Char('\n'), i + 1)) {
        // In "a\n\nb" the first break is passed over and the cut falls at 3, in front of the b.
        if (text.at(i + 1) == QLatin1Char('\n'))
            continue;
        if (!graphemes)
            graphemes.emplace(QTextBoundaryFinder::Grapheme, text);
        graphemes->setPosition(i + 1);
        if (graphemes->isAtBoundary())
            cuts.append(i + 1);
    }
    cuts.append(text.size());

    // Paragraphs join into rows of at most `limit` characters; a longer one
    // is a row of its own.
    QStringList parts;
    qsizetype start = 0;
    qsizetype end = 0;
    for (const qsizetype cut : std::as_const(cuts)) {
        // The test end > start keeps an overlong first paragraph from producing an empty row: it
        // is taken whole and closed at the next cut.
        if (cut - start > limit && end > start) {
            parts.append(text.mid(start, end - start));
            start = end;
        }
        end = cut;
    }
    // The rest goes in unconditionally, since the loop closes a row just when a later cut
    // overflows it.
    parts.append(text.mid(start));
    return parts;
}

void ChatMessageListModel::setViewModel(MobileViewModel *viewModel)
{
    if (m_viewModel == viewModel)
        return;
    m_viewModel = viewModel;
    // The rows are in place before the signal, so a listener that reads the model finds the new
    // conversation.
    follow();
    emit viewModelChanged();
}

void ChatMessageListModel::follow()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_speech = m_viewModel ? m_viewModel->speech() : nullptr;
    if (m_viewModel) {
        m_connections.append(connect(m_viewModel, &MobileViewModel::currentConversationChanged, this,
                                     &ChatMessageListModel::takeCurrentConversation));
        // By the time destroyed is emitted only the QObject part of the view model is left, so the
        // list is emptied without asking it anything.
        m_connections.append(connect(m_viewModel, &QObject::destroyed, this, [this] {
            beginResetModel();
            m_messages.clear();
            m_conversationID = QUuid();
            rebuildRows();
            endResetModel();
            emit messageCountChanged();
        }));
    }
    if (m_speech) {
        m_connections.append(connect(m_speech, &MobileSpeechController::speakingMessageIDChanged, this,
                                     &ChatMessageListModel::speakingChanged));
        m_connections.append(connect(m_speech, &MobileSpeechController::errorMessageChanged, this,
                                     &ChatMessageListModel::readAloudErrorChanged));
    }
    // Taken before the reset, so that rows read afterwards already answer IsSpeakingRole
    // correctly.
    m_speakingID = m_speech ? m_speech->speakingMessageIDOrNull() : QUuid();

    beginResetModel();
    m_messages.clear();
    m_conversationID = QUuid();
    if (m_viewModel) {
        const MobileConversation current = m_viewModel->currentConversation();
        m_conversationID = current.id;
        m_messages = current.messages;
    }
    rebuildRows();
    endResetModel();
    emit messageCountChanged();
    setTitle(m_viewModel ? m_viewModel->currentConversation().title : QString());
}

void ChatMessageListModel::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged();
}

QList<ChatMessageListModel::Row> ChatMessageListModel::rowsOf(int messageIndex) const
{
    QList<Row> rows;
    const QStringList parts = segments(m_messages.at(messageIndex).text);
    for (qsizetype i = 0; i < parts.size(); ++i)
        rows.append(Row{messageIndex, int(i), parts.at(i)});
    return rows;
}

// Emits nothing itself: callers put it inside a model reset, after m_messages has been set.
void ChatMessageListModel::rebuildRows()
{
    m_rows.clear();
    m_firstRow.clear();
    m_segmentCount.clear();
    for (int i = 0; i < messageCount(); ++i) {
        const QList<Row> rows = rowsOf(i);
        m_firstRow.append(int(m_rows.size()));
        m_segmentCount.append(int(rows.size()));
        m_rows.append(rows);
    }
}

void ChatMessageListModel::takeCurrentConversation()
{
    if (!m_viewModel)
        return;
    const MobileConversation current = m_viewModel->currentConversation();
    // Counted now because applyChanges() edits m_messages in place.
    const int before = messageCount();
    // The order of the two tests matters: a different conversation goes straight to the reset and
    // is never compared message by message.
    if (current.id != m_conversationID || !applyChanges(current.messages)) {
        // Another conversation (or a list that repeats a message, which
        // this system never makes): a new list.
        beginResetModel();
        m_conversationID = current.id;
        m_messages = current.messages;
        rebuildRows();
        endResetModel();
    }
    if (messageCount() != before)
        emit messageCountChanged();
    setTitle(current.title);
}

// Turns the held messages into `next` with the smallest row changes it can, and returns false when
// the caller has to reset instead. From A B C D to A C D' E, B is removed, D replaced and E
// inserted. Each step leans on the one before: once the removals are done every held message has a
// place in `next`, and once the moves are done both lists can be walked side by side.
bool ChatMessageListModel::applyChanges(const QList<MobileMessage> &next)
{
    QHash<QUuid, qsizetype> nextAt;
    nextAt.reserve(next.size());
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (nextAt.contains(next.at(i).id))
            return false;
        nextAt.insert(next.at(i).id, i);
    }
    // Old positions by id. They later tell which messages are new and which have shifted. A
    // repeated id on either side ends the method before anything has been changed.
    QHash<QUuid, int> before;
    before.reserve(m_messages.size());
    for (int i = 0; i < messageCount(); ++i) {
        if (before.contains(m_messages.at(i).id))
            return false;
        before.insert(m_messages.at(i).id, i);
    }

    // Gone: runs of messages the new list no longer holds, from the end.
    for (int i = messageCount() - 1; i >= 0;) {
        if (nextAt.contains(m_messages.at(i).id)) {
            --i;
            continue;
        }
        const int last = i;
        while (i >= 0 && !nextAt.contains(m_messages.at(i).id))
            --i;
        removeMessages(i + 1, last);
    }

    // Moved: measured against the longest run already in the new order.
    QList<qsizetype> order; // new positions of the messages left, in list order
    order.reserve(m_messages.size());
    for (const MobileMessage &message : std::as_const(m_messages))
        order.append(nextAt.value(message.id));
    // The result holds positions in `order`, not its values. With A B C held and C A B wanted,
    // order is 1, 2, 0 and the run is positions 0 and 1, so C alone is out of place.
    const QList<qsizetype> inOrder = longestIncreasing(order);
    if (inOrder.size() + 1 == m_messages.size()) {
        // One message out of place: one move.
        QSet<QUuid> staying;
        for (const qsizetype position : inOrder)
            staying.insert(m_messages.at(position).id);
        QUuid placedBefore;
        for (const MobileMessage &message : next) {
            const int from = indexOf(message.id);
            if (from < 0)
                continue; // new: inserted below
            if (!staying.contains(message.id)) {
                const int after = placedBefore.isNull() ? -1 : indexOf(placedBefore);
                // `to` is the index after the move. Coming from below, the message lands just
                // behind its predecessor; coming from above, its own removal pulls the predecessor
                // up by one, so it takes the predecessor's old index. For A B C becoming B C A, A
                // goes from 0 to 2.
                moveMessage(from, from > after ? after + 1 : after);
                break;
            }
            placedBefore = message.id;
        }
    } else if (inOrder.size() < m_messages.size()) {
        // Several: Qt 6.4's list view can misplace delegates after several
        // moves in one change, so the stretch from the first message out of
        // place to the last goes and comes back in the new order, with the
        // rows it already had.
        QList<qsizetype> wanted = order;
        // Sorted, the positions show the order wanted. For 0, 3, 2, 1, 4 the first difference is
        // at 1 and the last at 3. Neither search needs a bound, because this branch is reached
        // only when some message is out of order.
        std::sort(wanted.begin(), wanted.end());
        int first = 0;
        while (order.at(first) == wanted.at(first))
            ++first;
        int last = messageCount() - 1;
        while (order.at(last) == wanted.at(last))
            --last;
        QList<MobileMessage> stretch;
        QList<QList<Row>> stretchRows;
        for (int i = first; i <= last; ++i) {
            const int at = indexOf(next.at(wanted.at(i)).id);
            // The held version is copied, not the one in `next`, so that it still matches its
            // rows; the step for changed messages below takes the new content. Copying has to come
            // before the removal.
            stretch.append(m_messages.at(at));
            stretchRows.append(m_rows.mid(m_firstRow.at(at), m_segmentCount.at(at)));
        }
        removeMessages(first, last);
        insertMessages(first, stretch, &stretchRows);
    }

    // Changed: only these are cut into rows again.
    for (int i = 0; i < messageCount(); ++i) {
        const MobileMessage &wanted = next.at(nextAt.value(m_messages.at(i).id));
        // Equal messages emit nothing, so their delegates are left alone.
        if (!(m_messages.at(i) == wanted))
            replaceMessage(i, wanted);
    }

    // New: runs of messages inserted where the new list has them.
    for (qsizetype i = 0; i < next.size();) {
        // With A D held and A B C D wanted, A matches, B and C go in together at 1, and the walk
        // resumes at D.
        if (i < m_messages.size() && m_messages.at(i).id == next.at(i).id) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < next.size() && !before.contains(next.at(end).id))
            ++end;
        if (end == i)
            return false; // cannot happen: the messages left are in order
        insertMessages(int(i), next.mid(i, end - i));
        i = end;
    }

    // Rows that now belong to a message at another position say so.
    int firstShifted = -1;
    // Runs one step past the last message to report a run that reaches the end. A new message
    // falls back to its own index and so never counts as shifted. With X inserted before A B,
    // messages 1 and 2 are reported in one signal.
    for (int i = 0; i <= messageCount(); ++i) {
        const bool shifted = i < messageCount() && before.value(m_messages.at(i).id, i) != i;
        if (shifted && firstShifted < 0)
            firstShifted = i;
        if (!shifted && firstShifted >= 0) {
            emit dataChanged(index(m_firstRow.at(firstShifted)), index(m_firstRow.at(i - 1) + m_segmentCount.at(i - 1) - 1),
                             {MessageIndexRole});
            firstShifted = -1;
        }
    }
    return true;
}

// Recomputes the first rows and the rows' message numbers from `fromMessage` on. m_messages,
// m_segmentCount and m_rows must already be in their new state, and the entries before
// `fromMessage` correct. Counts of 2, 1 and 3 give first rows 0, 2 and 3.
void ChatMessageListModel::reindex(int fromMessage)
{
    int row = fromMessage > 0 ? m_firstRow.at(fromMessage - 1) + m_segmentCount.at(fromMessage - 1) : 0;
    m_firstRow.resize(m_messages.size());
    for (int i = fromMessage; i < messageCount(); ++i) {
        m_firstRow[i] = row;
        for (int s = 0; s < m_segmentCount.at(i); ++s)
            m_rows[row + s].message = i;
        row += m_segmentCount.at(i);
    }
}

void ChatMessageListModel::removeMessages(int first, int last)
{
    // Both ends are inclusive, and the row span is worked out while m_firstRow still describes the
    // old list.
    const int firstRow = m_firstRow.at(first);
    const int lastRow = m_firstRow.at(last) + m_segmentCount.at(last) - 1;
    beginRemoveRows({}, firstRow, lastRow);
    m_messages.remove(first, last - first + 1);
    m_segmentCount.remove(first, last - first + 1);
    m_rows.remove(firstRow, lastRow - firstRow + 1);
    reindex(first);
    endRemoveRows();
}

void ChatMessageListModel::moveMessage(int from, int to)
{
    // beginMoveRows() refuses a move onto itself.
    if (from == to)
        return;
    const int firstRow = m_firstRow.at(from);
    const int count = m_segmentCount.at(from);
    // The row before which the rows go, counted before the move.
    const int destination = to < from ? m_firstRow.at(to) : m_firstRow.at(to) + m_segmentCount.at(to);
    if (!beginMoveRows({}, firstRow, firstRow + count - 1, {}, destination))
        return;
    const QList<Row> rows = m_rows.mid(firstRow, count);
    m_rows.remove(firstRow, count);
    // Moving down, the destination shrinks by the rows just taken out: two rows moved from the top
    // to the end of six have destination 6 but go in at 4.
    m_rows.insert(to < from ? destination : destination - count, count, Row{});
    std::copy(rows.cbegin(), rows.cend(), m_rows.begin() + (to < from ? destination : destination - count));
    m_messages.move(from, to);
    m_segmentCount.move(from, to);
    reindex(std::min(from, to));
    endMoveRows();
}

void ChatMessageListModel::replaceMessage(int at, const MobileMessage &message)
{
    // Compared before the old message is overwritten; unchanged text keeps its rows without being
    // cut again.
    const bool sameText = m_messages.at(at).text == message.text;
    m_messages[at] = message;
    const QList<Row> rows = sameText ? m_rows.mid(m_firstRow.at(at), m_segmentCount.at(at)) : rowsOf(at);
    // With the same number of rows a data change is enough, and the view keeps its delegates.
    if (rows.size() == m_segmentCount.at(at)) {
        std::copy(rows.cbegin(), rows.cend(), m_rows.begin() + m_firstRow.at(at));
        emitMessageChanged(at);
        return;
    }
    // Another number of rows: the message's rows go and the new ones come.
    const int firstRow = m_firstRow.at(at);
    beginRemoveRows({}, firstRow, firstRow + m_segmentCount.at(at) - 1);
    m_rows.remove(firstRow, m_segmentCount.at(at));
    // The message counts no rows between the two steps, in agreement with m_rows should a view
    // read the model in between.
    m_segmentCount[at] = 0;
    endRemoveRows();
    beginInsertRows({}, firstRow, firstRow + int(rows.size()) - 1);
    m_rows.insert(firstRow, rows.size(), Row{});
    std::copy(rows.cbegin(), rows.cend(), m_rows.begin() + firstRow);
    m_segmentCount[at] = int(rows.size());
    reindex(at);
    endInsertRows();
}

// `ready`, when given, holds one list of finished rows for each message. The message numbers
// inside the rows may be stale or 0, since reindex() sets them before the insertion ends.
void ChatMessageListModel::insertMessages(int at, const QList<MobileMessage> &messages,
                                          const QList<QList<Row>> *ready)
{
    QList<Row> rows;
    QList<int> counts;
    for (qsizetype m = 0; m < messages.size(); ++m) {
        if (ready) {
            rows.append(ready->at(m));
            counts.append(int(ready->at(m).size()));
            continue;
        }
        const QStringList parts = segments(messages.at(m).text);
        for (qsizetype s = 0; s < parts.size(); ++s)
            rows.append(Row{0, int(s), parts.at(s)});
        counts.append(int(parts.size()));
    }
    // `at` may equal the message count, which appends.
    const int firstRow = at < messageCount() ? m_firstRow.at(at) : int(m_rows.size());
    beginInsertRows({}, firstRow, firstRow + int(rows.size()) - 1);
    m_messages.insert(at, messages.size(), MobileMessage{});
    std::copy(messages.cbegin(), messages.cend(), m_messages.begin() + at);
    m_segmentCount.insert(at, counts.size(), 0);
    std::copy(counts.cbegin(), counts.cend(), m_segmentCount.begin() + at);
    m_rows.insert(firstRow, rows.size(), Row{});
    std::copy(rows.cbegin(), rows.cend(), m_rows.begin() + firstRow);
    reindex(at);
    endInsertRows();
}

// An empty role list tells views that any role may have changed.
void ChatMessageListModel::emitMessageChanged(int messageIndex, const QList<int> &roles)
{
    const int first = m_firstRow.at(messageIndex);
    const int last = first + m_segmentCount.at(messageIndex) - 1;
    emit dataChanged(index(first), index(last), roles);
}

void ChatMessageListModel::speakingChanged()
{
    const QUuid previous = m_speakingID;
    // Stored before the signals, because views call data() in answer to them. Both the message
    // that stopped and the one that started are refreshed; an id outside this conversation is
    // skipped.
    m_speakingID = m_speech ? m_speech->speakingMessageIDOrNull() : QUuid();
    for (const QUuid &id : {previous, m_speakingID}) {
        if (id.isNull())
            continue;
        const int message = indexOf(id);
        if (message >= 0)
            emitMessageChanged(message, {IsSpeakingRole});
    }
}

// Searches from the end, where the newest messages are; -1 when the id is not held.
int ChatMessageListModel::indexOf(const QUuid &id) const
{
    for (qsizetype i = m_messages.size() - 1; i >= 0; --i) {
        if (m_messages.at(i).id == id)
            return int(i);
    }
    return -1;
}

int ChatMessageListModel::firstRowOfMessage(int messageIndex) const
{
    if (messageIndex < 0 || messageIndex >= messageCount())
        return -1;
    return m_firstRow.at(messageIndex);
}

QString ChatMessageListModel::textOfMessage(int messageIndex) const
{
    if (messageIndex < 0 || messageIndex >= messageCount())
        return {};
    return m_messages.at(messageIndex).text;
}

// With row counts 2, 1 and 3, message 2 spans rows 3 to 5.
int ChatMessageListModel::lastRowOfMessage(int messageIndex) const
{
    if (messageIndex < 0 || messageIndex >= messageCount())
        return -1;
    return m_firstRow.at(messageIndex) + m_segmentCount.at(messageIndex) - 1;
}

int ChatMessageListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    const MobileMessage &message = m_messages.at(row.message);
    const int count = m_segmentCount.at(row.message);
    switch (role) {
    case MessageIDRole:
        return message.id.toString(QUuid::WithoutBraces).toUpper();
    case MessageIndexRole:
        return row.message;
    case RoleRole:
        return rawValue(message.role);
    case Qt::DisplayRole:
    case TextRole:
        // The break between two rows already ends the line.
        return row.segment + 1 < count && row.text.endsWith(QLatin1Char('\n')) ? row.text.chopped(1) : row.text;
    case MessageTextRole:
        return message.text;
    case AttachmentNamesRole:
        // Only the first row carries the names, or a message of several rows would show its
        // attachments several times.
        return row.segment == 0 ? message.attachmentNames.value_or(QStringList()) : QStringList();
    case IsFirstSegmentRole:
        return row.segment == 0;
    case IsLastSegmentRole:
        return row.segment + 1 == count;
    case SegmentCountRole:
        return count;
    case IsSpeakingRole:
        // Without the null test, a message with a null id would count as speaking while nothing is
        // read aloud.
        return !m_speakingID.isNull() && message.id == m_speakingID;
    default:
        return {};
    }
}

// QML delegates bind to these names, so a renamed role has to be renamed there too.
QHash<int, QByteArray> ChatMessageListModel::roleNames() const
{
    return {
        {MessageIDRole, "messageID"},
        {MessageIndexRole, "messageIndex"},
        {RoleRole, "role"},
        {TextRole, "text"},
        {MessageTextRole, "messageText"},
        {AttachmentNamesRole, "attachmentNames"},
        {IsFirstSegmentRole, "isFirstSegment"},
        {IsLastSegmentRole, "isLastSegment"},
        {SegmentCountRole, "segmentCount"},
        {IsSpeakingRole, "isSpeaking"},
    };
}

// Takes a message index, not a row. The rows are refreshed later, when the speech controller
// reports a new speaking id.
void ChatMessageListModel::toggleSpeaking(int messageIndex)
{
    if (!m_viewModel || !m_speech || messageIndex < 0 || messageIndex >= messageCount())
        return;
    m_speech->toggleSpeaking(m_messages.at(messageIndex), m_viewModel->selectedVoiceIdentifier());
}

} // namespace brivel
