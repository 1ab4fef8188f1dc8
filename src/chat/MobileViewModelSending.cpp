// The composer and the send road: what may be sent, the user message, the
// attachment tray, and the answer task with its routing.
#include "MobileViewModel.h"

#include "TextLimits.h"

namespace brivel {

bool MobileViewModel::canSend() const
{
    if (m_isGenerating)
        return false;
    return !text::trimmedWhitespaceAndNewlines(m_draft).isEmpty() || !m_pendingAttachments.isEmpty();
}

void MobileViewModel::append(const MobileMessage &message, const QUuid &conversationID)
{
    QList<MobileConversation> conversations = m_conversations;
    for (MobileConversation &conversation : conversations) {
        if (conversation.id != conversationID)
            continue;
        conversation.messages.append(message);
        conversation.updatedAt = now();
        setConversations(conversations);
        saveWorkspace();
        scheduleSync();
        return;
    }
}

void MobileViewModel::updateTitle(const QUuid &conversationID, const QString &text)
{
    QList<MobileConversation> conversations = m_conversations;
    for (MobileConversation &conversation : conversations) {
        if (conversation.id != conversationID)
            continue;
        conversation.title = text::prefixCharacters(text, maximumTitleCharacters);
        setConversations(conversations);
        return;
    }
}

// ---- filled in next with the send road -------------------------------------

bool MobileViewModel::send() { return false; }

void MobileViewModel::retryLastQuestion() {}

void MobileViewModel::attachPhoto(const std::optional<QByteArray> &) {}

void MobileViewModel::importFiles(const QList<QUrl> &) {}

void MobileViewModel::removeAttachment(const QUuid &) {}

void MobileViewModel::removeAttachment(const QString &id)
{
    if (const std::optional<QUuid> uuid = uuidFromText(id))
        removeAttachment(*uuid);
}

QCoro::Task<> MobileViewModel::generateReply(QuestionSnapshot, CancelToken) { co_return; }

void MobileViewModel::stopGeneration() {}

QString MobileViewModel::cloudUserContent(const MobileChatRequest &request) { return request.message; }

} // namespace brivel
