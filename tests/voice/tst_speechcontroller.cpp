// The read-aloud controller against the hub double, with a scripted player
// and a recording audio session (and once with the real player).
#include "HubDouble.h"
#include "MobileSpeechController.h"
#include "RecordingAudioSession.h"
#include "WavBuilder.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// A player that makes no sound and never ends by itself: it notes that play() and stop() were
// called, and a reading ends only when the test calls endPlayback() or failDecoding(). The starts
// flag is what play() returns, so false stands for audio that cannot be started.
class FakePlayer final : public AudioPlayer {
    Q_OBJECT
public:
    explicit FakePlayer(QByteArray bytes, bool starts) : bytes(std::move(bytes)), starts(starts) {}
    bool play() override
    {
        played = true;
        return starts;
    }
    void stop() override { stopped = true; }
    void endPlayback(bool successfully) { emit finishedPlaying(successfully); }
    void failDecoding() { emit decodeErrorOccurred(QStringLiteral("damaged")); }

    QByteArray bytes;
    bool starts = true;
    bool played = false;
    bool stopped = false;
};

MobileMessage message(const QString &text)
{
    MobileMessage m;
    // A fresh id for each message lets the tests tell readings apart by speakingMessageID(), even
    // when the texts are equal.
    m.id = QUuid::createUuid();
    m.role = MobileMessage::Role::assistant;
    m.text = text;
    return m;
}

} // namespace

class TestSpeechController : public QObject {
    Q_OBJECT

    std::unique_ptr<HubDouble> m_hub;
    // The controller gets a plain pointer to this, so it is declared before m_speech and destroyed
    // after it.
    RecordingAudioSession m_session;
    // Players in the order they were made. The controller owns them, so an entry turns null when
    // its player is destroyed but stays in the list; the size therefore counts the players made
    // since init().
    QList<QPointer<FakePlayer>> m_players;
    bool m_playersStart = true;
    bool m_factoryThrows = false;
    // Read only by makeController(), so a test that changes it must build a new controller.
    std::chrono::milliseconds m_timeout = MobileVoiceService::defaultTimeout;
    std::unique_ptr<MobileSpeechController> m_speech;
    int m_completions = 0;

    // Wires a controller to the recording session, the fake players and the running hub. The
    // player factory reads m_factoryThrows and m_playersStart each time it is called, so a test
    // can set them after init() has already built the controller.
    std::unique_ptr<MobileSpeechController> makeController()
    {
        MobileSpeechController::Platform platform;
        platform.audioSession = &m_session;
        platform.makePlayer = [this](const QByteArray &bytes) -> std::unique_ptr<AudioPlayer> {
            if (m_factoryThrows)
                throw AudioError(QStringLiteral("cannot read"));
            auto player = std::make_unique<FakePlayer>(bytes, m_playersStart);
            // Noted before ownership passes to the controller, since the unique_ptr is given away
            // on return.
            m_players.append(player.get());
            return player;
        };
        auto speech = std::make_unique<MobileSpeechController>(MobileVoiceService{m_timeout}, platform);
        const MobileVoiceHubConfiguration hub{m_hub->baseUrl(), m_hub->issueToken(m_hub->macId())};
        speech->setConfigurationProvider([hub] { return std::optional(hub); });
        return speech;
    }

    std::function<void()> countCompletion()
    {
        return [this] { ++m_completions; };
    }

    // Waits until the reading started playing on a fake player.
    FakePlayer *waitForPlayer(int count = 1)
    {
        // The count is a total since init(), not a number of further players: waitForPlayer(2)
        // returns the second one ever made. A time-out gives null, which callers must check before
        // using the result.
        if (!QTest::qWaitFor([&] { return m_players.size() >= count; }, 10000))
            return nullptr;
        return m_players.at(count - 1);
    }

    void waitIdle()
    {
        // A failed QVERIFY returns only from this helper, so the calling test goes on to its next
        // line with the failure recorded.
        QVERIFY(QTest::qWaitFor([&] { return !m_speech->speakingMessageID(); }, 10000));
    }

private slots:
    void init()
    {
        // The hub must be listening before makeController() runs, which takes the base URL and a
        // token from it. The flags are reset first too, so nothing set by the previous test
        // reaches the new controller.
        m_hub = std::make_unique<HubDouble>();
        QVERIFY(m_hub->listen());
        m_session.reset();
        m_players.clear();
        m_playersStart = true;
        m_factoryThrows = false;
        m_timeout = MobileVoiceService::defaultTimeout;
        m_completions = 0;
        m_speech = makeController();
    }

    void cleanup()
    {
        // The controller goes first, while the hub its requests are addressed to still exists.
        m_speech.reset();
        m_hub.reset();
    }

    // preparing -> playing -> idle, the session calls in order, the
    // completion run once.
    void readsAMessageThroughToTheEnd()
    {
        const MobileMessage m = message(QStringLiteral("今天天气很好。"));
        QSignalSpy preparing(m_speech.get(), &MobileSpeechController::isPreparingChanged);
        m_speech->speak(m, std::nullopt, countCompletion());
        // Checked without returning to the event loop: the message id and the preparing state must
        // be set by the time speak() returns, before any audio has arrived.
        QCOMPARE(m_speech->speakingMessageID(), std::optional(m.id));
        QCOMPARE(m_speech->speakingMessageIDOrNull(), m.id);
        QVERIFY(m_speech->isPreparing());
        FakePlayer *player = waitForPlayer();
        QVERIFY(player);
        QVERIFY(player->played);
        QCOMPARE(player->bytes, HubDouble::generatedWav());
        QVERIFY(!m_speech->isPreparing());
        QCOMPARE(m_speech->speakingMessageID(), std::optional(m.id));
        QCOMPARE(m_hub->speechBodies().first().value("text").toString(), m.text);

        player->endPlayback(true);
        waitIdle();
        QCOMPARE(m_speech->errorMessage(), std::nullopt);
        QCOMPARE(m_completions, 1);
        // The signal fires twice, once when preparing begins and once when it ends.
        QCOMPARE(preparing.count(), 2);
        // speak() first stops whatever was read, which releases the session.
        QCOMPARE(m_session.calls, (QStringList{QStringLiteral("active 0 1"), QStringLiteral("category 0 0 2"),
                                               QStringLiteral("active 1 0"), QStringLiteral("active 0 1")}));
        // Lets any queued work run, so that a second completion would show up in the count.
        QTest::qWait(20);
        QCOMPARE(m_completions, 1);
    }

    // The "unknown" row differs from "heart" only in its capital letter, so identifiers are
    // matched by case. Both it and an absent identifier fall back to the same default voice. The
    // text is "hello" in each row, which shows that the language follows the voice and not the
    // text.
    void voiceIdentifiers_data()
    {
        QTest::addColumn<std::optional<QString>>("identifier");
        QTest::addColumn<QString>("voice");
        QTest::addColumn<QString>("language");
        QTest::newRow("heart") << std::optional<QString>(QStringLiteral("heart")) << "Ryan" << "English";
        QTest::newRow("yunxi") << std::optional<QString>(QStringLiteral("yunxi")) << "Dylan" << "Chinese";
        QTest::newRow("unknown") << std::optional<QString>(QStringLiteral("Heart")) << "Vivian" << "Chinese";
        QTest::newRow("absent") << std::optional<QString>() << "Vivian" << "Chinese";
    }

    void voiceIdentifiers()
    {
        QFETCH(std::optional<QString>, identifier);
        QFETCH(QString, voice);
        QFETCH(QString, language);
        m_speech->speak(message(QStringLiteral("hello")), identifier);
        QVERIFY(waitForPlayer());
        QCOMPARE(m_hub->speechBodies().first().value("voice").toString(), voice);
        QCOMPARE(m_hub->speechBodies().first().value("language").toString(), language);
    }

    void toggleStopsTheSameMessageAndSwitchesToAnother()
    {
        const MobileMessage first = message(QStringLiteral("第一条"));
        const MobileMessage second = message(QStringLiteral("第二条"));
        m_speech->toggleSpeaking(first, std::nullopt);
        FakePlayer *player = waitForPlayer();
        QVERIFY(player);
        // A second toggle of the same message acts as a stop. It takes effect before the call
        // returns, so the id is checked without waiting.
        m_speech->toggleSpeaking(first, std::nullopt);
        QCOMPARE(m_speech->speakingMessageID(), std::nullopt);
        QVERIFY(player->stopped);
        QCOMPARE(m_speech->errorMessage(), std::nullopt);

        m_speech->toggleSpeaking(first, std::nullopt);
        QVERIFY(waitForPlayer(2));
        // Toggling another message replaces the reading with no stop in between: the new id is set
        // at once and the second player is stopped, then a third player is made for the new text.
        m_speech->toggleSpeaking(second, std::nullopt);
        QCOMPARE(m_speech->speakingMessageID(), std::optional(second.id));
        QVERIFY(m_players.at(1)->stopped);
        QVERIFY(waitForPlayer(3));
        QCOMPARE(m_hub->speechBodies().last().value("text").toString(), second.text);
        QCOMPARE(m_speech->speakingMessageID(), std::optional(second.id));
    }

    void signedOutFailsAtOnceAndRunsTheCompletion()
    {
        // The provider can be replaced on a controller already built. With no configuration the
        // reading fails inside speak() itself, so the completion and the error are checked without
        // waiting, and no request reaches the hub.
        m_speech->setConfigurationProvider([] { return std::optional<MobileVoiceHubConfiguration>(); });
        const MobileMessage m = message(QStringLiteral("hi"));
        m_speech->speak(m, std::nullopt, countCompletion());
        QCOMPARE(m_completions, 1);
        QCOMPARE(m_speech->errorMessage(),
                 std::optional(QStringLiteral("Brivel 语音服务尚未连接，请先登录并连接账户中心。")));
        QCOMPARE(m_speech->speakingMessageID(), std::nullopt);
        QVERIFY(!m_speech->isPreparing());
        QCOMPARE(m_hub->requestCount(HubDouble::Route::Speech), 0);
    }

    // stop() during preparation: the fetch is cancelled, nothing plays, no
    // error, and the completion never runs, even when the answer comes.
    void stopDuringPreparationNeverRunsTheCompletion()
    {
        // Holds have to be set up before speak(). The signal then shows that the request is at the
        // hub, so stop() meets a fetch in flight.
        m_hub->holdNext(HubDouble::Route::Speech);
        QSignalSpy held(m_hub.get(), &HubDouble::requestHeld);
        m_speech->speak(message(QStringLiteral("hi")), std::nullopt, countCompletion());
        QVERIFY(held.wait(10000));
        m_speech->stop();
        QCOMPARE(m_speech->speakingMessageID(), std::nullopt);
        QVERIFY(!m_speech->isPreparing());
        m_hub->releaseHeld(HubDouble::Route::Speech);
        // Time for the late answer to arrive and do harm; without it the checks below would pass
        // too early.
        QTest::qWait(100);
        QCOMPARE(m_players.size(), 0);
        QCOMPARE(m_completions, 0);
        QCOMPARE(m_speech->errorMessage(), std::nullopt);
        // One release comes from the stop at the start of speak() and one from the explicit
        // stop(). No category or activation lies between them, because the session is not touched
        // until there is audio to play.
        QCOMPARE(m_session.calls, (QStringList{QStringLiteral("active 0 1"), QStringLiteral("active 0 1")}));
    }

    void replacingAReadingDropsItsCompletion()
    {
        int firstCompletions = 0;
        // Holds just the next request, so the first reading stays stuck while the second gets its
        // answer and plays.
        m_hub->holdNext(HubDouble::Route::Speech);
        QSignalSpy held(m_hub.get(), &HubDouble::requestHeld);
        m_speech->speak(message(QStringLiteral("一")), std::nullopt, [&] { ++firstCompletions; });
        QVERIFY(held.wait(10000));
        const MobileMessage second = message(QStringLiteral("二"));
        m_speech->speak(second, std::nullopt, countCompletion());
        FakePlayer *player = waitForPlayer();
        QVERIFY(player);
        // The first reading's answer comes while the second is playing. It must not make another
        // player, and its completion must stay unrun even after the second has ended.
        m_hub->releaseHeld(HubDouble::Route::Speech);
        QTest::qWait(50);
        QCOMPARE(m_players.size(), 1);
        player->endPlayback(true);
        waitIdle();
        QCOMPARE(firstCompletions, 0);
        QCOMPARE(m_completions, 1);
    }

    // A report of a player that was replaced cannot end the newer reading:
    // the old player's end is already on its way when the new reading starts.
    void staleFinishOfAReplacedPlayerIsIgnored()
    {
        m_speech->speak(message(QStringLiteral("一")), std::nullopt);
        FakePlayer *first = waitForPlayer();
        QVERIFY(first);
        const MobileMessage second = message(QStringLiteral("二"));
        first->endPlayback(true);
        m_speech->speak(second, std::nullopt, countCompletion());
        FakePlayer *current = waitForPlayer(2);
        QVERIFY(current);
        // Lets the old player's report be delivered; the newer reading must still be current
        // afterwards.
        QTest::qWait(20);
        QCOMPARE(m_speech->speakingMessageID(), std::optional(second.id));
        QCOMPARE(m_completions, 0);
        // Shows that ignoring the old player has not cut off the current one, whose own report
        // still ends the reading.
        current->failDecoding();
        waitIdle();
        QCOMPARE(m_speech->errorMessage(), std::optional(QStringLiteral("Brivel 语音音频无法播放。")));
        QCOMPARE(m_completions, 1);
    }

    // Each row is one hub answer and the text shown for it. Statuses 429, 401 and 503 have texts
    // of their own, while 404 gets the one for unrecognised data. The last row is a well-formed
    // success whose audio is not a WAV file, which must be noticed before a player is made.
    void hubFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("429") << 429 << QByteArray("{}") << "语音请求过于频繁，请稍后再试。";
        QTest::newRow("401") << 401 << QByteArray("{}") << "Brivel 登录已失效，请重新登录。";
        QTest::newRow("503") << 503 << QByteArray("{}") << "Brivel 语音服务暂时不可用，请确认电脑端语音模型已安装。";
        QTest::newRow("404") << 404 << QByteArray("{}") << "Brivel 语音服务返回了无法识别的数据。";
        QTest::newRow("not wav") << 200 << QByteArray("{\"audioBase64\":\"aGVsbG8gd29ybGQh\",\"format\":\"wav\"}")
                                 << "Brivel 语音生成成功，但音频文件无效。";
    }

    void hubFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        // Applies to the next speech request, so it has to come before speak().
        m_hub->failNextWithBody(HubDouble::Route::Speech, status, body);
        m_speech->speak(message(QStringLiteral("hi")), std::nullopt, countCompletion());
        waitIdle();
        QCOMPARE(m_speech->errorMessage(), std::optional(text));
        QCOMPARE(m_completions, 1);
        QCOMPARE(m_players.size(), 0);
    }

    // A time-out has its own text; other transport failures the general one.
    void timeOutIsToldApartFromOtherFailures()
    {
        m_timeout = std::chrono::milliseconds(200);
        // The time-out is handed over when the controller is built, so the one made by init()
        // would still use the default.
        m_speech = makeController();
        m_hub->neverAnswerNext(HubDouble::Route::Speech);
        m_speech->speak(message(QStringLiteral("hi")), std::nullopt, countCompletion());
        waitIdle();
        QCOMPARE(m_speech->errorMessage(),
                 std::optional(QStringLiteral("Brivel 语音生成超时，请确认账户中心与电脑端在线。")));
        QCOMPARE(m_completions, 1);

        // Listening on a free port and closing it again gives an address where nothing answers, so
        // the connection is refused at once instead of timing out.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QUrl refused(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
        probe.close();
        m_speech->setConfigurationProvider([refused] { return std::optional(MobileVoiceHubConfiguration{refused, "t"}); });
        m_speech->speak(message(QStringLiteral("hi")), std::nullopt, countCompletion());
        waitIdle();
        QCOMPARE(m_speech->errorMessage(),
                 std::optional(QStringLiteral("Brivel 语音暂时不可用，请检查账户中心连接后重试。")));
        // Two in total: one for the time-out above and one for this reading.
        QCOMPARE(m_completions, 2);
    }

    // The hub synthesised but dropped the connection: one synthesis, and the
    // reading ends with the usual failure text.
    void droppedAfterSynthesisingIsSentOnce()
    {
        m_hub->actThenDropNext(HubDouble::Route::Speech);
        m_speech->speak(message(QStringLiteral("hi")), std::nullopt, countCompletion());
        waitIdle();
        QCOMPARE(m_speech->errorMessage(),
                 std::optional(QStringLiteral("Brivel 语音暂时不可用，请检查账户中心连接后重试。")));
        // A retry after the drop would have the same text synthesised twice, so the request must
        // not be repeated.
        QCOMPARE(m_hub->requestCount(HubDouble::Route::Speech), 1);
        QCOMPARE(m_completions, 1);
    }

    // The number picks the step that fails: 0, play() returns false; 1, the factory throws; 2,
    // activating the session throws; 3, playback ends unsuccessfully; 4, decoding fails. Cases 1
    // and 2 share the general text, and the others have more exact ones.
    void playerFailures_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("text");
        QTest::newRow("does not start") << 0 << "Brivel 语音生成成功，但音频文件无效。";
        QTest::newRow("cannot be made") << 1 << "Brivel 语音暂时不可用，请检查账户中心连接后重试。";
        QTest::newRow("session refused") << 2 << "Brivel 语音暂时不可用，请检查账户中心连接后重试。";
        QTest::newRow("cut short") << 3 << "Brivel 语音播放意外停止。";
        QTest::newRow("damaged") << 4 << "Brivel 语音音频无法播放。";
    }

    void playerFailures()
    {
        QFETCH(int, how);
        QFETCH(QString, text);
        m_playersStart = how != 0;
        m_factoryThrows = how == 1;
        m_session.failActivation = how == 2;
        m_session.failDeactivation = true; // ignored everywhere
        m_speech->speak(message(QStringLiteral("hi")), std::nullopt, countCompletion());
        // Only these two cases need a player that is already playing; the other three fail on the
        // way there and end by themselves.
        if (how == 3 || how == 4) {
            FakePlayer *player = waitForPlayer();
            QVERIFY(player);
            how == 3 ? player->endPlayback(false) : player->failDecoding();
        }
        waitIdle();
        QCOMPARE(m_speech->errorMessage(), std::optional(text));
        QVERIFY(!m_speech->isPreparing());
        QCOMPARE(m_completions, 1);
    }

    void errorStaysAfterStopUntilTheNextReading()
    {
        m_hub->failNextWithBody(HubDouble::Route::Speech, 429, "{}");
        m_speech->speak(message(QStringLiteral("hi")), std::nullopt);
        waitIdle();
        QVERIFY(m_speech->errorMessage().has_value());
        // Stopping when nothing is being read must not wipe the message the user has yet to see.
        m_speech->stop();
        QVERIFY(m_speech->errorMessage().has_value());
        m_speech->speak(message(QStringLiteral("again")), std::nullopt);
        // The old error is cleared as soon as speak() is called, not when the new reading
        // succeeds. errorMessageText() gives an empty string when there is no error.
        QCOMPARE(m_speech->errorMessage(), std::nullopt);
        QCOMPARE(m_speech->errorMessageText(), QString());
    }

    // A controller destroyed while its audio is fetched ends quietly.
    void destroyedWhileFetching()
    {
        m_hub->holdNext(HubDouble::Route::Speech);
        QSignalSpy held(m_hub.get(), &HubDouble::requestHeld);
        m_speech->speak(message(QStringLiteral("hi")), std::nullopt, countCompletion());
        QVERIFY(held.wait(10000));
        // Destroys the controller with its request still held at the hub. The answer released next
        // has no reading to go to, so it must neither make a player nor run the completion.
        m_speech.reset();
        m_hub->releaseHeld(HubDouble::Route::Speech);
        QTest::qWait(100);
        QCOMPARE(m_completions, 0);
        QCOMPARE(m_players.size(), 0);
    }

    // The real player on this machine's default output.
    void realPlayerOnThisMachine()
    {
        // makePlayer is left unset, so the controller uses its own player in place of the fake
        // one. The recording session is kept.
        MobileSpeechController::Platform platform;
        platform.audioSession = &m_session;
        MobileSpeechController speech(MobileVoiceService{}, platform);
        const MobileVoiceHubConfiguration hub{m_hub->baseUrl(), m_hub->issueToken(m_hub->macId())};
        speech.setConfigurationProvider([hub] { return std::optional(hub); });
        speech.speak(message(QStringLiteral("hi")), std::nullopt, countCompletion());
        // Allows more time than waitIdle() because the audio is really played.
        QVERIFY(QTest::qWaitFor([&] { return !speech.speakingMessageID(); }, 15000));
        QCOMPARE(m_completions, 1);
        // Without an output device the player cannot start, which gives the same text as the "does
        // not start" case in playerFailures(). With one, the reading must end without an error;
        // the completion runs once either way.
        if (QMediaDevices::defaultAudioOutput().isNull())
            QCOMPARE(speech.errorMessage(), std::optional(QStringLiteral("Brivel 语音生成成功，但音频文件无效。")));
        else
            QCOMPARE(speech.errorMessage(), std::nullopt);
    }
};

QTEST_MAIN(TestSpeechController)
#include "tst_speechcontroller.moc"
