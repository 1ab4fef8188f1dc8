#pragma once
// The recogniser's observer as plain functions, for tests and benchmarks:
// each is called on a decoding thread when set.
#include "WhisperSpeechRecognizer.h"

#include <functional>
#include <memory>

namespace brivel::test {

struct WhisperHooks final : WhisperObserver {
    std::function<void()> onBeforePass;
    std::function<void(const WhisperPassDone &)> onAfterPass;
    // With the task's lock held (see WhisperObserver::beforeWait).
    std::function<void()> onBeforeWait;

    void beforePass() override
    {
        if (onBeforePass)
            onBeforePass();
    }
    void afterPass(const WhisperPassDone &done) override
    {
        if (onAfterPass)
            onAfterPass(done);
    }
    void beforeWait() override
    {
        if (onBeforeWait)
            onBeforeWait();
    }
};

} // namespace brivel::test
