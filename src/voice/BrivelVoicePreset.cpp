/*
 * Looks up voices in one constant table, where a row ties a preset to its raw value, hub voice and
 * hub language. Lookups by enum go through row(), lookups by string compare the raw column, and
 * voicePresetOrDefault() adds a fallback to the string lookup.
 */
#include "BrivelVoicePreset.h"

namespace brivel {

namespace {

struct PresetRow {
    BrivelVoicePreset preset;
    const char *raw;
    const char *voice;
    const char *language;
};

// Row order is what allVoicePresets() returns, and the first row is what row() falls back to. An
// enumerator without a row here would silently get the xiaoxiao strings from rawValue(),
// hubVoice() and hubLanguage().
constexpr PresetRow rows[] = {
    {BrivelVoicePreset::xiaoxiao, "xiaoxiao", "Vivian", "Chinese"},
    {BrivelVoicePreset::xiaobei, "xiaobei", "Serena", "Chinese"},
    {BrivelVoicePreset::yunxi, "yunxi", "Dylan", "Chinese"},
    {BrivelVoicePreset::yunyang, "yunyang", "Uncle_Fu", "Chinese"},
    {BrivelVoicePreset::heart, "heart", "Ryan", "English"},
    {BrivelVoicePreset::adam, "adam", "Aiden", "English"},
};

const PresetRow &row(BrivelVoicePreset preset)
{
    for (const auto &r : rows) {
        if (r.preset == preset)
            return r;
    }
    return rows[0];
}

} // namespace

QString rawValue(BrivelVoicePreset preset) { return QString::fromLatin1(row(preset).raw); }

std::optional<BrivelVoicePreset> voicePresetFromRawValue(const QString &raw)
{
    for (const auto &r : rows) {
        if (raw == QLatin1String(r.raw))
            return r.preset;
    }
    return std::nullopt;
}

QList<BrivelVoicePreset> allVoicePresets()
{
    QList<BrivelVoicePreset> all;
    for (const auto &r : rows)
        all.append(r.preset);
    return all;
}

BrivelVoicePreset voicePresetOrDefault(const std::optional<QString> &identifier)
{
    if (identifier) {
        if (auto preset = voicePresetFromRawValue(*identifier))
            return *preset;
    }
    return BrivelVoicePreset::xiaoxiao;
}

QString hubVoice(BrivelVoicePreset preset) { return QString::fromLatin1(row(preset).voice); }
QString hubLanguage(BrivelVoicePreset preset) { return QString::fromLatin1(row(preset).language); }

} // namespace brivel
