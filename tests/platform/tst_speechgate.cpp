// The speech gate in front of the recogniser: a noise that is there from
// the start, a click, a knock or a cough is never speech, and speech after
// any of them is still heard from its first syllable; on the real engine,
// such sounds start no decoding pass at all.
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
        constexpr size_t chunk = SpeechActivityGate::kFrameSamples;
        for (size_t at = 0; at < s.before.size(); at += chunk) {
            gate.push(s.before.data() + at, std::min(chunk, s.before.size() - at));
            QVERIFY2(!gate.hasHeardSpeech(), qPrintable(QStringLiteral("speech at %1 s").arg(double(at) / kRate)));
        }
        const std::vector<float> speech = speechOver(s, 2.0);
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
        // Once begun, a pause is a pause and speech goes on being speech.
        QVERIFY(gate.isSpeaking());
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
