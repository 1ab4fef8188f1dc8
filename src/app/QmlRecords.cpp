/*
 * Turns hub records into variant maps and lists that QML reads by key, with ids and the base URL
 * as text. The list and the session both build on the single device form, so a key added there
 * appears in all of them.
 */
#include "QmlRecords.h"

namespace brivel::qml {

QVariantMap form(const MobileDeviceSummary &device)
{
    QVariantMap map{{QStringLiteral("id"), uuidText(device.id)},
                    {QStringLiteral("name"), device.name},
                    {QStringLiteral("kind"), device.kind},
                    {QStringLiteral("capabilities"), device.capabilities}};
    // Without a time the key is left out altogether, so a screen reads undefined and not an empty
    // date.
    if (device.lastSeenAt)
        map.insert(QStringLiteral("lastSeenAt"), *device.lastSeenAt);
    return map;
}

QVariantList forms(const QList<MobileDeviceSummary> &devices)
{
    QVariantList list;
    list.reserve(devices.size());
    for (const MobileDeviceSummary &device : devices)
        list.append(form(device));
    return list;
}

QVariantMap form(const MobileAccountSession &session)
{
    return {{QStringLiteral("baseURL"), session.baseURL.toString()},
            {QStringLiteral("account"),
             QVariantMap{{QStringLiteral("id"), uuidText(session.account.id)},
                         {QStringLiteral("username"), session.account.username}}},
            {QStringLiteral("device"), form(session.device)}};
}

} // namespace brivel::qml
