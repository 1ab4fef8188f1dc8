#pragma once
// Stand-ins for a voice call's surroundings in screen tests and tools: an
// audio session that grants the microphone and does nothing else, and a
// microphone that captures nothing but says whether it runs.
#include "AudioInput.h"
#include "AudioSession.h"

#include <functional>

namespace brivel::test {

class QuietCallSession final : public AudioSession {
public:
    void setCategory(Category, Mode, unsigned) override {}
    void setActive(bool, unsigned) override {}
    void requestRecordPermission(std::function<void(bool)> answer) override { answer(true); }
};

class SilentMicrophone final : public AudioInput {
public:
    bool running = false;
    AudioInputFormat inputFormat() override { return {16000, 1, {}}; }
    void installTap(int, const AudioInputFormat &, Tap) override {}
    void removeTap() override {}
    void start() override { running = true; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
};

} // namespace brivel::test
