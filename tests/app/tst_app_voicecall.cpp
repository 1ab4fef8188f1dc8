// The voice-call screen over the real app: the view model that the gates
// build, an online provider on loopback, the hub double's speech route, a
// scripted recogniser on the rig's hand-moved clock (or the real on-device
// one with a tiny random-weight model), a fake microphone and a player that
// plays until the test ends it.
#include "AudioPlayer.h"
#include "AudioSession.h"
#include "MobileCloudModelClient.h"
#include "MobileKeychainStore.h"
#include "MobileViewModel.h"
#include "MobileVoiceCallController.h"
#include "Reachability.h"
#include "ScreenRig.h"
#include "ScriptedSpeechRecognizer.h"
#include "SpeechSignal.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "TinyWhisperModelWriter.h"
#include "VoiceCallDoubles.h"
#include "WhisperHooks.h"
#include "VoiceCallScreenState.h"
#include "WhisperSpeechRecognizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>

using namespace brivel;
using namespace brivel::test;
using namespace std::chrono_literals;
using Step = ScriptedRecognitionRun::Step;

namespace {

const QString completionsPath = QStringLiteral("/v1/chat/completions");
const QString answerText = QStringLiteral("明天杭州多云，最高 18 度。");

QByteArray completion(const QString &content)
{
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                              {QStringLiteral("content"), content}};
    const QJsonObject choice{{QStringLiteral("message"), message}};
    return QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

QString lastUserContent(const HttpRequest &request)
{
    const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("messages")).toArray();
    return messages.isEmpty() ? QString() : messages.last().toObject().value(QStringLiteral("content")).toString();
}

// Plays until the test ends it; every player made is kept in `made`.
class HeldPlayer final : public AudioPlayer {
public:
    static inline QList<QPointer<HeldPlayer>> made;
    bool playing = false;
    bool stopped = false;
    bool play() override
    {
        playing = true;
        return true;
    }
    void stop() override
    {
        playing = false;
        stopped = true;
    }
    void finish()
    {
        playing = false;
        emit finishedPlaying(true);
    }
};

const QByteArray callQml = R"(
import QtQuick
import Brivel
MobileVoiceCallView {
    property int dismissals: 0
    dismiss: function () { dismissals += 1 }
}
)";

// The tiny random-weight speech model, the one the app's recogniser loads
// while this lives.
struct TinySpeechModel {
    ScratchDir dir;
    QString path = dir.file(QStringLiteral("tiny.bin"));
    bool written = writeWhisperModel(path, WhisperShape{}, 11);
    TinySpeechModel() { qputenv("BRIVEL_SPEECH_MODEL", path.toUtf8()); }
    ~TinySpeechModel() { qunsetenv("BRIVEL_SPEECH_MODEL"); }
    // One thread a pass: the suite runs many tests at once.
    static WhisperSettings oneThread()
    {
        WhisperSettings settings;
        settings.threads = 1;
        return settings;
    }
};

struct CallRig : ScreenRig {
    QuietCallSession audio;
    std::shared_ptr<SilentMicrophone> microphone = std::make_shared<SilentMicrophone>();
    std::unique_ptr<ScriptedSpeechBackend> speech = std::make_unique<ScriptedSpeechBackend>(&clock);
    // Set before the call starts: the call listens through it instead.
    SpeechRecognitionBackend *hearing = nullptr;

    CallRig()
    {
        HeldPlayer::made.clear();
        configure = [this](AppEnvironment &env) {
            env.voiceService = MobileVoiceService{};
            MobileSpeechController::Platform speaking;
            speaking.audioSession = &audio;
            speaking.makePlayer = [](const QByteArray &) -> std::unique_ptr<AudioPlayer> {
                auto player = std::make_unique<HeldPlayer>();
                HeldPlayer::made.append(player.get());
                return player;
            };
            env.speechPlatform = speaking;
            MobileVoiceCallController::Platform listening;
            listening.audioSession = &audio;
            listening.audioInput = microphone;
            listening.speech = hearing ? hearing : speech.get();
            listening.clock = &clock;
            env.voiceCallPlatform = listening;
        };
        // Nothing is heard unless a test scripts it.
        speech->errorOnCancel = false;
    }
    ~CallRig()
    {
        stop();
        MobileKeychainStore(cloudService).deleteItem(keychainAccount(MobileCloudAIProvider::kimi));
    }

    // In the chat with answers from the loopback provider, then the call.
    QQuickItem *startCall()
    {
        startInChat();
        MobileKeychainStore(cloudService).save(QStringLiteral("sk-test"), keychainAccount(MobileCloudAIProvider::kimi));
        viewModel()->selectCloudProvider(MobileCloudAIProvider::kimi);
        QQuickItem *view = showComponent(callQml, {{QStringLiteral("model"), QVariant::fromValue(viewModel())}});
        settle();
        return view;
    }
    // The same, raised as the chat screen's cover in the real window.
    QQuickItem *startCallInCover(QSize size)
    {
        startInChat();
        resizeWindow(window(), size);
        MobileKeychainStore(cloudService).save(QStringLiteral("sk-test"), keychainAccount(MobileCloudAIProvider::kimi));
        viewModel()->selectCloudProvider(MobileCloudAIProvider::kimi);
        item(QStringLiteral("rootView"))->setProperty("isShowingVoiceCall", true);
        QQuickItem *view = waitForItem(QStringLiteral("voiceCallView"));
        settle();
        return view;
    }
    // Renders a few frames, so every layout and placement has run.
    void render()
    {
        for (int frame = 0; frame < 6; ++frame) {
            window()->grabWindow();
            settle();
        }
    }
    VoiceCallScreenState *state(QQuickItem *view) const
    {
        return view ? view->property("callState").value<VoiceCallScreenState *>() : nullptr;
    }
    QString title() const { return textOf(QStringLiteral("voiceCallTitle")); }
    // Says `words` as partial results of the current run.
    void say(const QStringList &words)
    {
        auto run = speech->lastRun();
        for (const QString &word : words) {
            run->deliverPartial(word);
            settle();
        }
    }
    HeldPlayer *player() const { return HeldPlayer::made.isEmpty() ? nullptr : HeldPlayer::made.last().data(); }
};

} // namespace

class TestAppVoiceCall : public QObject {
    Q_OBJECT

    TestHttpServer m_provider;
    QStringList m_questions;
    int m_failNext = 0;
    QString m_answer;

private slots:
    void initTestCase()
    {
        QVERIFY(m_provider.listen());
        qputenv("BRIVEL_KIMI_BASE_URL", m_provider.baseUrl().toString().toUtf8());
    }

    void init()
    {
        m_questions.clear();
        m_failNext = 0;
        m_answer = answerText;
        m_provider.route("POST", completionsPath, [this](const HttpRequest &request) {
            m_questions.append(lastUserContent(request));
            if (m_failNext > 0) {
                --m_failNext;
                return HttpResponse::json(R"({"error":{"message":"busy"}})", 500);
            }
            return HttpResponse::json(completion(m_answer));
        });
    }

    void theCallListensSendsTheQuestionSpeaksTheAnswerAndListensAgain()
    {
        CallRig rig;
        QQuickItem *view = rig.startCall();
        QVERIFY(view);
        MobileViewModel *model = rig.viewModel();
        QVERIFY(model->isVoiceCallActive());
        QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
        QVERIFY(rig.isShown(QStringLiteral("voiceCallHint")));

        rig.say({QStringLiteral("明天"), QStringLiteral("明天杭州天气")});
        QCOMPARE(rig.textOf(QStringLiteral("userBubbleText")), QStringLiteral("明天杭州天气"));
        QVERIFY(!rig.isShown(QStringLiteral("voiceCallHint")));
        // Not final until 0.85 s pass without a new partial result.
        rig.advance(800ms);
        QCOMPARE(rig.title(), QStringLiteral("请说话"));
        rig.say({QStringLiteral("明天杭州天气怎么样")});
        rig.advance(800ms);
        QVERIFY(m_questions.isEmpty());
        rig.advance(60ms);
        QTRY_COMPARE(m_questions.size(), 1);
        QVERIFY(m_questions.first().startsWith(QStringLiteral("明天杭州天气怎么样")));

        // The answer is spoken with the chosen voice, by the call itself.
        QTRY_VERIFY(rig.player() && rig.player()->playing);
        QCOMPARE(rig.title(), QStringLiteral("正在回答"));
        QCOMPARE(rig.textOf(QStringLiteral("assistantBubbleText")), answerText);
        const QList<QJsonObject> spoken = rig.hub.speechBodies();
        QCOMPARE(spoken.size(), 1);
        QCOMPARE(spoken.first().value(QStringLiteral("text")).toString(), answerText);
        const MobileConversation conversation = model->currentConversation();
        QCOMPARE(conversation.messages.size(), 2);
        QCOMPARE(conversation.messages.first().text, QStringLiteral("明天杭州天气怎么样"));

        // Played through: listening again, the answer still in its bubble.
        const int runsBefore = int(rig.speech->runs().size());
        rig.player()->finish();
        rig.settle();
        QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
        QCOMPARE(int(rig.speech->runs().size()), runsBefore + 1);
        QCOMPARE(rig.textOf(QStringLiteral("assistantBubbleText")), answerText);
        QVERIFY(!rig.isShown(QStringLiteral("userBubble")));
        // The same answer is never spoken twice.
        VoiceCallScreenState *state = rig.state(view);
        state->speakLatestReply(false);
        QCOMPARE(rig.hub.speechBodies().size(), 1);
    }

    // The whole loop through the real recogniser: captured speech becomes a
    // partial transcript, silence ends the utterance, and the transcript is
    // the question sent.
    void theRealRecogniserHearsTheQuestion()
    {
        const TinySpeechModel speechModel;
        QVERIFY(speechModel.written);
        WhisperSpeechBackend backend(TinySpeechModel::oneThread());
        CallRig rig;
        rig.hearing = &backend;
        rig.microphone->format = AudioInputFormat{48000, 2, {}};
        QQuickItem *view = rig.startCall();
        QVERIFY(view);
        QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
        QVERIFY(rig.microphone->running);

        rig.microphone->capture(captureBuffers(voicedSignal(48000, 1.5, 3), 48000, 2, QAudioFormat::Int16));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.textOf(QStringLiteral("userBubbleText")).isEmpty(), 30000);
        rig.microphone->capture(captureBuffers(quietSignal(48000, 1.0, 4), 48000, 2, QAudioFormat::Int16));
        // The pass over the whole utterance may still be under way and move
        // the end of the utterance once more: the clock goes on in small
        // steps until the question leaves.
        QVERIFY(m_questions.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT((rig.advance(100ms), !m_questions.isEmpty()), 30000);
        QCOMPARE(m_questions.size(), 1);
        const QString heard = rig.textOf(QStringLiteral("userBubbleText"));
        QVERIFY(!heard.isEmpty());
        QVERIFY2(m_questions.first().startsWith(heard), qPrintable(m_questions.first() + " / " + heard));
        QCOMPARE(rig.viewModel()->currentConversation().messages.first().text, heard);
        QTRY_VERIFY(rig.player() && rig.player()->playing);
        QCOMPARE(rig.title(), QStringLiteral("正在回答"));
    }

    // Quitting while the real recogniser decodes: once the app has ended as
    // the program ends it, no decoding thread runs any more, and what was
    // saved before the call is on the disk.
    void quittingDuringAPassEndsItsThread()
    {
        const TinySpeechModel speechModel;
        QVERIFY(speechModel.written);
        auto hooks = std::make_shared<WhisperHooks>();
        auto passes = std::make_shared<std::atomic<int>>(0);
        hooks->onBeforePass = [passes] { ++*passes; };
        WhisperSpeechBackend backend(TinySpeechModel::oneThread(), hooks);
        constexpr int rounds = 4;
        for (int round = 0; round < rounds; ++round) {
            CallRig rig;
            rig.hearing = &backend;
            rig.microphone->format = AudioInputFormat{48000, 2, {}};
            QQuickItem *view = rig.startCall();
            QVERIFY(view);
            MobileViewModel *model = rig.viewModel();
            const QString kept = QStringLiteral("通话前的第 %1 条").arg(round);
            model->append(MobileMessage{QUuid::createUuid(), MobileMessage::Role::user, kept, Date::now(), std::nullopt},
                          model->selectedConversationID());
            QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
            const int before = passes->load();
            // Speech that goes on: passes keep coming while it is fed.
            rig.microphone->capture(captureBuffers(voicedSignal(48000, 3.0, 3 + round), 48000, 2, QAudioFormat::Int16));
            QTRY_VERIFY_WITH_TIMEOUT(passes->load() > before, 30000);

            rig.stop();
            QVERIFY2(appThreadsRunning().isEmpty(),
                     qPrintable(QStringLiteral("round %1, still running: %2")
                                    .arg(round)
                                    .arg(appThreadsRunning().join(QLatin1Char(' ')))));
            const std::optional<MobileWorkspaceState> saved = MobileWorkspaceStore(rig.dir.path()).load();
            QVERIFY(saved);
            bool found = false;
            for (const MobileConversation &conversation : saved->conversations)
                for (const MobileMessage &message : conversation.messages)
                    found = found || message.text == kept;
            QVERIFY(found);
        }
    }

    void muteKeepsTheCallQuietUntilUnmuted()
    {
        CallRig rig;
        QQuickItem *view = rig.startCall();
        QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
        rig.click(QStringLiteral("muteButton"));
        QCOMPARE(rig.title(), QStringLiteral("正在准备"));
        QCOMPARE(rig.property(QStringLiteral("muteButton"), "text").toString(), QStringLiteral("取消静音"));
        QVERIFY(!rig.microphone->running);
        rig.click(QStringLiteral("muteButton"));
        QCOMPARE(rig.title(), QStringLiteral("请说话"));
        QVERIFY(rig.microphone->running);
        QVERIFY(view);
    }

    void closingWhileThinkingEndsTheCallAndSpeaksNothing()
    {
        CallRig rig;
        QQuickItem *view = rig.startCall();
        MobileViewModel *model = rig.viewModel();
        QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
        // The answer is held back so the call is still thinking when closed.
        QList<HttpResponder> held;
        m_provider.routeDeferred("POST", completionsPath, [&held](const HttpRequest &, HttpResponder responder) {
            held.append(responder);
        });
        rig.say({QStringLiteral("讲个笑话")});
        rig.advance(850ms);
        QTRY_COMPARE(held.size(), 1);
        QCOMPARE(rig.title(), QStringLiteral("正在思考"));

        rig.click(QStringLiteral("voiceCallClose"));
        QCOMPARE(view->property("dismissals").toInt(), 1);
        QVERIFY(!rig.microphone->running);
        held.first().respond(HttpResponse::json(completion(answerText)));
        QTRY_VERIFY(!model->isGenerating());
        rig.settle();
        // The screen goes away: the call is over and nothing was spoken.
        rig.showComponent("import QtQuick\nItem {}");
        QVERIFY(!model->isVoiceCallActive());
        QVERIFY(rig.hub.speechBodies().isEmpty());
        QVERIFY(HeldPlayer::made.isEmpty());
    }

    void aFailedAnswerShowsItsErrorAndListensAgain()
    {
        CallRig rig;
        QQuickItem *view = rig.startCall();
        QVERIFY(view);
        QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
        m_failNext = 1;
        rig.say({QStringLiteral("你好")});
        const int runsBefore = int(rig.speech->runs().size());
        rig.advance(850ms);
        QTRY_VERIFY(!rig.viewModel()->isGenerating() && m_questions.size() == 1);
        QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
        QCOMPARE(rig.textOf(QStringLiteral("assistantBubbleText")), *rig.viewModel()->errorMessage());
        QVERIFY(rig.viewModel()->errorMessage()->contains(QStringLiteral("500")));
        QCOMPARE(int(rig.speech->runs().size()), runsBefore + 1);
        QVERIFY(!rig.state(view)->isWaitingForReply());
        QVERIFY(rig.hub.speechBodies().isEmpty());

        // The next question is answered as usual.
        rig.say({QStringLiteral("再试一次")});
        rig.advance(850ms);
        QTRY_VERIFY(rig.player() && rig.player()->playing);
        QCOMPARE(rig.textOf(QStringLiteral("assistantBubbleText")), answerText);
    }

    // A long utterance or a long answer scrolls inside the panel: the panel
    // never reaches the mute button, which stays inside the window, at the
    // default window and at the smallest one.
    void aLongUtteranceOrAnswerStaysAboveTheMuteButton_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QSize>("window");
        QTest::newRow("utterance, default window") << false << QSize(390, 844);
        QTest::newRow("utterance, smallest window") << false << QSize(320, 480);
        QTest::newRow("answer, default window") << true << QSize(390, 844);
        QTest::newRow("answer, smallest window") << true << QSize(320, 480);
    }

    void aLongUtteranceOrAnswerStaysAboveTheMuteButton()
    {
        QFETCH(bool, answer);
        QFETCH(QSize, window);
        CallRig rig;
        QQuickItem *view = rig.startCall();
        QVERIFY(view);
        view->window()->resize(window);
        view->setSize(window);
        QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
        const QString longText = QString(40, QChar(0x597d)) + QStringLiteral("。")
                                 + QStringLiteral("明天杭州多云转小雨，最高 18 度，最低 11 度，出门记得带伞。").repeated(12);
        if (answer) {
            m_answer = longText;
            rig.say({QStringLiteral("明天杭州天气怎么样")});
            rig.advance(850ms);
            QTRY_VERIFY(rig.player() && rig.player()->playing);
            QCOMPARE(rig.textOf(QStringLiteral("assistantBubbleText")), longText);
        } else {
            rig.say({longText});
            QCOMPARE(rig.textOf(QStringLiteral("userBubbleText")), longText);
        }
        for (int frame = 0; frame < 6; ++frame) {
            view->window()->grabWindow();
            rig.settle();
        }
        auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        const QRectF panel = sceneRect(rig.item(QStringLiteral("voiceCallStatus")));
        const QRectF mute = sceneRect(rig.item(QStringLiteral("muteButton")));
        const QRectF orb = sceneRect(rig.item(QStringLiteral("voiceCallOrb")));
        QVERIFY2(panel.bottom() <= mute.top(), qPrintable(QStringLiteral("%1 > %2").arg(panel.bottom()).arg(mute.top())));
        QVERIFY(panel.top() >= orb.bottom());
        QVERIFY(mute.bottom() <= window.height());
        QVERIFY(panel.height() >= 86);
        // The rest of the text is a scroll away; a growing utterance shows
        // its newest words.
        QQuickItem *bubbles = rig.item(QStringLiteral("voiceCallBubbles"));
        QVERIFY(bubbles);
        const qreal contentHeight = bubbles->property("contentHeight").toReal();
        QVERIFY(contentHeight > bubbles->height());
        if (!answer)
            QCOMPARE(bubbles->property("contentY").toReal() + bubbles->height(), contentHeight);
    }

    // In a later turn the words being heard are in view, above the answer
    // before them, in the real window at both sizes: a short utterance
    // whole, a long one by its newest line; the panel holds several lines
    // and starts below its title.
    void theWordsBeingHeardAreInViewInLaterTurns_data()
    {
        QTest::addColumn<QString>("utterance");
        QTest::addColumn<QSize>("window");
        const QString shortWords = QStringLiteral("那后天呢");
        const QString longWords = QStringLiteral("后天我要去上海出差，帮我看看那边的天气，顺便提醒我带伞，").repeated(8);
        QTest::newRow("short, default window") << shortWords << QSize(390, 844);
        QTest::newRow("short, smallest window") << shortWords << QSize(320, 480);
        QTest::newRow("long, default window") << longWords << QSize(390, 844);
        QTest::newRow("long, smallest window") << longWords << QSize(320, 480);
    }

    void theWordsBeingHeardAreInViewInLaterTurns()
    {
        QFETCH(QString, utterance);
        QFETCH(QSize, window);
        m_answer = QStringLiteral("明天杭州多云转小雨，最高 18 度，最低 11 度，出门记得带伞。").repeated(12);
        CallRig rig;
        QVERIFY(rig.startCallInCover(window));
        QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
        rig.say({QStringLiteral("明天杭州天气怎么样")});
        rig.advance(850ms);
        QTRY_VERIFY(rig.player() && rig.player()->playing);
        rig.player()->finish();
        QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
        rig.render();

        // The next utterance grows word by word; the long answer stays below.
        for (int end = 1; end <= utterance.size(); end += std::max<int>(1, utterance.size() / 6)) {
            rig.say({utterance.left(end)});
            rig.render();
        }
        rig.say({utterance});
        rig.render();
        QCOMPARE(rig.textOf(QStringLiteral("assistantBubbleText")), m_answer);

        auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        QQuickItem *bubbles = rig.item(QStringLiteral("voiceCallBubbles"));
        QQuickItem *text = rig.item(QStringLiteral("userBubbleText"));
        QVERIFY(bubbles && text);
        QCOMPARE(text->property("text").toString(), utterance);
        const QRectF view = sceneRect(bubbles);
        const QRectF words = sceneRect(text);
        const qreal line = words.height() / std::max(1, text->property("lineCount").toInt());
        const QString where = QStringLiteral("view %1..%2, words %3..%4")
                                  .arg(view.top()).arg(view.bottom()).arg(words.top()).arg(words.bottom());
        // The newest line shows; a short utterance shows whole.
        QVERIFY2(words.bottom() <= view.bottom() + 0.5 && words.bottom() - line >= view.top() - 0.5, qPrintable(where));
        if (words.height() < view.height())
            QVERIFY2(words.top() >= view.top() - 0.5, qPrintable(where));
        // Room for several lines, below the title.
        QVERIFY2(view.height() >= 3 * line, qPrintable(where));
        QVERIFY(view.top() >= sceneRect(rig.item(QStringLiteral("voiceCallTitle"))).bottom());
        QVERIFY(view.bottom() <= sceneRect(rig.item(QStringLiteral("muteButton"))).top());
    }

    void theMuteButtonKeepsItsSizeWhenTapped()
    {
        CallRig rig;
        QQuickItem *view = rig.startCall();
        QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
        QQuickItem *mute = rig.item(QStringLiteral("muteButton"));
        const QSizeF before = mute->size();
        QVERIFY(before.height() > 0);
        for (int tap = 0; tap < 2; ++tap) {
            rig.clickItem(mute);
            // Frame by frame, as the label changes.
            for (int frame = 0; frame < 6; ++frame) {
                view->window()->grabWindow();
                QCOMPARE(mute->height(), before.height());
                QCoreApplication::processEvents();
            }
        }
    }

    void aQuestionThatStartsNoAnswerSaysSoAtOnce()
    {
        CallRig rig;
        QQuickItem *view = rig.startCall();
        QVERIFY(view);
        MobileViewModel *model = rig.viewModel();
        QTRY_COMPARE(rig.title(), QStringLiteral("请说话"));
        // A phone command in agent mode is carried out without a model.
        model->setMode(MobileAnswerMode::agent);
        rig.say({QStringLiteral("新建对话")});
        rig.advance(850ms);
        QCOMPARE(rig.title(), QStringLiteral("请说话"));
        QCOMPARE(rig.textOf(QStringLiteral("assistantBubbleText")), VoiceCallScreenState::noAnswerText);
        QVERIFY(m_questions.isEmpty());
    }
};

QTEST_MAIN(TestAppVoiceCall)
#include "tst_app_voicecall.moc"
