/*
 * Passes captured buffers on to a request's listener, counting them on the way, and provides the
 * shared system backend. One mutex guards the listener, the end flag and both counters, since
 * buffers and queries may come from different threads.
 */
#include "SpeechRecognizer.h"

#include "WhisperSpeechRecognizer.h"

namespace brivel {

void SpeechRecognitionRequest::append(const AudioPcmBuffer &buffer)
{
    Listener listener;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        m_frames += buffer.frameCount;
        ++m_buffers;
        // The copy is called after the lock is released, so a listener may call back into the
        // request without deadlock. It may therefore still run just after endAudio() or
        // setListener() has returned.
        listener = m_listener;
    }
    if (listener)
        listener(buffer);
}

void SpeechRecognitionRequest::endAudio()
{
    std::lock_guard lock(m_mutex);
    m_ended = true;
}

bool SpeechRecognitionRequest::isAudioEnded() const
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

qint64 SpeechRecognitionRequest::framesAppended() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

qint64 SpeechRecognitionRequest::buffersAppended() const
{
    std::lock_guard lock(m_mutex);
    return m_buffers;
}

void SpeechRecognitionRequest::setListener(Listener listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

SpeechRecognitionTask::~SpeechRecognitionTask() = default;
SpeechRecognizer::~SpeechRecognizer() = default;
SpeechRecognitionBackend::~SpeechRecognitionBackend() = default;

SpeechRecognitionBackend *SpeechRecognitionBackend::system()
{
    // Built on the first call and kept until the program ends; callers must not delete it.
    static WhisperSpeechBackend backend;
    return &backend;
}

} // namespace brivel
