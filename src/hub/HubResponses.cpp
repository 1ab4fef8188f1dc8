/*
 * Reads the JSON bodies of the hub's answers into typed records. Each decodeResponse
 * specialization parses the body, takes the fields it needs through the required helpers, and
 * leaves nested records to their json::Codec. The helpers throw DecodingError with the key at
 * fault, so a reader returns a complete record or none. Error bodies are the exception: their
 * reader answers with nothing instead of throwing, since it runs when a request has already
 * failed.
 */
#include "HubResponses.h"

#include "Errors.h"
#include "SyncPageCoder.h"

#include <QJsonArray>
#include <QJsonObject>

namespace brivel::hub {

namespace {

// Passed to each codec call here, so all nested records read their dates in the same form.
constexpr auto hubDates = json::DateForm::Iso8601;

QJsonObject topObject(const QByteArray &body)
{
    const QJsonValue value = json::parseValue(body);
    if (!value.isObject())
        throw DecodingError(QStringLiteral("(top level): expected an object"));
    return value.toObject();
}

// Treats a JSON null like an absent key, so the typed helpers built on this one report both as
// missing.
QJsonValue required(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        throw DecodingError(key + QStringLiteral(": missing"));
    return value;
}

QString requiredString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = required(object, key);
    if (!value.isString())
        throw DecodingError(key + QStringLiteral(": expected a text"));
    return value.toString();
}

qint64 requiredInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = required(object, key);
    if (!value.isDouble())
        throw DecodingError(key + QStringLiteral(": expected a whole number"));
    // Qt keeps JSON integers exact; a value that is no 64-bit whole number
    // falls back to the default, so two defaults tell the cases apart.
    const qint64 a = value.toInteger(0);
    // For 1.5 the two calls give 0 and 1, so the value is refused; for 42 both give 42. A real 0
    // gives 0 twice and passes.
    const qint64 b = value.toInteger(1);
    if (a != b)
        throw DecodingError(key + QStringLiteral(": expected a whole number"));
    return a;
}

template <typename T>
QList<T> requiredList(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = required(object, key);
    if (!value.isArray())
        throw DecodingError(key + QStringLiteral(": expected an array"));
    // One bad element fails the whole list. Its position goes into the error path, so the third
    // device is reported under "devices[2]".
    const QJsonArray array = value.toArray();
    QList<T> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        out.append(json::Codec<T>::decode(array.at(i), hubDates, key + u'[' + QString::number(i) + u']'));
    return out;
}

template <typename T>
T requiredRecord(const QJsonObject &object, const QString &key)
{
    return json::Codec<T>::decode(required(object, key), hubDates, key);
}

} // namespace

template <>
MobilePairResponse decodeResponse<MobilePairResponse>(const QByteArray &body)
{
    const QJsonObject object = topObject(body);
    MobilePairResponse out;
    out.token = requiredString(object, QStringLiteral("token"));
    out.account = requiredRecord<MobileAccountSummary>(object, QStringLiteral("account"));
    out.device = requiredRecord<MobileDeviceSummary>(object, QStringLiteral("device"));
    return out;
}

template <>
MobileDevicesResponse decodeResponse<MobileDevicesResponse>(const QByteArray &body)
{
    const QJsonObject object = topObject(body);
    return {requiredList<MobileDeviceSummary>(object, QStringLiteral("devices"))};
}

template <>
MobileSyncResponse decodeResponse<MobileSyncResponse>(const QByteArray &body)
{
    // The direct decoder is tried first. When it returns nothing, the general path below reads the
    // same body from the start and decides whether it is an error.
    if (std::optional<json::SyncPage> page = json::decodeSyncPageDirectly(body))
        return {std::move(page->conversations), page->cursor};
    const QJsonObject object = topObject(body);
    MobileSyncResponse out;
    out.conversations = requiredList<MobileSyncConversation>(object, QStringLiteral("conversations"));
    out.cursor = requiredInteger(object, QStringLiteral("cursor"));
    return out;
}

template <>
MobileTasksResponse decodeResponse<MobileTasksResponse>(const QByteArray &body)
{
    const QJsonObject object = topObject(body);
    MobileTasksResponse out;
    out.tasks = requiredList<MobileDeviceTask>(object, QStringLiteral("tasks"));
    out.cursor = requiredInteger(object, QStringLiteral("cursor"));
    return out;
}

template <>
MobileDeviceTask decodeResponse<MobileDeviceTask>(const QByteArray &body)
{
    // The record is the whole body, not a field in it, so the error path starts out empty.
    return json::Codec<MobileDeviceTask>::decode(json::parseValue(body), hubDates, QString());
}

template <>
MobileDeviceSummary decodeResponse<MobileDeviceSummary>(const QByteArray &body)
{
    return json::Codec<MobileDeviceSummary>::decode(json::parseValue(body), hubDates, QString());
}

template <>
EmptyResponse decodeResponse<EmptyResponse>(const QByteArray &body)
{
    // The value is thrown away, but a body that is not empty must still parse: text that is no
    // JSON throws DecodingError.
    if (!body.isEmpty())
        (void)json::parseValue(body);
    return {};
}

// Called by MobileAccountController::send for answers outside 2xx, which falls back to a general
// text when nothing comes back.
std::optional<QString> decodeErrorText(const QByteArray &body)
{
    try {
        const QJsonValue value = json::parseValue(body);
        if (!value.isObject())
            return std::nullopt;
        const QJsonValue error = value.toObject().value(QStringLiteral("error"));
        if (!error.isString())
            return std::nullopt;
        return error.toString();
    } catch (const DecodingError &) {
        // A body that is no JSON must not hide the HTTP failure it came with, so the parse error
        // ends here.
        return std::nullopt;
    }
}

} // namespace brivel::hub
