#pragma once
// Records as the screens read them: maps whose keys are the records' field
// names, identifiers as upper-case texts, optional fields left out when
// absent. The login token never reaches a screen.
#include "MobileModels.h"

#include <QSet>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace brivel::qml {

QString uuidText(const QUuid &id);
// An upper- or lower-case UUID text, braces optional; absent when not one.
std::optional<QUuid> parseUuid(const QString &text);
QStringList uuidTexts(const QSet<QUuid> &ids);

QVariantMap deviceMap(const MobileDeviceSummary &device);
QVariantList deviceList(const QList<MobileDeviceSummary> &devices);
// Without the token.
QVariantMap sessionMap(const MobileAccountSession &session);
QVariantMap deviceTaskMap(const MobileDeviceTask &task);

template <typename T, typename F>
QVariant optionalValue(const std::optional<T> &value, F convert)
{
    return value ? QVariant(convert(*value)) : QVariant();
}
inline QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace brivel::qml
