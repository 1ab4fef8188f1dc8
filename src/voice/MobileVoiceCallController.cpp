/*
 * Runs the listening side of a voice call. begin() asks for the two permissions, startListening()
 * opens the microphone and feeds a recognition request, and incoming text starts a silence timer
 * whose end sends the transcript to onFinalTranscript. Permission and recognition answers are
 * posted to the main thread before they touch any state. The run number ties an answer to the
 * capture it belongs to, and stopRecognition() is the shared teardown that makes that number
 * invalid.
 */
#include "MobileVoiceCallController.h"

#include "TextLimits.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace brivel {

const QString MobileVoiceCallController::recognitionDeniedText = QStringLiteral("请在系统设置中允许语音识别");
const QString MobileVoiceCallController::microphoneDeniedText = QStringLiteral("请在系统设置中允许麦克风");
const QString MobileVoiceCallController::noMicrophoneText = QStringLiteral("暂时没有可用的麦克风");
const QString MobileVoiceCallController::microphoneStartFailedText = QStringLiteral("麦克风启动失败");

namespace {

// Platform answers may come on any thread: each is handed to the main thread
// as a task of its own.
void onMainThread(std::function<void()> work)
{
    // Posted to the application object and not to a controller, so the work still runs after a
    // controller is gone; callers therefore test their QPointer inside it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace

MobileVoiceCallController::MobileVoiceCallController(QObject *parent)
    : MobileVoiceCallController(Platform{}, parent)
{
}

MobileVoiceCallController::MobileVoiceCallController(Platform platform, QObject *parent)
    : QObject(parent), m_platform(std::move(platform))
{
    // Parts left null in the Platform are filled in before makeRecognizer() and the later calls
    // use them.
    if (!m_platform.audioSession)
        m_platform.audioSession = AudioSession::shared();
    if (!m_platform.audioInput)
        m_platform.audioInput = std::make_shared<QtAudioInput>();
    if (!m_platform.speech)
        m_platform.speech = SpeechRecognitionBackend::system();
    if (!m_platform.clock)
        m_platform.clock = Clock::system();
    m_recognizer = m_platform.speech->makeRecognizer(QStringLiteral("zh-CN"));
}

MobileVoiceCallController::~MobileVoiceCallController()
{
    // The microphone is never left captured by a controller that is gone.
    stopRecognition();
}

void MobileVoiceCallController::setState(State state)
{
    // The failure text is compared too, so going from one failure to another with a different
    // reason is announced.
    if (m_state == state && m_state.failureText == state.failureText)
        return;
    m_state = std::move(state);
    emit stateChanged();
}

void MobileVoiceCallController::setTranscript(QString text)
{
    if (m_transcript == text)
        return;
    m_transcript = std::move(text);
    emit transcriptChanged();
}

// Asks the input itself, because the state stays "listening" during the pause before a restart,
// when the microphone is stopped.
bool MobileVoiceCallController::isCapturing() const { return m_platform.audioInput->isRunning(); }

void MobileVoiceCallController::begin()
{
    QPointer<MobileVoiceCallController> self(this);
    m_platform.speech->requestAuthorization([self](SpeechAuthorizationStatus status) {
        onMainThread([self, status] {
            if (self)
                self->afterAuthorization(status);
        });
    });
}

void MobileVoiceCallController::afterAuthorization(SpeechAuthorizationStatus status)
{
    if (status != SpeechAuthorizationStatus::authorized) {
        setState(State::failed(recognitionDeniedText));
        return;
    }
    QPointer<MobileVoiceCallController> self(this);
    m_platform.audioSession->requestRecordPermission([self](bool granted) {
        onMainThread([self, granted] {
            if (!self)
                return;
            if (granted)
                self->startListening();
            else
                self->setState(State::failed(microphoneDeniedText));
        });
    });
}

void MobileVoiceCallController::startListening()
{
    // Also reached when permission is granted while muted; toggleMute() starts listening later.
    if (m_isMuted) {
        setState(State::idle());
        return;
    }
    stopRecognition();
    // handleRecognition() reads an empty transcript as "nothing heard in this run", so text of the
    // previous run must not remain.
    setTranscript(QString());

    AudioInput &input = *m_platform.audioInput;
    try {
        m_platform.audioSession->setCategory(AudioSession::Category::playAndRecord, AudioSession::Mode::voiceChat,
                                             AudioSession::allowBluetooth | AudioSession::defaultToSpeaker);
        m_platform.audioSession->setActive(true, AudioSession::notifyOthersOnDeactivation);
    } catch (...) {
        setState(State::failed(microphoneStartFailedText));
        return;
    }

    const AudioInputFormat format = input.inputFormat();
    if (!format.isUsable()) {
        setState(State::failed(noMicrophoneText));
        return;
    }

    auto request = std::make_shared<SpeechRecognitionRequest>();
    // The silence timer is started by incoming text, so it depends on results that arrive while
    // the user is still speaking.
    request->shouldReportPartialResults = true;
    m_request = request;
    // The tap feeds only the request it was installed with.
    input.installTap(framesPerBuffer, format, [request](const AudioPcmBuffer &buffer) { request->append(buffer); });
    // Set before start(), so that the next stopRecognition() removes the tap even if starting
    // fails.
    m_hasInputTap = true;

    try {
        input.start();
    } catch (...) {
        setState(State::failed(microphoneStartFailedText));
        return;
    }

    // If run 3 is stopped, m_currentRun becomes 0, and the next start makes it 4. A late answer
    // carrying 3 matches neither.
    const quint64 run = ++m_runCounter;
    m_currentRun = run;
    setState(State::listening());

    if (m_recognizer) {
        QPointer<MobileVoiceCallController> self(this);
        m_task = m_recognizer->recognitionTask(
            request, [self, run](std::optional<SpeechRecognitionResult> result, std::optional<QString> error) {
                std::optional<QString> text;
                if (result)
                    text = result->bestTranscription;
                // Only the fact of an error is passed on; its text is not used.
                const bool failed = error.has_value();
                onMainThread([self, run, text, failed] {
                    if (self)
                        self->handleRecognition(run, text, failed);
                });
            });
    }
}

void MobileVoiceCallController::stopRecognition()
{
    // Each step is guarded or harmless to repeat, so this can be called with nothing running. It
    // leaves m_state alone: callers set the state that follows.
    m_silenceTask.cancel();
    m_restartTask.cancel();
    // Cleared before the request is ended and the task cancelled, so that answers these steps may
    // cause are ignored.
    m_currentRun = 0;
    AudioInput &input = *m_platform.audioInput;
    if (input.isRunning())
        input.stop();
    if (m_hasInputTap) {
        input.removeTap();
        m_hasInputTap = false;
    }
    if (m_request)
        m_request->endAudio();
    if (auto task = std::move(m_task))
        task->cancel();
    m_request.reset();
}

void MobileVoiceCallController::handleRecognition(quint64 run, std::optional<QString> text, bool error)
{
    // A late answer of a run that already ended (stopped, finished, muted,
    // ended, or replaced by a new run) must neither restart the silence
    // timer nor start listening again.
    if (run != m_currentRun || m_state.kind != StateKind::listening)
        return;
    // Text is taken before the error is judged. An answer with both keeps its text, and the
    // silence timer then delivers it instead of a restart.
    if (text) {
        setTranscript(*text);
        restartSilenceTimer();
    }
    if (error && m_transcript.isEmpty()) {
        // Has to precede the assignment below, since it cancels m_restartTask.
        stopRecognition();
        Clock *clock = m_platform.clock;
        m_restartTask = TaskHandle::start([this, clock](CancelToken token) -> QCoro::Task<> {
            co_await clock->sleep(restartDelay, token);
            startListening();
        });
    }
}

void MobileVoiceCallController::restartSilenceTimer()
{
    Clock *clock = m_platform.clock;
    // Captures a plain this, which is why stopRecognition(), also run by the destructor, cancels
    // the timer. finishUtterance() cancels this same task, so it stays the last step.
    m_silenceTask = TaskHandle::start([this, clock](CancelToken token) -> QCoro::Task<> {
        co_await clock->sleep(silenceInterval, token);
        finishUtterance();
    });
}

void MobileVoiceCallController::finishUtterance()
{
    const QString utterance = text::trimmedWhitespaceAndNewlines(m_transcript);
    if (utterance.isEmpty())
        return;
    // Capture is stopped and the state set before the callback, so that whatever the callback
    // starts is not undone afterwards. m_transcript keeps its text until the next
    // startListening().
    stopRecognition();
    setState(State::thinking());
    if (onFinalTranscript)
        onFinalTranscript(utterance);
}

void MobileVoiceCallController::toggleMute()
{
    // Flipped first, because startListening() refuses to run while muted. Muting in the middle of
    // an utterance sends nothing to onFinalTranscript.
    m_isMuted = !m_isMuted;
    emit isMutedChanged();
    if (m_isMuted) {
        stopRecognition();
        setState(State::idle());
    } else {
        startListening();
    }
}

void MobileVoiceCallController::end()
{
    m_silenceTask.cancel();
    // The microphone is stopped before the session is given up. The mute flag is kept, so a muted
    // call stays muted for a later begin().
    stopRecognition();
    setState(State::idle());
    try {
        m_platform.audioSession->setActive(false, AudioSession::notifyOthersOnDeactivation);
    } catch (...) {
    }
}

} // namespace brivel
