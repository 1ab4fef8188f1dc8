// The audio layers: the WAV reader, the player on the default output, the
// microphone capture, the audio session and the platform's recogniser.
#include "AudioInput.h"
#include "AudioPlayer.h"
#include "AudioSession.h"
#include "ScriptedSpeechRecognizer.h"
#include "SpeechRecognizer.h"
#include "WavAudio.h"
#include "WavBuilder.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// Builds a WAVE_FORMAT_EXTENSIBLE fmt payload on top of the plain one. The real sample format then
// sits in the sub-format, not in the leading 0xFFFE tag, so passing subTag 1 gives PCM and 2 a
// compressed format.
QByteArray extensibleFmt(int subTag, int channels, int rate, int bits)
{
    QByteArray p = fmtPayload(0xFFFE, channels, rate, bits);
    // Counts the bytes that follow it: 2 for valid bits, 4 for the channel mask and 16 for the
    // GUID make 22.
    putU16(p, 22);                  // cbSize
    putU16(p, bits);                // valid bits
    putU32(p, 0);                   // channel mask
    putU16(p, subTag);              // sub-format GUID, first two bytes
    // Filler, not the standard GUID tail. The "extensible PCM" row is still expected to be read,
    // so the reader has to go by the first two bytes alone.
    p += QByteArray(14, '\x01');    // rest of the GUID
    return p;
}

} // namespace

// Qt Test runs each private slot as a test, and feeds it the rows of the matching _data slot where
// there is one. Tests that touch real devices branch or skip on the default device being null, so
// the suite also passes on a machine without audio hardware.
class TestVoiceAudio : public QObject {
    Q_OBJECT

private slots:
    void readsUsableFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<bool>("truncated");

        // Ten frames of two 16-bit channels, at 4 bytes a frame. The rows that use it therefore
        // expect 10 frames.
        const QByteArray frames10x2x16(10 * 4, '\x05');
        QTest::newRow("16-bit stereo") << makeWav(22050, 2, 16, 10) << 22050 << 2 << 16
                                       << int(audio::WavSampleKind::signedInteger) << qint64(10) << false;
        QTest::newRow("8-bit unsigned") << makeWav(8000, 1, 8, 33) << 8000 << 1 << 8
                                        << int(audio::WavSampleKind::unsignedInteger) << qint64(33) << false;
        QTest::newRow("24-bit") << makeWav(48000, 1, 24, 5) << 48000 << 1 << 24
                                << int(audio::WavSampleKind::signedInteger) << qint64(5) << false;
        // 40 bytes of 32-bit mono are 10 frames. Format tag 3 has to come back as floating point,
        // since a width of 32 bits alone would not tell it from integer samples.
        QTest::newRow("float") << riff({chunk("fmt ", fmtPayload(3, 1, 24000, 32)), chunk("data", QByteArray(40, 0))})
                               << 24000 << 1 << 32 << int(audio::WavSampleKind::floatingPoint) << qint64(10)
                               << false;
        QTest::newRow("extensible PCM")
            << riff({chunk("fmt ", extensibleFmt(1, 2, 16000, 16)), chunk("data", frames10x2x16)}) << 16000 << 2
            << 16 << int(audio::WavSampleKind::signedInteger) << qint64(10) << false;
        // The 3-byte LIST body is followed by a pad byte, because RIFF chunks start at even
        // offsets. A reader that forgets the pad looks for the next header one byte early. With
        // data ahead of fmt, the samples can't be interpreted until all chunks have been walked.
        QTest::newRow("odd chunk padded, fmt after data")
            << riff({chunk("LIST", QByteArray(3, 'x')), chunk("data", frames10x2x16),
                     chunk("fmt ", fmtPayload(1, 2, 16000, 16))})
            << 16000 << 2 << 16 << int(audio::WavSampleKind::signedInteger) << qint64(10) << false;
        // The chunk declares 4000 bytes but holds 20. The reader keeps the 10 whole frames that
        // are there and flags the result instead of refusing the file.
        QTest::newRow("data shorter than declared")
            << riff({chunk("fmt ", fmtPayload(1, 1, 16000, 16)), chunk("data", QByteArray(20, 1), 4000)}) << 16000
            << 1 << 16 << int(audio::WavSampleKind::signedInteger) << qint64(10) << true;
        // 14 bytes at 4 bytes a frame give 3 whole frames and 2 bytes left over. The leftover is
        // dropped and counts as truncation.
        QTest::newRow("partial last frame")
            << riff({chunk("fmt ", fmtPayload(1, 2, 16000, 16)), chunk("data", QByteArray(4 * 3 + 2, 1))}) << 16000
            << 2 << 16 << int(audio::WavSampleKind::signedInteger) << qint64(3) << true;
        // A declared size of 0xFFFFFFFF stands for a length unknown when the header was written.
        // The data then runs to the end of the file and, unlike the 4000-byte row, is not reported
        // as truncated.
        QTest::newRow("streaming size runs to the end")
            << riff({chunk("fmt ", fmtPayload(1, 1, 16000, 16)), chunk("data", QByteArray(20, 1), 0xFFFFFFFFll)})
            << 16000 << 1 << 16 << int(audio::WavSampleKind::signedInteger) << qint64(10) << false;
    }

    void readsUsableFiles()
    {
        QFETCH(QByteArray, file);
        QString problem;
        const auto pcm = audio::parseWav(file, &problem);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, bits);
        QFETCH(int, kind);
        QFETCH(qint64, frames);
        QFETCH(bool, truncated);
        // Has to come before the comparisons, which dereference pcm. On failure it leaves the test
        // and prints the reader's own explanation.
        QVERIFY2(pcm.has_value(), qPrintable(problem));
        QCOMPARE(pcm->sampleRate, rate);
        QCOMPARE(pcm->channelCount, channels);
        QCOMPARE(pcm->bitsPerSample, bits);
        QCOMPARE(int(pcm->kind), kind);
        QCOMPARE(pcm->frameCount(), frames);
        // Ties the byte count to the frame count, so a partial last frame can't stay behind in
        // samples.
        QCOMPARE(pcm->samples.size(), frames * pcm->bytesPerFrame);
        QCOMPARE(pcm->truncated, truncated);
    }

    void refusesDamagedFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray fmt = chunk("fmt ", fmtPayload(1, 1, 16000, 16));
        const QByteArray data = chunk("data", QByteArray(20, 1));
        QTest::newRow("empty") << QByteArray();
        // The length is given because the literal contains zero bytes; without it QByteArray would
        // stop after "RIFF". Eleven bytes is one short of the 12-byte RIFF header.
        QTest::newRow("eleven bytes") << QByteArray("RIFF\0\0\0\0WAV", 11);
        QTest::newRow("not RIFF") << makeWav().replace(0, 4, "RIFX");
        QTest::newRow("header only") << riff({});
        QTest::newRow("no fmt") << riff({data});
        QTest::newRow("no data") << riff({fmt});
        // The first 14 bytes end just before the bits-per-sample field, so the sample width can't
        // be known.
        QTest::newRow("fmt too short") << riff({chunk("fmt ", fmtPayload(1, 1, 16000, 16).left(14)), data});
        QTest::newRow("fmt past the end") << riff({chunk("fmt ", fmtPayload(1, 1, 16000, 16), 4000)});
        QTest::newRow("compressed") << riff({chunk("fmt ", fmtPayload(2, 1, 16000, 4, 256)), data});
        // The block align of 2 fits one channel in a two-byte container, which leaves the 12-bit
        // width as the only reason to refuse.
        QTest::newRow("12-bit") << riff({chunk("fmt ", fmtPayload(1, 1, 16000, 12, 2)), data});
        QTest::newRow("64-bit float") << riff({chunk("fmt ", fmtPayload(3, 1, 16000, 64)), data});
        // Two 16-bit channels need 4 bytes a frame, but the header says 2.
        QTest::newRow("block align mismatch") << riff({chunk("fmt ", fmtPayload(1, 2, 16000, 16, 2)), data});
        // A block align of 0 agrees with zero channels, so the mismatch check alone would let it
        // through, and a frame count would then divide by zero.
        QTest::newRow("no channels") << riff({chunk("fmt ", fmtPayload(1, 0, 16000, 16, 0)), data});
        QTest::newRow("zero rate") << riff({chunk("fmt ", fmtPayload(1, 1, 0, 16)), data});
        // The size is chosen to overflow. The LIST body starts at offset 20, and 20 + 0xFFFFFFF0
        // wraps to 4 in 32-bit arithmetic, which would send the reader back to the start of the
        // file.
        QTest::newRow("huge chunk before fmt") << riff({chunk("LIST", QByteArray(4, 'x'), 0xFFFFFFF0ll), fmt, data});
        // 30 bytes end inside the GUID, 4 bytes after the sub-format tag. The tag itself is
        // readable, but the incomplete payload is still refused.
        QTest::newRow("extensible too short") << riff({chunk("fmt ", extensibleFmt(1, 1, 16000, 16).left(30)), data});
        QTest::newRow("extensible compressed") << riff({chunk("fmt ", extensibleFmt(2, 1, 16000, 16)), data});
        // Refused even though both chunks are identical, so the reader never has to choose between
        // two formats.
        QTest::newRow("two fmt chunks") << riff({fmt, fmt, data});
    }

    void refusesDamagedFiles()
    {
        QFETCH(QByteArray, file);
        QString problem;
        QVERIFY(!audio::parseWav(file, &problem).has_value());
        // The player and the tests show this text, so a refusal without an explanation counts as a
        // failure too.
        QVERIFY(!problem.isEmpty());
    }

    // Every prefix of a valid file is either refused or read within bounds.
    void everyPrefixStaysInBounds()
    {
        // Takes 122 bytes: 12 of header, 14 for the padded LIST chunk, 24 for fmt and 72 for data.
        // The samples start at offset 58, so a prefix of 88 bytes holds 30 of them, which is 7
        // whole frames or 28 bytes.
        const QByteArray file = riff({chunk("LIST", QByteArray(5, 'x')), chunk("fmt ", fmtPayload(1, 2, 16000, 16)),
                                      chunk("data", QByteArray(64, 3))});
        // The upper bound is inclusive, so the complete file is read as well and has to come back
        // as not truncated.
        for (qsizetype n = 0; n <= file.size(); ++n) {
            const QByteArray prefix = file.left(n);
            const auto pcm = audio::parseWav(prefix);
            if (pcm) {
                QVERIFY(pcm->samples.size() % pcm->bytesPerFrame == 0);
                QVERIFY(pcm->samples.size() <= 64);
                // Holds even when the cut falls exactly between two frames, because the data chunk
                // still declares 64 bytes.
                QCOMPARE(pcm->truncated, n < file.size());
            }
        }
    }

    void playerRefusesBytesItCannotRead()
    {
        // The first input has a proper RIFF/WAVE header followed by 4 stray bytes, the second no
        // header at all. Both have to fail in create(), before there is a player to call play()
        // on.
        QVERIFY_THROWS_EXCEPTION(AudioError, QtAudioPlayer::create(QByteArray("RIFF\0\0\0\0WAVEjunk", 16)));
        QVERIFY_THROWS_EXCEPTION(AudioError, QtAudioPlayer::create(QByteArray("not audio at all")));
    }

    // Without an output the player says so at once and reports nothing later;
    // with one it plays the file through.
    void playerOnTheDefaultOutput()
    {
        // 800 frames at 16000 Hz last 50 ms, so the 10 s wait below is only a generous limit for
        // slow devices.
        auto player = QtAudioPlayer::create(makeWav(16000, 1, 16, 800));
        QSignalSpy finished(player.get(), &AudioPlayer::finishedPlaying);
        QSignalSpy damaged(player.get(), &AudioPlayer::decodeErrorOccurred);
        if (QMediaDevices::defaultAudioOutput().isNull()) {
            QVERIFY(!player->play());
            QVERIFY(!static_cast<QtAudioPlayer *>(player.get())->lastProblem().isEmpty());
            // Delivers anything the failed play() may have queued, so that the zero counts below
            // mean something.
            QCoreApplication::processEvents();
            QCOMPARE(finished.count(), 0);
            QCOMPARE(damaged.count(), 0);
            return;
        }
        QVERIFY(player->play());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(damaged.count(), 0);
    }

    void playerReportsDamagedAudioAfterPlaying()
    {
        if (QMediaDevices::defaultAudioOutput().isNull())
            QSKIP("this machine has no audio output");
        // Declares 100000 bytes but holds 800, or 25 ms of sound. play() still returns true, and
        // the damage is reported through the signal instead.
        auto player = QtAudioPlayer::create(
            riff({chunk("fmt ", fmtPayload(1, 1, 16000, 16)), chunk("data", QByteArray(800, 1), 100000)}));
        QSignalSpy damaged(player.get(), &AudioPlayer::decodeErrorOccurred);
        QVERIFY(player->play());
        QVERIFY(damaged.wait(10000));
    }

    void stoppedPlayerStaysSilent()
    {
        // With no samples the end of playback is due at once, which makes it likely that a finish
        // is already on its way when stop() is called. stop() has to suppress it.
        auto player = QtAudioPlayer::create(riff({chunk("fmt ", fmtPayload(1, 1, 16000, 16)), chunk("data", {})}));
        QSignalSpy finished(player.get(), &AudioPlayer::finishedPlaying);
        // Depends on whether the machine has an output, so it is not checked; the silence after
        // stop() has to hold either way.
        const bool started = player->play();
        player->stop();
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
        Q_UNUSED(started);
    }

    void microphoneOnTheDefaultInput()
    {
        QtAudioInput input;
        const AudioInputFormat format = input.inputFormat();
        // Without a device the format is unusable and start() throws, and the failed start must
        // not leave the input marked as running.
        if (QMediaDevices::defaultAudioInput().isNull()) {
            QVERIFY(!format.isUsable());
            QVERIFY_THROWS_EXCEPTION(AudioError, input.start());
            QVERIFY(!input.isRunning());
            return;
        }
        QVERIFY(format.isUsable());
        QList<int> frames;
        input.installTap(1024, format, [&](const AudioPcmBuffer &buffer) { frames.append(buffer.frameCount); });
        input.start();
        QVERIFY(input.isRunning());
        // Runs the event loop until a buffer arrives, up to 10 s. The first buffer must then have
        // exactly the 1024 frames asked for, whatever block size the device delivers.
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 10000);
        QCOMPARE(frames.first(), 1024);
        input.stop();
        QVERIFY(!input.isRunning());
    }

    void sessionAcceptsEveryCallAndGrantsRecording()
    {
        AudioSession *session = AudioSession::shared();
        session->setCategory(AudioSession::Category::playAndRecord, AudioSession::Mode::voiceChat,
                             AudioSession::allowBluetooth | AudioSession::defaultToSpeaker);
        session->setActive(true, AudioSession::notifyOthersOnDeactivation);
        session->setActive(false, AudioSession::notifyOthersOnDeactivation);
        // Starts empty so that "not answered" differs from "refused". The comparison follows
        // without running the event loop, so the answer has to come during the call itself.
        std::optional<bool> granted;
        session->requestRecordPermission([&](bool answer) { granted = answer; });
        QCOMPARE(granted, std::optional<bool>(true));
    }

    void platformAuthorisesButHasNoMandarinRecognizer()
    {
        SpeechRecognitionBackend *backend = SpeechRecognitionBackend::system();
        std::optional<SpeechAuthorizationStatus> status;
        backend->requestAuthorization([&](SpeechAuthorizationStatus s) { status = s; });
        QCOMPARE(status, std::optional(SpeechAuthorizationStatus::authorized));
        // A null recogniser is a normal answer here, and callers have to handle it even after
        // authorisation was granted.
        QVERIFY(backend->makeRecognizer(QStringLiteral("zh-CN")) == nullptr);
    }

    void requestTakesNoAudioAfterItsEnd()
    {
        SpeechRecognitionRequest request;
        QList<int> heard;
        request.setListener([&](const AudioPcmBuffer &b) { heard.append(b.frameCount); });
        request.append({QByteArray(2048, 0), 1024, {}});
        request.endAudio();
        // Must be dropped both from the frame count and from the listener, so each ends at 1024
        // and not 2048. The 2048 bytes are 1024 mono samples of 16 bits.
        request.append({QByteArray(2048, 0), 1024, {}});
        QCOMPARE(request.framesAppended(), 1024);
        QCOMPARE(heard, QList<int>{1024});
        QVERIFY(request.isAudioEnded());
    }

    void scriptedRunPlaysItsStepsOnTheClock()
    {
        ManualClock clock;
        ScriptedSpeechBackend backend(&clock);
        // Keeps cancel() from reporting an error of its own, which would add a third entry to
        // seen.
        backend.errorOnCancel = false;
        // Step times count from the start of the run, not from the previous step. The last step
        // has no text and is an error.
        backend.scriptNextRun({{std::chrono::milliseconds(100), QStringLiteral("你"), false},
                               {std::chrono::milliseconds(300), QStringLiteral("你好"), false},
                               {std::chrono::milliseconds(400), std::nullopt, true}});
        auto recognizer = backend.makeRecognizer(QStringLiteral("zh-CN"));
        QVERIFY(recognizer);
        QStringList seen;
        auto task = recognizer->recognitionTask(std::make_shared<SpeechRecognitionRequest>(),
                                                [&](auto result, auto error) {
                                                    if (result)
                                                        seen.append(result->bestTranscription);
                                                    if (error)
                                                        seen.append(QStringLiteral("error"));
                                                });
        clock.advance(std::chrono::milliseconds(99));
        QVERIFY(seen.isEmpty());
        // Brings the clock to 349 ms, past the steps at 100 and 300 but short of the error at 400.
        clock.advance(std::chrono::milliseconds(250));
        QCOMPARE(seen, (QStringList{QStringLiteral("你"), QStringLiteral("你好")}));
        task->cancel();
        // Passes the 400 ms mark. The cancelled run must not play its remaining step, so seen
        // keeps two entries.
        clock.advance(std::chrono::milliseconds(1000));
        QCOMPARE(seen.size(), 2);
        QCOMPARE(backend.localesAsked(), QStringList{QStringLiteral("zh-CN")});
    }
};

// Generates main(). The .moc include after it has to stay, because the Q_OBJECT class is defined
// in this .cpp file.
QTEST_MAIN(TestVoiceAudio)
#include "tst_voiceaudio.moc"
