/*
 * Synthesises repeatable mono test audio (speech-like bursts, steady noises, short knocks and
 * coughs) and packs it into capture buffers. Most generators start from seeded white noise, shape
 * it with a filter or an envelope, and set the level last, because shaping changes it: toPower for
 * steady sounds, toPeak for short ones. Samples are floats with full scale at 1.0, and levels are
 * decibels relative to that, so quieter means negative. scaleBy and mixInto then combine signals,
 * and captureBuffers turns the result into interleaved device samples.
 */
#include "SpeechSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace brivel::test {

namespace {

// Uniform white noise within plus or minus `amplitude`. The generator is local, so the same seed
// and length give the same samples on each call; a negative duration gives an empty signal.
std::vector<float> noise(int sampleRate, double seconds, quint32 seed, float amplitude)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> out(size_t(std::max(0.0, seconds * sampleRate)));
    for (float &v : out)
        v = amplitude * uniform(random);
    return out;
}

// A band-pass from two one-pole filters: high-pass near 300 Hz, low-pass
// near 3400 Hz.
void voiceBand(std::vector<float> &samples, int sampleRate)
{
    // Pole of a one-pole filter with its corner at `hz`. At 16000 Hz the 3400 Hz corner gives
    // about 0.26 and the 300 Hz corner about 0.89.
    const auto coefficient = [&](double hz) { return float(std::exp(-2.0 * std::numbers::pi * hz / sampleRate)); };
    const float low = coefficient(3400), high = coefficient(300);
    float lp = 0, hpState = 0, previous = 0;
    for (float &v : samples) {
        lp = (1 - low) * v + low * lp;
        // The high-pass works on the change in the low-passed signal, so `previous` must hold the
        // last lp, not the last input sample.
        hpState = high * (hpState + lp - previous);
        previous = lp;
        v = hpState;
    }
}

// Scales `samples` so that their mean power is `dbfs` below full scale.
void toPower(std::vector<float> &samples, double dbfs)
{
    double power = 0;
    for (float v : samples)
        power += double(v) * v;
    // The max keeps an empty signal from dividing by zero; a silent one gets gain 0 below and
    // stays silent.
    power /= double(std::max<size_t>(1, samples.size()));
    // Power goes by dbfs / 10 and the root turns it into an amplitude gain: -20 gives a mean power
    // of 0.01, an RMS of 0.1. Nothing is clamped, so peaks can pass 1.0 at high levels.
    const double gain = power > 0 ? std::sqrt(std::pow(10.0, dbfs / 10.0) / power) : 0.0;
    for (float &v : samples)
        v = float(v * gain);
}

// Scales `samples` so that their largest magnitude is `dbfs` below full
// scale.
void toPeak(std::vector<float> &samples, double dbfs)
{
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::abs(v));
    // Amplitude goes by dbfs / 20, so -20 puts the largest sample at 0.1.
    const double gain = peak > 0 ? std::pow(10.0, dbfs / 20.0) / peak : 0.0;
    for (float &v : samples)
        v = float(v * gain);
}

} // namespace

std::vector<float> voicedSignal(int sampleRate, double seconds, quint32 seed)
{
    const std::vector<float> white = noise(sampleRate, seconds, seed, 1.0f);
    std::vector<float> out = white;
    voiceBand(out, sampleRate);
    // At 16000 Hz a burst is 2880 samples and a gap 1120, so the pattern repeats four times a
    // second, starting with a burst.
    const auto burst = size_t(0.18 * sampleRate), gap = size_t(0.07 * sampleRate);
    for (size_t i = 0; i < out.size(); ++i) {
        const bool on = i % (burst + gap) < burst;
        // Gaps keep a faint noise floor, at the same amplitude as quietSignal, instead of digital
        // zero. It is taken from the unfiltered noise, which is why `white` is kept.
        out[i] = on ? std::clamp(out[i] * 1.2f, -1.0f, 1.0f) : 0.0003f * white[i];
    }
    return out;
}

std::vector<float> voiceBandNoise(int sampleRate, double seconds, quint32 seed, double dbfs)
{
    std::vector<float> out = noise(sampleRate, seconds, seed, 1.0f);
    voiceBand(out, sampleRate);
    toPower(out, dbfs);
    return out;
}

std::vector<float> whiteNoise(int sampleRate, double seconds, quint32 seed, double dbfs)
{
    std::vector<float> out = noise(sampleRate, seconds, seed, 1.0f);
    toPower(out, dbfs);
    return out;
}

std::vector<float> pinkNoise(int sampleRate, double seconds, quint32 seed, double dbfs)
{
    std::vector<float> out = noise(sampleRate, seconds, seed, 1.0f);
    // A sum of one-pole low-passes a few octaves apart comes close to
    // -3 dB an octave over the audible range.
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0;
    // The coefficients do not depend on sampleRate, so the filter corners move in proportion to
    // it.
    for (float &v : out) {
        const double w = v;
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = float(b0 + b1 + b2 + b3 + b4 + b5 + w * 0.5362);
    }
    toPower(out, dbfs);
    return out;
}

std::vector<float> brownNoise(int sampleRate, double seconds, quint32 seed, double dbfs)
{
    std::vector<float> out = noise(sampleRate, seconds, seed, 1.0f);
    // Integrated white noise, leaking just enough not to wander off.
    double level = 0;
    for (float &v : out) {
        // The leak forgets old input over about 500 samples, roughly 31 ms at 16000 Hz. The 0.02
        // only keeps the numbers small, since toPower sets the final level.
        level = 0.998 * level + 0.02 * v;
        v = float(level);
    }
    toPower(out, dbfs);
    return out;
}

std::vector<float> mainsHum(int sampleRate, double seconds, double dbfs)
{
    std::vector<float> out(size_t(std::max(0.0, seconds * sampleRate)));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / sampleRate;
        double v = 0;
        // 50 Hz and its harmonics up to 300 Hz, each weaker by its number. There is no random
        // part, so equal arguments give equal samples.
        for (int h = 1; h <= 6; ++h)
            v += std::sin(2.0 * std::numbers::pi * 50.0 * h * t) / h;
        out[i] = float(v);
    }
    toPower(out, dbfs);
    return out;
}

std::vector<float> click(int sampleRate, quint32 seed, double dbfs, double seconds)
{
    std::vector<float> out = noise(sampleRate, seconds, seed, 1.0f);
    // The time constant is a quarter of the length, so the noise has faded to about e^-4, or 2 %,
    // by the end.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] *= float(std::exp(-double(i) / (seconds / 4 * sampleRate)));
    toPeak(out, dbfs);
    return out;
}

std::vector<float> cough(int sampleRate, quint32 seed, double dbfs)
{
    std::vector<float> out = noise(sampleRate, 0.3, seed, 1.0f);
    voiceBand(out, sampleRate);
    const double attack = 0.01 * sampleRate, decay = 0.1 * sampleRate;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i);
        // Rises linearly for 10 ms, then decays with a 100 ms time constant. At 16000 Hz the peak
        // of the envelope is at sample 160, and about 5 % is left after 0.3 s.
        out[i] *= float(t < attack ? t / attack : std::exp(-(t - attack) / decay));
    }
    toPeak(out, dbfs);
    return out;
}

std::vector<float> knock(int sampleRate, double dbfs)
{
    std::vector<float> out(size_t(0.15 * sampleRate));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / sampleRate;
        // Two decaying tones, the higher one weaker; after 0.15 s the 40 ms decay leaves about 2
        // %.
        out[i] = float(std::exp(-t / 0.04)
                       * (std::sin(2.0 * std::numbers::pi * 180.0 * t) + 0.6 * std::sin(2.0 * std::numbers::pi * 620.0 * t)));
    }
    toPeak(out, dbfs);
    return out;
}

// A relative change, unlike toPower and toPeak: -6 dB about halves each sample whatever its level.
// Nothing is clamped here.
void scaleBy(std::vector<float> &samples, double db)
{
    const auto gain = float(std::pow(10.0, db / 20.0));
    for (float &v : samples)
        v *= gain;
}

void mixInto(std::vector<float> &into, const std::vector<float> &add, size_t at)
{
    // Grows the target with silence when the addition runs past its end, which also fills any
    // space before `at`.
    if (into.size() < at + add.size())
        into.resize(at + add.size(), 0.0f);
    // Clamped on each call, so 0.8 + 0.5 becomes 1.0 and the excess is lost to later mixes; the
    // order of mixing matters once the sum clips.
    for (size_t i = 0; i < add.size(); ++i)
        into[at + i] = std::clamp(into[at + i] + add[i], -1.0f, 1.0f);
}

std::vector<float> quietSignal(int sampleRate, double seconds, quint32 seed)
{
    // About -70 dB at its peaks: at most 10 steps as Int16, while as UInt8 it rounds to a constant
    // 128.
    return noise(sampleRate, seconds, seed, 0.0003f);
}

QList<AudioPcmBuffer> captureBuffers(const std::vector<float> &mono, int sampleRate, int channels,
                                     QAudioFormat::SampleFormat format, int framesPerBuffer)
{
    QAudioFormat qt;
    qt.setSampleRate(sampleRate);
    qt.setChannelCount(channels);
    qt.setSampleFormat(format);
    const int width = qt.bytesPerSample();
    QList<AudioPcmBuffer> buffers;
    // framesPerBuffer must be positive or the loop would not advance. The last buffer may be
    // shorter: 1000 samples at 480 give 480, 480 and 40 frames.
    for (size_t start = 0; start < mono.size(); start += size_t(framesPerBuffer)) {
        const int frames = int(std::min(size_t(framesPerBuffer), mono.size() - start));
        QByteArray data(qsizetype(frames) * channels * width, '\0');
        char *p = data.data();
        for (int f = 0; f < frames; ++f) {
            const float v = mono[start + size_t(f)];
            for (int c = 0; c < channels; ++c, p += width) {
                // The same sample goes to every channel. Samples must lie within -1 to 1, since
                // the conversions do not clamp. Int32 scales in double because a float cannot hold
                // 2147483647 and would round it up out of range. The default case copies the float
                // unchanged.
                switch (format) {
                case QAudioFormat::UInt8: *reinterpret_cast<unsigned char *>(p) = (unsigned char)(std::lround(v * 127.0f) + 128); break;
                case QAudioFormat::Int16: { const auto s = qint16(std::lround(v * 32767.0f)); std::memcpy(p, &s, 2); break; }
                case QAudioFormat::Int32: { const auto s = qint32(std::llround(double(v) * 2147483647.0)); std::memcpy(p, &s, 4); break; }
                default: std::memcpy(p, &v, 4); break;
                }
            }
        }
        buffers.append(AudioPcmBuffer{data, frames, AudioInputFormat{sampleRate, channels, qt}});
    }
    return buffers;
}

} // namespace brivel::test
