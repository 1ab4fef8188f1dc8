// Model files that the engine would load and then die on (an assertion, an
// abort, a fault, a buffer it cannot allocate): each must give no
// recogniser and one log line. Whenever one gets through, the test goes on
// to listen with it, as the call would, so a hole in the check ends this
// process instead of passing quietly. The published variants still work.
#include "SpeechModel.h"
#include "SpeechSignal.h"
#include "TestEnv.h"
#include "TinyWhisperModelWriter.h"
#include "WhisperHooks.h"
#include "WhisperSpeechRecognizer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

using namespace brivel;
using namespace brivel::test;

namespace {

using FileEdit = std::function<void(WhisperFile &)>;

// Header fields after the magic, as whisper.cpp reads them.
enum Field { vocabulary = 1, audioContext, audioState, audioHeads, audioLayers,
             textContext, textState, textHeads, textLayers, mels, fileType };

constexpr int32_t kF32 = 0, kF16 = 1, kQ8_0 = 8;

FileEdit setField(Field field, int32_t value)
{
    return [=](WhisperFile &f) { f.header[size_t(field)] = value; };
}

WhisperTensor &tensorNamed(WhisperFile &f, const char *name)
{
    for (WhisperTensor &t : f.tensors) {
        if (t.name == name)
            return t;
    }
    qFatal("no tensor %s", name);
}

using ByteEdit = std::function<void(QByteArray &)>;

// A file written from `shape` with `edit` made to its parts, then `bytes`
// to what was written.
struct Case {
    Case() = default;
    Case(WhisperShape s, FileEdit e, ByteEdit b = {}) : shape(s), edit(std::move(e)), bytes(std::move(b)) {}
    WhisperShape shape;
    FileEdit edit;
    ByteEdit bytes;
};

ByteEdit chop(qsizetype n)
{
    return [n](QByteArray &b) { b.chop(n); };
}

WhisperShape wide(int32_t state, int32_t heads)
{
    WhisperShape s;
    s.audioState = s.textState = state;
    s.audioHeads = s.textHeads = heads;
    return s;
}

// What the recognisers of one backend did: passes run to their end,
// results and errors reported.
struct Heard {
    std::mutex lock;
    int passes = 0;
    int reports = 0;

    bool any()
    {
        std::lock_guard guard(lock);
        return passes + reports > 0;
    }
};

// One thread a pass (the suite runs many tests at once); every pass that
// ends is counted.
WhisperSpeechBackend countingPasses(std::shared_ptr<Heard> heard)
{
    WhisperSettings settings;
    settings.threads = 1;
    auto hooks = std::make_shared<WhisperHooks>();
    hooks->onAfterPass = [heard](const WhisperPassDone &) {
        std::lock_guard guard(heard->lock);
        ++heard->passes;
    };
    return WhisperSpeechBackend(settings, hooks);
}

// Listens with the recogniser to a second and a half of speech until a pass
// has run to its end or something was reported: what a call does as soon
// as it starts.
void listenOnce(SpeechRecognizer &recognizer, std::shared_ptr<Heard> heard)
{
    auto request = std::make_shared<SpeechRecognitionRequest>();
    request->shouldReportPartialResults = true;
    auto task = recognizer.recognitionTask(request, [heard](auto, auto) {
        std::lock_guard guard(heard->lock);
        ++heard->reports;
    });
    for (const AudioPcmBuffer &b : captureBuffers(quietSignal(16000, 0.5, 1), 16000, 1, QAudioFormat::Float))
        request->append(b);
    for (const AudioPcmBuffer &b : captureBuffers(voicedSignal(16000, 1.5, 2), 16000, 1, QAudioFormat::Float))
        request->append(b);
    QTRY_VERIFY_WITH_TIMEOUT(heard->any(), 60000);
    task->cancel();
    task.reset();
    // A stopped task's thread ends by itself: a model that crashes the
    // engine does so before the next case.
    WhisperSpeechRecognizer::waitForStoppedTasks();
}

} // namespace

Q_DECLARE_METATYPE(Case)

class TestSpeechModelCheck : public QObject {
    Q_OBJECT

    ScratchDir m_dir;

    QString write(const Case &c)
    {
        WhisperFile file = whisperFile(c.shape);
        if (c.edit)
            c.edit(file);
        const QString path = m_dir.file(QStringLiteral("model.bin"));
        QString error;
        if (!writeWhisperFile(path, file, 3, &error))
            qFatal("%s", qPrintable(error));
        if (c.bytes) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                qFatal("cannot read back");
            QByteArray bytes = f.readAll();
            f.close();
            c.bytes(bytes);
            if (!writeFile(path, bytes))
                qFatal("cannot write back");
        }
        return path;
    }

private slots:
    void cleanup() { qunsetenv("BRIVEL_SPEECH_MODEL"); }

    void refusedWithoutEndingTheProcess_data()
    {
        QTest::addColumn<Case>("file");
        const WhisperShape tiny;

        // Hyper-parameters the engine divides, multiplies or compares by
        // assertion only.
        QTest::newRow("audio heads 8 -> 7 in 512") << Case{wide(512, 8), setField(audioHeads, 7)};
        QTest::newRow("audio heads 3 in 64") << Case{tiny, setField(audioHeads, 3)};
        QTest::newRow("text heads 2 in 64 (32 wide)") << Case{tiny, setField(textHeads, 2)};
        QTest::newRow("no text heads") << Case{tiny, setField(textHeads, 0)};
        QTest::newRow("negative heads") << Case{tiny, setField(audioHeads, -1)};
        QTest::newRow("21 heads of 64") << Case{tiny, [](WhisperFile &f) {
            f.header[audioState] = f.header[textState] = 21 * 64;
            f.header[audioHeads] = f.header[textHeads] = 21;
        }};
        WhisperShape unequal = tiny;
        unequal.textState = 128;
        unequal.textHeads = 2;
        QTest::newRow("text width 128, audio 64") << Case{unequal, {}};
        QTest::newRow("mel filters of 400 rows") << Case{tiny, [](WhisperFile &f) { f.filterRows = 400; }};
        QTest::newRow("mel filters of 80 x 200") << Case{tiny, [](WhisperFile &f) { f.filterBins = 200; }};
        WhisperShape mels81 = tiny;
        mels81.mels = 81;
        QTest::newRow("81 mel bands") << Case{mels81, {}};
        WhisperShape vocab = tiny;
        vocab.vocabulary = 50300;
        QTest::newRow("vocabulary 50,300") << Case{vocab, {}};
        vocab.vocabulary = 51867;
        QTest::newRow("vocabulary 51,867") << Case{vocab, {}};
        QTest::newRow("more tokens than the vocabulary") << Case{tiny, [](WhisperFile &f) { f.textTokens = 51866; }};
        WhisperShape audioContext = tiny;
        audioContext.audioContext = 1499;
        QTest::newRow("1499 audio positions") << Case{audioContext, {}};
        WhisperShape textContext = tiny;
        textContext.textContext = 224;
        QTest::newRow("224 text positions") << Case{textContext, {}};
        WhisperShape deep = tiny;
        deep.audioLayers = 33;
        QTest::newRow("33 audio layers") << Case{deep, {}};
        QTest::newRow("no text layers") << Case{tiny, [](WhisperFile &f) {
            f.header[textLayers] = 0;
            std::erase_if(f.tensors, [](const WhisperTensor &t) { return t.name.startsWith("decoder.blocks."); });
        }};
        // Tiny tensors under a header of 128 layers of 8192, the first one
        // of the shape that header implies: a small file that makes the
        // engine ask for hundreds of gigabytes, then write into them.
        WhisperShape huge;
        huge.audioState = huge.textState = 1;
        huge.audioLayers = huge.textLayers = 128;
        QTest::newRow("128 layers of 8192 in a small file") << Case{huge, [](WhisperFile &f) {
            f.header[audioState] = f.header[textState] = 8192;
            f.header[audioHeads] = f.header[textHeads] = 128;
            WhisperTensor first = tensorNamed(f, "encoder.ln_post.weight");
            first.dims = {8192};
            std::erase_if(f.tensors, [](const WhisperTensor &t) { return t.name == "encoder.ln_post.weight"; });
            f.tensors.insert(f.tensors.begin(), first);
        }};
        QTest::newRow("file type 4 (the engine aborts)") << Case{tiny, setField(fileType, 4)};
        QTest::newRow("file type 3001") << Case{tiny, setField(fileType, 3001)};
        QTest::newRow("negative file type") << Case{tiny, setField(fileType, -1)};
        QTest::newRow("F32 file of F16 weights") << Case{tiny, setField(fileType, 0)};

        // Tensors other than the header implies.
        QTest::newRow("weight of the wrong type") << Case{tiny, [](WhisperFile &f) {
            tensorNamed(f, "decoder.blocks.0.mlp.0.weight").type = kF32;
        }};
        QTest::newRow("convolution quantised") << Case{tiny, [](WhisperFile &f) {
            tensorNamed(f, "encoder.conv2.weight").type = kQ8_0;
        }};
        QTest::newRow("weight transposed") << Case{tiny, [](WhisperFile &f) {
            tensorNamed(f, "encoder.blocks.0.mlp.0.weight").dims = {256, 64};
        }};
        QTest::newRow("bias of one dimension") << Case{tiny, [](WhisperFile &f) {
            tensorNamed(f, "encoder.conv1.bias").dims = {64};
        }};
        QTest::newRow("bias of four dimensions") << Case{tiny, [](WhisperFile &f) {
            tensorNamed(f, "decoder.ln.bias").dims = {64, 1, 1, 1};
        }};
        QTest::newRow("token embedding one row short") << Case{tiny, [](WhisperFile &f) {
            tensorNamed(f, "decoder.token_embedding.weight").dims = {64, 51864};
        }};
        QTest::newRow("convolution over 128 bands") << Case{tiny, [](WhisperFile &f) {
            tensorNamed(f, "encoder.conv1.weight").dims = {3, 128, 64};
        }};
        QTest::newRow("unknown name") << Case{tiny, [](WhisperFile &f) {
            tensorNamed(f, "decoder.ln.bias").name = "decoder.ln.bias2";
        }};
        QTest::newRow("name with a zero byte") << Case{tiny, [](WhisperFile &f) {
            tensorNamed(f, "decoder.ln.bias").name = QByteArray("decoder.ln.bias\0", 16);
        }};
        QTest::newRow("a tensor twice, another missing") << Case{tiny, [](WhisperFile &f) {
            tensorNamed(f, "decoder.ln.bias").name = "decoder.ln.weight";
        }};
        QTest::newRow("a tensor missing") << Case{tiny, [](WhisperFile &f) {
            std::erase_if(f.tensors, [](const WhisperTensor &t) { return t.name == "encoder.ln_post.bias"; });
        }};
        QTest::newRow("an extra tensor") << Case{tiny, [](WhisperFile &f) {
            f.tensors.push_back(WhisperTensor{"decoder.blocks.1.mlp_ln.bias", kF32, {64}});
        }};
        QTest::newRow("mel filters not numbers") << Case{tiny, {}, [](QByteArray &b) {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            // The eighth band's first weight: after the header and the
            // filters' own two sizes.
            std::memcpy(b.data() + 12 * 4 + 8 + 7 * 201 * 4, &nan, sizeof nan);
        }};

        // Truncated or padded data.
        QTest::newRow("last byte missing") << Case{tiny, {}, chop(1)};
        QTest::newRow("half the last tensor") << Case{tiny, {}, chop(128)};
        QTest::newRow("a byte too many") << Case{tiny, {}, [](QByteArray &b) { b.append('\0'); }};
    }

    void refusedWithoutEndingTheProcess()
    {
        QFETCH(Case, file);
        const QString path = write(file);
        qputenv("BRIVEL_SPEECH_MODEL", path.toUtf8());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^speech model .*model\\.bin is not usable: ")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        auto heard = std::make_shared<Heard>();
        WhisperSpeechBackend backend = countingPasses(heard);
        const auto recognizer = backend.makeRecognizer(QStringLiteral("zh-CN"));
        if (recognizer)
            listenOnce(*recognizer, heard);
        QVERIFY2(!recognizer, "the file was taken");
    }

    // What the published models vary in (vocabulary, mel bands, widths,
    // depths, weight types) is taken, and each listens: the check is not
    // stricter than the models, and what it takes the engine survives.
    void publishedVariantsListen_data()
    {
        QTest::addColumn<Case>("file");
        const WhisperShape tiny;
        QTest::newRow("as written") << Case{tiny, {}};
        WhisperShape large = wide(128, 2);
        large.vocabulary = 51866;
        large.mels = 128;
        large.textLayers = 2;
        QTest::newRow("128 bands, 51,866 tokens, 2 text layers") << Case{large, {}};
        WhisperShape english = tiny;
        english.vocabulary = 51864;
        QTest::newRow("English vocabulary") << Case{english, {}};
        QTest::newRow("F32 weights") << Case{tiny, [](WhisperFile &f) {
            f.header[fileType] = kF32;
            for (WhisperTensor &t : f.tensors)
                t.type = kF32;
        }};
        QTest::newRow("Q8_0 weights, current version") << Case{tiny, [](WhisperFile &f) {
            f.header[fileType] = 2007;
            for (WhisperTensor &t : f.tensors) {
                if (t.type == kF16 && t.dims.size() == 2)
                    t.type = kQ8_0;
            }
        }};
        // Weights no check reads (it would have to read every byte each
        // time): the engine computes garbage from them, and lives.
        QTest::newRow("every weight NaN") << Case{tiny, [](WhisperFile &f) {
            f.fill = std::numeric_limits<float>::quiet_NaN();
        }};
        QTest::newRow("every weight infinite") << Case{tiny, [](WhisperFile &f) {
            f.fill = std::numeric_limits<float>::infinity();
        }};
    }

    void publishedVariantsListen()
    {
        QFETCH(Case, file);
        const QString path = write(file);
        const auto problem = speechmodel::checkModelFile(path);
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
        qputenv("BRIVEL_SPEECH_MODEL", path.toUtf8());
        auto heard = std::make_shared<Heard>();
        WhisperSpeechBackend backend = countingPasses(heard);
        const auto recognizer = backend.makeRecognizer(QStringLiteral("zh-CN"));
        QVERIFY(recognizer);
        listenOnce(*recognizer, heard);
    }
};

QTEST_GUILESS_MAIN(TestSpeechModelCheck)
#include "tst_speechmodel_check.moc"
