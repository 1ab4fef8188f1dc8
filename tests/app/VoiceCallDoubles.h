#pragma once
// Stand-ins for a voice call's surroundings in screen tests and tools: an
// audio session that grants the microphone and does nothing else, and a
// microphone that captures only what a test hands it and says whether it
// runs.
#include "AudioInput.h"
#include "AudioSession.h"

#include <QList>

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
    AudioInputFormat format{16000, 1, {}};
    AudioInputFormat inputFormat() override { return format; }
    void installTap(int, const AudioInputFormat &, Tap t) override { tap = std::move(t); }
    void removeTap() override { tap = nullptr; }
    void start() override { running = true; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }

    // Hands the buffers to the installed tap, as captured audio, while the
    // capture runs.
    void capture(const QList<AudioPcmBuffer> &buffers)
    {
        for (const AudioPcmBuffer &b : buffers) {
            if (running && tap)
                tap(b);
        }
    }

private:
    Tap tap;
};

} // namespace brivel::test
