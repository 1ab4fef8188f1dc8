// The on-device recogniser on the real whisper.cpp engine, with tiny
// random-weight models the tests write: captured audio of any format in,
// Simplified Chinese out, long speech transcribed whole, nothing after
// cancel() and no wait for it, no recogniser without a whole model file.
#include "SpeechAudio.h"
#include "SpeechModel.h"
#include "SpeechSignal.h"
#include "TestEnv.h"
#include "TinyWhisperModelWriter.h"
#include "WhisperHooks.h"
#include "WhisperSpeechRecognizer.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <thread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace brivel;
using namespace brivel::test;

namespace {

// The results one task reported, from whatever thread they came.
struct Collected {
    std::mutex lock;
    QStringList texts;
    QList<qint64> framesAt; // frames appended to the request at each report
    int errors = 0;

    int count()
    {
        std::lock_guard guard(lock);
        return int(texts.size());
    }
    int errorCount()
    {
        std::lock_guard guard(lock);
        return errors;
    }
};

SpeechResultHandler collector(std::shared_ptr<Collected> into, std::shared_ptr<SpeechRecognitionRequest> request)
{
    return [into, request](std::optional<SpeechRecognitionResult> result, std::optional<QString> error) {
        std::lock_guard guard(into->lock);
        if (result) {
            into->texts.append(result->bestTranscription);
            into->framesAt.append(request->framesAppended());
        }
        if (error)
            ++into->errors;
    };
}

// One thread a pass: the suite runs many tests at once, and the engine's
// threads wait for each other by spinning.
WhisperSettings oneThread()
{
    WhisperSettings settings;
    settings.threads = 1;
    return settings;
}

// One recognition task with partial results, and what it reported.
struct Run {
    std::shared_ptr<SpeechRecognitionRequest> request = std::make_shared<SpeechRecognitionRequest>();
    std::shared_ptr<Collected> got = std::make_shared<Collected>();
    std::unique_ptr<SpeechRecognitionTask> task;

    explicit Run(SpeechRecognizer &recognizer)
    {
        request->shouldReportPartialResults = true;
        task = recognizer.recognitionTask(request, collector(got, request));
    }
    void feed(const QList<AudioPcmBuffer> &buffers)
    {
        for (const AudioPcmBuffer &b : buffers)
            request->append(b);
    }
    // Microphone audio as most desktops capture it: 48 kHz, stereo, 16 bit.
    void feed(const std::vector<float> &mono48k) { feed(captureBuffers(mono48k, 48000, 2, QAudioFormat::Int16)); }
};

// A recogniser over the model whose every pass starts with `beforePass`.
std::unique_ptr<WhisperSpeechRecognizer> recognizerWith(const QString &modelPath, std::function<void()> beforePass)
{
    auto model = WhisperModel::load(modelPath);
    if (!model)
        return nullptr;
    auto hooks = std::make_shared<WhisperHooks>();
    hooks->onBeforePass = std::move(beforePass);
    return std::make_unique<WhisperSpeechRecognizer>(model, oneThread(), hooks);
}

} // namespace

class TestWhisper : public QObject {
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

    void cleanup()
    {
        qunsetenv("BRIVEL_SPEECH_MODEL");
        // The hooks of a stopped task may still run until its thread ends.
        WhisperSpeechRecognizer::waitForStoppedTasks();
    }

    void recognisesCapturedAudio_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("format");
        QTest::newRow("48 kHz stereo int16") << 48000 << 2 << int(QAudioFormat::Int16);
        QTest::newRow("44.1 kHz mono float") << 44100 << 1 << int(QAudioFormat::Float);
        QTest::newRow("16 kHz mono int32") << 16000 << 1 << int(QAudioFormat::Int32);
        QTest::newRow("8 kHz stereo uint8") << 8000 << 2 << int(QAudioFormat::UInt8);
    }

    void recognisesCapturedAudio()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, format);
        qputenv("BRIVEL_SPEECH_MODEL", m_model.toUtf8());
        WhisperSpeechBackend backend(oneThread());
        auto recognizer = backend.makeRecognizer(QStringLiteral("zh-CN"));
        QVERIFY(recognizer);

        Run run(*recognizer);
        const auto sampleFormat = QAudioFormat::SampleFormat(format);
        run.feed(captureBuffers(quietSignal(rate, 0.5, 1), rate, channels, sampleFormat));
        run.feed(captureBuffers(voicedSignal(rate, 1.5, 2), rate, channels, sampleFormat));
        QTRY_VERIFY_WITH_TIMEOUT(run.got->count() > 0, 30000);
        run.task->cancel();

        const auto &got = run.got;
        std::lock_guard guard(got->lock);
        QCOMPARE(got->errors, 0);
        const QString text = got->texts.last();
        QVERIFY(!text.isEmpty());
        // The model only knows Traditional characters: every one that came
        // out was made Simplified.
        for (const QString &traditional : tinyWhisperTraditionalCharacters())
            QVERIFY2(!text.contains(traditional), qPrintable(text));
        bool simplified = false;
        for (const QString &c : tinyWhisperSimplifiedCharacters())
            simplified = simplified || text.contains(c);
        QVERIFY2(simplified, qPrintable(text));
    }

    void silenceIsNeverDecoded()
    {
        std::atomic<int> passes{0};
        auto recognizer = recognizerWith(m_model, [&] { ++passes; });
        QVERIFY(recognizer);
        Run run(*recognizer);
        run.feed(quietSignal(48000, 3.0, 3));
        run.task.reset();
        WhisperSpeechRecognizer::waitForStoppedTasks();
        QCOMPARE(passes.load(), 0);
        QCOMPARE(run.got->count(), 0);
    }

    void nothingAfterCancel()
    {
        std::atomic<int> passes{0};
        auto recognizer = recognizerWith(m_model, [&] { ++passes; });
        QVERIFY(recognizer);
        Run run(*recognizer);
        run.feed(voicedSignal(48000, 1.0, 4));
        QTRY_VERIFY_WITH_TIMEOUT(run.got->count() > 0, 30000);
        // Speech goes on and a pass is under way when the task is cancelled.
        run.feed(voicedSignal(48000, 0.5, 5));
        run.task->cancel();
        const int reported = run.got->count();
        const int passesAtCancel = passes.load();
        run.feed(voicedSignal(48000, 2.0, 6));
        run.task.reset();
        WhisperSpeechRecognizer::waitForStoppedTasks();
        QCOMPARE(run.got->count(), reported);
        QVERIFY(passes.load() <= passesAtCancel + 1);
    }

    // However slow a pass, the latest transcription is reported again while
    // speech goes on (the listener ends the utterance 0.85 s after the last
    // report); once the speech stops, only the pass over the whole
    // utterance is reported, then nothing, however long the silence.
    void resultsKeepComingWhileSpeechGoesOn()
    {
        // A gate the test holds shut to make passes as slow as it likes.
        struct PassGate {
            std::mutex lock;
            std::condition_variable changed;
            bool open = true;
        };
        auto gate = std::make_shared<PassGate>();
        const auto setOpen = [gate](bool open) {
            {
                std::lock_guard guard(gate->lock);
                gate->open = open;
            }
            gate->changed.notify_all();
        };
        auto recognizer = recognizerWith(m_model, [gate] {
            std::unique_lock guard(gate->lock);
            gate->changed.wait(guard, [&] { return gate->open; });
        });
        QVERIFY(recognizer);
        Run run(*recognizer);
        const auto &request = run.request;
        const auto &got = run.got;
        const auto cleanup = qScopeGuard([&] { setOpen(true); });

        const int rate = 48000; // what Run::feed captures at
        run.feed(voicedSignal(rate, 1.0, 8));
        QTRY_VERIFY_WITH_TIMEOUT(got->count() > 0, 30000);

        // From here every pass hangs until the gate opens: four seconds of
        // speech with no pass ending.
        setOpen(false);
        const qint64 speechFrom = request->framesAppended();
        run.feed(voicedSignal(rate, 4.0, 9));
        const qint64 speechTo = request->framesAppended();
        {
            std::lock_guard guard(got->lock);
            qint64 previous = speechFrom;
            int during = 0;
            for (qint64 at : got->framesAt) {
                if (at <= speechFrom)
                    continue;
                QVERIFY2(at - previous <= qint64(0.3 * rate), qPrintable(QStringLiteral("%1 s without a result")
                                                                              .arg(double(at - previous) / rate)));
                previous = at;
                ++during;
            }
            QVERIFY(speechTo - previous <= qint64(0.3 * rate));
            QVERIFY(during >= 12);
        }

        // Silence: the hang-over may repeat once more, then nothing.
        const int beforeSilence = got->count();
        run.feed(quietSignal(rate, 3.0, 10));
        QVERIFY(got->count() <= beforeSilence + 1);
        const int afterSilence = got->count();

        // The slow pass ends; the pass over the whole utterance reports once.
        setOpen(true);
        QTRY_COMPARE_WITH_TIMEOUT(got->count(), afterSilence + 1, 30000);
        run.feed(quietSignal(rate, 5.0, 11));
        run.task.reset();
        WhisperSpeechRecognizer::waitForStoppedTasks(); // every report has been made
        QCOMPARE(got->count(), afterSilence + 1);
        QCOMPARE(got->errors, 0);
    }

    // The call stops the task (cancel, then destroy it) on the UI thread
    // while a pass is under way: neither waits for the pass, which is
    // aborted and reports nothing, however late it ends.
    void stoppingNeverWaitsForAPass()
    {
        struct Hold {
            std::mutex lock;
            std::condition_variable changed;
            bool holding = false; // passes from now on wait for `released`
            bool entered = false;
            bool released = false;
            bool outwaited = false; // a held pass ran out of patience: someone waited for it
        };
        auto hold = std::make_shared<Hold>();
        const auto release = [hold] {
            {
                std::lock_guard guard(hold->lock);
                hold->released = true;
            }
            hold->changed.notify_all();
        };
        const auto cleanup = qScopeGuard(release);
        auto recognizer = recognizerWith(m_model, [hold] {
            std::unique_lock guard(hold->lock);
            if (!hold->holding)
                return;
            hold->entered = true;
            hold->changed.notify_all();
            // Far longer than a stop that does not wait takes on any machine.
            if (!hold->changed.wait_for(guard, std::chrono::seconds(60), [&] { return hold->released; }))
                hold->outwaited = true;
        });
        QVERIFY(recognizer);
        Run run(*recognizer);
        run.feed(voicedSignal(48000, 1.0, 14));
        QTRY_VERIFY_WITH_TIMEOUT(run.got->count() > 0, 30000);
        {
            std::lock_guard guard(hold->lock);
            hold->holding = true;
        }
        run.feed(voicedSignal(48000, 0.5, 15));
        {
            std::unique_lock guard(hold->lock);
            QVERIFY(hold->changed.wait_for(guard, std::chrono::seconds(60), [&] { return hold->entered; }));
        }

        run.task->cancel();
        run.task.reset();
        const int reported = run.got->count();
        release();
        run.feed(voicedSignal(48000, 1.0, 16));
        WhisperSpeechRecognizer::waitForStoppedTasks();
        {
            std::lock_guard guard(hold->lock);
            QVERIFY2(!hold->outwaited, "stopping the task waited for the pass under way");
        }
        QCOMPARE(run.got->count(), reported);
        QCOMPARE(run.got->errorCount(), 0);
    }

    // A stop that comes just as the decoding thread has found nothing to do
    // and goes to wait still ends the thread: its wake-up is not lost
    // between the thread's look at the stop flag and its wait.
    void aStopAsTheThreadGoesToWaitEndsIt()
    {
        struct Moment {
            std::mutex lock;
            std::condition_variable changed;
            bool waiting = false;
            bool stopped = false;
        };
        auto moment = std::make_shared<Moment>();
        auto model = WhisperModel::load(m_model);
        QVERIFY(model);
        auto hooks = std::make_shared<WhisperHooks>();
        hooks->onBeforeWait = [moment] {
            std::unique_lock guard(moment->lock);
            if (moment->waiting)
                return;
            moment->waiting = true;
            moment->changed.notify_all();
            // The stop is given while the thread stands here, having looked
            // and not yet waiting. A stop that waits for the thread's lock
            // cannot come before the wait; one that does not comes now.
            moment->changed.wait_for(guard, std::chrono::milliseconds(500), [&] { return moment->stopped; });
        };
        WhisperSpeechRecognizer recognizer(model, oneThread(), hooks);
        Run run(recognizer);
        {
            std::unique_lock guard(moment->lock);
            QVERIFY(moment->changed.wait_for(guard, std::chrono::seconds(60), [&] { return moment->waiting; }));
        }
        run.task->cancel();
        {
            std::lock_guard guard(moment->lock);
            moment->stopped = true;
        }
        moment->changed.notify_all();
        run.task.reset();

        // The thread must end; a lost wake-up leaves it waiting for ever.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread([ended] {
            WhisperSpeechRecognizer::waitForStoppedTasks();
            ended->store(true);
        }).detach();
        QTRY_VERIFY_WITH_TIMEOUT(ended->load(), 30000);
    }

    // Speech longer than a window: every window's text is kept and the
    // passes after it decode only the rest, so the last result covers the
    // whole utterance; the results keep their cadence throughout.
    void longSpeechIsTranscribedWhole_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("windowMs"); // 0: the recogniser's own
        QTest::newRow("45 s") << 45.0 << 0;
        QTest::newRow("70 s") << 70.0 << 0;
        QTest::newRow("70 s in 30 s windows") << 70.0 << 30000;
    }

    void longSpeechIsTranscribedWhole()
    {
        QFETCH(double, seconds);
        QFETCH(int, windowMs);
        struct Passes {
            std::mutex lock;
            QList<WhisperPassDone> done;
            bool ended()
            {
                std::lock_guard guard(lock);
                return std::any_of(done.begin(), done.end(), [](const auto &d) { return d.wholeUtterance; });
            }
        };
        auto passes = std::make_shared<Passes>();
        auto model = WhisperModel::load(m_model);
        QVERIFY(model);
        WhisperSettings settings = oneThread();
        if (windowMs > 0)
            settings.window = std::chrono::milliseconds(windowMs);
        const qint64 window = qint64(settings.window.count()) * kSpeechSampleRate / 1000;
        auto hooks = std::make_shared<WhisperHooks>();
        hooks->onAfterPass = [passes](const WhisperPassDone &done) {
            std::lock_guard guard(passes->lock);
            passes->done.append(done);
        };
        WhisperSpeechRecognizer recognizer(model, settings, hooks);
        Run run(recognizer);
        const auto &got = run.got;
        const int rate = 48000;
        run.feed(quietSignal(rate, 1.0, 20));
        run.feed(voicedSignal(rate, 1.0, 21));
        QTRY_VERIFY_WITH_TIMEOUT(got->count() > 0, 30000);
        const qint64 speechFrom = run.request->framesAppended();
        run.feed(voicedSignal(rate, seconds - 1.0, 22));
        const qint64 speechTo = run.request->framesAppended();
        run.feed(quietSignal(rate, 2.0, 23));
        QTRY_VERIFY_WITH_TIMEOUT(passes->ended(), 300000);
        run.task.reset();
        WhisperSpeechRecognizer::waitForStoppedTasks();

        std::lock_guard guard(got->lock);
        QCOMPARE(got->errors, 0);
        qint64 previous = speechFrom;
        for (qint64 at : got->framesAt) {
            if (at <= speechFrom || at > speechTo)
                continue;
            QVERIFY2(at - previous <= qint64(0.3 * rate),
                     qPrintable(QStringLiteral("%1 s without a result").arg(double(at - previous) / rate)));
            previous = at;
        }
        QVERIFY(speechTo - previous <= qint64(0.3 * rate));

        // The settled windows follow each other from the start of the
        // utterance; the pass over its end starts where they stop and
        // reaches the end of the speech.
        std::lock_guard passGuard(passes->lock);
        QList<WhisperPassDone> settled;
        std::optional<WhisperPassDone> end;
        for (const WhisperPassDone &done : passes->done) {
            // The pass over the end may settle what it decoded too.
            if (done.settles && !done.wholeUtterance)
                settled.append(done);
            if (done.wholeUtterance)
                end = done;
        }
        QVERIFY(end);
        QVERIFY2(settled.size() >= int((seconds - 1.0) * kSpeechSampleRate / window),
                 qPrintable(QString::number(settled.size())));
        qint64 at = 0;
        QString kept;
        for (const WhisperPassDone &done : settled) {
            QCOMPARE(done.from, at);
            QVERIFY(done.to - done.from <= window);
            QVERIFY(done.to > done.from);
            at = done.to;
            kept += done.text;
        }
        QCOMPARE(end->from, at);
        // It takes a little more than a window when the speech ended just
        // past one, instead of a second pass over that little.
        const qint64 endLimit = window + std::max<qint64>(3 * kSpeechSampleRate / 2, window / 4);
        QVERIFY2(end->to - end->from <= endLimit, qPrintable(QString::number(end->to - end->from)));
        QVERIFY2(end->to >= qint64((seconds - 1.0) * kSpeechSampleRate), qPrintable(QString::number(end->to)));
        QVERIFY(!settled.first().text.isEmpty());
        // The last result is every window's text, then the rest's.
        QString expected = kept + end->text;
        QString last = got->texts.last();
        QCOMPARE(last.remove(QLatin1Char(' ')), expected.remove(QLatin1Char(' ')));
    }

    // Speech that ends where the start of the audio is to be settled: the
    // settling pass takes the end with it, at its cut when the rest is
    // quiet, else over all the audio. Its text is the last result, and no
    // pass over the quiet after it follows.
    void theSettlingPassAtTheEndIsTheLast_data()
    {
        QTest::addColumn<double>("speechSeconds");
        QTest::addColumn<double>("quietSeconds");
        QTest::addColumn<bool>("pastTheCut"); // the speech runs past the window
        QTest::newRow("speech ends within the window") << 3.0 << 1.5 << false;
        QTest::newRow("speech ends past the window") << 4.1 << 0.3 << true;
    }

    void theSettlingPassAtTheEndIsTheLast()
    {
        QFETCH(double, speechSeconds);
        QFETCH(double, quietSeconds);
        QFETCH(bool, pastTheCut);
        struct Shared {
            std::mutex lock;
            std::condition_variable changed;
            bool fed = false;
            QList<WhisperPassDone> done;
            bool ended()
            {
                std::lock_guard guard(lock);
                return std::any_of(done.begin(), done.end(), [](const auto &d) { return d.wholeUtterance; });
            }
        };
        auto shared = std::make_shared<Shared>();
        auto model = WhisperModel::load(m_model);
        QVERIFY(model);
        WhisperSettings settings = oneThread();
        settings.window = std::chrono::milliseconds(4000);
        const qint64 window = 4 * kSpeechSampleRate;
        auto hooks = std::make_shared<WhisperHooks>();
        // Every pass waits until all the audio is in, so the one that
        // counts sees the speech ended and the window passed.
        hooks->onBeforePass = [shared] {
            std::unique_lock guard(shared->lock);
            shared->changed.wait_for(guard, std::chrono::seconds(60), [&] { return shared->fed; });
        };
        hooks->onAfterPass = [shared](const WhisperPassDone &done) {
            std::lock_guard guard(shared->lock);
            shared->done.append(done);
        };
        WhisperSpeechRecognizer recognizer(model, settings, hooks);
        Run run(recognizer);
        const int rate = 48000;
        run.feed(quietSignal(rate, 1.0, 30));
        run.feed(voicedSignal(rate, speechSeconds, 31));
        const qint64 speechEnd = qint64((1.0 + speechSeconds) * kSpeechSampleRate);
        run.feed(quietSignal(rate, quietSeconds, 32));
        {
            std::lock_guard guard(shared->lock);
            shared->fed = true;
        }
        shared->changed.notify_all();
        QTRY_VERIFY_WITH_TIMEOUT(shared->ended(), 60000);
        // More quiet: nothing is left to decode.
        run.feed(quietSignal(rate, 0.5, 33));
        run.task.reset();
        WhisperSpeechRecognizer::waitForStoppedTasks();

        std::lock_guard guard(shared->lock);
        const auto whole = std::count_if(shared->done.begin(), shared->done.end(),
                                         [](const auto &d) { return d.wholeUtterance; });
        QCOMPARE(whole, 1);
        const WhisperPassDone end = shared->done.last();
        QVERIFY(end.wholeUtterance);
        QVERIFY(end.settles);
        QCOMPARE(end.from, 0);
        QVERIFY2(end.utteranceStart + end.to >= speechEnd,
                 qPrintable(QStringLiteral("%1 < %2").arg(end.utteranceStart + end.to).arg(speechEnd)));
        if (pastTheCut)
            QVERIFY2(end.to > window, qPrintable(QString::number(end.to)));
        else
            QCOMPARE(end.to, window);
        QVERIFY(!end.text.isEmpty());
        std::lock_guard gotGuard(run.got->lock);
        QCOMPARE(run.got->errors, 0);
        QVERIFY(!run.got->texts.isEmpty());
        QCOMPARE(run.got->texts.last(), end.text);
    }

    // A model the engine fails on (it throws inside decoding): the failure
    // reaches the handler as an error, once, and no result follows.
    void decodingFailuresGoToTheHandler()
    {
        const QString failing = m_dir.file(QStringLiteral("failing.bin"));
        WhisperShape shape;
        shape.namedTokens = false;
        QVERIFY(writeWhisperModel(failing, shape, 7));
        auto recognizer = recognizerWith(failing, {});
        QVERIFY(recognizer);
        Run run(*recognizer);
        run.feed(voicedSignal(48000, 1.0, 12));
        QTRY_VERIFY_WITH_TIMEOUT(run.got->errorCount() > 0, 30000);
        run.feed(voicedSignal(48000, 1.0, 13));
        run.task.reset();
        WhisperSpeechRecognizer::waitForStoppedTasks();
        QCOMPARE(run.got->errorCount(), 1);
        QCOMPARE(run.got->count(), 0);
    }

    void noRecognizerWithoutModel_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("locale");
        QTest::newRow("nothing installed") << QString() << QStringLiteral("zh-CN");
        QTest::newRow("configured file missing") << QStringLiteral("missing.bin") << QStringLiteral("zh-CN");
        QTest::newRow("other language") << QStringLiteral("tiny.bin") << QStringLiteral("en-US");
    }

    void noRecognizerWithoutModel()
    {
        QFETCH(QString, configured);
        QFETCH(QString, locale);
        if (!configured.isEmpty())
            qputenv("BRIVEL_SPEECH_MODEL", m_dir.file(configured).toUtf8());
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(!WhisperSpeechBackend().makeRecognizer(locale));
        QVERIFY(!SpeechRecognitionBackend::system()->makeRecognizer(locale));
    }

    void brokenModelMeansNoRecognizer_data()
    {
        QTest::addColumn<qint64>("keep"); // bytes of the whole model kept; -1: whole, then garbage
        QTest::addColumn<QByteArray>("replaceStart");
        const qint64 tensors = whisperModelTensorsOffset(WhisperShape{});
        QTest::newRow("empty") << qint64(0) << QByteArray();
        QTest::newRow("half a header") << qint64(20) << QByteArray();
        QTest::newRow("no weights at all") << tensors << QByteArray();
        QTest::newRow("cut inside a tensor") << tensors + 100'000 << QByteArray();
        QTest::newRow("last byte missing") << qint64(-2) << QByteArray();
        QTest::newRow("trailing bytes") << qint64(-1) << QByteArray();
        QTest::newRow("not a whisper file") << qint64(-3) << QByteArray("GGUF");
    }

    void brokenModelMeansNoRecognizer()
    {
        QFETCH(qint64, keep);
        QFETCH(QByteArray, replaceStart);
        QFile whole(m_model);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QByteArray bytes = whole.readAll();
        if (keep >= 0)
            bytes.truncate(keep);
        else if (keep == -1)
            bytes.append("garbage!");
        else if (keep == -2)
            bytes.chop(1);
        if (!replaceStart.isEmpty())
            bytes.replace(0, replaceStart.size(), replaceStart);
        const QString broken = m_dir.file(QStringLiteral("broken.bin"));
        QVERIFY(writeFile(broken, bytes));
        qputenv("BRIVEL_SPEECH_MODEL", broken.toUtf8());

        // Exactly one line says why.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^speech model .*broken\\.bin is not usable: ")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        WhisperSpeechBackend backend;
        QVERIFY(!backend.makeRecognizer(QStringLiteral("zh-CN")));
    }

    void traditionalBecomesSimplified()
    {
        QCOMPARE(toSimplifiedChinese(QStringLiteral("我們說話，這個國家。Hello 123")),
                 QStringLiteral("我们说话，这个国家。Hello 123"));
        QCOMPARE(toSimplifiedChinese(QString()), QString());
    }
};

QTEST_GUILESS_MAIN(TestWhisper)
#include "tst_whisper.moc"
