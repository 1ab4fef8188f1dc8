#pragma once
// Speech recognition: authorisation, a recogniser for one locale, a request
// fed with captured audio buffers, and a recognition task that reports
// partial transcriptions or an error until it is cancelled.
//
// Linux ships no recogniser for Mandarin, so the system backend brings its
// own on whisper.cpp (WhisperSpeechRecognizer.h), which exists only while a
// speech model is installed; callers must cope with having none. The
// scripted backend (ScriptedSpeechRecognizer.h) stands in for one in tests.
#include "AudioInput.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brivel {

enum class SpeechAuthorizationStatus { notDetermined, denied, restricted, authorized };

// The audio a recognition task listens to. Buffers may be appended from the
// capture thread; the recogniser reads them from its own.
class SpeechRecognitionRequest {
public:
    using Listener = std::function<void(const AudioPcmBuffer &buffer)>;

    bool shouldReportPartialResults = false;

    void append(const AudioPcmBuffer &buffer);
    // No more audio will come.
    void endAudio();
    bool isAudioEnded() const;
    qint64 framesAppended() const;
    qint64 buffersAppended() const;
    // The recogniser that reads this request.
    void setListener(Listener listener);

private:
    mutable std::mutex m_mutex;
    Listener m_listener;
    bool m_ended = false;
    qint64 m_frames = 0;
    qint64 m_buffers = 0;
};

struct SpeechRecognitionResult {
    QString bestTranscription;
    bool isFinal = false;
};

// Called with a result, an error, or (rarely) both; possibly off the main
// thread and possibly after the task was cancelled.
using SpeechResultHandler =
    std::function<void(std::optional<SpeechRecognitionResult> result, std::optional<QString> error)>;

class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask();
    virtual void cancel() = 0;
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer();
    virtual std::unique_ptr<SpeechRecognitionTask>
    recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request, SpeechResultHandler handler) = 0;
};

class SpeechRecognitionBackend {
public:
    virtual ~SpeechRecognitionBackend();
    // The answer may come later and on any thread.
    virtual void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> answer) = 0;
    // A recogniser for `localeIdentifier` (e.g. "zh-CN"); nothing when the
    // platform has none for it.
    virtual std::unique_ptr<SpeechRecognizer> makeRecognizer(const QString &localeIdentifier) = 0;

    // The platform's backend: authorises (there is no per-app permission on
    // Linux) and offers the on-device recogniser for Mandarin when its model
    // is installed, nothing otherwise.
    static SpeechRecognitionBackend *system();
};

} // namespace brivel
