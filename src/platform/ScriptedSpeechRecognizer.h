#pragma once
// A speech-recognition backend whose results are scripted: each recognition
// run plays a list of steps (a partial transcription or an error, each at a
// given time after the run started, on an injected clock), and results can
// also be pushed by hand, even into runs that were already cancelled, the
// way a real recogniser's late answers arrive. Used where no real
// recogniser exists (tests, demonstrations).
#include "Async.h"
#include "SpeechRecognizer.h"

#include <QList>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace brivel {

class ScriptedRecognitionRun {
public:
    struct Step {
        std::chrono::milliseconds after{0}; // since the run started
        std::optional<QString> partial;     // a partial transcription, or
        bool error = false;                 // an error
    };

    ScriptedRecognitionRun(std::shared_ptr<SpeechRecognitionRequest> request, SpeechResultHandler handler);

    // Hands a result or an error to the run's handler now, whether or not
    // the run was cancelled.
    void deliverPartial(const QString &text);
    void deliverError(const QString &error = QStringLiteral("recognition failed"));

    bool isCancelled() const { return m_cancelled; }
    std::shared_ptr<SpeechRecognitionRequest> request() const { return m_request; }
    int deliveries() const { return m_deliveries; }

private:
    friend class ScriptedSpeechBackend;
    friend class ScriptedTask;
    std::shared_ptr<SpeechRecognitionRequest> m_request;
    SpeechResultHandler m_handler;
    TaskHandle m_script;
    bool m_cancelled = false;
    int m_deliveries = 0;
};

class ScriptedSpeechBackend final : public SpeechRecognitionBackend {
public:
    using Step = ScriptedRecognitionRun::Step;

    explicit ScriptedSpeechBackend(Clock *clock = Clock::system());
    ~ScriptedSpeechBackend() override;

    SpeechAuthorizationStatus authorization = SpeechAuthorizationStatus::authorized;
    // When false, makeRecognizer offers nothing (as on a platform without one).
    bool offersRecognizer = true;
    // A cancelled run then reports an error from the event loop, as real
    // recognisers do when their task is cancelled.
    bool errorOnCancel = true;

    // The steps of the next run started that has no script yet; runs beyond
    // the queued scripts play `defaultScript`.
    void scriptNextRun(QList<Step> steps) { m_queued.append(std::move(steps)); }
    QList<Step> defaultScript;

    int authorizationRequests() const { return m_authorizationRequests; }
    QStringList localesAsked() const { return m_locales; }
    QList<std::shared_ptr<ScriptedRecognitionRun>> runs() const { return m_runs; }
    std::shared_ptr<ScriptedRecognitionRun> lastRun() const { return m_runs.isEmpty() ? nullptr : m_runs.last(); }

    void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> answer) override;
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const QString &localeIdentifier) override;

private:
    friend class ScriptedRecognizer;
    std::unique_ptr<SpeechRecognitionTask> start(std::shared_ptr<SpeechRecognitionRequest> request,
                                                 SpeechResultHandler handler);

    Clock *m_clock;
    QList<QList<Step>> m_queued;
    QList<std::shared_ptr<ScriptedRecognitionRun>> m_runs;
    int m_authorizationRequests = 0;
    QStringList m_locales;
};

} // namespace brivel
