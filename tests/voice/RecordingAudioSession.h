#pragma once
// An audio session for the voice tests: records every call in order and
// refuses the ones a test asks it to.
#include "AudioSession.h"

#include <QStringList>

namespace brivel::test {

class RecordingAudioSession final : public AudioSession {
public:
    QStringList calls;
    bool failActivation = false;
    bool failDeactivation = false;
    bool grantRecording = true;

    void reset() { *this = RecordingAudioSession(); }

    void setCategory(Category category, Mode mode, unsigned options) override
    {
        calls.append(QStringLiteral("category %1 %2 %3").arg(int(category)).arg(int(mode)).arg(options));
    }
    void setActive(bool active, unsigned options) override
    {
        calls.append(QStringLiteral("active %1 %2").arg(active).arg(options));
        if ((active && failActivation) || (!active && failDeactivation))
            throw AudioError(QStringLiteral("refused"));
    }
    void requestRecordPermission(std::function<void(bool)> answer) override
    {
        calls.append(QStringLiteral("record permission"));
        answer(grantRecording);
    }
};

} // namespace brivel::test
