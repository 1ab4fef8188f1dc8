// Speech recognition speed on this machine: one decoding pass of the
// recogniser against whisper.cpp's own whisper-cli over the same audio file,
// model and threads (5 s and 15 s of audio, the two sides alternating), and
// the delay from the end of speech to the last partial result when audio is
// captured in real time. The model has random weights and the shape of the
// default speech model (whisper base, multilingual), written once and
// cached outside the repository (BRIVEL_BENCH_CACHE, else
// ~/.cache/brivel-mobile-bench).
#include "SpeechAudio.h"
#include "SpeechSignal.h"
#include "TinyWhisperModelWriter.h"
#include "WhisperSpeechRecognizer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace brivel;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr double kDecodeGoal = 1.05;   // the recogniser's pass against whisper-cli's
constexpr double kLatencyGoal = 0.5;   // seconds from the end of speech to the last partial

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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

// One pass of the recogniser's own code, with a fresh state as each task has.
double recogniserPass(const WhisperModel &model, const std::vector<float> &audio, const WhisperPass &pass,
                      QString *text)
{
    // As whisper-cli's figure: from the state's set-up to the text, not
    // counting the release of the state (it prints its timings before).
    const auto start = SteadyClock::now();
    whisper_state *state = whisper_init_state(model.context());
    const std::optional<QString> result = model.transcribe(state, audio, pass);
    const double took = seconds(SteadyClock::now() - start);
    whisper_free_state(state);
    if (text)
        *text = result.value_or(QStringLiteral("<failed>"));
    return took;
}

// whisper-cli's own figure for the same work: its total less the model load.
double cliPass(const QString &model, const QString &wav, const WhisperPass &pass, QString *error)
{
    QProcess cli;
    cli.start(QStringLiteral(BRIVEL_WHISPER_CLI_EXE),
              {QStringLiteral("-m"), model, QStringLiteral("-f"), wav, QStringLiteral("-l"), QStringLiteral("zh"),
               QStringLiteral("-nt"), QStringLiteral("-nf"), QStringLiteral("-sns"), QStringLiteral("-bs"),
               QStringLiteral("1"), QStringLiteral("-bo"), QStringLiteral("1"), QStringLiteral("-t"),
               QString::number(pass.threads), QStringLiteral("-ac"), QString::number(pass.audioContext)});
    if (!cli.waitForFinished(600'000) || cli.exitCode() != 0) {
        *error = QStringLiteral("whisper-cli failed: ") + QString::fromUtf8(cli.readAllStandardError()).right(400);
        return -1;
    }
    const QString log = QString::fromUtf8(cli.readAllStandardError()) + QString::fromUtf8(cli.readAllStandardOutput());
    const auto number = [&](const char *name) {
        const QRegularExpression re(QStringLiteral("%1 time =\\s*([0-9.]+) ms").arg(QLatin1String(name)));
        const auto m = re.match(log);
        return m.hasMatch() ? m.captured(1).toDouble() / 1000.0 : -1.0;
    };
    const double total = number("total"), load = number("load");
    if (total < 0 || load < 0) {
        *error = QStringLiteral("no timings in whisper-cli's output");
        return -1;
    }
    return total - load;
}

struct Latency {
    double endToLast = 0;  // end of speech to the last partial result
    double longestGap = 0; // between results while speech went on
    int results = 0;
};

// Speech captured in real time (48 kHz stereo, 1024-frame buffers), then
// quiet until the pass over the whole utterance has ended; the results'
// times on the handler.
Latency measureLatency(const std::shared_ptr<WhisperModel> &model, double speechSeconds, int threads)
{
    WhisperSettings settings;
    settings.threads = threads;
    // The pass over the whole utterance reports before it says it ended.
    std::mutex passLock;
    int wholePasses = 0;
    settings.afterPass = [&](const WhisperPassDone &done) {
        std::lock_guard g(passLock);
        wholePasses += done.wholeUtterance ? 1 : 0;
    };
    WhisperSpeechRecognizer recognizer(model, settings);
    auto request = std::make_shared<SpeechRecognitionRequest>();
    request->shouldReportPartialResults = true;
    std::mutex lock;
    std::vector<SteadyClock::time_point> times;
    auto task = recognizer.recognitionTask(request, [&](std::optional<SpeechRecognitionResult> r, std::optional<QString>) {
        if (r) {
            std::lock_guard g(lock);
            times.push_back(SteadyClock::now());
        }
    });
    const int rate = 48000;
    const auto speech = test::captureBuffers(test::voicedSignal(rate, speechSeconds, 21), rate, 2, QAudioFormat::Int16);
    const auto quiet = test::captureBuffers(test::quietSignal(rate, 2.0, 22), rate, 2, QAudioFormat::Int16);
    auto next = SteadyClock::now();
    const auto play = [&](const QList<AudioPcmBuffer> &buffers) {
        for (const AudioPcmBuffer &b : buffers) {
            next += std::chrono::microseconds(qint64(b.frameCount) * 1'000'000 / rate);
            std::this_thread::sleep_until(next);
            request->append(b);
        }
    };
    play(speech);
    const auto endOfSpeech = SteadyClock::now();
    {
        std::lock_guard g(passLock);
        wholePasses = 0;
    }
    play(quiet);
    {
        // Quiet goes on (in real time, as a microphone's would) until the
        // pass over the whole utterance has ended.
        std::unique_lock g(passLock);
        while (wholePasses == 0) {
            g.unlock();
            play(quiet);
            g.lock();
        }
    }
    task.reset();
    Latency l;
    std::lock_guard g(lock);
    l.results = int(times.size());
    SteadyClock::time_point previous{};
    for (const auto &t : times) {
        if (t <= endOfSpeech && previous != SteadyClock::time_point{})
            l.longestGap = std::max(l.longestGap, seconds(t - previous));
        previous = t;
    }
    if (!times.empty())
        l.endToLast = std::max(0.0, seconds(times.back() - endOfSpeech));
    return l;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Speech recognition speed: one decoding pass of the recogniser against whisper.cpp's whisper-cli "
        "on the same file, model and threads (5 s and 15 s of audio, alternating), and the delay from the "
        "end of speech to the last partial result with audio captured in real time. Goals: the pass within "
        "5 % of whisper-cli's, the last partial within 0.5 s of the end of speech. The verdict is the first "
        "line; exit status 0 when both goals are met. Give it an idle machine."));
    parser.addHelpOption();
    QCommandLineOption shapeOption(QStringLiteral("shape"), QStringLiteral("Model shape: base (default) or small."),
                                   QStringLiteral("shape"), QStringLiteral("base"));
    QCommandLineOption threadsOption(QStringLiteral("threads"),
                                     QStringLiteral("Threads of a pass (default: the recogniser's own)."),
                                     QStringLiteral("n"), QStringLiteral("0"));
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of each side (default 3)."),
                                  QStringLiteral("n"), QStringLiteral("3"));
    parser.addOptions({shapeOption, threadsOption, runsOption});
    parser.process(app);
    const QString shapeName = parser.value(shapeOption);
    if (shapeName != QLatin1String("base") && shapeName != QLatin1String("small")) {
        std::fprintf(stderr, "unknown shape %s\n", qPrintable(shapeName));
        return 2;
    }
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

    QStringList lines;
    bool decodeMet = true;
    for (double length : {5.0, 15.0}) {
        const QString wav = scratch.filePath(QStringLiteral("speech-%1s.wav").arg(length));
        std::vector<float> audio;
        if (!writeWav(wav, test::voicedSignal(kSpeechSampleRate, length, 7), audio)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(wav));
            return 1;
        }
        // The same work on both sides: whisper-cli knows no token bound, so
        // the comparison runs without the recogniser's.
        WhisperPass same = WhisperPass::forAudio(audio.size(), parser.value(threadsOption).toInt());
        const WhisperPass own = same;
        same.maxTokens = 0;
        std::vector<double> ours, theirs, bounded;
        QString text;
        for (int run = 0; run < runs; ++run) {
            // ABBA: neither side always goes first.
            const bool oursFirst = run % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == oursFirst) {
                    ours.push_back(recogniserPass(*model, audio, same, &text));
                } else {
                    const double t = cliPass(modelPath, wav, same, &error);
                    if (t < 0) {
                        std::fprintf(stderr, "%s\n", qPrintable(error));
                        return 1;
                    }
                    theirs.push_back(t);
                }
            }
            bounded.push_back(recogniserPass(*model, audio, own, nullptr));
        }
        const double a = median(ours), b = median(theirs), ratio = b > 0 ? a / b : 0;
        decodeMet = decodeMet && ratio <= kDecodeGoal;
        lines << QStringLiteral("%1 s of audio: recogniser %2 s, whisper-cli %3 s (ratio %4, real-time factor %5); "
                                "with its token bound (%6) %7 s (real-time factor %8); %9 threads, audio context %10")
                     .arg(length)
                     .arg(a, 0, 'f', 3)
                     .arg(b, 0, 'f', 3)
                     .arg(ratio, 0, 'f', 3)
                     .arg(a / length, 0, 'f', 3)
                     .arg(own.maxTokens)
                     .arg(median(bounded), 0, 'f', 3)
                     .arg(median(bounded) / length, 0, 'f', 3)
                     .arg(same.threads)
                     .arg(same.audioContext);
    }

    std::vector<double> ends, gaps;
    int results = 0;
    for (int run = 0; run < runs; ++run) {
        const Latency l = measureLatency(model, 5.0, parser.value(threadsOption).toInt());
        ends.push_back(l.endToLast);
        gaps.push_back(l.longestGap);
        results += l.results;
    }
    const double endToLast = median(ends);
    const bool latencyMet = results > 0 && endToLast <= kLatencyGoal;
    lines << QStringLiteral("5 s of speech in real time: last partial result %1 s after the end of speech (median of %2), "
                            "longest wait between results while speaking %3 s, %4 results in all")
                 .arg(endToLast, 0, 'f', 3)
                 .arg(runs)
                 .arg(*std::max_element(gaps.begin(), gaps.end()), 0, 'f', 3)
                 .arg(results);

    const bool met = decodeMet && latencyMet;
    std::printf("%s: decoding %s 5 %% of whisper-cli's, last partial %s 0.5 s after the end of speech (%s shape, "
                "random weights)\n",
                met ? "PASS" : "FAIL", decodeMet ? "within" : "NOT within", latencyMet ? "within" : "NOT within",
                qPrintable(shapeName));
    for (const QString &line : lines)
        std::printf("  %s\n", qPrintable(line));
    return met ? 0 : 1;
}
