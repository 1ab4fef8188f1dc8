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
// speaks. Only the speech band counts: what lies below about 300 Hz (hum,
// rumble, the bulk of a brown noise) is filtered out first. A frame is
// voiced when its energy stands well above the noise floor and above an
// absolute minimum. The floor is learnt first, from the first 0.3 s of the
// stream from its first signal on (the quietest frame), during which the
// gate stays shut: a noise that is there from the start is the floor and
// never speech. Afterwards the floor is the quietest frame of the last
// second: a noise that sets in later, or rises, is the floor a second
// later, while the pauses between syllables keep it down under speech. The
// frames heard while learning are judged against the learnt floor, so
// speech that was already going on keeps its start.
//
// Speech begins only when one stretch of voice (no gap longer than 80 ms)
// has 0.36 s of voiced frames that
//  - come in runs of at least 60 ms (a click or a typed key is shorter),
//  - stand within 12 dB of the loudest frame of the stretch, in runs that
//    mostly do (a cough or a knock dies away; a syllable keeps its
//    level), and
//  - are parted at least once by a dip back down to the floor, well below
//    that loudest frame: syllables come and go, a fan or a tap that starts
//    (or fades in) stays on until the floor has caught up with it.
// From then on it is held for a short hang-over after the last voiced
// frame, which bridges the gaps between words.
class SpeechActivityGate {
public:
    static constexpr int kFrameSamples = 320;      // 20 ms
    static constexpr int kLearningFrames = 15;     // 0.3 s
    static constexpr int kFloorFrames = 50;        // 1 s: the floor's memory
    static constexpr int kOnsetVoicedFrames = 18;  // 0.36 s
    static constexpr int kSyllableFrames = 3;      // 60 ms: the shortest run that counts
    static constexpr int kGapFrames = 4;           // 80 ms: the longest gap inside a stretch
    static constexpr int kHangoverFrames = 15;     // 0.3 s
    static constexpr int kPauseFrames = 5;         // 0.1 s
    static constexpr double kMinimumPower = 1e-5;  // about -50 dBFS
    static constexpr double kSilentPower = 1e-12;  // -120 dBFS: no signal yet
    static constexpr double kFloorRatio = 6.0;     // about 8 dB over the floor
    static constexpr double kLevelRatio = 16.0;    // 12 dB: within this of the stretch's loudest frame
    static constexpr double kDipRatio = 8.0;       // 9 dB: a dip lies at least this far below it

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
    // to a stretch that may yet become speech (the whole of the audio
    // being learnt from, then a stretch of voice from its first voiced
    // frame on); 0 when there is none. Whoever keeps the audio before
    // speech keeps at least these, so that speech, once it has begun, has
    // its first syllable.
    size_t pendingSpeechSamples() const;

private:
    bool frameDone(double power);
    bool judge(double power);
    void onset(double power, bool voiced);
    int runCount() const;
    double floorNow() const;
    float speechBand(float sample);

    // The speech band's filter (a second-order high-pass).
    double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
    double m_sum = 0;
    int m_count = 0;
    std::vector<double> m_learning; // powers of the frames learnt from so far
    bool m_learnt = false;
    double m_recent[kFloorFrames] = {}; // the last second's frame powers, a ring
    int m_recentNext = 0;
    int m_recentCount = 0;
    int m_framesSinceVoice = 1 << 20;
    bool m_heard = false;

    // The stretch of voice that may become speech.
    struct Stretch {
        bool active = false;
        int frames = 0;          // since it began
        int gap = 0;             // unvoiced frames since its last voiced one
        double peak = 0;         // its loudest frame
        int run = 0;             // voiced frames in a row, the latest run
        int runLevel = 0;        // of them, within kLevelRatio of the peak
        int counted = 0;         // of the runs before the latest, the frames that count
        int countedSinceDip = 0; // of them, those since the latest dip
        bool dipped = false;     // a dip to the floor since its first counted frame
    } m_stretch;
};

} // namespace brivel
