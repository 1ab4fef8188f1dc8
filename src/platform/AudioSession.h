#pragma once
// The app's audio session: which kind of audio it plays or records, and
// whether it holds the audio route. Linux has no per-app audio session (the
// sound server mixes every client), so the shared session accepts every
// call and does nothing; the voice code still makes the calls in order so a
// platform with a real session can slot in. Tests subclass it to record the
// calls or make them fail.
#include <QString>

#include "AudioError.h"

#include <functional>

namespace brivel {

class AudioSession {
public:
    enum class Category { playback, playAndRecord };
    enum class Mode { spokenAudio, voiceChat };
    // Category options, as bit flags.
    enum CategoryOption : unsigned {
        mixWithOthers = 0x1,
        duckOthers = 0x2,
        allowBluetooth = 0x4,
        defaultToSpeaker = 0x8,
    };
    // Activation options, as bit flags.
    enum ActivationOption : unsigned { notifyOthersOnDeactivation = 0x1 };

    virtual ~AudioSession();

    // Throws AudioError when refused.
    virtual void setCategory(Category category, Mode mode, unsigned options);
    // Throws AudioError when refused.
    virtual void setActive(bool active, unsigned options);
    // Asks whether the app may record. The answer may come later and on any
    // thread. Linux has no per-app microphone permission: always granted.
    virtual void requestRecordPermission(std::function<void(bool granted)> answer);

    static AudioSession *shared();
};

} // namespace brivel
