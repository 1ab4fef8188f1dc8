#pragma once
// Synthetic microphone audio for the recogniser's tests and benchmark:
// speech-band noise in syllable-long bursts (something an energy gate takes
// for a voice), near-silence, and the captured buffers that carry them in
// any rate, channel count and sample format.
#include "AudioInput.h"

#include <QAudioFormat>
#include <QList>

#include <vector>

namespace brivel::test {

// Bursts of 180 ms of noise band-passed to roughly 300-3400 Hz, 70 ms apart,
// at about -12 dBFS.
std::vector<float> voicedSignal(int sampleRate, double seconds, quint32 seed);
// A quiet room: noise at about -70 dBFS.
std::vector<float> quietSignal(int sampleRate, double seconds, quint32 seed);
// Steady noise band-passed to roughly 300-3400 Hz (a fan, traffic, a hum of
// voices far off) whose power is `dbfs` decibels below full scale.
std::vector<float> voiceBandNoise(int sampleRate, double seconds, quint32 seed, double dbfs);
// Steady noises of other spectra, `dbfs` decibels below full scale: white
// (flat), pink (-3 dB an octave), brown (-6 dB an octave, most of it a
// rumble), and mains hum (50 Hz and its first harmonics).
std::vector<float> whiteNoise(int sampleRate, double seconds, quint32 seed, double dbfs);
std::vector<float> pinkNoise(int sampleRate, double seconds, quint32 seed, double dbfs);
std::vector<float> brownNoise(int sampleRate, double seconds, quint32 seed, double dbfs);
std::vector<float> mainsHum(int sampleRate, double seconds, double dbfs);
// Short sounds that are not speech, each peaking about `dbfs` below full
// scale: a click (a tap, a key: `seconds` long, 3 ms unless told), a cough
// (an explosive start dying away over 0.3 s) and a knock (a thud ringing
// out over 0.15 s).
std::vector<float> click(int sampleRate, quint32 seed, double dbfs, double seconds = 0.003);
std::vector<float> cough(int sampleRate, quint32 seed, double dbfs);
std::vector<float> knock(int sampleRate, double dbfs);
// `samples` scaled by `db` decibels.
void scaleBy(std::vector<float> &samples, double db);
// `add` added to `into` from sample `at` on, `into` grown as needed.
void mixInto(std::vector<float> &into, const std::vector<float> &add, size_t at = 0);

// The mono samples as captured buffers of `framesPerBuffer` frames (the last
// one may be shorter), each channel carrying the same signal.
QList<AudioPcmBuffer> captureBuffers(const std::vector<float> &mono, int sampleRate, int channels,
                                     QAudioFormat::SampleFormat format, int framesPerBuffer = 1024);

} // namespace brivel::test
