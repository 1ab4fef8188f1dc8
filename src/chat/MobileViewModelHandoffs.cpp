// Work handed to the app from outside: what the intents left in the
// defaults, and the app's own URLs.
#include "MobileViewModel.h"

#include <QUrlQuery>

namespace brivel {

std::optional<QString> MobileViewModel::takePendingPrompt()
{
    // Each entry is removed as soon as it was read, so a question is taken
    // over at most once, even when sending it is refused.
    const std::optional<QString> prompt = m_defaults->string(pendingShortcutPromptKey);
    if (prompt)
        m_defaults->remove(pendingShortcutPromptKey);
    return prompt;
}

void MobileViewModel::takePendingVoiceCall()
{
    // A stored false is neither acted on nor removed.
    if (m_defaults->boolValue(pendingVoiceCallKey)) {
        m_defaults->remove(pendingVoiceCallKey);
        setShouldPresentVoiceCall(true);
    }
}

void MobileViewModel::consumePendingShortcutRequests()
{
    if (const std::optional<QString> prompt = takePendingPrompt()) {
        setDraft(*prompt);
        send();
    }
    takePendingVoiceCall();
}

void MobileViewModel::takeHandOffsOnScreen()
{
    if (!m_watchesHandOffs) {
        m_watchesHandOffs = true;
        connect(this, &MobileViewModel::isGeneratingChanged, this, [this] {
            // Once the change has reached every other receiver.
            if (!m_isGenerating && !m_waitingHandOffs.isEmpty())
                QMetaObject::invokeMethod(this, &MobileViewModel::sendWaitingHandOffs, Qt::QueuedConnection);
        });
    }
    if (const std::optional<QString> prompt = takePendingPrompt())
        m_waitingHandOffs.append(*prompt);
    sendWaitingHandOffs();
    takePendingVoiceCall();
}

void MobileViewModel::sendWaitingHandOffs()
{
    // A question that starts no generation (a phone command, a refusal)
    // lets the next one go at once.
    while (!m_isGenerating && !m_waitingHandOffs.isEmpty()) {
        setDraft(m_waitingHandOffs.takeFirst());
        send();
    }
}

bool MobileViewModel::handleOpenURL(const QUrl &url)
{
    if (url.scheme().toLower() != UrlOpener::appScheme)
        return false;
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host == QLatin1String("voice")) {
        setShouldPresentVoiceCall(true);
        return false;
    }
    if (host != QLatin1String("conversation") || !url.hasQuery())
        return false;
    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &[name, value] : items) {
        if (name != QLatin1String("id"))
            continue;
        // Only the first "id" counts.
        const auto id = uuidFromText(value);
        if (!id)
            return false;
        selectConversation(*id);
        return m_selectedConversationID == *id;
    }
    return false;
}

} // namespace brivel
