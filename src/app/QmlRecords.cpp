#include "QmlRecords.h"

namespace brivel::qml {

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString &text)
{
    const QUuid id = QUuid::fromString(text);
    if (id.isNull())
        return std::nullopt;
    return id;
}

QStringList uuidTexts(const QSet<QUuid> &ids)
{
    QStringList texts;
    for (const QUuid &id : ids)
        texts.append(uuidText(id));
    texts.sort();
    return texts;
}

QVariantMap deviceMap(const MobileDeviceSummary &device)
{
    QVariantMap map{{QStringLiteral("id"), uuidText(device.id)},
                    {QStringLiteral("name"), device.name},
                    {QStringLiteral("kind"), device.kind},
                    {QStringLiteral("capabilities"), device.capabilities}};
    if (device.lastSeenAt)
        map.insert(QStringLiteral("lastSeenAt"), *device.lastSeenAt);
    return map;
}

QVariantList deviceList(const QList<MobileDeviceSummary> &devices)
{
    QVariantList list;
    list.reserve(devices.size());
    for (const MobileDeviceSummary &device : devices)
        list.append(deviceMap(device));
    return list;
}

QVariantMap sessionMap(const MobileAccountSession &session)
{
    return {{QStringLiteral("baseURL"), session.baseURL.toString()},
            {QStringLiteral("account"),
             QVariantMap{{QStringLiteral("id"), uuidText(session.account.id)},
                         {QStringLiteral("username"), session.account.username}}},
            {QStringLiteral("device"), deviceMap(session.device)}};
}

QVariantMap deviceTaskMap(const MobileDeviceTask &task)
{
    QVariantMap payload;
    for (auto it = task.payload.begin(); it != task.payload.end(); ++it)
        payload.insert(it.key(), it.value());
    QVariantMap map{{QStringLiteral("id"), uuidText(task.id)},
                    {QStringLiteral("cursor"), task.cursor},
                    {QStringLiteral("sourceDeviceID"), uuidText(task.sourceDeviceID)},
                    {QStringLiteral("targetDeviceID"), uuidText(task.targetDeviceID)},
                    {QStringLiteral("action"), task.action},
                    {QStringLiteral("payload"), payload},
                    {QStringLiteral("status"), task.status},
                    {QStringLiteral("createdAt"), task.createdAt},
                    {QStringLiteral("expiresAt"), task.expiresAt}};
    if (task.sourceDeviceName)
        map.insert(QStringLiteral("sourceDeviceName"), *task.sourceDeviceName);
    return map;
}

} // namespace brivel::qml
