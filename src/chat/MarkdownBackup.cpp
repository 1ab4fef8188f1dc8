/*
 * Renders conversations as Markdown in two layers: one function writes a single conversation, and
 * the backup function picks and orders conversations, then joins what the first returns for each.
 */
#include "MarkdownBackup.h"

#include <QStringList>

#include <algorithm>

namespace brivel {

namespace {
QString speaker(MobileMessage::Role role)
{
    // Every role other than assistant gets the user's label.
    return role == MobileMessage::Role::assistant ? QStringLiteral("Brivel") : QStringLiteral("你");
}
} // namespace

QString markdownText(const MobileConversation &conversation)
{
    QStringList messages;
    messages.reserve(conversation.messages.size());
    for (const MobileMessage &message : conversation.messages)
        messages << QStringLiteral("### ") + speaker(message.role) + QStringLiteral("\n\n") + message.text;
    return QStringLiteral("# ") + conversation.title + QStringLiteral("\n\n") + messages.join(QStringLiteral("\n\n"));
}

QString markdownBackupText(const QList<MobileConversation> &conversations, const std::optional<QSet<QUuid>> &ids)
{
    QList<MobileConversation> chosen;
    // An absent set and an empty one differ: without a set every conversation is taken, with an
    // empty set none is.
    for (const MobileConversation &conversation : conversations)
        if (!ids || ids->contains(conversation.id))
            chosen << conversation;
    // The sort must be stable, or conversations with equal update times could lose their list
    // order.
    std::stable_sort(chosen.begin(), chosen.end(), [](const MobileConversation &a, const MobileConversation &b) {
        return a.updatedAt > b.updatedAt;
    });
    QStringList texts;
    texts.reserve(chosen.size());
    for (const MobileConversation &conversation : chosen)
        texts << markdownText(conversation);
    return texts.join(QStringLiteral("\n\n---\n\n"));
}

} // namespace brivel
