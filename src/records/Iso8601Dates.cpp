#include "MobileModels.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <cmath>

// The hub coder's points in time: RFC 3339 text in whole seconds.
namespace brivel::json {

namespace {

// Four-digit years in UTC only: 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z,
// in seconds since 1970.
constexpr qint64 earliestIso8601Seconds = -62135596800;
constexpr qint64 latestIso8601Seconds = 253402300799;

} // namespace

QString iso8601Text(const Date &date)
{
    if (!std::isfinite(date.secondsSinceReference))
        throw EncodingError(QStringLiteral("a point in time is not a finite number"));
    const double seconds = std::floor(date.unixSeconds());
    if (seconds < double(earliestIso8601Seconds) || seconds > double(latestIso8601Seconds))
        throw EncodingError(QStringLiteral("a point in time lies outside the years 1 to 9999"));
    const QDateTime dateTime = QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc());
    return dateTime.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

namespace {

// Reads `count` ASCII digits at `pos`; -1 when any is not a digit.
int digits(const QString &text, qsizetype pos, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text.at(pos + i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + int(c - u'0');
    }
    return value;
}

} // namespace

std::optional<Date> dateFromIso8601(const QString &text)
{
    // yyyy-MM-ddTHH:mm:ss followed by "Z" or "+HH:MM"/"-HH:MM"; whole seconds
    // only, a zone is required.
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    const auto at = [&](qsizetype i) { return text.at(i).unicode(); };
    if (at(4) != u'-' || at(7) != u'-' || (at(10) != u'T' && at(10) != u't') || at(13) != u':' || at(16) != u':')
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (at(19) != u'Z' && at(19) != u'z')
            return std::nullopt;
    } else {
        const char16_t sign = at(19);
        if ((sign != u'+' && sign != u'-') || at(22) != u':')
            return std::nullopt;
        const int offsetHours = digits(text, 20, 2);
        const int offsetMinutes = digits(text, 23, 2);
        if (offsetHours < 0 || offsetMinutes < 0 || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (sign == u'-' ? -1 : 1);
    }
    const QTime time(hour, minute, second);
    if (!time.isValid())
        return std::nullopt;
    qint64 midnight = 0; // of the day in the text's own zone, in seconds since 1970
    if (year == 0) {
        // Year 0 of the proleptic calendar is a leap year, laid out like 2000;
        // QDate has no year 0.
        const QDate likeYearZero(2000, month, day);
        if (!likeYearZero.isValid())
            return std::nullopt;
        midnight = earliestIso8601Seconds + qint64(likeYearZero.dayOfYear() - 1 - 366) * 86400;
    } else {
        const QDate calendarDate(year, month, day);
        if (!calendarDate.isValid())
            return std::nullopt;
        midnight = QDateTime(calendarDate, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    }
    const qint64 unix = midnight + time.msecsSinceStartOfDay() / 1000 - offsetSeconds;
    // Every four-digit year is the hub's to write, but a zone can move the
    // point out of the years that can be written back in UTC
    // ("0001-01-01T00:00:00+01:00"), and year 0 lies there already. Such a
    // point becomes the nearest one that can, so one odd record neither
    // fails a whole page nor stays unsendable.
    if (unix < earliestIso8601Seconds)
        return Date::fromUnixSeconds(double(earliestIso8601Seconds));
    if (unix > latestIso8601Seconds)
        return Date::fromUnixSeconds(double(latestIso8601Seconds));
    return Date::fromUnixSeconds(double(unix));
}

} // namespace brivel::json
