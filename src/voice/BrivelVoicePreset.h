#pragma once
// The six speaking voices of the hub's speech service, identified by their
// raw values, each with the hub voice and language it asks for.
#include <QList>
#include <QString>

#include <optional>

namespace brivel {

enum class BrivelVoicePreset { xiaoxiao, xiaobei, yunxi, yunyang, heart, adam };

QString rawValue(BrivelVoicePreset preset);
// Exact, case-sensitive match against the six raw values.
std::optional<BrivelVoicePreset> voicePresetFromRawValue(const QString &raw);
// All six, in declaration order.
QList<BrivelVoicePreset> allVoicePresets();
// The preset of `identifier`, or xiaoxiao when it is absent or unknown.
BrivelVoicePreset voicePresetOrDefault(const std::optional<QString> &identifier);

// What the hub's speech endpoint is asked for.
QString hubVoice(BrivelVoicePreset preset);
QString hubLanguage(BrivelVoicePreset preset);

inline size_t qHash(BrivelVoicePreset preset, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(preset), seed);
}

} // namespace brivel
