// The voice-call controller with a scripted recogniser, a fake microphone,
// a recording audio session and a clock the tests move by hand.
#include "AudioSession.h"
#include "MobileVoiceCallController.h"
#include "RecordingAudioSession.h"
#include "ScriptedSpeechRecognizer.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using brivel::test::RecordingAudioSession;
using namespace std::chrono_literals;
using Kind = MobileVoiceCallController::StateKind;
using State = MobileVoiceCallController::State;
using Step = ScriptedRecognitionRun::Step;

namespace {

// Stands in for the capture device. Tests set the public fields before a call to choose the format
// or a failure, and read them afterwards. No sound flows by itself: buffers reach the tap only
// through capture(), on the caller's thread.
class FakeMicrophone final : public AudioInput {
public:
    AudioInputFormat format{16000, 1, {}};
    bool failStart = false;
    bool running = false;
    // Empty while no tap is installed, which tests use to check that the controller removed it.
    Tap tap;
    int tapFrames = 0;
    // Counts successful starts only, since a failing start() throws before reaching it.
    int starts = 0;

    AudioInputFormat inputFormat() override { return format; }
    void installTap(int framesPerBuffer, const AudioInputFormat &, Tap t) override
    {
        tapFrames = framesPerBuffer;
        tap = std::move(t);
    }
    void removeTap() override { tap = nullptr; }
    void start() override
    {
        // Thrown before running is set, so a failed start leaves the microphone off.
        if (failStart)
            throw AudioError(QStringLiteral("busy"));
        running = true;
        ++starts;
    }
    // Leaves the tap in place. The controller has to call removeTap() as well, and the mute and
    // end tests check for that.
    void stop() override { running = false; }
    bool isRunning() const override { return running; }

    void capture(int buffers)
    {
        // Does nothing without a tap. Each buffer is 1024 silent 16-bit mono frames, or 2048
        // bytes.
        for (int i = 0; i < buffers && tap; ++i)
            tap({QByteArray(2048, '\0'), 1024, format});
    }
};

// Lets every task handed to the main thread run.
void settle()
{
    // A task may hand over another one while it runs, so a single pass might stop halfway through
    // a chain such as the two permission requests.
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Drives one controller per test through fakes that init() builds afresh, also for each data row.
// Time moves only through advance(), so delays such as 850 ms can be checked to the millisecond
// without waiting.
class TestVoiceCall : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> m_clock;
    // Keeps a plain pointer to m_clock, so it has to be destroyed before the clock.
    std::unique_ptr<ScriptedSpeechBackend> m_speech;
    // Shared with the controller, so a test can still inspect the microphone after the controller
    // is gone.
    std::shared_ptr<FakeMicrophone> m_mic;
    // Lives as long as the test object, unlike the other fakes, so init() has to reset it to drop
    // calls recorded by the previous test.
    RecordingAudioSession m_session;
    std::unique_ptr<MobileVoiceCallController> m_call;
    // The transcripts handed over through onFinalTranscript, in order. Its size shows whether an
    // utterance was delivered twice.
    QStringList m_finals;

    // Wires the fakes into a new controller. The recogniser is asked for during construction, so a
    // test that changes whether one is offered has to do that first and then call this again.
    void makeCall()
    {
        MobileVoiceCallController::Platform platform;
        platform.audioSession = &m_session;
        platform.audioInput = m_mic;
        platform.speech = m_speech.get();
        platform.clock = m_clock.get();
        m_call = std::make_unique<MobileVoiceCallController>(platform);
        m_call->onFinalTranscript = [this](const QString &text) { m_finals.append(text); };
    }

    // Moves the clock, then runs the tasks this handed to the main thread. Without settle() the
    // controller would not yet have acted on results and timers that came due.
    void advance(std::chrono::milliseconds by)
    {
        m_clock->advance(by);
        settle();
    }

    // Answers arrive as tasks on the main thread, so the state is only checked after settle(). A
    // failed check marks the test as failed but returns from this helper alone; the calling test
    // goes on.
    void beginListening()
    {
        m_call->begin();
        settle();
        QCOMPARE(m_call->stateKind(), Kind::listening);
    }

    // Number of recognition runs started so far. An increase is how the tests notice that the
    // controller listened again.
    int runs() const { return int(m_speech->runs().size()); }

private slots:
    void init()
    {
        m_clock = std::make_unique<ManualClock>();
        m_speech = std::make_unique<ScriptedSpeechBackend>(m_clock.get());
        m_mic = std::make_shared<FakeMicrophone>();
        m_session.reset();
        m_finals.clear();
        makeCall();
    }

    void cleanup()
    {
        // The controller goes first because it holds plain pointers to the speech backend and the
        // clock. Tasks it left queued run in settle() while both still exist.
        m_call.reset();
        settle();
        m_speech.reset();
        m_clock.reset();
    }

    void beginAsksBothPermissionsThenListens()
    {
        QCOMPARE(m_call->state(), State::idle());
        // Already true before begin(), so the recogniser is requested once, by the constructor.
        QCOMPARE(m_speech->localesAsked(), QStringList{QStringLiteral("zh-CN")});
        beginListening();
        QCOMPARE(m_speech->authorizationRequests(), 1);
        // The order matters: permission to record first, then the category, then activation. The
        // list also shows that nothing else was asked of the session.
        QCOMPARE(m_session.calls, (QStringList{QStringLiteral("record permission"), QStringLiteral("category 1 1 12"),
                                               QStringLiteral("active 1 1")}));
        QVERIFY(m_call->isCapturing());
        QCOMPARE(m_mic->tapFrames, 1024);
        QCOMPARE(runs(), 1);
        // The silence timer runs from partial results. Without them the controller could not tell
        // when an utterance ends.
        QVERIFY(m_speech->lastRun()->request()->shouldReportPartialResults);
        m_mic->capture(3);
        QCOMPARE(m_speech->lastRun()->request()->framesAppended(), 3 * 1024);
    }

    void permissionsAndStartFailures_data()
    {
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("askedForMicrophone");
        // Speech recognition is asked for first. When it isn't authorised the microphone
        // permission must not be requested at all, hence false in the first three rows.
        QTest::newRow("recognition denied") << 0 << "请在系统设置中允许语音识别" << false;
        QTest::newRow("recognition restricted") << 1 << "请在系统设置中允许语音识别" << false;
        QTest::newRow("recognition undetermined") << 2 << "请在系统设置中允许语音识别" << false;
        QTest::newRow("microphone refused") << 3 << "请在系统设置中允许麦克风" << true;
        QTest::newRow("no sample rate") << 4 << "暂时没有可用的麦克风" << true;
        QTest::newRow("no channels") << 5 << "暂时没有可用的麦克风" << true;
        QTest::newRow("session refused") << 6 << "麦克风启动失败" << true;
        QTest::newRow("capture does not start") << 7 << "麦克风启动失败" << true;
    }

    void permissionsAndStartFailures()
    {
        QFETCH(int, cause);
        QFETCH(QString, text);
        QFETCH(bool, askedForMicrophone);
        const SpeechAuthorizationStatus statuses[] = {SpeechAuthorizationStatus::denied,
                                                      SpeechAuthorizationStatus::restricted,
                                                      SpeechAuthorizationStatus::notDetermined};
        // Causes 0 to 2 double as indexes into statuses; anything higher would read past its three
        // entries and keeps the default authorisation.
        if (cause <= 2)
            m_speech->authorization = statuses[cause];
        // From here each line breaks one thing for its own cause and leaves the working value for
        // the others, so every row has a single reason to fail.
        m_session.grantRecording = cause != 3;
        if (cause == 4)
            m_mic->format.sampleRate = 0;
        if (cause == 5)
            m_mic->format.channelCount = 0;
        m_session.failActivation = cause == 6;
        m_mic->failStart = cause == 7;
        m_call->begin();
        settle();
        QCOMPARE(m_call->state(), State::failed(text));
        QCOMPARE(m_call->failureText(), text);
        QCOMPARE(m_session.calls.contains(QStringLiteral("record permission")), askedForMicrophone);
        QVERIFY(!m_call->isCapturing());
        // Holds for the failing capture too, so the recognition run may only be started once the
        // microphone is running.
        QCOMPARE(runs(), 0);
    }

    void statesCompareByCaseAndFailureText()
    {
        QVERIFY(State::failed("a") == State::failed("a"));
        QVERIFY(!(State::failed("a") == State::failed("b")));
        QVERIFY(!(State::failed("a") == State::idle()));
        QVERIFY(State::speaking() == State::speaking());
        QVERIFY(!(State::thinking() == State::listening()));
    }

    // Partial results every 0.5 s keep the utterance open; 0.85 s after the
    // last one the trimmed transcript is handed over, once.
    void silenceEndsTheUtteranceOnce()
    {
        // The results come at 0, 500 and 1000 ms. Each gap is shorter than 850 ms, so each result
        // has to restart the silence timer.
        m_speech->scriptNextRun({{0ms, QStringLiteral("你"), false},
                                 {500ms, QStringLiteral("你好"), false},
                                 {1000ms, QStringLiteral(" 你好吗\n"), false}});
        QSignalSpy transcripts(m_call.get(), &MobileVoiceCallController::transcriptChanged);
        beginListening();
        settle();
        QCOMPARE(m_call->transcript(), QStringLiteral("你"));
        advance(500ms);
        QCOMPARE(m_call->transcript(), QStringLiteral("你好"));
        advance(500ms);
        // The published transcript keeps its spaces and line break; only the text handed over is
        // trimmed.
        QCOMPARE(m_call->transcript(), QStringLiteral(" 你好吗\n"));
        // Reaches 1849 ms, one short of 1000 + 850. The next millisecond ends the utterance, which
        // pins the limit exactly.
        advance(849ms);
        QCOMPARE(m_call->stateKind(), Kind::listening);
        QVERIFY(m_finals.isEmpty());
        advance(1ms);
        QCOMPARE(m_finals, QStringList{QStringLiteral("你好吗")});
        QCOMPARE(m_call->stateKind(), Kind::thinking);
        QVERIFY(!m_call->isCapturing());
        QVERIFY(m_speech->lastRun()->isCancelled());
        QVERIFY(m_speech->lastRun()->request()->isAudioEnded());
        // Long enough for a second silence period, which would show a timer that was left running.
        advance(5000ms);
        QCOMPARE(m_finals.size(), 1);
        // A lower bound, because the controller may also signal when it clears the transcript.
        QVERIFY(transcripts.count() >= 3);
    }

    void blankTranscriptKeepsListening()
    {
        m_speech->scriptNextRun({{100ms, QStringLiteral("  \n "), false}});
        beginListening();
        advance(100ms);
        // Well past the 850 ms silence. Text that trims to nothing is no utterance, so the call
        // neither hands it over nor leaves the listening state.
        advance(2000ms);
        QVERIFY(m_finals.isEmpty());
        QCOMPARE(m_call->stateKind(), Kind::listening);
        QVERIFY(m_call->isCapturing());
    }

    void muteGoesIdleAndUnmuteStartsAFreshRun()
    {
        m_speech->scriptNextRun({{100ms, QStringLiteral("你好"), false}});
        beginListening();
        advance(100ms);
        QCOMPARE(m_call->transcript(), QStringLiteral("你好"));
        // Comes before the 850 ms have passed, so the words heard so far are dropped and not
        // handed over.
        m_call->toggleMute();
        QVERIFY(m_call->isMuted());
        QCOMPARE(m_call->stateKind(), Kind::idle);
        QVERIFY(!m_call->isCapturing());
        QVERIFY(!m_mic->tap);
        advance(2000ms);
        QVERIFY(m_finals.isEmpty());

        // Muting wins over a direct request to listen: no new run starts and the state stays idle.
        m_call->startListening();
        QCOMPARE(m_call->stateKind(), Kind::idle);
        QCOMPARE(runs(), 1);

        m_call->toggleMute();
        settle();
        QVERIFY(!m_call->isMuted());
        QCOMPARE(m_call->stateKind(), Kind::listening);
        // The text from before the mute must not leak into the new utterance.
        QCOMPARE(m_call->transcript(), QString());
        QCOMPARE(runs(), 2);
        QVERIFY(m_call->isCapturing());
    }

    void missingRecognizerStillListens()
    {
        // Needs the makeCall() that follows, as the controller from init() already has its
        // recogniser.
        m_speech->offersRecognizer = false;
        makeCall();
        beginListening();
        QVERIFY(m_call->isCapturing());
        // The microphone runs and the state is listening although nothing is recognised. A missing
        // recogniser is not treated as a failure.
        QCOMPARE(runs(), 0);
        advance(5000ms);
        QCOMPARE(m_call->stateKind(), Kind::listening);
        QCOMPARE(m_call->transcript(), QString());
    }

    // The platform's own backend on this machine: authorised, no recogniser.
    void platformBackendOnThisMachine()
    {
        // platform.speech stays unset, which makes the controller use the system backend. The
        // local controller can share m_mic with m_call because m_call never begins here.
        MobileVoiceCallController::Platform platform;
        platform.audioSession = &m_session;
        platform.audioInput = m_mic;
        platform.clock = m_clock.get();
        MobileVoiceCallController call(platform);
        call.begin();
        settle();
        QCOMPARE(call.stateKind(), Kind::listening);
        QVERIFY(m_mic->running);
        call.end();
        QVERIFY(!m_mic->running);
    }

    // The real microphone layer on this machine: without an input device
    // the call says there is no microphone.
    void realMicrophoneOnThisMachine()
    {
        // Here audioInput is the part left unset, so the controller opens the real microphone. The
        // scripted recogniser is kept to make the result depend on the device alone.
        MobileVoiceCallController::Platform platform;
        platform.audioSession = &m_session;
        platform.speech = m_speech.get();
        platform.clock = m_clock.get();
        MobileVoiceCallController call(platform);
        call.begin();
        settle();
        if (QMediaDevices::defaultAudioInput().isNull()) {
            QCOMPARE(call.state(), State::failed(QStringLiteral("暂时没有可用的麦克风")));
            QVERIFY(!call.isCapturing());
        } else {
            QCOMPARE(call.stateKind(), Kind::listening);
            QVERIFY(call.isCapturing());
        }
        call.end();
        QVERIFY(!call.isCapturing());
    }

    // An error with an empty transcript stops, and listens again 0.35 s later.
    void errorWithEmptyTranscriptRestartsAfterTheDelay()
    {
        // Stopping the failed run could otherwise produce a cancellation error too. With this off,
        // the scripted error is the only possible cause of the restart.
        m_speech->errorOnCancel = false;
        m_speech->scriptNextRun({{200ms, std::nullopt, true}});
        beginListening();
        advance(200ms);
        QVERIFY(!m_call->isCapturing());
        QCOMPARE(runs(), 1);
        // Reaches 549 ms. The error came at 200, so the restart is due at 550 and must not happen
        // a millisecond earlier.
        advance(349ms);
        QCOMPARE(runs(), 1);
        advance(1ms);
        QCOMPARE(runs(), 2);
        QCOMPARE(m_call->stateKind(), Kind::listening);
        QVERIFY(m_call->isCapturing());
    }

    // A recogniser that always fails makes the call listen again every
    // 0.35 s for as long as the call lasts; end() stops the cycle.
    void alwaysFailingRecognizerKeepsRestarting()
    {
        m_speech->errorOnCancel = false;
        // Used for every run that has no script of its own, so each restarted run fails again
        // after 100 ms.
        m_speech->defaultScript = {{100ms, std::nullopt, true}};
        beginListening();
        for (int cycle = 1; cycle <= 5; ++cycle) {
            advance(100ms);
            advance(350ms);
            // The first run starts before the loop, so cycle 1 ends with two runs and cycle 5 with
            // six. The count must still be six after end().
            QCOMPARE(runs(), cycle + 1);
            QCOMPARE(m_call->stateKind(), Kind::listening);
        }
        m_call->end();
        advance(5000ms);
        QCOMPARE(runs(), 6);
        QVERIFY(!m_call->isCapturing());
    }

    void errorWithATranscriptLetsTheSilenceFinish()
    {
        m_speech->errorOnCancel = false;
        m_speech->scriptNextRun({{100ms, QStringLiteral("打开设置"), false}, {200ms, std::nullopt, true}});
        beginListening();
        advance(200ms);
        QCOMPARE(runs(), 1);
        // Brings the clock to 950 ms, which is 100 + 850. The silence counts from the last result,
        // and the error at 200 ms neither extends it nor starts a new run.
        advance(750ms);
        QCOMPARE(m_finals, QStringList{QStringLiteral("打开设置")});
        QCOMPARE(runs(), 1);
    }

    void restartWaitIsCancelled_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("end") << 0;
        QTest::newRow("stopRecognition") << 1;
        QTest::newRow("mute") << 2;
    }

    // end() (or a stop, or mute) during the 0.35 s wait leaves the
    // microphone off for good.
    void restartWaitIsCancelled()
    {
        QFETCH(int, how);
        m_speech->scriptNextRun({{200ms, std::nullopt, true}});
        beginListening();
        advance(200ms);
        // 100 ms into the 350 ms wait, so the restart is still pending when the call is stopped.
        advance(100ms);
        if (how == 0)
            m_call->end();
        else if (how == 1)
            m_call->stopRecognition();
        else
            m_call->toggleMute();
        advance(5000ms);
        QCOMPARE(runs(), 1);
        QVERIFY(!m_call->isCapturing());
        // One start means the microphone was not even switched on briefly during the 5 s.
        QCOMPARE(m_mic->starts, 1);
        // stopRecognition() stops the capture without promising an idle state, so the state is
        // only checked for end() and mute.
        if (how != 1)
            QCOMPARE(m_call->stateKind(), Kind::idle);
    }

    // A result or error of a run that was already stopped changes nothing:
    // no second hand-over, no timer, no restart.
    void lateAnswersOfAStoppedRunChangeNothing()
    {
        m_speech->scriptNextRun({{100ms, QStringLiteral("你好"), false}});
        beginListening();
        advance(100ms);
        advance(850ms);
        QCOMPARE(m_finals, QStringList{QStringLiteral("你好")});
        QCOMPARE(m_call->stateKind(), Kind::thinking);
        // Kept so the test can make this run answer again after the controller has dropped it.
        auto stopped = m_speech->runs().first();
        stopped->deliverPartial(QStringLiteral("你好啊"));
        stopped->deliverError();
        settle();
        advance(2000ms);
        QCOMPARE(m_finals.size(), 1);
        QCOMPARE(m_call->transcript(), QStringLiteral("你好"));
        QCOMPARE(m_call->stateKind(), Kind::thinking);
        QCOMPARE(runs(), 1);
        QVERIFY(!m_call->isCapturing());

        // The owner listens again; the old run's late answers still count
        // for nothing, while the new run works.
        m_call->startListening();
        settle();
        QCOMPARE(runs(), 2);
        stopped->deliverPartial(QStringLiteral("旧的"));
        stopped->deliverError();
        settle();
        QCOMPARE(m_call->transcript(), QString());
        // Covers both the 350 ms restart delay and the 850 ms silence. The new transcript is still
        // empty, so an accepted error from the old run would show up as a third run.
        advance(2000ms);
        QCOMPARE(runs(), 2);
        QVERIFY(m_call->isCapturing());
        m_speech->lastRun()->deliverPartial(QStringLiteral("新的"));
        settle();
        advance(850ms);
        QCOMPARE(m_finals, (QStringList{QStringLiteral("你好"), QStringLiteral("新的")}));
    }

    // A restart replaces the run; the replaced run's cancellation error
    // arrives later, with the new run's transcript still empty.
    void cancellationErrorOfAReplacedRunDoesNotRestart()
    {
        beginListening();
        // Called while already listening, so it cancels the first run and starts a second.
        // errorOnCancel keeps its default here, because the cancellation error is what the test is
        // about.
        m_call->startListening();
        settle();
        QCOMPARE(runs(), 2);
        QVERIFY(m_speech->runs().first()->deliveries() >= 1); // its cancellation error came
        advance(2000ms);
        QCOMPARE(runs(), 2);
        QVERIFY(!m_speech->lastRun()->isCancelled());
        QCOMPARE(m_call->stateKind(), Kind::listening);
    }

    void resultsWhileNotListeningAreIgnored()
    {
        beginListening();
        // Set from outside while the recognition run is still alive, so a result can arrive in a
        // state that must not take it.
        m_call->setState(State::speaking());
        m_speech->lastRun()->deliverPartial(QStringLiteral("回声"));
        settle();
        advance(2000ms);
        QCOMPARE(m_call->transcript(), QString());
        QVERIFY(m_finals.isEmpty());
        QCOMPARE(m_call->stateKind(), Kind::speaking);
    }

    void endStopsEverythingAndReleasesTheSession()
    {
        m_speech->scriptNextRun({{100ms, QStringLiteral("你好"), false}});
        beginListening();
        advance(100ms);
        // Forgets the calls made by begin(), so the comparison below sees only what end() does.
        m_session.calls.clear();
        m_call->end();
        QCOMPARE(m_call->stateKind(), Kind::idle);
        QVERIFY(!m_call->isCapturing());
        QVERIFY(!m_mic->tap);
        QCOMPARE(m_session.calls, QStringList{QStringLiteral("active 0 1")});
        // end() keeps the last text readable, but it must not be handed over as a final
        // transcript.
        QCOMPARE(m_call->transcript(), QStringLiteral("你好"));
        advance(2000ms);
        QVERIFY(m_finals.isEmpty());
        // No timer may be left waiting on the clock once the call is over.
        QCOMPARE(m_clock->pendingSleepers(), 0);
    }

    // The weakly held answers and the timers end quietly when the call
    // screen drops its controller.
    void controllerDestroyedMidCall()
    {
        m_speech->scriptNextRun({{100ms, QStringLiteral("你好"), false}});
        beginListening();
        advance(100ms);
        // Not followed by settle(), so whatever this second begin() queued is still waiting when
        // the controller is destroyed on the next line.
        m_call->begin();
        m_call.reset();
        // Checked before any events run, so the destructor itself has to stop the microphone.
        QVERIFY(!m_mic->running);
        // Now the queued answers run with their controller gone; they have to notice that and do
        // nothing.
        settle();
        advance(2000ms);
        QVERIFY(m_finals.isEmpty());
        QCOMPARE(m_clock->pendingSleepers(), 0);
    }
};

// The generated main() also creates the application object whose event queue settle() empties.
QTEST_MAIN(TestVoiceCall)
#include "tst_voicecall.moc"
