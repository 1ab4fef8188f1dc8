/*
 * Turns chat records into QVariantMap values that QML can read by key. The form overloads each
 * build a fresh map from one record, and the forms template picks the overload by element type, so
 * a conversation's map nests a map for each of its messages. Nothing here keeps state, and a
 * returned map doesn't follow later changes to its record.
 */
#include "MobileQmlForms.h"

#include <algorithm>

namespace brivel::qml {

QVariantMap form(const MobileMessage &message)
{
    QVariantMap map{
        {QStringLiteral("id"), uuidText(message.id)},
        {QStringLiteral("role"), rawValue(message.role)},
        {QStringLiteral("text"), message.text},
        {QStringLiteral("createdAt"), message.createdAt.toDateTime()},
    };
    // Tests presence, not content: a list that is present but empty still gets its key.
    if (message.attachmentNames)
        map.insert(QStringLiteral("attachmentNames"), *message.attachmentNames);
    return map;
}

QVariantMap form(const MobileConversation &conversation)
{
    return {
        {QStringLiteral("id"), uuidText(conversation.id)},
        {QStringLiteral("title"), conversation.title},
        {QStringLiteral("createdAt"), conversation.createdAt.toDateTime()},
        {QStringLiteral("updatedAt"), conversation.updatedAt.toDateTime()},
        {QStringLiteral("messages"), forms(conversation.messages)},
    };
}

QVariantMap form(const MobilePendingAttachment &attachment)
{
    QVariantMap map{
        {QStringLiteral("id"), uuidText(attachment.id)},
        {QStringLiteral("name"), attachment.name},
        {QStringLiteral("data"), attachment.data},
        {QStringLiteral("isImage"), attachment.isImage},
    };
    if (attachment.extractedText)
        map.insert(QStringLiteral("extractedText"), *attachment.extractedText);
    return map;
}

QVariantMap form(const MobileDeviceTask &task)
{
    QVariantMap payload;
    // Copied entry by entry so that each value is wrapped as a QVariant; an empty payload still
    // yields the "payload" key, holding an empty map.
    for (auto it = task.payload.cbegin(); it != task.payload.cend(); ++it)
        payload.insert(it.key(), it.value());
    QVariantMap map{
        {QStringLiteral("id"), uuidText(task.id)},
        {QStringLiteral("cursor"), task.cursor},
        {QStringLiteral("sourceDeviceID"), uuidText(task.sourceDeviceID)},
        {QStringLiteral("targetDeviceID"), uuidText(task.targetDeviceID)},
        {QStringLiteral("action"), task.action},
        {QStringLiteral("payload"), payload},
        {QStringLiteral("status"), task.status},
        {QStringLiteral("createdAt"), task.createdAt},
        {QStringLiteral("expiresAt"), task.expiresAt},
    };
    if (task.sourceDeviceName)
        map.insert(QStringLiteral("sourceDeviceName"), *task.sourceDeviceName);
    return map;
}

QStringList uuidTexts(const QSet<QUuid> &ids)
{
    QStringList texts;
    texts.reserve(ids.size());
    for (const QUuid &id : ids)
        texts.append(uuidText(id));
    // QSet iterates in an unspecified order, so without the sort two equal sets could give lists
    // that compare as different.
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::optional<QUuid> uuid(const QString &text) { return uuidFromText(text); }

} // namespace brivel::qml
