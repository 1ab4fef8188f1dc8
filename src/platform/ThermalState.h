#pragma once
// The device's thermal state in the phone's four steps, read from the
// kernel's thermal zones: each zone's temperature against its trip points.
#include <QString>

namespace brivel {

enum class ThermalState { nominal, fair, serious, critical, unknown };

class ThermalStateSource {
public:
    virtual ~ThermalStateSource();
    // Read afresh on every call.
    virtual ThermalState current() const = 0;
    // The kernel's zones under /sys/class/thermal.
    static ThermalStateSource *system();
};

// Reads `<root>/thermal_zone*/temp` and the zone's `trip_point_<n>_temp` and
// `trip_point_<n>_type` (millidegrees Celsius). Per zone, the hottest step
// reached: a "critical" or "hot" trip gives critical, a "passive" trip (the
// kernel starts throttling) serious, an "active" trip (cooling switched on)
// or a temperature within 10 °C of the zone's lowest passive, hot or
// critical trip fair, else nominal. The device's state is its hottest zone.
// A zone counts only when its temperature and at least one trip point above
// 0 °C are readable (trip points at or below 0 are disabled ones); with no
// such zone the state is unknown.
class SysfsThermalStateSource final : public ThermalStateSource {
public:
    explicit SysfsThermalStateSource(QString root = QStringLiteral("/sys/class/thermal"));
    ThermalState current() const override;

    static constexpr int fairMarginMilliCelsius = 10000;

private:
    QString m_root;
};

} // namespace brivel
