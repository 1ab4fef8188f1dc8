#include "WhisperSpeechRecognizer.h"

#include "SpeechAudio.h"
#include "SpeechModel.h"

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

constexpr int kMaxUtteranceSamples = 30 * kSpeechSampleRate; // the engine's window
constexpr int kPreRollSamples = kSpeechSampleRate / 4;       // kept before the first voiced frame

int threadCount(int configured)
{
    if (configured > 0)
        return configured;
    // The pass after the owner stops speaking decides how soon the call
    // answers: leave two cores to the rest of the desktop, use up to eight.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::min(8, std::max(1, cores - 2));
}

const QString kRecognitionFailed = QStringLiteral("语音识别失败");

// Everything a task's capture listener and its decoding thread share.
struct TaskState {
    std::shared_ptr<WhisperModel> model;
    WhisperSettings settings;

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
    std::vector<float> utterance;
    qint64 samplesSeen = 0;   // 16 kHz samples since the task started
    qint64 lastReportAt = -1; // samplesSeen at the last report
    qint64 passedUpTo = 0;    // utterance samples the last pass covered
    bool endPassDue = false;  // speech paused since the last pass began
    bool failed = false;
    bool passRunning = false;
    bool passIsEnd = false;
    QString latest;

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
                // Voice that may yet become speech is kept whole.
                const size_t keep = size_t(kPreRollSamples) + gate.pendingSpeechSamples();
                if (preRoll.size() > keep)
                    preRoll.erase(preRoll.begin(), preRoll.end() - qsizetype(keep));
                return;
            }
            if (utterance.empty() && !preRoll.empty()) {
                utterance.swap(preRoll);
                preRoll.clear();
            }
            utterance.insert(utterance.end(), samples.begin(), samples.end());
            if (utterance.size() > size_t(kMaxUtteranceSamples)) {
                const auto excess = qint64(utterance.size()) - kMaxUtteranceSamples;
                utterance.erase(utterance.begin(), utterance.begin() + excess);
                passedUpTo = std::max<qint64>(0, passedUpTo - excess);
            }
            // A pause starts the pass over everything said so far at once
            // (and stops one over less): if it is the end of the speech,
            // that pass gives the last and best result soonest.
            const bool paused = gate.hasPaused();
            if (paused && !wasPaused) {
                endPassDue = true;
                if (passRunning && !passIsEnd)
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

    // Whether a pass should run now; under `mutex`.
    bool passDue() const
    {
        if (!gate.hasHeardSpeech() || utterance.empty())
            return false;
        if (!gate.hasPaused()) {
            const qint64 minimum = settings.minimumNewAudio.count() * kSpeechSampleRate / 1000;
            return qint64(utterance.size()) - passedUpTo >= minimum;
        }
        return endPassDue;
    }

    // The decoding thread.
    void run()
    {
        whisper_state *state = whisper_init_state(model->context());
        if (!state) {
            reportError(kRecognitionFailed);
            return;
        }
        for (;;) {
            std::vector<float> audio;
            bool endPass = false;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return abort.load() || passDue(); });
                if (abort.load())
                    break;
                audio = utterance;
                passedUpTo = qint64(utterance.size());
                endPass = gate.hasPaused();
                endPassDue = false;
                passRunning = true;
                passIsEnd = endPass;
                superseded.store(false);
            }
            if (settings.beforePass)
                settings.beforePass();
            WhisperPass pass = WhisperPass::forAudio(audio.size(), settings.threads);
            pass.stop = &abort;
            pass.stopToo = &superseded;
            const std::optional<QString> text = model->transcribe(state, audio, pass);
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
                if (text && !text->isEmpty())
                    latest = *text;
                // Nothing is reported into silence except the pass that
                // covers the end of the speech.
                if (text && !text->isEmpty() && (endPass || gate.isSpeaking())) {
                    lastReportAt = samplesSeen;
                    result = *text;
                }
            }
            if (!text) {
                reportError(kRecognitionFailed);
                break;
            }
            if (result)
                report(*result, endPass);
            if (settings.afterPass)
                settings.afterPass(endPass);
        }
        whisper_free_state(state);
    }
};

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
        m_thread = std::thread([state = m_state] { state->run(); });
    }

    ~WhisperRecognitionTask() override
    {
        cancel();
        if (m_thread.joinable())
            m_thread.join();
    }

    void cancel() override
    {
        {
            std::lock_guard lock(m_state->reportMutex);
            m_state->cancelled = true;
        }
        m_state->abort.store(true);
        m_state->wake.notify_all();
        m_request->setListener({});
    }

private:
    std::shared_ptr<TaskState> m_state;
    std::shared_ptr<SpeechRecognitionRequest> m_request;
    std::thread m_thread;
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
    static std::mutex lock;
    static const std::unique_ptr<icu::Transliterator> transform = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(
            icu::Transliterator::createInstance("Traditional-Simplified", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            t.reset();
        return t;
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

WhisperSpeechRecognizer::WhisperSpeechRecognizer(std::shared_ptr<WhisperModel> model, WhisperSettings settings)
    : m_model(std::move(model)), m_settings(std::move(settings))
{
}

std::unique_ptr<SpeechRecognitionTask>
WhisperSpeechRecognizer::recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request, SpeechResultHandler handler)
{
    auto state = std::make_shared<TaskState>();
    state->model = m_model;
    state->settings = m_settings;
    state->handler = std::move(handler);
    if (!request)
        request = std::make_shared<SpeechRecognitionRequest>();
    state->partials = request->shouldReportPartialResults;
    return std::make_unique<WhisperRecognitionTask>(std::move(state), std::move(request));
}

WhisperSpeechBackend::WhisperSpeechBackend(WhisperSettings settings) : m_settings(std::move(settings)) {}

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
    return std::make_unique<WhisperSpeechRecognizer>(model, m_settings);
}

} // namespace brivel
