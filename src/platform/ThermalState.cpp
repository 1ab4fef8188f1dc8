/*
 * Rates the device's heat from the kernel's thermal zones. current() asks zoneState() about each
 * zone directory and keeps the hottest answer; a zone that cannot be judged gives no answer and is
 * passed over. Nothing is cached, so each call reads the files again.
 */
#include "ThermalState.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <optional>

namespace brivel {

ThermalStateSource::~ThermalStateSource() = default;

ThermalStateSource *ThermalStateSource::system()
{
    static SysfsThermalStateSource source;
    return &source;
}

SysfsThermalStateSource::SysfsThermalStateSource(QString root) : m_root(std::move(root)) {}

namespace {

// Gives an empty text when the file cannot be opened. readMilliCelsius() then fails to parse it,
// so a missing file and a malformed number both end as no value.
QString readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.read(64)).trimmed();
}

std::optional<long long> readMilliCelsius(const QString &path)
{
    bool ok = false;
    const long long value = readSmallFile(path).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Ordered coolest to hottest so the worse of two states is their maximum.
int rank(ThermalState state)
{
    switch (state) {
    case ThermalState::nominal: return 0;
    case ThermalState::fair: return 1;
    case ThermalState::serious: return 2;
    case ThermalState::critical: return 3;
    case ThermalState::unknown: break;
    }
    return -1;
}

std::optional<ThermalState> zoneState(const QDir &zone)
{
    const auto temp = readMilliCelsius(zone.filePath(QStringLiteral("temp")));
    if (!temp)
        return std::nullopt;
    bool anyTrip = false;
    std::optional<long long> lowestLimit; // the lowest passive, hot or critical trip
    ThermalState state = ThermalState::nominal;
    // The state only ever rises, so the order in which the trip points are listed does not matter.
    auto raise = [&](ThermalState reached) {
        if (rank(reached) > rank(state))
            state = reached;
    };
    const QStringList trips = zone.entryList({QStringLiteral("trip_point_*_temp")}, QDir::Files);
    for (const QString &name : trips) {
        const auto trip = readMilliCelsius(zone.filePath(name));
        if (!trip || *trip <= 0)
            continue;
        QString typeFile = name;
        typeFile.replace(QStringLiteral("_temp"), QStringLiteral("_type"));
        const QString type = readSmallFile(zone.filePath(typeFile));
        anyTrip = true;
        // Noted before the comparison with the temperature, so that trips not yet reached count
        // towards the margin below. A trip whose type cannot be read counts here too, and gives
        // fair once it is reached.
        if (type != QLatin1String("active"))
            lowestLimit = lowestLimit ? std::min(*lowestLimit, *trip) : *trip;
        if (*temp < *trip)
            continue;
        if (type == QLatin1String("critical") || type == QLatin1String("hot"))
            raise(ThermalState::critical);
        else if (type == QLatin1String("passive"))
            raise(ThermalState::serious);
        else
            raise(ThermalState::fair);
    }
    // Without a usable trip point the temperature says nothing; returning nominal would make the
    // zone look cool.
    if (!anyTrip)
        return std::nullopt;
    // With the lowest limit at 85000, a reading of 76000 is at or above 75000 and gives fair,
    // while 74000 stays nominal.
    if (lowestLimit && *temp >= *lowestLimit - SysfsThermalStateSource::fairMarginMilliCelsius)
        raise(ThermalState::fair);
    return state;
}

} // namespace

ThermalState SysfsThermalStateSource::current() const
{
    const QDir root(m_root);
    std::optional<ThermalState> worst;
    const QStringList zones = root.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : zones) {
        const auto state = zoneState(QDir(root.filePath(name)));
        // The first zone with an answer is taken even when nominal; later ones replace it only
        // when strictly hotter.
        if (state && (!worst || rank(*state) > rank(*worst)))
            worst = state;
    }
    return worst.value_or(ThermalState::unknown);
}

} // namespace brivel
