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
// `add` added to `into` from sample `at` on, `into` grown as needed.
void mixInto(std::vector<float> &into, const std::vector<float> &add, size_t at = 0);

// The mono samples as captured buffers of `framesPerBuffer` frames (the last
// one may be shorter), each channel carrying the same signal.
QList<AudioPcmBuffer> captureBuffers(const std::vector<float> &mono, int sampleRate, int channels,
                                     QAudioFormat::SampleFormat format, int framesPerBuffer = 1024);

} // namespace brivel::test
