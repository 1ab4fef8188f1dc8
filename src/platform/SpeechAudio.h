#pragma once
// The audio side of on-device recognition: captured buffers of any sample
// format, rate and channel count turned into 16 kHz mono floats, and a
// speech-activity gate on their energy.
#include "AudioInput.h"

#include <vector>

namespace brivel {

inline constexpr int kSpeechSampleRate = 16000;

// Converts a stream of buffers to 16 kHz mono. The channels are averaged;
// the rate is changed with a windowed-sinc filter that also removes what
// lies above the new Nyquist frequency (48 kHz speech would otherwise fold
// its sibilants into the voice band). Keeps a little history between
// buffers, so one converter serves one stream. Not thread-safe.
class SpeechAudioConverter {
public:
    // Appends the buffer's audio, converted, to `out`. A buffer whose format
    // differs from the one before restarts the stream.
    void convert(const AudioPcmBuffer &buffer, std::vector<float> &out);

    // The buffer's samples as floats in [-1, 1], channels averaged, at the
    // buffer's own rate. Unknown sample formats are told by their width
    // (1: unsigned 8 bit, 2: signed 16 bit, 4: float).
    static std::vector<float> monoSamples(const AudioPcmBuffer &buffer);

private:
    void resample(std::vector<float> &out);

    int m_rate = 0;
    int m_channels = 0;
    std::vector<float> m_history; // source samples not yet fully used
    double m_next = 0;            // source position of the next output sample in m_history
};

// Decides, 20 ms frame by 20 ms frame of 16 kHz audio, whether someone
// speaks: a frame is voiced when its energy stands well above the noise
// floor (tracked from the quietest recent frames) and above an absolute
// minimum, so room noise and a silent input are never speech. Speech is
// held for a short hang-over after the last voiced frame, which bridges the
// gaps between words.
class SpeechActivityGate {
public:
    static constexpr int kFrameSamples = 320;      // 20 ms
    static constexpr int kHangoverFrames = 15;     // 0.3 s
    static constexpr int kPauseFrames = 5;         // 0.1 s
    static constexpr double kMinimumPower = 1e-5;  // about -50 dBFS
    static constexpr double kFloorRatio = 6.0;     // about 8 dB over the floor

    // Feeds samples; returns true when at least one of the frames completed
    // by them was voiced.
    bool push(const float *samples, size_t count);
    // Voiced now, or within the hang-over.
    bool isSpeaking() const { return m_framesSinceVoice <= kHangoverFrames; }
    // Quiet for a moment after speech: perhaps the end of it, perhaps a
    // pause between words.
    bool hasPaused() const { return m_heard && m_framesSinceVoice >= kPauseFrames; }
    // A voiced frame has been seen since the start.
    bool hasHeardSpeech() const { return m_heard; }

private:
    bool frameDone();

    double m_sum = 0;
    int m_count = 0;
    double m_floor = -1;
    int m_framesSinceVoice = 1 << 20;
    bool m_heard = false;
};

} // namespace brivel
