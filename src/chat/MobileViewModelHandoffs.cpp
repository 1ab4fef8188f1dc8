// Work handed to the app from outside: what the intents left in the
// defaults, and the app's own URLs.
#include "MobileViewModel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace brivel {

namespace {

// The items of the waiting list: {"prompt": <text>} or {"voiceCall": true}.
const QString promptItemKey = QStringLiteral("prompt");
const QString voiceCallItemKey = QStringLiteral("voiceCall");

// What the defaults' boolValue() counts as true.
bool isTrue(const QJsonValue &value)
{
    return value.isBool() ? value.toBool() : value.isDouble() && value.toDouble() != 0.0;
}

} // namespace

void MobileViewModel::consumePendingShortcutRequests()
{
    if (!m_watchesHandOffs) {
        m_watchesHandOffs = true;
        connect(this, &MobileViewModel::isGeneratingChanged, this, [this] {
            // Once the change has reached every other receiver.
            if (!m_isGenerating)
                QMetaObject::invokeMethod(this, &MobileViewModel::carryOutWaitingHandOffs, Qt::QueuedConnection);
        });
    }
    // One locked step, so an intent writing its entry meanwhile is neither
    // lost nor taken twice: the entries leave their keys for the end of the
    // waiting list, the question before the voice call. They stay in the
    // defaults until they are carried out, so a question that waits for a
    // running answer outlasts a quit.
    m_defaults->update([](QJsonObject &values) {
        QJsonArray waiting = values.value(waitingHandOffsKey).toArray();
        const QJsonValue prompt = values.value(pendingShortcutPromptKey);
        if (prompt.isString()) {
            values.remove(pendingShortcutPromptKey);
            waiting.append(QJsonObject{{promptItemKey, prompt}});
        }
        // A stored false is neither acted on nor removed.
        if (isTrue(values.value(pendingVoiceCallKey))) {
            values.remove(pendingVoiceCallKey);
            waiting.append(QJsonObject{{voiceCallItemKey, true}});
        }
        if (!waiting.isEmpty())
            values.insert(waitingHandOffsKey, waiting);
    });
    carryOutWaitingHandOffs();
}

void MobileViewModel::takeHandOffsOnScreen() { consumePendingShortcutRequests(); }

std::optional<QJsonObject> MobileViewModel::takeNextHandOff()
{
    // Taken out before it is carried out: one that cannot be removed (a
    // full disk) waits instead of being asked again and again.
    const bool generating = m_isGenerating;
    std::optional<QJsonObject> next;
    const bool written = m_defaults->update([&](QJsonObject &values) {
        QJsonArray waiting = values.value(waitingHandOffsKey).toArray();
        if (waiting.isEmpty())
            return;
        const QJsonObject item = waiting.first().toObject();
        // A question waits for the running answer to end, and so does
        // everything handed over after it.
        if (generating && item.contains(promptItemKey))
            return;
        waiting.removeFirst();
        if (waiting.isEmpty())
            values.remove(waitingHandOffsKey);
        else
            values.insert(waitingHandOffsKey, waiting);
        next = item;
    });
    return written ? next : std::nullopt;
}

void MobileViewModel::carryOutWaitingHandOffs()
{
    // In the order they came. A question is asked beside the composer, which
    // stays the owner's (the draft, its autosave and the waiting photos and
    // files); one that starts no answer (a phone command, a blank text) lets
    // the next item go at once.
    while (const std::optional<QJsonObject> item = takeNextHandOff()) {
        const QJsonValue prompt = item->value(promptItemKey);
        if (prompt.isString())
            sendOutsideTheComposer(prompt.toString());
        else if (isTrue(item->value(voiceCallItemKey)))
            setShouldPresentVoiceCall(true);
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
