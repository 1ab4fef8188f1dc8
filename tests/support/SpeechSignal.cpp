#include "SpeechSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace brivel::test {

namespace {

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
    const auto coefficient = [&](double hz) { return float(std::exp(-2.0 * std::numbers::pi * hz / sampleRate)); };
    const float low = coefficient(3400), high = coefficient(300);
    float lp = 0, hpState = 0, previous = 0;
    for (float &v : samples) {
        lp = (1 - low) * v + low * lp;
        hpState = high * (hpState + lp - previous);
        previous = lp;
        v = hpState;
    }
}

} // namespace

std::vector<float> voicedSignal(int sampleRate, double seconds, quint32 seed)
{
    const std::vector<float> white = noise(sampleRate, seconds, seed, 1.0f);
    std::vector<float> out = white;
    voiceBand(out, sampleRate);
    const auto burst = size_t(0.18 * sampleRate), gap = size_t(0.07 * sampleRate);
    for (size_t i = 0; i < out.size(); ++i) {
        const bool on = i % (burst + gap) < burst;
        out[i] = on ? std::clamp(out[i] * 1.2f, -1.0f, 1.0f) : 0.0003f * white[i];
    }
    return out;
}

std::vector<float> voiceBandNoise(int sampleRate, double seconds, quint32 seed, double dbfs)
{
    std::vector<float> out = noise(sampleRate, seconds, seed, 1.0f);
    voiceBand(out, sampleRate);
    double power = 0;
    for (float v : out)
        power += double(v) * v;
    power /= double(std::max<size_t>(1, out.size()));
    const double gain = power > 0 ? std::sqrt(std::pow(10.0, dbfs / 10.0) / power) : 0.0;
    for (float &v : out)
        v = float(v * gain);
    return out;
}

void mixInto(std::vector<float> &into, const std::vector<float> &add, size_t at)
{
    if (into.size() < at + add.size())
        into.resize(at + add.size(), 0.0f);
    for (size_t i = 0; i < add.size(); ++i)
        into[at + i] = std::clamp(into[at + i] + add[i], -1.0f, 1.0f);
}

std::vector<float> quietSignal(int sampleRate, double seconds, quint32 seed)
{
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
    for (size_t start = 0; start < mono.size(); start += size_t(framesPerBuffer)) {
        const int frames = int(std::min(size_t(framesPerBuffer), mono.size() - start));
        QByteArray data(qsizetype(frames) * channels * width, '\0');
        char *p = data.data();
        for (int f = 0; f < frames; ++f) {
            const float v = mono[start + size_t(f)];
            for (int c = 0; c < channels; ++c, p += width) {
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
