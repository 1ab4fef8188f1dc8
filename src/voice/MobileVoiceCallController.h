#pragma once
// The listening half of a voice call: asks for the speech-recognition and
// microphone permissions, captures the microphone, feeds it to "zh-CN"
// speech recognition with partial results, publishes the growing
// transcript, and hands an utterance over once 0.85 s pass without a new
// partial result. Offers mute and end. Main thread only.
#include "AudioInput.h"
#include "AudioSession.h"
#include "Async.h"
#include "SpeechRecognizer.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace brivel {

class MobileVoiceCallController : public QObject {
    Q_OBJECT
    Q_PROPERTY(StateKind stateKind READ stateKind NOTIFY stateChanged)
    // The text of a failed state; empty otherwise.
    Q_PROPERTY(QString failureText READ failureText NOTIFY stateChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY isMutedChanged)

public:
    enum class StateKind { failed, idle, listening, thinking, speaking };
    Q_ENUM(StateKind)

    struct State {
        StateKind kind = StateKind::idle;
        QString failureText; // only for failed

        static State failed(QString text) { return {StateKind::failed, std::move(text)}; }
        static State idle() { return {StateKind::idle, {}}; }
        static State listening() { return {StateKind::listening, {}}; }
        static State thinking() { return {StateKind::thinking, {}}; }
        static State speaking() { return {StateKind::speaking, {}}; }

        friend bool operator==(const State &a, const State &b)
        {
            return a.kind == b.kind && (a.kind != StateKind::failed || a.failureText == b.failureText);
        }
    };

    struct Platform {
        AudioSession *audioSession = AudioSession::shared();
        // nullptr: capture from the default input through QAudioSource.
        std::shared_ptr<AudioInput> audioInput;
        SpeechRecognitionBackend *speech = SpeechRecognitionBackend::system();
        Clock *clock = Clock::system();
    };

    static const QString recognitionDeniedText;
    static const QString microphoneDeniedText;
    static const QString noMicrophoneText;
    static const QString microphoneStartFailedText;
    static constexpr std::chrono::milliseconds silenceInterval{850};
    static constexpr std::chrono::milliseconds restartDelay{350};
    static constexpr int framesPerBuffer = 1024;

    explicit MobileVoiceCallController(QObject *parent = nullptr);
    explicit MobileVoiceCallController(Platform platform, QObject *parent = nullptr);
    ~MobileVoiceCallController() override;

    State state() const { return m_state; }
    StateKind stateKind() const { return m_state.kind; }
    QString failureText() const { return m_state.failureText; }
    void setState(State state);
    QString transcript() const { return m_transcript; }
    bool isMuted() const { return m_isMuted; }

    // Receives each finished utterance, trimmed.
    std::function<void(const QString &)> onFinalTranscript;

    Q_INVOKABLE void begin();
    Q_INVOKABLE void startListening();
    Q_INVOKABLE void stopRecognition();
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void end();

    // Whether capture is running (for the call screen and tests).
    bool isCapturing() const;

signals:
    void stateChanged();
    void transcriptChanged();
    void isMutedChanged();

private:
    void handleRecognition(quint64 run, std::optional<QString> text, bool error);
    void restartSilenceTimer();
    void finishUtterance();
    void setTranscript(QString text);
    void afterAuthorization(SpeechAuthorizationStatus status);

    Platform m_platform;
    State m_state;
    QString m_transcript;
    bool m_isMuted = false;
    std::unique_ptr<SpeechRecognizer> m_recognizer;
    std::shared_ptr<SpeechRecognitionRequest> m_request;
    std::unique_ptr<SpeechRecognitionTask> m_task;
    TaskHandle m_silenceTask;
    // The delayed restart after a recognition error; cancelled by
    // stopRecognition and end so a finished call never takes the microphone
    // again.
    TaskHandle m_restartTask;
    bool m_hasInputTap = false;
    // Each listening run has its own number; results of any other run, and
    // results arriving while not listening, are ignored.
    quint64 m_currentRun = 0;
    quint64 m_runCounter = 0;
};

} // namespace brivel
