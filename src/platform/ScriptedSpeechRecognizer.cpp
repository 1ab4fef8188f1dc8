/*
 * Plays scripted recognition results in place of a real recogniser. The backend makes a recogniser
 * that passes each request back to start(), which creates a run, picks its script, launches a
 * timed coroutine on the clock and returns a task that can cancel it. The backend keeps every run
 * it started, so callers can inspect runs or push results into them later. Timed and manual
 * results go through the same deliver methods, which count them even when the handler is empty.
 */
#include "ScriptedSpeechRecognizer.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace brivel {

ScriptedRecognitionRun::ScriptedRecognitionRun(std::shared_ptr<SpeechRecognitionRequest> request,
                                               SpeechResultHandler handler)
    : m_request(std::move(request)), m_handler(std::move(handler))
{
}

void ScriptedRecognitionRun::deliverPartial(const QString &text)
{
    ++m_deliveries;
    if (m_handler)
        m_handler(SpeechRecognitionResult{text, false}, std::nullopt);
}

void ScriptedRecognitionRun::deliverError(const QString &error)
{
    ++m_deliveries;
    if (m_handler)
        m_handler(std::nullopt, error);
}

class ScriptedTask final : public SpeechRecognitionTask {
public:
    ScriptedTask(std::shared_ptr<ScriptedRecognitionRun> run, bool errorOnCancel)
        : m_run(std::move(run)), m_errorOnCancel(errorOnCancel)
    {
    }
    void cancel() override
    {
        // A second cancel() does nothing, so at most one cancellation error is queued.
        if (m_run->m_cancelled)
            return;
        m_run->m_cancelled = true;
        m_run->m_script.cancel();
        if (m_errorOnCancel) {
            // Held weakly so that the queued call does not keep the run alive; if the run is gone
            // by then, no error is delivered.
            std::weak_ptr<ScriptedRecognitionRun> weak = m_run;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak] {
                    if (auto run = weak.lock())
                        run->deliverError(QStringLiteral("recognition cancelled"));
                },
                Qt::QueuedConnection);
        }
    }

private:
    std::shared_ptr<ScriptedRecognitionRun> m_run;
    bool m_errorOnCancel;
};

class ScriptedRecognizer final : public SpeechRecognizer {
public:
    explicit ScriptedRecognizer(ScriptedSpeechBackend *backend) : m_backend(backend) {}
    std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request,
                                                           SpeechResultHandler handler) override
    {
        return m_backend->start(std::move(request), std::move(handler));
    }

private:
    // Not owned: the backend must outlive the recognisers it makes.
    ScriptedSpeechBackend *m_backend;
};

ScriptedSpeechBackend::ScriptedSpeechBackend(Clock *clock) : m_clock(clock) {}

ScriptedSpeechBackend::~ScriptedSpeechBackend()
{
    // Tasks and callers may still share these runs, so dropping the list alone might not end
    // scripts that are waiting on the clock.
    for (const auto &run : m_runs)
        run->m_script.cancel();
}

void ScriptedSpeechBackend::requestAuthorization(std::function<void(SpeechAuthorizationStatus)> answer)
{
    ++m_authorizationRequests;
    if (answer)
        answer(authorization);
}

std::unique_ptr<SpeechRecognizer> ScriptedSpeechBackend::makeRecognizer(const QString &localeIdentifier)
{
    m_locales.append(localeIdentifier);
    if (!offersRecognizer)
        return nullptr;
    return std::make_unique<ScriptedRecognizer>(this);
}

std::unique_ptr<SpeechRecognitionTask> ScriptedSpeechBackend::start(std::shared_ptr<SpeechRecognitionRequest> request,
                                                                    SpeechResultHandler handler)
{
    auto run = std::make_shared<ScriptedRecognitionRun>(std::move(request), std::move(handler));
    m_runs.append(run);
    // Queued scripts are used up in order. A queued empty script still counts, giving a run that
    // delivers nothing by itself instead of the default script.
    QList<Step> steps = m_queued.isEmpty() ? defaultScript : m_queued.takeFirst();
    if (!steps.isEmpty()) {
        // The run owns its script handle, so a strong reference inside the coroutine would form a
        // cycle.
        std::weak_ptr<ScriptedRecognitionRun> weak = run;
        Clock *clock = m_clock;
        run->m_script = TaskHandle::start([weak, clock, steps](CancelToken token) -> QCoro::Task<> {
            std::chrono::milliseconds elapsed{0};
            for (const Step &step : steps) {
                // Step times count from the start of the run, so only the difference is slept:
                // steps at 100, 250 and 250 ms sleep 100, then 150, then not at all. A step timed
                // earlier than the one before it plays at once, in list order.
                if (step.after > elapsed) {
                    co_await clock->sleep(step.after - elapsed, token);
                    elapsed = step.after;
                }
                // Checked again after each sleep, since the run may have been released or
                // cancelled meanwhile.
                auto run = weak.lock();
                if (!run || token.isCancelled())
                    co_return;
                if (step.partial)
                    run->deliverPartial(*step.partial);
                if (step.error)
                    run->deliverError();
            }
        });
    }
    return std::make_unique<ScriptedTask>(run, errorOnCancel);
}

} // namespace brivel
