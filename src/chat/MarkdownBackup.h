#pragma once
// The chats as one Markdown text, the content of the backup document.
#include "MobileModels.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace brivel {

// "# <title>", a blank line, then each message as "### <speaker>", a blank
// line and its text, one blank line between messages. Nothing is escaped.
QString markdownText(const MobileConversation &conversation);

// The chosen conversations (all when `ids` is absent; unknown ids are
// ignored) newest update first, ties in list order, joined by a "---" line
// between blank lines. No conversation gives the empty text.
QString markdownBackupText(const QList<MobileConversation> &conversations, const std::optional<QSet<QUuid>> &ids);

} // namespace brivel
