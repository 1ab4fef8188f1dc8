#include "SpeechAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace brivel {

namespace {

// Zero crossings of the sinc on each side at the lower of the two rates.
constexpr double kFilterZeroCrossings = 8.0;

double sinc(double x)
{
    if (std::abs(x) < 1e-9)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

} // namespace

std::vector<float> SpeechAudioConverter::monoSamples(const AudioPcmBuffer &buffer)
{
    const int channels = std::max(1, buffer.format.channelCount);
    std::vector<float> mono;
    if (buffer.frameCount <= 0 || buffer.data.isEmpty())
        return mono;
    const qsizetype frames = std::min<qsizetype>(buffer.frameCount, buffer.data.size() / channels);
    if (frames <= 0)
        return mono;
    int width = int(buffer.data.size() / (frames * channels));
    QAudioFormat::SampleFormat format = buffer.format.qtFormat.sampleFormat();
    if (format == QAudioFormat::Unknown) {
        format = width >= 4 ? QAudioFormat::Float : width == 2 ? QAudioFormat::Int16 : QAudioFormat::UInt8;
    }
    switch (format) {
    case QAudioFormat::UInt8: width = 1; break;
    case QAudioFormat::Int16: width = 2; break;
    case QAudioFormat::Int32:
    case QAudioFormat::Float: width = 4; break;
    default: return mono;
    }
    const qsizetype usable = std::min<qsizetype>(frames, buffer.data.size() / (qsizetype(width) * channels));
    mono.resize(size_t(usable));
    const char *bytes = buffer.data.constData();
    for (qsizetype f = 0; f < usable; ++f) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
            const char *p = bytes + (f * channels + c) * width;
            switch (format) {
            case QAudioFormat::UInt8:
                sum += (double(static_cast<unsigned char>(*p)) - 128.0) / 128.0;
                break;
            case QAudioFormat::Int16: {
                qint16 v;
                std::memcpy(&v, p, sizeof v);
                sum += double(v) / 32768.0;
                break;
            }
            case QAudioFormat::Int32: {
                qint32 v;
                std::memcpy(&v, p, sizeof v);
                sum += double(v) / 2147483648.0;
                break;
            }
            default: {
                float v;
                std::memcpy(&v, p, sizeof v);
                sum += std::isfinite(v) ? double(v) : 0.0;
                break;
            }
            }
        }
        mono[size_t(f)] = float(std::clamp(sum / channels, -1.0, 1.0));
    }
    return mono;
}

void SpeechAudioConverter::convert(const AudioPcmBuffer &buffer, std::vector<float> &out)
{
    const int rate = buffer.format.sampleRate;
    if (rate <= 0)
        return;
    if (rate != m_rate || buffer.format.channelCount != m_channels) {
        m_rate = rate;
        m_channels = buffer.format.channelCount;
        m_history.clear();
        m_next = 0;
    }
    std::vector<float> mono = monoSamples(buffer);
    if (m_rate == kSpeechSampleRate) {
        out.insert(out.end(), mono.begin(), mono.end());
        return;
    }
    m_history.insert(m_history.end(), mono.begin(), mono.end());
    resample(out);
}

void SpeechAudioConverter::resample(std::vector<float> &out)
{
    const double step = double(m_rate) / kSpeechSampleRate; // source samples per output sample
    const double scale = std::max(1.0, step);
    const double cutoff = 0.5 / scale;                    // of the source rate
    const double halfWidth = kFilterZeroCrossings * scale; // in source samples
    const auto size = double(m_history.size());
    while (m_next + halfWidth < size) {
        const auto first = qsizetype(std::max(0.0, std::ceil(m_next - halfWidth)));
        const auto last = qsizetype(std::floor(m_next + halfWidth));
        double acc = 0;
        double weights = 0;
        for (qsizetype i = first; i <= last; ++i) {
            const double x = double(i) - m_next;
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / halfWidth);
            const double w = 2.0 * cutoff * sinc(2.0 * cutoff * x) * window;
            acc += w * m_history[size_t(i)];
            weights += w;
        }
        out.push_back(float(weights != 0 ? acc / weights : 0.0));
        m_next += step;
    }
    // Drop what no later output sample can reach.
    const auto drop = qsizetype(std::max(0.0, std::floor(m_next - halfWidth)));
    if (drop > 0) {
        m_history.erase(m_history.begin(), m_history.begin() + std::min<qsizetype>(drop, qsizetype(m_history.size())));
        m_next -= double(drop);
    }
}

bool SpeechActivityGate::push(const float *samples, size_t count)
{
    bool voiced = false;
    for (size_t i = 0; i < count; ++i) {
        m_sum += double(samples[i]) * double(samples[i]);
        if (++m_count == kFrameSamples) {
            const double power = m_sum / m_count;
            m_sum = 0;
            m_count = 0;
            voiced = frameDone(power) || voiced;
        }
    }
    return voiced;
}

size_t SpeechActivityGate::pendingSpeechSamples() const
{
    return m_onsetVoiced > 0 ? size_t(m_onsetFrames) * kFrameSamples + size_t(m_count) : 0;
}

bool SpeechActivityGate::frameDone(double power)
{
    if (m_floor >= 0)
        return judge(power);
    // Learning: the quietest frame is the floor, so a steady noise there
    // from the start is never speech. Exact zeros before the first signal
    // (a microphone waking up) say nothing about the room and are passed
    // over. Speech that was already going on is judged against the floor
    // afterwards, so its first syllables are not lost.
    if (m_learning.empty() && power < kSilentPower)
        return false;
    m_learning.push_back(power);
    if (m_learning.size() < size_t(kLearningFrames))
        return false;
    m_floor = *std::min_element(m_learning.begin(), m_learning.end());
    bool voiced = false;
    for (double p : m_learning)
        voiced = judge(p) || voiced;
    m_learning.clear();
    m_learning.shrink_to_fit();
    return voiced;
}

bool SpeechActivityGate::judge(double power)
{
    // Quieter frames lower the floor at once, louder ones lift it slowly:
    // the pauses between syllables keep it down while someone speaks, a
    // noise that sets in later lifts it in a few seconds.
    if (power < m_floor)
        m_floor = power;
    else
        m_floor += (power - m_floor) * 0.002;
    if (m_onsetVoiced > 0)
        ++m_onsetFrames;
    const bool voiced = power > kMinimumPower && power > m_floor * kFloorRatio;
    if (voiced) {
        m_framesSinceVoice = 0;
        if (!m_heard) {
            if (m_onsetVoiced == 0)
                m_onsetFrames = 1;
            if (++m_onsetVoiced >= kOnsetVoicedFrames) {
                m_heard = true;
                m_onsetVoiced = 0;
            }
        }
    } else if (m_framesSinceVoice < (1 << 20)) {
        // Too short to be speech: forgotten once the hang-over is over.
        if (++m_framesSinceVoice > kHangoverFrames)
            m_onsetVoiced = 0;
    }
    return voiced;
}

} // namespace brivel
