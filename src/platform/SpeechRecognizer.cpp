#include "SpeechRecognizer.h"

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

namespace {

class NoRecognizerBackend final : public SpeechRecognitionBackend {
public:
    void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> answer) override
    {
        if (answer)
            answer(SpeechAuthorizationStatus::authorized);
    }
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const QString &) override { return nullptr; }
};

} // namespace

SpeechRecognitionBackend *SpeechRecognitionBackend::system()
{
    static NoRecognizerBackend backend;
    return &backend;
}

} // namespace brivel
