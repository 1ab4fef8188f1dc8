#pragma once
// The forms in which records reach the screens: one map per record whose
// keys equal the record's field names (points in time as QDateTime,
// identifiers as upper-case text, optional fields left out when absent), and
// lists of such maps.
#include "MobileModels.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace brivel::qml {

QVariantMap form(const MobileMessage &message);
QVariantMap form(const MobileConversation &conversation);
QVariantMap form(const MobilePendingAttachment &attachment);
QVariantMap form(const MobileDeviceTask &task);

template <typename T>
QVariantList forms(const QList<T> &records)
{
    QVariantList list;
    list.reserve(records.size());
    for (const T &record : records)
        list.append(form(record));
    return list;
}

// A set of identifiers as upper-case texts, sorted so the order is stable.
QStringList uuidTexts(const QSet<QUuid> &ids);
// An identifier read back from its text form (any case); nothing for other
// text.
std::optional<QUuid> uuid(const QString &text);

} // namespace brivel::qml
