/*
 * Supplies do-nothing defaults that subclasses can override; the one call with an effect is the
 * permission request, which answers true before it returns.
 */
#include "AudioSession.h"

namespace brivel {

AudioSession::~AudioSession() = default;

void AudioSession::setCategory(Category, Mode, unsigned) {}

void AudioSession::setActive(bool, unsigned) {}

void AudioSession::requestRecordPermission(std::function<void(bool)> answer)
{
    if (answer)
        answer(true);
}

AudioSession *AudioSession::shared()
{
    static AudioSession session;
    return &session;
}

} // namespace brivel
