// Speech recognition speed on this machine.
//
// 1. One decoding pass of the recogniser against whisper.cpp's own
//    whisper-cli over the same audio file, model and threads (5 s and 15 s
//    of audio): pairs of one run of each side, the side that goes first
//    taking turns; the figure is the median of the pairs' ratios, and both
//    sides must have decoded the same text.
// 2. The delay from the end of speech to the last result when 5, 15, 28
//    and 45 s of speech, with pauses between its phrases, are captured in
//    real time: on the idle machine, then on a set of eight of its
//    processors with four busy loops beside it, and with on-device answers
//    being generated in the same process. Every run must bring a result
//    after the end of the speech, the last of them within 0.85 s (the call
//    takes the transcript as final 0.85 s after the latest one); a run
//    with no result after the end of the speech, or whose pass over all of
//    it never ends, fails, and so does a loaded run whose load did not
//    run (a busy loop ended, the answer decoded no token meanwhile).
//
// The speech model has random weights and the shape of the default one
// (whisper base, multilingual), written once and cached outside the
// repository (BRIVEL_BENCH_CACHE, else ~/.cache/brivel-mobile-bench); the
// answer uses the random-weight file of the phone model's shape that
// bench/engine writes there.
#include "BenchStats.h"
#include "LlamaLocalEngine.h"
#include "MobileModels.h"
#include "ProcessorShare.h"
#include "SpeechAudio.h"
#include "SpeechSignal.h"
#include "TinyWhisperModelWriter.h"
#include "WhisperHooks.h"
#include "WhisperSpeechRecognizer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <QCoroTask>

#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace brivel;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr double kDecodeGoal = 1.05; // the recogniser's pass against whisper-cli's
constexpr double kLastResultGoal = 0.85; // seconds from the end of speech to the last result
constexpr int kLoadedCpus = 8;
constexpr int kBusyLoops = 4;

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Text as the two sides are compared: Simplified, without white space.
QString comparable(const QString &text)
{
    QString s = toSimplifiedChinese(text);
    s.remove(QRegularExpression(QStringLiteral("\\s")));
    return s;
}

// 16-bit mono WAV, and the same samples as whisper-cli reads them back.
bool writeWav(const QString &path, const std::vector<float> &samples, std::vector<float> &asRead)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray pcm;
    asRead.clear();
    for (float v : samples) {
        const auto s = qint16(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        pcm.append(reinterpret_cast<const char *>(&s), 2);
        asRead.push_back(float(s) / 32768.0f);
    }
    const auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    QByteArray head = "RIFF" + u32(quint32(36 + pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1)
                      + u32(kSpeechSampleRate) + u32(kSpeechSampleRate * 2) + u16(2) + u16(16) + "data"
                      + u32(quint32(pcm.size()));
    return f.write(head + pcm) == head.size() + pcm.size();
}

struct Decoded {
    double seconds = -1; // -1: the side failed
    QString text;
    QString error;
};

// One pass of the recogniser's own code, with a fresh state as each task has.
Decoded recogniserPass(const WhisperModel &model, const std::vector<float> &audio, const WhisperPass &pass)
{
    // As whisper-cli's figure: from the state's set-up to the text, not
    // counting the release of the state (it prints its timings before).
    const auto start = SteadyClock::now();
    whisper_state *state = whisper_init_state(model.context());
    const std::optional<QString> result = model.transcribe(state, audio, pass);
    const double took = seconds(SteadyClock::now() - start);
    whisper_free_state(state);
    Decoded d;
    if (result) {
        d.seconds = took;
        d.text = *result;
    } else {
        d.error = QStringLiteral("the recogniser's pass failed");
    }
    return d;
}

// whisper-cli's own figure for the same work: its total less the model load.
Decoded cliPass(const QString &model, const QString &wav, const WhisperPass &pass)
{
    Decoded d;
    QProcess cli;
    cli.start(QStringLiteral(BRIVEL_WHISPER_CLI_EXE),
              {QStringLiteral("-m"), model, QStringLiteral("-f"), wav, QStringLiteral("-l"), QStringLiteral("zh"),
               QStringLiteral("-nt"), QStringLiteral("-nf"), QStringLiteral("-sns"), QStringLiteral("-bs"),
               QStringLiteral("1"), QStringLiteral("-bo"), QStringLiteral("1"), QStringLiteral("-t"),
               QString::number(pass.threads), QStringLiteral("-ac"), QString::number(pass.audioContext)});
    if (!cli.waitForFinished(120'000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        cli.kill();
        cli.waitForFinished(5000);
        d.error = QStringLiteral("whisper-cli failed: ") + QString::fromUtf8(cli.readAllStandardError()).right(400);
        return d;
    }
    const QString log = QString::fromUtf8(cli.readAllStandardError());
    const auto number = [&](const char *name) {
        const QRegularExpression re(QStringLiteral("%1 time =\\s*([0-9.]+) ms").arg(QLatin1String(name)));
        const auto m = re.match(log);
        return m.hasMatch() ? m.captured(1).toDouble() / 1000.0 : -1.0;
    };
    const double total = number("total"), load = number("load");
    if (total < 0 || load < 0) {
        d.error = QStringLiteral("no timings in whisper-cli's output");
        return d;
    }
    d.seconds = total - load;
    d.text = QString::fromUtf8(cli.readAllStandardOutput());
    return d;
}

// Speech in phrases of 1.3 to 2.7 s with pauses of 0.15 to 0.4 s between
// them (each a pause to the recogniser, which starts a pass over the
// utterance so far), ending in speech.
std::vector<float> phrasedSpeech(int rate, double seconds, quint32 seed)
{
    const double phrases[] = {2.0, 1.3, 2.7};
    const double pauses[] = {0.15, 0.4, 0.25};
    std::vector<float> out;
    double at = 0;
    for (int i = 0; at < seconds; ++i) {
        const double phrase = std::min(phrases[i % 3], seconds - at);
        const std::vector<float> voice = test::voicedSignal(rate, phrase, seed + quint32(i));
        out.insert(out.end(), voice.begin(), voice.end());
        at += phrase;
        if (at + pauses[i % 3] + 0.5 >= seconds)
            continue; // the speech ends in a phrase, not a pause
        const std::vector<float> pause = test::quietSignal(rate, pauses[i % 3], seed + 100 + quint32(i));
        out.insert(out.end(), pause.begin(), pause.end());
        at += pauses[i % 3];
    }
    return out;
}

struct Latency {
    // End of speech to the last result; nothing: no result came after the
    // end of the speech.
    std::optional<double> endToLast;
    double longestGap = 0;           // between results while speech went on
    int results = 0;
    int threads = 0;                 // of the last pass, as the recogniser chose them
    // The passes that ended from a second before the end of the speech on:
    // what a run too slow was waiting for.
    QStringList lastPasses;
};

// Speech captured in real time (48 kHz stereo, 1024-frame buffers), then
// quiet until the pass over all of it has ended (10 s at most).
Latency measureLatency(const std::shared_ptr<WhisperModel> &model, double speechSeconds, int threads)
{
    const int rate = 48000;
    const double leadSeconds = 0.5;
    struct Shared {
        std::mutex lock;
        std::vector<SteadyClock::time_point> results;
        qint64 speechEnd = 0; // 16 kHz samples since the start
        bool wholeEnded = false; // the pass over the utterance up to the end of the speech
        int threads = 0; // of the latest pass
        std::vector<std::pair<SteadyClock::time_point, WhisperPassDone>> passes;
    };
    auto shared = std::make_shared<Shared>();
    shared->speechEnd = qint64((leadSeconds + speechSeconds) * kSpeechSampleRate);
    WhisperSettings settings;
    settings.threads = threads;
    // Called on the decoding thread right after that pass's report.
    auto hooks = std::make_shared<brivel::test::WhisperHooks>();
    hooks->onAfterPass = [shared](const WhisperPassDone &done) {
        std::lock_guard g(shared->lock);
        shared->threads = done.threads;
        shared->passes.emplace_back(SteadyClock::now(), done);
        // A pause inside the speech has a pass over the utterance so far
        // too: only the one that reaches the end of the speech ends a run.
        if (done.wholeUtterance && done.utteranceStart + done.to >= shared->speechEnd - kSpeechSampleRate / 50)
            shared->wholeEnded = true;
    };
    WhisperSpeechRecognizer recognizer(model, settings, hooks);
    auto request = std::make_shared<SpeechRecognitionRequest>();
    request->shouldReportPartialResults = true;
    auto task = recognizer.recognitionTask(request, [shared](std::optional<SpeechRecognitionResult> r,
                                                             std::optional<QString>) {
        if (r) {
            std::lock_guard g(shared->lock);
            shared->results.push_back(SteadyClock::now());
        }
    });
    const auto lead = test::captureBuffers(test::quietSignal(rate, leadSeconds, 20), rate, 2, QAudioFormat::Int16);
    const auto speech = test::captureBuffers(phrasedSpeech(rate, speechSeconds, 21), rate, 2, QAudioFormat::Int16);
    const auto quiet = test::captureBuffers(test::quietSignal(rate, 0.5, 22), rate, 2, QAudioFormat::Int16);
    auto next = SteadyClock::now();
    const auto play = [&](const QList<AudioPcmBuffer> &buffers) {
        for (const AudioPcmBuffer &b : buffers) {
            next += std::chrono::microseconds(qint64(b.frameCount) * 1'000'000 / rate);
            std::this_thread::sleep_until(next);
            request->append(b);
        }
    };
    play(lead);
    play(speech);
    const auto endOfSpeech = SteadyClock::now();
    // Quiet goes on (in real time, as a microphone's would) until the pass
    // over the whole utterance has ended, or 10 s have passed.
    for (int i = 0; i < 20; ++i) {
        play(quiet);
        std::lock_guard g(shared->lock);
        if (shared->wholeEnded)
            break;
    }
    task.reset();
    WhisperSpeechRecognizer::waitForStoppedTasks();
    Latency l;
    std::lock_guard g(shared->lock);
    l.threads = shared->threads;
    l.results = int(shared->results.size());
    SteadyClock::time_point previous{};
    for (const auto &t : shared->results) {
        if (t <= endOfSpeech && previous != SteadyClock::time_point{})
            l.longestGap = std::max(l.longestGap, seconds(t - previous));
        previous = t;
    }
    // The last result of all, which the call takes as final: one that came
    // before the end of the speech lacks its last words.
    if (shared->wholeEnded && !shared->results.empty() && shared->results.back() > endOfSpeech)
        l.endToLast = seconds(shared->results.back() - endOfSpeech);
    for (const auto &[at, done] : shared->passes) {
        if (seconds(at - endOfSpeech) < -1.0)
            continue;
        l.lastPasses << QStringLiteral("ended at %1 s: %2-%3 s of the utterance%4, %5 threads")
                            .arg(seconds(at - endOfSpeech), 0, 'f', 3)
                            .arg(double(done.from) / kSpeechSampleRate, 0, 'f', 2)
                            .arg(double(done.to) / kSpeechSampleRate, 0, 'f', 2)
                            .arg(done.settles         ? QStringLiteral(", settling")
                                 : done.wholeUtterance ? QStringLiteral(", whole")
                                                       : QString())
                            .arg(done.threads);
    }
    return l;
}

// The real library, counting the tokens the answer's engine decodes.
class CountingLlama : public LlamaLibrary {
public:
    std::atomic<qint64> tokens{0};
    int32_t decode(llama_context *context, llama_batch batch) override
    {
        const int32_t result = LlamaLibrary::decode(context, batch);
        if (result == 0)
            tokens.fetch_add(batch.n_tokens);
        return result;
    }
};

// The load of a loaded case, on the processors the bench now runs on.
class SetLoad {
public:
    ~SetLoad() { stop(); }

    // Busy loops in processes of their own: other programs, as the
    // recogniser sees them.
    void startBusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--spin")});
            if (p->waitForStarted(10'000))
                m_loops.push_back(std::move(p));
        }
    }
    int busyLoops() const { return int(m_loops.size()); }
    // Busy loops that ended before they were stopped (no event loop runs
    // here to tell: each is asked without waiting).
    int endedLoops() const
    {
        return int(std::count_if(m_loops.begin(), m_loops.end(), [](const auto &p) {
            return p->state() != QProcess::Running || p->waitForFinished(0);
        }));
    }

    // Answers generated one after another by the on-device engine, in this
    // process, until stop(). False when none started decoding within two
    // minutes (the model is missing or unusable).
    bool startAnswers(const QString &modelPath)
    {
        if (!QFile::exists(modelPath))
            return false;
        m_answering.store(true);
        m_answerThread.reset(QThread::create([this, modelPath] {
            LlamaLocalEngine::Options options;
            options.library = m_library;
            LlamaLocalEngine engine(options);
            MobileChatRequest request;
            request.mode = QStringLiteral("assistant");
            request.message = QStringLiteral("请详细介绍一下长江沿岸的城市和它们的历史。");
            request.responseLanguage = QStringLiteral("简体中文");
            const QUrl url = QUrl::fromLocalFile(modelPath);
            while (m_answering.load()) {
                auto answer = [&]() -> QCoro::Task<bool> {
                    try {
                        co_await engine.generate(request, url, 384, m_cancel);
                    } catch (...) {
                        // Cut short, or a random-weight model ending an answer at once.
                    }
                    co_return true;
                };
                auto task = answer();
                QCoro::waitFor(std::move(task));
                m_answers.fetch_add(1);
            }
        }));
        m_answerThread->start();
        // The engine says when it decodes.
        for (int i = 0; i < 2400; ++i) {
            if (processorshare::measure().generationThreads > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int answers() const { return m_answers.load(); }
    // Tokens the answers' engine decoded so far, prompts' and new ones.
    qint64 answerTokens() const { return m_library->tokens.load(); }

    void stop()
    {
        for (auto &p : m_loops) {
            p->kill();
            p->waitForFinished(10'000);
        }
        m_loops.clear();
        m_answering.store(false);
        m_cancel.cancel();
        if (m_answerThread) {
            m_answerThread->wait();
            m_answerThread.reset();
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_loops;
    std::atomic<bool> m_answering{false};
    std::atomic<int> m_answers{0};
    std::shared_ptr<CountingLlama> m_library = std::make_shared<CountingLlama>();
    CancelToken m_cancel;
    std::unique_ptr<QThread> m_answerThread;
};

// The first `count` processors this process may use, for this thread and
// every thread and process it starts from now on; the count taken.
int narrowProcessors(int count)
{
    cpu_set_t allowed, chosen;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    return sched_setaffinity(0, sizeof chosen, &chosen) == 0 ? taken : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--spin") {
        std::atomic<unsigned long> spins{0};
        for (;;)
            spins.fetch_add(1, std::memory_order_relaxed);
    }
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Speech recognition speed. (1) One decoding pass of the recogniser against whisper.cpp's whisper-cli on\n"
        "the same file, model and threads (5 s and 15 s of audio): pairs of one run each, the side going first\n"
        "taking turns; goal: the median of the pairs' ratios at most 1.05, and both sides decoding the same\n"
        "text. (2) The last result after 5, 15, 28 and 45 s of speech with pauses captured in real time,\n"
        "idle and on 8 processors with 4 busy loops and with on-device answers being generated; goal: within\n"
        "0.85 s in every run (a run without a result after the end of the speech fails, and so does a loaded\n"
        "run whose load did not run). The verdict is the first line; exit status 0 when every goal\n"
        "is met. The answer needs the phone-model-shaped file that brivel_bench_engine writes to the cache."));
    parser.addHelpOption();
    QCommandLineOption shapeOption(QStringLiteral("shape"), QStringLiteral("Model shape: base (default) or small."),
                                   QStringLiteral("shape"), QStringLiteral("base"));
    QCommandLineOption threadsOption(QStringLiteral("threads"),
                                     QStringLiteral("Threads of a pass (default: the recogniser's own choice)."),
                                     QStringLiteral("n"), QStringLiteral("0"));
    QCommandLineOption pairsOption(QStringLiteral("pairs"), QStringLiteral("Pairs of decoding runs (default 7)."),
                                   QStringLiteral("n"), QStringLiteral("7"));
    QCommandLineOption runsOption(QStringLiteral("runs"),
                                  QStringLiteral("Real-time runs of each length and load (default 3)."),
                                  QStringLiteral("n"), QStringLiteral("3"));
    parser.addOptions({shapeOption, threadsOption, pairsOption, runsOption});
    parser.process(app);
    const QString shapeName = parser.value(shapeOption);
    if (shapeName != QLatin1String("base") && shapeName != QLatin1String("small")) {
        std::fprintf(stderr, "unknown shape %s\n", qPrintable(shapeName));
        return 2;
    }
    const int threads = std::max(0, parser.value(threadsOption).toInt());
    const int pairs = std::max(1, parser.value(pairsOption).toInt());
    const int runs = std::max(1, parser.value(runsOption).toInt());

    QString cacheDir = qEnvironmentVariable("BRIVEL_BENCH_CACHE");
    if (cacheDir.isEmpty())
        cacheDir = QDir::homePath() + QStringLiteral("/.cache/brivel-mobile-bench");
    QDir().mkpath(cacheDir);
    const QString modelPath = cacheDir + QStringLiteral("/whisper-%1-random.bin").arg(shapeName);
    if (!QFile::exists(modelPath)) {
        std::fprintf(stderr, "writing a random-weight %s model to %s…\n", qPrintable(shapeName), qPrintable(modelPath));
        QString error;
        const auto shape = shapeName == QLatin1String("small") ? test::WhisperShape::small() : test::WhisperShape::base();
        if (!test::writeWhisperModel(modelPath, shape, 20260101u, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    QString error;
    const std::shared_ptr<WhisperModel> model = WhisperModel::load(modelPath, &error);
    if (!model) {
        std::fprintf(stderr, "the model does not load: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir scratch;
    const std::string loadBefore = bench::loadAverage();

    QStringList lines;
    QStringList failures;
    for (double length : {5.0, 15.0}) {
        const QString wav = scratch.filePath(QStringLiteral("speech-%1s.wav").arg(length));
        std::vector<float> audio;
        if (!writeWav(wav, test::voicedSignal(kSpeechSampleRate, length, 7), audio)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(wav));
            return 1;
        }
        // The same work on both sides: whisper-cli knows no token bound, so
        // the comparison runs without the recogniser's.
        WhisperPass same = WhisperPass::forAudio(audio.size(), threads);
        const WhisperPass own = same;
        same.maxTokens = 0;
        std::vector<double> ratios, ours, theirs, bounded;
        QString sideError;
        bool sameText = true;
        for (int pair = 0; pair < pairs && sideError.isEmpty(); ++pair) {
            std::fprintf(stderr, "decoding %.0f s, pair %d of %d\n", length, pair + 1, pairs);
            Decoded a, b;
            if (pair % 2 == 0) {
                a = recogniserPass(*model, audio, same);
                b = cliPass(modelPath, wav, same);
            } else {
                b = cliPass(modelPath, wav, same);
                a = recogniserPass(*model, audio, same);
            }
            if (a.seconds <= 0 || b.seconds <= 0) {
                sideError = a.seconds <= 0 ? a.error : b.error;
                break;
            }
            if (comparable(a.text) != comparable(b.text)) {
                sameText = false;
                std::fprintf(stderr, "  texts differ:\n    ours: %s\n    whisper-cli: %s\n", qPrintable(a.text),
                             qPrintable(b.text.trimmed()));
            }
            ratios.push_back(a.seconds / b.seconds);
            ours.push_back(a.seconds);
            theirs.push_back(b.seconds);
            const Decoded c = recogniserPass(*model, audio, own);
            if (c.seconds > 0)
                bounded.push_back(c.seconds);
        }
        if (!sideError.isEmpty()) {
            failures << QStringLiteral("%1 s decoding: %2").arg(length).arg(sideError);
            continue;
        }
        if (ratios.empty()) {
            failures << QStringLiteral("%1 s decoding: no pair was run").arg(length);
            continue;
        }
        const double ratio = bench::median(ratios);
        if (!sameText)
            failures << QStringLiteral("%1 s decoding: the two sides decoded different texts").arg(length);
        if (ratio > kDecodeGoal)
            failures << QStringLiteral("%1 s decoding: ratio %2 over %3").arg(length).arg(ratio, 0, 'f', 3).arg(kDecodeGoal);
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        lines << QStringLiteral("%1 s of audio: ratio %2 (median of %3 pairs, %4-%5; recogniser %6 s, whisper-cli %7 s), "
                                "%8 text; with its token bound (%9) %10 s; %11 threads, audio context %12")
                     .arg(length)
                     .arg(ratio, 0, 'f', 3)
                     .arg(ratios.size())
                     .arg(*low, 0, 'f', 3)
                     .arg(*high, 0, 'f', 3)
                     .arg(bench::median(ours), 0, 'f', 3)
                     .arg(bench::median(theirs), 0, 'f', 3)
                     .arg(sameText ? QStringLiteral("the same") : QStringLiteral("DIFFERENT"))
                     .arg(own.maxTokens)
                     .arg(bench::median(bounded), 0, 'f', 3)
                     .arg(same.threads)
                     .arg(same.audioContext);
    }

    // Real-time runs: every one must bring its last result in time.
    // `loadRan` says, after each run, what of the set load did not run
    // meanwhile (empty: all of it ran).
    const auto realTime = [&](const QString &label, const std::function<QString()> &loadRan) {
        for (double length : {5.0, 15.0, 28.0, 45.0}) {
            std::vector<double> ends, gaps;
            int missing = 0, results = 0, passThreads = 0, unloaded = 0;
            QString missed;
            for (int run = 0; run < runs; ++run) {
                std::fprintf(stderr, "%s: %.0f s of speech, run %d of %d\n", qPrintable(label), length, run + 1, runs);
                const Latency l = measureLatency(model, length, threads);
                std::fprintf(stderr, "  last result %s, %d threads a pass, load average %s\n",
                             l.endToLast ? qPrintable(QString::number(*l.endToLast, 'f', 3) + QStringLiteral(" s"))
                                         : "missing",
                             l.threads, bench::loadAverage().c_str());
                if (!l.endToLast || *l.endToLast > kLastResultGoal) {
                    for (const QString &pass : l.lastPasses)
                        std::fprintf(stderr, "    pass %s\n", qPrintable(pass));
                }
                if (l.endToLast)
                    ends.push_back(*l.endToLast);
                else
                    ++missing;
                gaps.push_back(l.longestGap);
                results += l.results;
                passThreads = l.threads;
                if (loadRan) {
                    const QString what = loadRan();
                    if (!what.isEmpty()) {
                        ++unloaded;
                        missed = what;
                    }
                }
            }
            if (unloaded > 0)
                failures << QStringLiteral("%1, %2 s: %3 of %4 runs without their load (%5)")
                                .arg(label)
                                .arg(length)
                                .arg(unloaded)
                                .arg(runs)
                                .arg(missed);
            const double worst = ends.empty() ? 0 : *std::max_element(ends.begin(), ends.end());
            if (missing > 0)
                failures << QStringLiteral("%1, %2 s: %3 of %4 runs without a result after the end of the speech")
                                .arg(label)
                                .arg(length)
                                .arg(missing)
                                .arg(runs);
            if (worst > kLastResultGoal)
                failures << QStringLiteral("%1, %2 s: last result %3 s after the end of speech").arg(label).arg(length).arg(worst, 0, 'f', 3);
            QStringList each;
            for (double e : ends)
                each << QString::number(e, 'f', 3);
            if (each.isEmpty())
                each << QStringLiteral("none");
            lines << QStringLiteral("%1, %2 s of speech: last result after %3 s (worst %4; %5 runs without one), "
                                    "longest wait between results while speaking %6 s, %7 results, %8 threads a pass")
                         .arg(label)
                         .arg(length)
                         .arg(each.join(QStringLiteral(", ")))
                         .arg(worst, 0, 'f', 3)
                         .arg(missing)
                         .arg(*std::max_element(gaps.begin(), gaps.end()), 0, 'f', 3)
                         .arg(results)
                         .arg(passThreads);
        }
    };
    realTime(QStringLiteral("all %1 processors, no set load").arg(processorshare::measure().usable), {});

    const int cpus = narrowProcessors(kLoadedCpus);
    {
        SetLoad load;
        load.startBusyLoops(kBusyLoops);
        if (load.busyLoops() != kBusyLoops)
            failures << QStringLiteral("the busy loops did not start");
        realTime(QStringLiteral("%1 processors, %2 busy loops").arg(cpus).arg(load.busyLoops()), [&load] {
            const int ended = load.endedLoops();
            return ended > 0 ? QStringLiteral("%1 busy loops ended").arg(ended) : QString();
        });
    }
    {
        SetLoad load;
        const QString answerModel = cacheDir + QStringLiteral("/random-qwen2-1.5b-shape-q4_k_m.gguf");
        if (load.startAnswers(answerModel)) {
            qint64 tokensBefore = load.answerTokens();
            qint64 fewest = -1; // tokens the answers decoded during the run with the fewest
            realTime(QStringLiteral("%1 processors, an answer being generated").arg(cpus), [&] {
                const qint64 now = load.answerTokens();
                const qint64 decoded = now - tokensBefore;
                tokensBefore = now;
                fewest = fewest < 0 ? decoded : std::min(fewest, decoded);
                return decoded > 0 ? QString() : QStringLiteral("the answer decoded no token");
            });
            lines << QStringLiteral("answers generated meanwhile: %1; tokens decoded %2, at least %3 in each run")
                         .arg(load.answers())
                         .arg(load.answerTokens())
                         .arg(fewest);
        } else {
            failures << QStringLiteral("no answer could run beside (missing or unusable %1; brivel_bench_engine writes it)")
                            .arg(answerModel);
        }
    }

    const bool met = failures.isEmpty();
    const int status = bench::verdict(met,
                                      "decoding within 5 %% of whisper-cli's with the same text, last result within "
                                      "%.2f s of the end of 5, 15, 28 and 45 s of speech with pauses in every run, idle and loaded "
                                      "(%s shape, random weights)",
                                      kLastResultGoal, qPrintable(shapeName));
    for (const QString &f : failures)
        std::printf("  not met: %s\n", qPrintable(f));
    for (const QString &line : lines)
        std::printf("  %s\n", qPrintable(line));
    std::printf("  load average before %s, after %s\n", loadBefore.c_str(), bench::loadAverage().c_str());
    return status;
}
