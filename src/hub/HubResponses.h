#pragma once
// The hub's answer records and their readers. Each reader takes the body of
// a successful answer and throws DecodingError when it does not hold the
// record; points in time use the hub's RFC 3339 form.
#include "MobileModels.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace brivel::hub {

struct MobilePairResponse {
    QString token;
    MobileAccountSummary account;
    MobileDeviceSummary device;
};

struct MobileDevicesResponse {
    QList<MobileDeviceSummary> devices;
};

struct MobileSyncResponse {
    QList<MobileSyncConversation> conversations;
    qint64 cursor = 0;
};

struct MobileTasksResponse {
    QList<MobileDeviceTask> tasks;
    qint64 cursor = 0;
};

// Keeps nothing; any JSON value (or an empty body) reads as one.
struct EmptyResponse {};

template <typename T> T decodeResponse(const QByteArray &body);
template <> MobilePairResponse decodeResponse<MobilePairResponse>(const QByteArray &body);
template <> MobileDevicesResponse decodeResponse<MobileDevicesResponse>(const QByteArray &body);
template <> MobileSyncResponse decodeResponse<MobileSyncResponse>(const QByteArray &body);
template <> MobileTasksResponse decodeResponse<MobileTasksResponse>(const QByteArray &body);
template <> MobileDeviceTask decodeResponse<MobileDeviceTask>(const QByteArray &body);
template <> MobileDeviceSummary decodeResponse<MobileDeviceSummary>(const QByteArray &body);
template <> EmptyResponse decodeResponse<EmptyResponse>(const QByteArray &body);

// The `error` text of a hub error body, or nothing when the body is not a
// JSON object with a text under "error".
std::optional<QString> decodeErrorText(const QByteArray &body);

} // namespace brivel::hub
