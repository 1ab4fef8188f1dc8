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
    // Every sample takes at least one byte, which bounds the frame count and keeps `width` at 1 or
    // more. For 480 stereo frames in 1920 bytes the width is 2, so an unknown format is read as
    // Int16.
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
    // Bounded again with the real width: 480 stereo Int16 frames announced with only 1000 bytes
    // give 250.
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
                // A single NaN or infinity would otherwise spread to every output sample whose
                // filter window covers it.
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
    // `m_history` holds samples at the old rate and `m_next` is a position among them, so neither
    // can be carried over.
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

// Windowed-sinc filter. At three times the target rate `step` and `scale` are 3, `cutoff` is 1/6
// and `halfWidth` is 24, so the first output needs 25 queued samples. When the source is slower,
// `scale` stays 1.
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
        // Dividing by the weights keeps the level right at the start of a stream too, where the
        // left half of the window has no samples.
        out.push_back(float(weights != 0 ? acc / weights : 0.0));
        m_next += step;
    }
    // Drop what no later output sample can reach.
    const auto drop = qsizetype(std::max(0.0, std::floor(m_next - halfWidth)));
    // With `m_next` at 30 and a half width of 24, six samples go and `m_next` becomes 24, the same
    // point in the shortened history.
    if (drop > 0) {
        m_history.erase(m_history.begin(), m_history.begin() + std::min<qsizetype>(drop, qsizetype(m_history.size())));
        m_next -= double(drop);
    }
}

namespace {

// A second-order Butterworth high-pass at 300 Hz for 16 kHz audio.
struct HighPass {
    double b0, b1, b2, a1, a2;
};

const HighPass &speechBandFilter()
{
    static const HighPass filter = [] {
        const double w = 2.0 * std::numbers::pi * 300.0 / kSpeechSampleRate;
        const double alpha = std::sin(w) / std::numbers::sqrt2; // Q of 1/sqrt(2)
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        return HighPass{(1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0,
                        (1.0 - alpha) / a0};
    }();
    return filter;
}

} // namespace

float SpeechActivityGate::speechBand(float sample)
{
    const HighPass &f = speechBandFilter();
    const double x = sample;
    const double y = f.b0 * x + f.b1 * m_x1 + f.b2 * m_x2 - f.a1 * m_y1 - f.a2 * m_y2;
    m_x2 = m_x1;
    m_x1 = x;
    m_y2 = m_y1;
    // Kept out of the denormal range, where a long silence would be slow.
    m_y1 = std::abs(y) < 1e-30 ? 0.0 : y;
    return float(y);
}

bool SpeechActivityGate::push(const float *samples, size_t count)
{
    bool voiced = false;
    for (size_t i = 0; i < count; ++i) {
        const double v = speechBand(samples[i]);
        m_sum += v * v;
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
    if (m_heard)
        return 0;
    // Until the floor is known, any of it may be the start of speech.
    if (!m_learnt)
        return m_learning.size() * kFrameSamples + size_t(m_count);
    return m_stretch.active ? size_t(m_stretch.frames) * kFrameSamples + size_t(m_count) : 0;
}

bool SpeechActivityGate::frameDone(double power)
{
    if (m_learnt) {
        m_recent[m_recentNext] = power;
        m_recentNext = (m_recentNext + 1) % kFloorFrames;
        m_recentCount = std::min(m_recentCount + 1, int(kFloorFrames));
        return judge(power);
    }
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
    m_learnt = true;
    for (double p : m_learning) {
        m_recent[m_recentNext] = p;
        m_recentNext = (m_recentNext + 1) % kFloorFrames;
    }
    m_recentCount = int(m_learning.size());
    bool voiced = false;
    for (double p : m_learning)
        voiced = judge(p) || voiced;
    m_learning.clear();
    m_learning.shrink_to_fit();
    return voiced;
}

double SpeechActivityGate::floorNow() const
{
    return *std::min_element(m_recent, m_recent + m_recentCount);
}

bool SpeechActivityGate::judge(double power)
{
    const bool voiced = power > kMinimumPower && power > floorNow() * kFloorRatio;
    if (voiced)
        m_framesSinceVoice = 0;
    else if (m_framesSinceVoice < (1 << 20))
        ++m_framesSinceVoice;
    if (!m_heard)
        onset(power, voiced);
    return voiced;
}

int SpeechActivityGate::runCount() const
{
    const Stretch &s = m_stretch;
    // A run counts once it is long enough, and only if it mostly keeps its
    // level: a cough or a knock dies away, a syllable does not.
    return s.run >= kSyllableFrames && s.runLevel * 3 >= s.run * 2 ? s.runLevel : 0;
}

void SpeechActivityGate::onset(double power, bool voiced)
{
    Stretch &s = m_stretch;
    if (!voiced) {
        if (!s.active)
            return;
        ++s.frames;
        s.counted += runCount();
        s.countedSinceDip += runCount();
        s.run = 0;
        s.runLevel = 0;
        // Down to the floor, well below the stretch's loudest: what was
        // voiced before has ended, as a syllable does.
        if (s.counted > 0 && power * kDipRatio < s.peak) {
            s.dipped = true;
            s.countedSinceDip = 0;
        }
        // Too long a gap: whatever it was, it was not speech.
        if (++s.gap > kGapFrames)
            s.active = false;
        return;
    }
    if (!s.active) {
        m_stretch = Stretch{};
        s.active = true;
    }
    // Until a run counts, the stretch that may become speech starts with
    // the latest run: a train of clicks keeps no audio from its start.
    if (s.run == 0 && s.counted == 0)
        s.frames = 0;
    s.gap = 0;
    if (power > s.peak * kLevelRatio) {
        // Much louder than all before it: the stretch is judged afresh,
        // and kept, from this sound's run on.
        s.counted = 0;
        s.countedSinceDip = 0;
        s.dipped = false;
        s.runLevel = 0;
        s.frames = s.run;
    }
    ++s.frames;
    s.peak = std::max(s.peak, power);
    ++s.run;
    if (power * kLevelRatio >= s.peak)
        ++s.runLevel;
    // Voice after a dip, and enough of it: syllables, not one sound.
    const int run = runCount();
    if (s.dipped && s.countedSinceDip + run >= kSyllableFrames && s.counted + run >= kOnsetVoicedFrames) {
        m_heard = true;
        s.active = false;
    }
}

} // namespace brivel
