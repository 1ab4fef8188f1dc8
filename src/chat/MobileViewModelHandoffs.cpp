// Work handed to the app from outside: what the intents left in the
// defaults, and the app's own URLs.
#include "MobileViewModel.h"

#include <QUrlQuery>

namespace brivel {

void MobileViewModel::consumePendingShortcutRequests()
{
    // Each entry is removed as soon as it was read, so a question is taken
    // over at most once, even when sending it is refused.
    if (const std::optional<QString> prompt = m_defaults->string(pendingShortcutPromptKey)) {
        m_defaults->remove(pendingShortcutPromptKey);
        setDraft(*prompt);
        send();
    }
    if (m_defaults->boolValue(pendingVoiceCallKey)) {
        m_defaults->remove(pendingVoiceCallKey);
        setShouldPresentVoiceCall(true);
    }
}

void MobileViewModel::handleOpenURL(const QUrl &url)
{
    if (url.scheme().toLower() != UrlOpener::appScheme)
        return;
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host == QLatin1String("voice")) {
        setShouldPresentVoiceCall(true);
        return;
    }
    if (host != QLatin1String("conversation") || !url.hasQuery())
        return;
    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &[name, value] : items) {
        if (name != QLatin1String("id"))
            continue;
        // Only the first "id" counts.
        if (const auto id = uuidFromText(value))
            selectConversation(*id);
        return;
    }
}

} // namespace brivel
