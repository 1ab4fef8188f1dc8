/*
 * Shows the current conversation as a flat list in which a long message takes several rows, split
 * at line breaks. The model keeps its own copy of the messages, and three lists derived from it
 * (the rows, each message's first row and its row count) must change together. A conversation
 * change is compared with that copy and becomes the smallest fitting model signal: changed data,
 * rows added or removed at the end, or a reset. Speech changes only refresh the rows of the
 * messages concerned.
 */
#include "ChatMessageListModel.h"

#include "MobileSpeechController.h"

#include <QTextBoundaryFinder>

namespace brivel {

ChatMessageListModel::ChatMessageListModel(QObject *parent) : QAbstractListModel(parent) {}

ChatMessageListModel::~ChatMessageListModel() = default;

QStringList ChatMessageListModel::segments(const QString &text, qsizetype limit)
{
    // Where a row may end: after a line break that starts a line of text
    // (a run of empty lines stays with the row above). The row's own end
    // then stands for that break, so the rows show exactly the text's own
    // lines; and a line break is always a grapheme boundary, which the
    // finder confirms.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    QList<qsizetype> cuts;
    // The last character is never looked at, so a final line break makes no cut. In "a\n\nb" only
    // the second break counts, giving the single cut 3.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('\n') || text.at(i + 1) == QLatin1Char('\n'))
            continue;
        graphemes.setPosition(i + 1);
        if (graphemes.isAtBoundary())
            cuts.append(i + 1);
    }
    cuts.append(text.size());

    // Paragraphs join into rows of at most `limit` characters; a longer one
    // is a row of its own.
    QStringList parts;
    qsizetype start = 0;
    qsizetype end = 0;
    // With a limit of 6, "ab\ncd\nefg" has the cuts 3, 6 and 9. The first two fit, but 9 - 0
    // exceeds 6, so the row closes at 6 and the rows are "ab\ncd\n" and "efg".
    for (const qsizetype cut : std::as_const(cuts)) {
        // The test end > start prevents an empty row ahead of a first paragraph that is itself
        // over the limit.
        if (cut - start > limit && end > start) {
            parts.append(text.mid(start, end - start));
            start = end;
        }
        end = cut;
    }
    // Runs even for an empty text, so every message has at least one row. The row ranges computed
    // elsewhere rely on that.
    parts.append(text.mid(start));
    return parts;
}

void ChatMessageListModel::setViewModel(MobileViewModel *viewModel)
{
    if (m_viewModel == viewModel)
        return;
    m_viewModel = viewModel;
    follow();
    emit viewModelChanged();
}

void ChatMessageListModel::follow()
{
    // Signals of the former view model and its speech controller must stop before the new ones are
    // connected, or both would drive the same rows.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_speech = m_viewModel ? m_viewModel->speech() : nullptr;
    if (m_viewModel) {
        m_connections.append(connect(m_viewModel, &MobileViewModel::currentConversationChanged, this,
                                     &ChatMessageListModel::takeCurrentConversation));
        // The rows come from copies and would outlive the view model, so they are cleared by hand
        // here.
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
    // Taken before the reset, so views that read the rows again find the right speaking state.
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

// Reads the text from m_messages, so a new or changed message has to be stored there before this
// is called.
QList<ChatMessageListModel::Row> ChatMessageListModel::rowsOf(int messageIndex) const
{
    QList<Row> rows;
    const QStringList parts = segments(m_messages.at(messageIndex).text);
    for (qsizetype i = 0; i < parts.size(); ++i)
        rows.append(Row{messageIndex, int(i), parts.at(i)});
    return rows;
}

// Messages with 1, 3 and 2 rows give the first rows 0, 1 and 4. This sends no model signals, so
// callers wrap it in a model reset.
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
    const QList<MobileMessage> &next = current.messages;
    const int before = messageCount();

    // The messages both lists share by identity, from the top.
    qsizetype shared = 0;
    const qsizetype limit = std::min(m_messages.size(), next.size());
    while (shared < limit && m_messages.at(shared).id == next.at(shared).id)
        ++shared;

    // If both lists go on past the shared part, they differ in the middle and only a reset fits.
    // From A B C, a change to A B D resets, A B C D adds rows at the end and A B removes them.
    bool reset = current.id != m_conversationID || (shared < m_messages.size() && shared < next.size());
    QList<int> changed;
    if (!reset) {
        for (qsizetype i = 0; i < shared; ++i) {
            if (m_messages.at(i) == next.at(i))
                continue;
            // A new text that needs another number of rows: a new list
            // (this happens only when a sync rewrites a message).
            if (segments(next.at(i).text).size() != m_segmentCount.at(i))
                reset = true;
            changed.append(int(i));
        }
    }
    if (reset) {
        beginResetModel();
        m_conversationID = current.id;
        m_messages = next;
        rebuildRows();
        endResetModel();
    } else {
        // The row counts are known to be equal here, so rows are overwritten in place and the
        // first rows of later messages stay right.
        for (const int i : std::as_const(changed)) {
            m_messages[i] = next.at(i);
            const QList<Row> rows = rowsOf(i);
            for (qsizetype s = 0; s < rows.size(); ++s)
                m_rows[m_firstRow.at(i) + s] = rows.at(s);
            emitMessageChanged(i);
        }
        if (next.size() > m_messages.size()) {
            // Qt wants the last new row's number before the rows go in, so they are built once
            // just to be counted. Growing m_messages early does not show, since rowCount() goes by
            // m_rows. With 5 rows present and 2 to add, the range is 5 to 6.
            QList<Row> added;
            const int firstNew = int(m_messages.size());
            for (qsizetype i = firstNew; i < next.size(); ++i)
                m_messages.append(next.at(i));
            for (int i = firstNew; i < messageCount(); ++i)
                added.append(rowsOf(i));
            beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + added.size() - 1));
            for (int i = firstNew; i < messageCount(); ++i) {
                m_firstRow.append(int(m_rows.size()));
                const QList<Row> rows = rowsOf(i);
                m_segmentCount.append(int(rows.size()));
                m_rows.append(rows);
            }
            endInsertRows();
        } else if (next.size() < m_messages.size()) {
            // Looked up before the lists shrink. With first rows 0, 1 and 4 and 6 rows in all,
            // keeping one message removes rows 1 to 5.
            const int firstGone = m_firstRow.at(next.size());
            beginRemoveRows({}, firstGone, int(m_rows.size() - 1));
            m_messages.resize(next.size());
            m_rows.resize(firstGone);
            m_firstRow.resize(next.size());
            m_segmentCount.resize(next.size());
            endRemoveRows();
        }
    }
    // Sent only after the row lists agree again, so a handler can safely ask for rows of the new
    // messages.
    if (messageCount() != before)
        emit messageCountChanged();
    setTitle(current.title);
}

// An empty role list tells views that any role may have changed. The message must already have its
// rows in the lists.
void ChatMessageListModel::emitMessageChanged(int messageIndex, const QList<int> &roles)
{
    const int first = m_firstRow.at(messageIndex);
    const int last = first + m_segmentCount.at(messageIndex) - 1;
    emit dataChanged(index(first), index(last), roles);
}

void ChatMessageListModel::speakingChanged()
{
    const QUuid previous = m_speakingID;
    // Updated before the signals, because data() compares against it when views read again. Both
    // the message that stopped and the one that started need a refresh.
    m_speakingID = m_speech ? m_speech->speakingMessageIDOrNull() : QUuid();
    for (const QUuid &id : {previous, m_speakingID}) {
        if (id.isNull())
            continue;
        const int message = indexOf(id);
        if (message >= 0)
            emitMessageChanged(message, {IsSpeakingRole});
    }
}

// Searches from the end and returns -1 for an id that is not in this conversation, which is
// possible when the spoken message belongs to another one.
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

int ChatMessageListModel::lastRowOfMessage(int messageIndex) const
{
    if (messageIndex < 0 || messageIndex >= messageCount())
        return -1;
    // A message that starts at row 1 and has 3 rows ends at row 3.
    return m_firstRow.at(messageIndex) + m_segmentCount.at(messageIndex) - 1;
}

int ChatMessageListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a view is asking for children, which a flat list does not have.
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
    // A row "ab\ncd\n" that is followed by another of the same message shows as "ab\ncd". The last
    // row keeps a final break, and the message text role returns the full text unchanged.
    case Qt::DisplayRole:
    case TextRole:
        // The break between two rows already ends the line.
        return row.segment + 1 < count && row.text.endsWith(QLatin1Char('\n')) ? row.text.chopped(1) : row.text;
    case MessageTextRole:
        return message.text;
    // Only the first row carries the names, so a message split over several rows shows its
    // attachments once.
    case AttachmentNamesRole:
        return row.segment == 0 ? message.attachmentNames.value_or(QStringList()) : QStringList();
    case IsFirstSegmentRole:
        return row.segment == 0;
    case IsLastSegmentRole:
        return row.segment + 1 == count;
    case SegmentCountRole:
        return count;
    case IsSpeakingRole:
        // A null id means nothing is being read aloud, so it must not match a message whose own id
        // is null.
        return !m_speakingID.isNull() && message.id == m_speakingID;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatMessageListModel::roleNames() const
{
    // QML delegates bind to these names, so a rename here has to be made there too.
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

void ChatMessageListModel::toggleSpeaking(int messageIndex)
{
    if (!m_viewModel || !m_speech || messageIndex < 0 || messageIndex >= messageCount())
        return;
    // The rows are not touched here; they change when the speech controller reports a new speaking
    // id to speakingChanged().
    m_speech->toggleSpeaking(m_messages.at(messageIndex), m_viewModel->selectedVoiceIdentifier());
}

} // namespace brivel
