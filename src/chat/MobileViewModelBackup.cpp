// The chats as one Markdown text for the backup document.
#include "MobileViewModel.h"

#include "MarkdownBackup.h"
#include "MobileQmlForms.h"

namespace brivel {

// Hands the conversation list and an optional set of ids to the Markdown writer, or one
// conversation to it alone.
QString MobileViewModel::exportMarkdown(const std::optional<QSet<QUuid>> &conversationIDs) const
{
    return markdownBackupText(m_conversations, conversationIDs);
}

QString MobileViewModel::exportMarkdown(const QStringList &conversationIDs) const
{
    QSet<QUuid> ids;
    for (const QString &text : conversationIDs)
        if (const auto id = qml::uuid(text))
            ids.insert(*id);
    // An empty list, or one where no text parses, still arrives as a present but empty set, not as
    // nullopt.
    return exportMarkdown(std::optional<QSet<QUuid>>(ids));
}

QString MobileViewModel::markdown(const MobileConversation &conversation) const { return markdownText(conversation); }

} // namespace brivel
