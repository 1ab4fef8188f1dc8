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
// speaks. A frame is voiced when its energy stands well above the noise
// floor and above an absolute minimum. The floor is learnt first, from the
// first 0.3 s of the stream from its first signal on (the quietest frame),
// during which the gate stays shut: a noise that is there from the start is
// the floor and never speech. Afterwards the floor follows quieter frames
// at once and louder ones slowly, and the frames heard while learning are
// judged against it, so speech that was already going on keeps its start.
// Speech begins only once its voiced frames add up to 0.36 s within one
// stretch of voice (no gap longer than the hang-over): a click, a knock or a
// cough is not speech. From then on it is held for a short hang-over after
// the last voiced frame, which bridges the gaps between words.
class SpeechActivityGate {
public:
    static constexpr int kFrameSamples = 320;      // 20 ms
    static constexpr int kLearningFrames = 15;     // 0.3 s
    static constexpr int kOnsetVoicedFrames = 18;  // 0.36 s
    static constexpr int kHangoverFrames = 15;     // 0.3 s
    static constexpr int kPauseFrames = 5;         // 0.1 s
    static constexpr double kMinimumPower = 1e-5;  // about -50 dBFS
    static constexpr double kSilentPower = 1e-12;  // -120 dBFS: no signal yet
    static constexpr double kFloorRatio = 6.0;     // about 8 dB over the floor

    // Feeds samples; returns true when at least one of the frames completed
    // by them was voiced.
    bool push(const float *samples, size_t count);
    // Speech has begun and was voiced now, or within the hang-over.
    bool isSpeaking() const { return m_heard && m_framesSinceVoice <= kHangoverFrames; }
    // Quiet for a moment after speech: perhaps the end of it, perhaps a
    // pause between words.
    bool hasPaused() const { return m_heard && m_framesSinceVoice >= kPauseFrames; }
    // Speech has begun since the start.
    bool hasHeardSpeech() const { return m_heard; }
    // Before speech has begun: how many of the last samples pushed belong
    // to a stretch of voice that may yet become speech (from its first
    // voiced frame on); 0 when there is none. Whoever keeps the audio
    // before speech keeps at least these, so that speech, once it has
    // begun, has its first syllable.
    size_t pendingSpeechSamples() const;

private:
    bool frameDone(double power);
    bool judge(double power);

    double m_sum = 0;
    int m_count = 0;
    std::vector<double> m_learning; // powers of the frames learnt from so far
    double m_floor = -1;            // negative while learning
    int m_framesSinceVoice = 1 << 20;
    int m_onsetVoiced = 0; // voiced frames of the stretch that may become speech
    int m_onsetFrames = 0; // frames since it began
    bool m_heard = false;
};

} // namespace brivel
