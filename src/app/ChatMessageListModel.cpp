#include "ChatMessageListModel.h"

#include "MobileSpeechController.h"
#include "MobileViewModel.h"

namespace brivel {

ChatMessageListModel::ChatMessageListModel(QObject *parent) : QAbstractListModel(parent) {}

ChatMessageListModel::~ChatMessageListModel() = default;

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
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_speech = m_viewModel ? m_viewModel->speech() : nullptr;
    if (m_viewModel) {
        m_connections.append(connect(m_viewModel, &MobileViewModel::currentConversationChanged, this,
                                     &ChatMessageListModel::takeCurrentConversation));
        m_connections.append(connect(m_viewModel, &QObject::destroyed, this, [this] {
            beginResetModel();
            m_messages.clear();
            m_conversationID = QUuid();
            endResetModel();
            emit countChanged();
        }));
    }
    if (m_speech)
        m_connections.append(connect(m_speech, &MobileSpeechController::speakingMessageIDChanged, this,
                                     &ChatMessageListModel::speakingChanged));
    m_speakingID = m_speech ? m_speech->speakingMessageIDOrNull() : QUuid();

    beginResetModel();
    m_messages.clear();
    m_conversationID = QUuid();
    if (m_viewModel) {
        const MobileConversation current = m_viewModel->currentConversation();
        m_conversationID = current.id;
        m_messages = current.messages;
    }
    endResetModel();
    emit countChanged();
}

void ChatMessageListModel::takeCurrentConversation()
{
    if (!m_viewModel)
        return;
    const MobileConversation current = m_viewModel->currentConversation();
    const QList<MobileMessage> &next = current.messages;
    const int before = count();

    // The rows both lists share by identity, from the top.
    qsizetype shared = 0;
    const qsizetype limit = std::min(m_messages.size(), next.size());
    while (shared < limit && m_messages.at(shared).id == next.at(shared).id)
        ++shared;

    const bool sameConversation = current.id == m_conversationID;
    if (!sameConversation || (shared < m_messages.size() && shared < next.size())) {
        // Another conversation, or messages reordered or replaced in the
        // middle (a merge): a new list.
        beginResetModel();
        m_conversationID = current.id;
        m_messages = next;
        endResetModel();
    } else {
        for (qsizetype row = 0; row < shared; ++row) {
            if (m_messages.at(row) == next.at(row))
                continue;
            m_messages[row] = next.at(row);
            const QModelIndex changed = index(int(row));
            emit dataChanged(changed, changed);
        }
        if (next.size() > m_messages.size()) {
            beginInsertRows({}, int(m_messages.size()), int(next.size() - 1));
            for (qsizetype row = m_messages.size(); row < next.size(); ++row)
                m_messages.append(next.at(row));
            endInsertRows();
        } else if (next.size() < m_messages.size()) {
            beginRemoveRows({}, int(next.size()), int(m_messages.size() - 1));
            m_messages.resize(next.size());
            endRemoveRows();
        }
    }
    if (count() != before)
        emit countChanged();
}

void ChatMessageListModel::speakingChanged()
{
    const QUuid previous = m_speakingID;
    m_speakingID = m_speech ? m_speech->speakingMessageIDOrNull() : QUuid();
    for (const QUuid &id : {previous, m_speakingID}) {
        if (id.isNull())
            continue;
        const int row = rowOf(id);
        if (row >= 0)
            emit dataChanged(index(row), index(row), {IsSpeakingRole});
    }
}

int ChatMessageListModel::rowOf(const QUuid &id) const
{
    for (qsizetype row = m_messages.size() - 1; row >= 0; --row) {
        if (m_messages.at(row).id == id)
            return int(row);
    }
    return -1;
}

int ChatMessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ChatMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const MobileMessage &message = m_messages.at(index.row());
    switch (role) {
    case MessageIDRole:
        return message.id.toString(QUuid::WithoutBraces).toUpper();
    case RoleRole:
        return rawValue(message.role);
    case Qt::DisplayRole:
    case TextRole:
        return message.text;
    case AttachmentNamesRole:
        return message.attachmentNames.value_or(QStringList());
    case IsSpeakingRole:
        return !m_speakingID.isNull() && message.id == m_speakingID;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatMessageListModel::roleNames() const
{
    return {
        {MessageIDRole, "messageID"},
        {RoleRole, "role"},
        {TextRole, "text"},
        {AttachmentNamesRole, "attachmentNames"},
        {IsSpeakingRole, "isSpeaking"},
    };
}

void ChatMessageListModel::toggleSpeaking(int row)
{
    if (!m_viewModel || !m_speech || row < 0 || row >= count())
        return;
    m_speech->toggleSpeaking(m_messages.at(row), m_viewModel->selectedVoiceIdentifier());
}

} // namespace brivel
