#include "WhisperSpeechRecognizer.h"

#include "ProcessorShare.h"
#include "SpeechAudio.h"
#include "SpeechModel.h"
#include "ThreadCheck.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brivel {

namespace {

Q_LOGGING_CATEGORY(speechLog, "brivel.speech")

// The engine's own chatter (model facts, timings) is not the app's log; a
// failure is reported once, by the code that sees it.
void quietEngineLog(ggml_log_level, const char *, void *) {}

constexpr int kEngineWindowSamples = 30 * kSpeechSampleRate; // the most one pass can decode
constexpr int kPreRollSamples = kSpeechSampleRate / 4;          // kept before the first voiced frame
// Of a pause, this much quiet is kept: more carries nothing to decode.
constexpr int kQuietKeptSamples = kSpeechSampleRate;
// The pass after the end of the speech should take about this long at most
// (seconds): with the pause that starts it and a settling pass it may wait
// for, its result comes within the 0.85 s the call waits for one.
constexpr double kEndPassBudget = 0.45;
constexpr int kMinimumWindowSamples = 2 * kSpeechSampleRate;
// At the end of the speech, a pass that settles the start of the audio
// takes the rest with it when the rest is this much at most (or a quarter
// of the window): one pass over a little more audio comes sooner than a
// second pass with its own fixed costs.
constexpr int kEndMergeSamples = 3 * kSpeechSampleRate / 2;

int threadCount(int configured)
{
    if (configured > 0)
        return configured;
    return processorshare::speechThreads(processorshare::measure());
}

// Text of consecutive stretches of one utterance: Chinese runs on without a
// space; Latin words and numbers keep one between them.
QString joined(const QString &kept, const QString &next)
{
    if (kept.isEmpty() || next.isEmpty())
        return kept + next;
    const auto latin = [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); };
    return latin(kept.back()) && latin(next.front()) ? kept + QLatin1Char(' ') + next : kept + next;
}

const QString kRecognitionFailed = QStringLiteral("语音识别失败");

struct TaskState;

// The tasks' decoding threads. A stopped task's thread ends on its own soon
// after; it is joined by the next start of a thread, by waitForStopped()
// (the app's end calls it before main returns) and, at the latest, at exit,
// where every one is stopped and joined before the engine's own globals go.
class DecodingThreads {
public:
    static DecodingThreads &instance()
    {
        static DecodingThreads threads;
        return threads;
    }
    ~DecodingThreads();
    // Runs the task's decoding on a thread of its own.
    void start(const std::shared_ptr<TaskState> &state);
    // Joins the thread of every task that was stopped or let go.
    void waitForStopped();

private:
    struct Entry {
        // Not the state's address: a new state may take it while the old
        // thread still ends.
        quint64 id = 0;
        std::weak_ptr<TaskState> state;
        std::thread thread;
        bool ended = false;
    };
    void ended(quint64 id);
    // The threads that have ended, taken out to be joined; under m_lock.
    std::vector<std::thread> takeEnded();
    static void join(std::vector<std::thread> &threads);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Entry> m_threads;
    quint64 m_lastId = 0;
};

// Everything a task's capture listener and its decoding thread share.
struct TaskState {
    std::shared_ptr<WhisperModel> model;
    WhisperSettings settings;
    std::shared_ptr<WhisperObserver> observer; // tests and benchmarks only

    // Held while a result is handed over: cancel() takes it, so once cancel
    // returns no report is under way and none will start.
    std::recursive_mutex reportMutex;
    bool cancelled = false;
    SpeechResultHandler handler;
    // Without partial results only the transcription at the end of the
    // speech is reported, marked final.
    bool partials = true;

    std::atomic<bool> abort{false};
    // Stops a pass that the end of the speech made stale: the pass over
    // the whole utterance is the one worth waiting for.
    std::atomic<bool> superseded{false};
    std::mutex mutex;
    std::condition_variable wake;
    SpeechAudioConverter converter;
    SpeechActivityGate gate;
    std::vector<float> preRoll;
    // The utterance: the text of its settled start, and the audio since.
    QString settled;
    qint64 settledSamples = 0; // utterance samples the settled text covers
    std::vector<float> utterance;
    qint64 quietAt = -1;      // in `utterance`: the end of the latest pause, or -1
    qint64 voiceEnd = 0;      // in `utterance`: the end of the audio heard before the latest pause
    qint64 quietKept = 0;     // samples of the current pause kept
    qint64 samplesSeen = 0;   // 16 kHz samples since the task started
    qint64 utteranceStart = 0; // samplesSeen where the utterance's first sample lies
    qint64 lastReportAt = -1; // samplesSeen at the last report
    qint64 passedUpTo = 0;    // utterance samples the last pass covered
    bool endPassDue = false;  // speech paused since the last pass began
    bool failed = false;
    bool passRunning = false;
    bool passIsEnd = false;
    bool passIsSettling = false;
    QString latest;

    // Wall-clock seconds the latest pass took per second of its audio, or
    // 0 before one has run.
    double passCost = 0;

    // The window, narrowed while passes run slowly (a busy machine, few
    // threads) to what one pass decodes within kEndPassBudget. Under `mutex`.
    qint64 windowSamples() const
    {
        qint64 window = settings.window.count() * kSpeechSampleRate / 1000;
        if (passCost > 0)
            window = std::min(window, qint64(kEndPassBudget / passCost * kSpeechSampleRate));
        return std::clamp<qint64>(window, kMinimumWindowSamples, kEngineWindowSamples);
    }

    // Ends the decoding thread's wait and its pass. The flag is set under
    // the mutex the thread waits with: set outside it, it could land between
    // the thread's look at it and its wait, and the wake-up would be lost
    // with the thread waiting for ever.
    void stop()
    {
        {
            std::lock_guard lock(mutex);
            abort.store(true);
        }
        wake.notify_all();
    }

    void report(const QString &text, bool endOfSpeech)
    {
        if (!partials && !endOfSpeech)
            return;
        std::lock_guard lock(reportMutex);
        if (cancelled || !handler)
            return;
        handler(SpeechRecognitionResult{text, !partials}, std::nullopt);
    }

    void reportError(const QString &error)
    {
        std::lock_guard lock(reportMutex);
        if (cancelled || !handler)
            return;
        handler(std::nullopt, error);
    }

    // Capture thread: one buffer.
    void hear(const AudioPcmBuffer &buffer)
    {
        std::vector<float> samples;
        std::optional<QString> repeat;
        {
            std::lock_guard lock(mutex);
            if (abort.load() || failed)
                return;
            converter.convert(buffer, samples);
            if (samples.empty())
                return;
            const bool wasPaused = !gate.hasHeardSpeech() || gate.hasPaused();
            gate.push(samples.data(), samples.size());
            samplesSeen += qint64(samples.size());
            if (!gate.hasHeardSpeech()) {
                preRoll.insert(preRoll.end(), samples.begin(), samples.end());
                // Voice that may yet become speech is kept whole, and so
                // is all the gate still learns from.
                const size_t keep = size_t(kPreRollSamples) + gate.pendingSpeechSamples();
                if (preRoll.size() > keep)
                    preRoll.erase(preRoll.begin(), preRoll.end() - qsizetype(keep));
                return;
            }
            if (utterance.empty() && settledSamples == 0 && !preRoll.empty()) {
                utteranceStart = samplesSeen - qint64(samples.size()) - qint64(preRoll.size());
                utterance.swap(preRoll);
                preRoll.clear();
            }
            // A pause keeps its first second: a long silence would only
            // make every later pass longer.
            const bool paused = gate.hasPaused();
            quietKept = paused ? quietKept + qint64(samples.size()) : 0;
            if (!paused || quietKept <= kQuietKeptSamples)
                utterance.insert(utterance.end(), samples.begin(), samples.end());
            if (paused)
                quietAt = qint64(utterance.size());
            else
                voiceEnd = qint64(utterance.size());
            // A pause starts the pass over everything said so far at once
            // (and stops one over less): if it is the end of the speech,
            // that pass gives the last and best result soonest.
            if (paused && !wasPaused) {
                endPassDue = true;
                // A settling pass is stopped too when the pass that
                // replaces it can take the whole utterance with it.
                if (passRunning && (!passIsEnd || (passIsSettling && endMergeFits())))
                    superseded.store(true);
            }
            if (!paused && wasPaused)
                endPassDue = false;
            const bool speaking = gate.isSpeaking();
            const qint64 repeatSamples = settings.repeatInterval.count() * kSpeechSampleRate / 1000;
            if (speaking && !latest.isEmpty() && samplesSeen - lastReportAt >= repeatSamples) {
                lastReportAt = samplesSeen;
                repeat = latest;
            }
        }
        wake.notify_all();
        if (repeat)
            report(*repeat, false);
    }

    // Whether the start of the audio is to be settled before the next pass;
    // not in a pause whose pass has run (nothing would be reported).
    // Under `mutex`.
    bool settlingDue() const
    {
        return qint64(utterance.size()) > windowSamples() && (!gate.hasPaused() || endPassDue);
    }

    // Whether a pass should run now; under `mutex`.
    bool passDue() const
    {
        if (!gate.hasHeardSpeech() || utterance.empty())
            return false;
        if (settlingDue())
            return true;
        if (!gate.hasPaused()) {
            const qint64 minimum = settings.minimumNewAudio.count() * kSpeechSampleRate / 1000;
            return qint64(utterance.size()) - passedUpTo >= minimum;
        }
        return endPassDue;
    }

    // Where the audio is cut when its start is settled: at the end of the
    // latest pause in the second half of the window, else at the window's
    // end. Under `mutex`.
    qint64 settlingCut() const
    {
        const qint64 window = windowSamples();
        return quietAt >= window / 2 && quietAt <= window ? quietAt : window;
    }

    // Whether a settling pass at the end of the speech may take all the
    // audio so far. Under `mutex`.
    bool endMergeFits() const
    {
        const qint64 window = windowSamples();
        const qint64 limit = std::min<qint64>(window + std::max<qint64>(kEndMergeSamples, window / 4),
                                              kEngineWindowSamples);
        return qint64(utterance.size()) <= limit;
    }

    // Where a settling pass in a pause cuts, when the pass is to stand for
    // the end of the speech as well: at its usual cut if all the speech
    // lies before it (the rest is quiet), else at the end of the audio if
    // that is not much more. Nothing: the pass after it decodes the rest.
    // Under `mutex`.
    std::optional<qint64> endSettlingCut() const
    {
        if (!gate.hasPaused() || !endPassDue)
            return std::nullopt;
        const qint64 cut = settlingCut();
        if (voiceEnd <= cut)
            return cut;
        if (endMergeFits())
            return qint64(utterance.size());
        return std::nullopt;
    }

    // The start of the utterance, up to `cut`, now has its text for good.
    // Under `mutex`.
    void settle(qint64 cut, const QString &text)
    {
        settled = joined(settled, text);
        settledSamples += cut;
        utterance.erase(utterance.begin(), utterance.begin() + cut);
        passedUpTo = std::max<qint64>(0, passedUpTo - cut);
        quietAt = quietAt >= cut ? quietAt - cut : -1;
        voiceEnd = std::max<qint64>(0, voiceEnd - cut);
    }

    // The decoding thread.
    void run()
    {
        if (settings.threads <= 0)
            processorshare::measure(); // the first pass then sees the load since now
        whisper_state *state = whisper_init_state(model->context());
        if (!state) {
            reportError(kRecognitionFailed);
            return;
        }
        for (;;) {
            std::vector<float> audio;
            bool endPass = false;
            bool settling = false;
            bool urgentSettle = false;
            qint64 from = 0;
            qint64 start = 0;
            {
                std::unique_lock lock(mutex);
                while (!abort.load() && !passDue()) {
                    if (observer)
                        observer->beforeWait();
                    wake.wait(lock);
                }
                if (abort.load())
                    break;
                from = settledSamples;
                start = utteranceStart;
                settling = settlingDue();
                urgentSettle = settling && gate.hasPaused();
                if (settling) {
                    // At the end of the speech the settling pass is the
                    // pass over the end too when it holds all the speech:
                    // its text is the last result, and no pass over the
                    // quiet after it follows.
                    const std::optional<qint64> endCut = endSettlingCut();
                    audio.assign(utterance.begin(), utterance.begin() + endCut.value_or(settlingCut()));
                    if (endCut) {
                        endPass = true;
                        endPassDue = false;
                        passedUpTo = qint64(utterance.size());
                    }
                } else {
                    audio = utterance;
                    passedUpTo = qint64(utterance.size());
                    endPass = gate.hasPaused();
                    endPassDue = false;
                }
                passRunning = true;
                passIsEnd = endPass || settling;
                passIsSettling = settling && !endPass;
                superseded.store(false);
            }
            if (observer)
                observer->beforePass();
            // The pass after the end of the speech (or a settling one it
            // waits for) is what the call waits for: an on-device answer
            // pauses meanwhile.
            std::optional<processorshare::UrgentClaim> urgent;
            if (endPass || (settling && urgentSettle))
                urgent.emplace();
            WhisperPass pass = WhisperPass::forAudio(audio.size(), settings.threads);
            pass.stop = &abort;
            pass.stopToo = &superseded;
            const auto passStart = std::chrono::steady_clock::now();
            const std::optional<QString> text = model->transcribe(state, audio, pass);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - passStart).count();
            urgent.reset();
            if (abort.load())
                break;
            std::optional<QString> result;
            {
                std::lock_guard lock(mutex);
                passRunning = false;
                if (!text && superseded.load())
                    continue; // the end of the speech came: the pass over it follows
                if (!text)
                    failed = true;
                // A short pass's fixed costs would overstate the cost per
                // second (what is left of them errs on the safe side).
                if (text && audio.size() >= size_t(2 * kSpeechSampleRate))
                    passCost = took / (double(audio.size()) / kSpeechSampleRate);
                // A settled start is reported with the rest once a pass has
                // decoded that, unless this pass stands for the end too.
                if (text && settling)
                    settle(qint64(audio.size()), *text);
                if (text && (endPass || !settling)) {
                    const QString whole = settling ? settled : joined(settled, *text);
                    if (!whole.isEmpty())
                        latest = whole;
                    // Nothing is reported into silence except the pass that
                    // covers the end of the speech.
                    if (!whole.isEmpty() && (endPass || gate.isSpeaking())) {
                        lastReportAt = samplesSeen;
                        result = whole;
                    }
                }
            }
            if (!text) {
                reportError(kRecognitionFailed);
                break;
            }
            if (result)
                report(*result, endPass);
            if (observer)
                observer->afterPass(
                    WhisperPassDone{from, from + qint64(audio.size()), endPass, settling, *text, pass.threads, start});
        }
        whisper_free_state(state);
    }
};

DecodingThreads::~DecodingThreads()
{
    {
        std::lock_guard guard(m_lock);
        for (Entry &entry : m_threads) {
            if (auto state = entry.state.lock())
                state->stop();
        }
    }
    waitForStopped();
}

void DecodingThreads::start(const std::shared_ptr<TaskState> &state)
{
    std::vector<std::thread> finished;
    {
        std::lock_guard guard(m_lock);
        finished = takeEnded();
        Entry &entry = m_threads.emplace_back();
        entry.id = ++m_lastId;
        entry.state = state;
        entry.thread = std::thread([this, id = entry.id, state = std::shared_ptr<TaskState>(state)]() mutable {
            const RunningThread running("brivel-whisper");
            state->run();
            state.reset(); // the model and the handler go before the thread counts as ended
            ended(id);
        });
    }
    join(finished);
}

void DecodingThreads::ended(quint64 id)
{
    // Notified under the lock: once a waiter sees the thread ended it may
    // join it and return, and nothing of this object is touched after the
    // lock is let go.
    std::lock_guard guard(m_lock);
    for (Entry &entry : m_threads) {
        if (entry.id == id)
            entry.ended = true;
    }
    m_changed.notify_all();
}

std::vector<std::thread> DecodingThreads::takeEnded()
{
    std::vector<std::thread> finished;
    for (Entry &entry : m_threads) {
        if (entry.ended)
            finished.push_back(std::move(entry.thread));
    }
    std::erase_if(m_threads, [](const Entry &entry) { return entry.ended; });
    return finished;
}

void DecodingThreads::join(std::vector<std::thread> &threads)
{
    for (std::thread &thread : threads)
        thread.join();
}

void DecodingThreads::waitForStopped()
{
    std::vector<std::thread> finished;
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] {
            // A thread whose task still runs is not waited for.
            return std::none_of(m_threads.begin(), m_threads.end(), [](const Entry &entry) {
                if (entry.ended)
                    return false;
                const auto state = entry.state.lock();
                return !state || state->abort.load();
            });
        });
        finished = takeEnded();
    }
    join(finished);
}

class WhisperRecognitionTask final : public SpeechRecognitionTask {
public:
    WhisperRecognitionTask(std::shared_ptr<TaskState> state, std::shared_ptr<SpeechRecognitionRequest> request)
        : m_state(std::move(state)), m_request(std::move(request))
    {
        std::weak_ptr<TaskState> weak = m_state;
        m_request->setListener([weak](const AudioPcmBuffer &buffer) {
            if (auto state = weak.lock())
                state->hear(buffer);
        });
        // Made before the thread can touch the engine, so destroyed after
        // the engine's globals are no longer used.
        DecodingThreads::instance().start(m_state);
    }

    // Never waits for the decoding thread: a pass under way is aborted and
    // its thread ends by itself.
    ~WhisperRecognitionTask() override { cancel(); }

    void cancel() override
    {
        {
            std::lock_guard lock(m_state->reportMutex);
            m_state->cancelled = true;
        }
        m_state->stop();
        m_request->setListener({});
    }

private:
    std::shared_ptr<TaskState> m_state;
    std::shared_ptr<SpeechRecognitionRequest> m_request;
};

bool isMandarin(const QString &locale)
{
    const QString l = locale.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    return l == QLatin1String("zh") || l == QLatin1String("zh-cn") || l == QLatin1String("zh-hans")
           || l == QLatin1String("zh-hans-cn");
}

} // namespace

QString toSimplifiedChinese(const QString &text)
{
    if (text.isEmpty())
        return text;
    // Made once (compiling its rules takes a while); an ICU transliterator
    // is not to be used by two threads at once.
    // Never destroyed: a stopped task's thread may still be finishing a
    // pass while the program's globals are torn down.
    static std::mutex &lock = *new std::mutex;
    static icu::Transliterator *const transform = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(
            icu::Transliterator::createInstance("Traditional-Simplified", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            t.reset();
        return t.release();
    }();
    if (!transform)
        return text;
    icu::UnicodeString s(reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
    {
        std::lock_guard guard(lock);
        transform->transliterate(s);
    }
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

WhisperPass WhisperPass::forAudio(size_t samples, int threads)
{
    WhisperPass pass;
    pass.threads = threadCount(threads);
    const double seconds = double(samples) / kSpeechSampleRate;
    // Mandarin rarely needs more than ten tokens a second; the bound stops
    // a decoding that loops on itself.
    pass.maxTokens = int(16 + seconds * 10);
    // The encoder's positions for the audio and one second more, in whole
    // blocks of 64; past 28 s the whole window.
    const int positions = int(std::ceil((seconds + 1.0) * 50.0 / 64.0)) * 64;
    pass.audioContext = positions >= 1400 ? 0 : positions;
    return pass;
}

std::optional<QString> WhisperModel::transcribe(whisper_state *state, const std::vector<float> &audio,
                                                const WhisperPass &pass) const
{
    struct Stops {
        const std::atomic<bool> *a;
        const std::atomic<bool> *b;
    } stops{pass.stop, pass.stopToo};
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threadCount(pass.threads);
    params.language = "zh";
    params.translate = false;
    params.no_context = true;
    params.no_timestamps = true;
    params.single_segment = true;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.print_special = false;
    params.suppress_nst = true;
    // A partial result is worth more soon than perfect: no second try at
    // a higher temperature.
    params.temperature_inc = 0.0f;
    params.max_tokens = pass.maxTokens;
    params.audio_ctx = pass.audioContext;
    params.greedy.best_of = 1;
    params.abort_callback = [](void *data) {
        const auto *s = static_cast<const Stops *>(data);
        return (s->a && s->a->load()) || (s->b && s->b->load());
    };
    params.abort_callback_user_data = &stops;
    try {
        if (whisper_full_with_state(m_context, state, params, audio.data(), int(audio.size())) != 0)
            return std::nullopt;
        if ((stops.a && stops.a->load()) || (stops.b && stops.b->load()))
            return std::nullopt;
        QString text;
        const int segments = whisper_full_n_segments_from_state(state);
        for (int i = 0; i < segments; ++i)
            text += QString::fromUtf8(whisper_full_get_segment_text_from_state(state, i));
        return toSimplifiedChinese(text.trimmed());
    } catch (...) {
        // The engine throws on a model whose vocabulary lacks tokens it
        // looks up by name.
        return std::nullopt;
    }
}

WhisperModel::~WhisperModel()
{
    if (m_context)
        whisper_free(m_context);
}

std::shared_ptr<WhisperModel> WhisperModel::load(const QString &path, QString *error)
{
    if (const auto problem = speechmodel::checkModelFile(path)) {
        if (error)
            *error = *problem;
        return nullptr;
    }
    // whisper_log_set also sets ggml's logger, which llama.cpp's engine
    // shares: that one is put back as it was.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        ggml_log_callback shared = nullptr;
        void *sharedData = nullptr;
        ggml_log_get(&shared, &sharedData);
        whisper_log_set(quietEngineLog, nullptr);
        ggml_log_set(shared, sharedData);
    });
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context *context = nullptr;
    try {
        context = whisper_init_from_file_with_params_no_state(QFile::encodeName(path).constData(), params);
    } catch (...) {
        context = nullptr;
    }
    if (!context) {
        if (error)
            *error = QStringLiteral("the engine could not load it");
        return nullptr;
    }
    std::shared_ptr<WhisperModel> model(new WhisperModel);
    model->m_context = context;
    model->m_path = path;
    return model;
}

WhisperObserver::~WhisperObserver() = default;

WhisperSpeechRecognizer::WhisperSpeechRecognizer(std::shared_ptr<WhisperModel> model, WhisperSettings settings,
                                                 std::shared_ptr<WhisperObserver> observer)
    : m_model(std::move(model)), m_settings(std::move(settings)), m_observer(std::move(observer))
{
}

std::unique_ptr<SpeechRecognitionTask>
WhisperSpeechRecognizer::recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request, SpeechResultHandler handler)
{
    auto state = std::make_shared<TaskState>();
    state->model = m_model;
    state->settings = m_settings;
    state->observer = m_observer;
    state->handler = std::move(handler);
    if (!request)
        request = std::make_shared<SpeechRecognitionRequest>();
    state->partials = request->shouldReportPartialResults;
    return std::make_unique<WhisperRecognitionTask>(std::move(state), std::move(request));
}

void WhisperSpeechRecognizer::waitForStoppedTasks() { DecodingThreads::instance().waitForStopped(); }

WhisperSpeechBackend::WhisperSpeechBackend(WhisperSettings settings, std::shared_ptr<WhisperObserver> observer)
    : m_settings(std::move(settings)), m_observer(std::move(observer))
{
}

void WhisperSpeechBackend::requestAuthorization(std::function<void(SpeechAuthorizationStatus)> answer)
{
    // Recognition runs on this machine and sends audio nowhere: there is
    // nothing to ask.
    if (answer)
        answer(SpeechAuthorizationStatus::authorized);
}

std::unique_ptr<SpeechRecognizer> WhisperSpeechBackend::makeRecognizer(const QString &localeIdentifier)
{
    if (!isMandarin(localeIdentifier))
        return nullptr;
    const QString path = speechmodel::activePath();
    if (!QFileInfo::exists(path))
        return nullptr;
    std::shared_ptr<WhisperModel> model = m_model.lock();
    if (!model || model->path() != path) {
        QString error;
        model = WhisperModel::load(path, &error);
        if (!model) {
            qCWarning(speechLog).noquote() << "speech model" << path << "is not usable:" << error;
            return nullptr;
        }
        m_model = model;
    }
    return std::make_unique<WhisperSpeechRecognizer>(model, m_settings, m_observer);
}

} // namespace brivel
