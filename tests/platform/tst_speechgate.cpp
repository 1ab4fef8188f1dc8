// The speech gate in front of the recogniser: a noise that is there from
// the start or sets in later (or rises, or fades in), a click, a train of
// them, a knock or a cough is never speech, and speech after any of them is
// still heard from its first syllable; on the real engine, such sounds
// start no decoding pass at all, and the utterance that speech starts
// reaches back to its first frame at any capture buffer size.
#include "SpeechAudio.h"
#include "SpeechSignal.h"
#include "TestEnv.h"
#include "TinyWhisperModelWriter.h"
#include "WhisperHooks.h"
#include "WhisperSpeechRecognizer.h"

#include <QTest>

#include <atomic>
#include <mutex>

using namespace brivel;
using namespace brivel::test;

namespace {

enum class Before { nothing, quiet, steady, click, knocks, cough, coughInNoise, silentStartThenSteady };

constexpr int kRate = kSpeechSampleRate;

// What comes before the speech, and the background that goes on under it.
struct Scene {
    std::vector<float> before;
    std::vector<float> under; // as long as the speech, added to it
};

Scene scene(Before kind, double dbfs, double speechSeconds)
{
    const auto at = [](double seconds) { return size_t(seconds * kRate); };
    Scene s;
    switch (kind) {
    case Before::nothing:
        break;
    case Before::quiet:
        s.before = quietSignal(kRate, 2.0, 21);
        break;
    case Before::steady: {
        const std::vector<float> noise = voiceBandNoise(kRate, 3.0 + speechSeconds, 22, dbfs);
        s.before.assign(noise.begin(), noise.begin() + qsizetype(at(3.0)));
        s.under.assign(noise.begin() + qsizetype(at(3.0)), noise.end());
        break;
    }
    case Before::click:
        s.before = quietSignal(kRate, 2.5, 23);
        mixInto(s.before, voiceBandNoise(kRate, 0.05, 24, -6), at(1.0));
        break;
    case Before::knocks:
        s.before = quietSignal(kRate, 2.5, 25);
        mixInto(s.before, voiceBandNoise(kRate, 0.05, 26, -6), at(1.0));
        mixInto(s.before, voiceBandNoise(kRate, 0.05, 27, -6), at(1.2));
        mixInto(s.before, voiceBandNoise(kRate, 0.05, 28, -6), at(1.4));
        break;
    case Before::cough:
        s.before = quietSignal(kRate, 2.5, 29);
        mixInto(s.before, voiceBandNoise(kRate, 0.3, 30, -10), at(1.0));
        break;
    case Before::coughInNoise: {
        const std::vector<float> noise = voiceBandNoise(kRate, 3.0 + speechSeconds, 31, dbfs);
        s.before.assign(noise.begin(), noise.begin() + qsizetype(at(3.0)));
        s.under.assign(noise.begin() + qsizetype(at(3.0)), noise.end());
        mixInto(s.before, voiceBandNoise(kRate, 0.3, 32, -10), at(1.5));
        break;
    }
    case Before::silentStartThenSteady: {
        // A microphone that gives exact zeros while it wakes up.
        const std::vector<float> noise = voiceBandNoise(kRate, 3.0 + speechSeconds, 33, dbfs);
        s.before.assign(at(0.1), 0.0f);
        s.before.insert(s.before.end(), noise.begin(), noise.begin() + qsizetype(at(3.0)));
        s.under.assign(noise.begin() + qsizetype(at(3.0)), noise.end());
        break;
    }
    }
    return s;
}

void addRows()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("dbfs");
    const auto row = [](const char *name, Before kind, double dbfs = 0) {
        QTest::newRow(name) << int(kind) << dbfs;
    };
    row("speech at once", Before::nothing);
    row("quiet room", Before::quiet);
    row("steady noise -60 dB", Before::steady, -60);
    row("steady noise -45 dB", Before::steady, -45);
    row("steady noise -39 dB", Before::steady, -39);
    row("steady noise -30 dB", Before::steady, -30);
    row("click of 50 ms", Before::click);
    row("three knocks", Before::knocks);
    row("cough of 0.3 s", Before::cough);
    row("cough in noise -45 dB", Before::coughInNoise, -45);
    row("silent start, then noise -39 dB", Before::silentStartThenSteady, -39);
}

std::vector<float> speechOver(const Scene &s, double seconds)
{
    std::vector<float> speech = voicedSignal(kRate, seconds, 40);
    mixInto(speech, s.under);
    return speech;
}

// Sounds that begin after the gate has learnt a quiet room (or a
// microphone's first moments): what they are, and when the speech comes.
enum class Later {
    speechAtOnce,
    speechAfter30ms,
    speechAfter200ms,
    speechAfterZeros,
    speechAfterZerosAndQuiet,
    bandNoise,
    whiteNoise,
    pinkNoise,
    brownNoise,
    hum,
    rise,
    fadeIn,
    clicks,
    keys,
    coughs,
    knocks,
};

struct LaterScene {
    std::vector<float> before; // up to the speech
    std::vector<float> under;  // under the speech, as long as it
    size_t speechAt = 0;       // the speech's first sample
};

constexpr double kLaterSpeechSeconds = 1.5;

// The sound from 2 s on (and under the speech) over a quiet room; the
// speech comes at `speechAt` seconds. `level` is the sound's level in dBFS,
// or for clicks, coughs and knocks their peak; `spacing` parts their starts,
// and `count` of them come (0: as many as fit before the speech).
LaterScene laterScene(Later kind, double level, double spacing, int count, double speechAt)
{
    const auto at = [](double seconds) { return size_t(std::lround(seconds * kRate)); };
    const double total = speechAt + kLaterSpeechSeconds;
    LaterScene s;
    s.speechAt = at(speechAt);
    std::vector<float> all;
    const auto from2s = [&](const std::vector<float> &sound) {
        all = quietSignal(kRate, total, 50);
        mixInto(all, std::vector<float>(sound.begin(), sound.begin() + qsizetype(at(total - 2.0))), at(2.0));
    };
    switch (kind) {
    case Later::speechAtOnce:
    case Later::speechAfter30ms:
    case Later::speechAfter200ms:
        all = quietSignal(kRate, total, 51);
        break;
    case Later::speechAfterZeros:
        all.assign(at(total), 0.0f);
        break;
    case Later::speechAfterZerosAndQuiet:
        all.assign(at(1.0), 0.0f);
        mixInto(all, quietSignal(kRate, total - 1.0, 52), at(1.0));
        break;
    case Later::bandNoise: from2s(voiceBandNoise(kRate, total, 53, level)); break;
    case Later::whiteNoise: from2s(brivel::test::whiteNoise(kRate, total, 54, level)); break;
    case Later::pinkNoise: from2s(brivel::test::pinkNoise(kRate, total, 55, level)); break;
    case Later::brownNoise: from2s(brivel::test::brownNoise(kRate, total, 56, level)); break;
    case Later::hum: from2s(mainsHum(kRate, total, level)); break;
    case Later::rise: {
        // A room at `level` that turns 10 dB louder at 2 s.
        all = voiceBandNoise(kRate, total, 57, level);
        for (size_t i = at(2.0); i < all.size(); ++i)
            all[i] *= float(std::sqrt(10.0));
        break;
    }
    case Later::fadeIn: {
        // Fades in over 3 s, its amplitude growing evenly.
        std::vector<float> noise = voiceBandNoise(kRate, total, 58, level);
        for (size_t i = 0; i < at(3.0); ++i)
            noise[i] *= float(double(i) / double(at(3.0)));
        from2s(noise);
        break;
    }
    case Later::clicks:
    case Later::keys:
    case Later::coughs:
    case Later::knocks: {
        all = quietSignal(kRate, total, 59);
        quint32 seed = 60;
        // From 1 s up to 0.3 s before the speech.
        int n = 0;
        for (double t = 1.0; t < speechAt - 0.3 && (count == 0 || n < count); t += spacing, ++n) {
            const std::vector<float> sound = kind == Later::clicks  ? click(kRate, seed++, level)
                                             : kind == Later::keys   ? click(kRate, seed++, level, 0.015)
                                             : kind == Later::coughs ? cough(kRate, seed++, level)
                                                                    : knock(kRate, level);
            mixInto(all, sound, at(t));
        }
        break;
    }
    }
    all.resize(at(total));
    s.before.assign(all.begin(), all.begin() + qsizetype(s.speechAt));
    s.under.assign(all.begin() + qsizetype(s.speechAt), all.end());
    return s;
}

void addLaterScenes(bool captures)
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("speechAt");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("frames");
    struct Capture {
        const char *name;
        int rate;
        int frames;
    };
    const std::vector<Capture> all = {{"16 kHz, 160", 16000, 160}, {"16 kHz, 341", 16000, 341},
                                      {"16 kHz, 1024", 16000, 1024}, {"48 kHz, 1024", 48000, 1024}};
    const std::vector<Capture> one = {{"20 ms", 16000, SpeechActivityGate::kFrameSamples}};
    const struct {
        const char *name;
        Later kind;
        double level, spacing;
        int count;
        double speechAt;
    } scenes[] = {
        {"speech at once", Later::speechAtOnce, 0, 0, 0, 0.0},
        {"speech 30 ms in", Later::speechAfter30ms, 0, 0, 0, 0.03},
        {"speech 200 ms in", Later::speechAfter200ms, 0, 0, 0, 0.2},
        {"speech after 1 s of zeros", Later::speechAfterZeros, 0, 0, 0, 1.0},
        {"speech 100 ms into a room after 1 s of zeros", Later::speechAfterZerosAndQuiet, 0, 0, 0, 1.1},
        {"band noise -45 dB from 2 s", Later::bandNoise, -45, 0, 0, 4.0},
        {"band noise -35 dB from 2 s", Later::bandNoise, -35, 0, 0, 4.0},
        {"band noise -25 dB from 2 s", Later::bandNoise, -25, 0, 0, 4.0},
        {"white noise -35 dB from 2 s", Later::whiteNoise, -35, 0, 0, 4.0},
        {"pink noise -35 dB from 2 s", Later::pinkNoise, -35, 0, 0, 4.0},
        {"brown noise -30 dB from 2 s", Later::brownNoise, -30, 0, 0, 4.0},
        {"hum -25 dB from 2 s", Later::hum, -25, 0, 0, 4.0},
        {"10 dB rise over a -55 dB room", Later::rise, -55, 0, 0, 4.0},
        {"noise fading in to -35 dB over 3 s", Later::fadeIn, -35, 0, 0, 6.5},
        {"clicks every 0.3 s", Later::clicks, -10, 0.3, 0, 6.5},
        {"typing every 0.2 s at -20 dB", Later::keys, -20, 0.2, 0, 6.0},
        {"clicks every 0.06 s", Later::clicks, -20, 0.06, 0, 3.0},
        {"two coughs 120 ms apart", Later::coughs, -6, 0.42, 2, 3.0},
        {"three coughs 80 ms apart", Later::coughs, -6, 0.38, 3, 3.0},
        {"knocks every 0.25 s", Later::knocks, -6, 0.25, 4, 3.0},
    };
    for (const Capture &c : captures ? all : one) {
        for (const auto &scene : scenes) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(scene.name), QLatin1String(c.name))))
                << int(scene.kind) << scene.level << scene.spacing << scene.count << scene.speechAt << c.rate << c.frames;
        }
    }
}

// The mono 16 kHz signal at `rate`: every sample repeated (a 48 kHz
// microphone's view of audio that has nothing above 8 kHz is close enough
// for a gate; the converter's own tests cover its filter).
std::vector<float> atRate(const std::vector<float> &samples, int rate)
{
    if (rate == kRate)
        return samples;
    const int factor = rate / kRate;
    std::vector<float> out;
    out.reserve(samples.size() * size_t(factor));
    for (float v : samples)
        out.insert(out.end(), size_t(factor), v);
    return out;
}

// Fed 20 ms at a time, as a capture might: nothing in `before` counts,
// `speech` after it does within a second, and what the gate asks to be kept
// before it began reaches back to the speech's start.
void hearsOnlyTheSpeech(SpeechActivityGate &gate, const std::vector<float> &before, const std::vector<float> &speech)
{
    constexpr size_t chunk = SpeechActivityGate::kFrameSamples;
    for (size_t at = 0; at < before.size(); at += chunk) {
        gate.push(before.data() + at, std::min(chunk, before.size() - at));
        QVERIFY2(!gate.hasHeardSpeech(), qPrintable(QStringLiteral("speech at %1 s").arg(double(at) / kRate)));
    }
    size_t keptBefore = 0; // what the gate asked to keep before the last push
    size_t at = 0;
    for (; at < speech.size() && !gate.hasHeardSpeech(); at += chunk) {
        keptBefore = gate.pendingSpeechSamples();
        gate.push(speech.data() + at, std::min(chunk, speech.size() - at));
    }
    QVERIFY2(gate.hasHeardSpeech(), "the speech was not heard");
    QVERIFY2(at <= size_t(kRate), qPrintable(QStringLiteral("heard after %1 s").arg(double(at) / kRate)));
    // The pushes before the last began `at - chunk` samples into the
    // speech; a keeper of a quarter second more has all of them.
    QVERIFY2(at - chunk <= keptBefore + size_t(kRate / 4),
             qPrintable(QStringLiteral("kept %1 of %2 samples").arg(keptBefore).arg(at - chunk)));
}

WhisperSpeechRecognizer countingPasses(const std::shared_ptr<WhisperModel> &model, std::atomic<int> &passes)
{
    WhisperSettings settings;
    settings.threads = 1;
    auto hooks = std::make_shared<WhisperHooks>();
    hooks->onBeforePass = [&passes] { ++passes; };
    return WhisperSpeechRecognizer(model, settings, hooks);
}

} // namespace

class TestSpeechGate : public QObject {
    Q_OBJECT

    ScratchDir m_dir;
    QString m_model;

private slots:
    void initTestCase()
    {
        m_model = m_dir.file(QStringLiteral("tiny.bin"));
        QString error;
        QVERIFY2(writeWhisperModel(m_model, WhisperShape{}, 7, &error), qPrintable(error));
    }

    void onlySpeechIsSpeech_data() { addRows(); }

    // Fed 20 ms at a time, as a capture might: nothing before the speech
    // counts, the speech does within a second, and what the gate asks to
    // be kept before it began reaches back to its start.
    void onlySpeechIsSpeech()
    {
        QFETCH(int, kind);
        QFETCH(double, dbfs);
        const Scene s = scene(Before(kind), dbfs, 2.0);
        SpeechActivityGate gate;
        hearsOnlyTheSpeech(gate, s.before, speechOver(s, 2.0));
        if (QTest::currentTestFailed())
            return;
        // Once begun, a pause is a pause and speech goes on being speech.
        QVERIFY(gate.isSpeaking());
    }

    void laterSoundsAreNotSpeech_data() { addLaterScenes(false); }

    // The gate alone, fed 20 ms at a time: nothing before the speech
    // counts, the speech does within a second, and what the gate asks to
    // be kept reaches back to the speech's first frame.
    void laterSoundsAreNotSpeech()
    {
        QFETCH(int, kind);
        QFETCH(double, level);
        QFETCH(double, spacing);
        QFETCH(int, count);
        QFETCH(double, speechAt);
        const LaterScene s = laterScene(Later(kind), level, spacing, count, speechAt);
        std::vector<float> speech = voicedSignal(kRate, kLaterSpeechSeconds, 41);
        mixInto(speech, s.under);
        SpeechActivityGate gate;
        hearsOnlyTheSpeech(gate, s.before, speech);
    }

    void laterSoundsStartNoPass_data() { addLaterScenes(true); }

    // The same sounds through the real recogniser, at several capture rates
    // and buffer sizes, fed faster than real time: the utterance, and so
    // every pass and every report, begins with the speech (a quarter second
    // of pre-roll before it at most, and no later than 10 ms into it) and
    // not at any sound before it.
    void laterSoundsStartNoPass()
    {
        QFETCH(int, kind);
        QFETCH(double, level);
        QFETCH(double, spacing);
        QFETCH(int, count);
        QFETCH(double, speechAt);
        QFETCH(int, rate);
        QFETCH(int, frames);
        const LaterScene s = laterScene(Later(kind), level, spacing, count, speechAt);
        std::vector<float> audio = s.before;
        std::vector<float> speech = voicedSignal(kRate, kLaterSpeechSeconds, 42);
        mixInto(speech, s.under);
        audio.insert(audio.end(), speech.begin(), speech.end());
        const std::vector<float> quiet = quietSignal(kRate, 0.5, 43);
        audio.insert(audio.end(), quiet.begin(), quiet.end());

        auto model = WhisperModel::load(m_model);
        QVERIFY(model);
        struct Seen {
            std::mutex lock;
            std::vector<WhisperPassDone> passes;
            int results = 0;
        };
        auto seen = std::make_shared<Seen>();
        WhisperSettings settings;
        settings.threads = 1;
        auto hooks = std::make_shared<WhisperHooks>();
        hooks->onAfterPass = [seen](const WhisperPassDone &done) {
            std::lock_guard guard(seen->lock);
            seen->passes.push_back(done);
        };
        WhisperSpeechRecognizer recognizer(model, settings, hooks);
        auto request = std::make_shared<SpeechRecognitionRequest>();
        request->shouldReportPartialResults = true;
        auto task = recognizer.recognitionTask(request, [seen](std::optional<SpeechRecognitionResult> r, auto) {
            std::lock_guard guard(seen->lock);
            seen->results += r ? 1 : 0;
        });
        for (const AudioPcmBuffer &b : captureBuffers(atRate(audio, rate), rate, 1, QAudioFormat::Int16, frames))
            request->append(b);
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     std::lock_guard guard(seen->lock);
                                     return !seen->passes.empty() && seen->results > 0;
                                 }()),
                                 60000);
        task.reset();
        WhisperSpeechRecognizer::waitForStoppedTasks();
        std::lock_guard guard(seen->lock);
        const auto speechStart = qint64(s.speechAt);
        for (const WhisperPassDone &done : seen->passes) {
            const qint64 start = done.utteranceStart + done.from;
            QVERIFY2(start <= speechStart + kRate / 100,
                     qPrintable(QStringLiteral("the speech at %1 s was heard from %2 s")
                                    .arg(double(speechStart) / kRate)
                                    .arg(double(start) / kRate)));
            QVERIFY2(start >= speechStart - qint64(0.4 * kRate),
                     qPrintable(QStringLiteral("the utterance began at %1 s, before the speech at %2 s")
                                    .arg(double(start) / kRate)
                                    .arg(double(speechStart) / kRate)));
            if (done.from > 0)
                break; // later passes start after a settled start
        }
    }

    void noPassBeforeSpeech_data() { addRows(); }

    // The same sounds through the real engine: not one pass runs before
    // the speech, and the speech after them still gives a result.
    void noPassBeforeSpeech()
    {
        QFETCH(int, kind);
        QFETCH(double, dbfs);
        const Scene s = scene(Before(kind), dbfs, 1.5);
        const auto feed = [](SpeechRecognitionRequest &request, const std::vector<float> &samples) {
            for (const AudioPcmBuffer &b : captureBuffers(samples, kRate, 1, QAudioFormat::Int16))
                request.append(b);
        };
        auto model = WhisperModel::load(m_model);
        QVERIFY(model);

        {
            std::atomic<int> passes{0};
            WhisperSpeechRecognizer recognizer = countingPasses(model, passes);
            auto request = std::make_shared<SpeechRecognitionRequest>();
            request->shouldReportPartialResults = true;
            auto task = recognizer.recognitionTask(request, [](auto, auto) {});
            feed(*request, s.before);
            task.reset(); // joins the decoding thread
            QCOMPARE(passes.load(), 0);
        }

        std::atomic<int> passes{0};
        WhisperSpeechRecognizer recognizer = countingPasses(model, passes);
        auto request = std::make_shared<SpeechRecognitionRequest>();
        request->shouldReportPartialResults = true;
        std::mutex lock;
        int results = 0;
        auto task = recognizer.recognitionTask(request, [&](std::optional<SpeechRecognitionResult> r, auto) {
            std::lock_guard guard(lock);
            results += r ? 1 : 0;
        });
        feed(*request, s.before);
        feed(*request, speechOver(s, 1.5));
        QTRY_VERIFY_WITH_TIMEOUT(([&] { std::lock_guard guard(lock); return results > 0; }()), 60000);
        task.reset();
    }
};

QTEST_GUILESS_MAIN(TestSpeechGate)
#include "tst_speechgate.moc"
