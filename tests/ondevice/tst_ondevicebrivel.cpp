// The on-device assistant: identity answers, refusals by model state and
// photo, and the model run (real library and tiny model on the main path).
#include "EngineDoubles.h"
#include "OnDeviceBrivel.h"

#include <QFile>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// The matched phrase, not the script of the message, picks between these two: 你 who built you gets
// the English answer although it opens in Chinese.
const QString chineseIntro = QStringLiteral("我是 Brivel，由Oskaro公司生产。");
const QString englishIntro = QStringLiteral("I am Brivel, produced by Oskaro.");

MobileChatRequest request(const QString &message)
{
    return chatRequest(message);
}

struct Assistant {
    // The test and the assistant share this store, so a test sets the model state through it after
    // construction and before calling reply.
    std::shared_ptr<FixedModelState> store = std::make_shared<FixedModelState>();
    std::shared_ptr<LlamaLibrary> library;
    std::shared_ptr<LlamaLocalEngine> engine;
    std::unique_ptr<OnDeviceBrivel> brivel;

    // The argument is copied into library before it is moved into the engine's options, so the
    // test and the engine hold the same object and the test can read its counters afterwards.
    explicit Assistant(std::shared_ptr<LlamaLibrary> lib = std::make_shared<ScriptedLlama>()) : library(lib)
    {
        LlamaLocalEngine::Options o;
        o.library = std::move(lib);
        // A fixed processor count and seed keep the engine's thread choice and token draws from
        // depending on the machine or the moment.
        o.processorCount = [] { return 4; };
        o.seedSource = [] { return 3u; };
        engine = std::make_shared<LlamaLocalEngine>(std::move(o));
        store->url = QUrl::fromLocalFile(QStringLiteral(BRIVEL_TINY_MODEL));
        brivel = std::make_unique<OnDeviceBrivel>(store, engine);
    }
    // The cast is unchecked: it holds for the default library only. A test that passes
    // LlamaLibrary::real() must not call this.
    ScriptedLlama &scripted() { return static_cast<ScriptedLlama &>(*library); }
};

// The pointer must not be null, since rethrowing a null exception_ptr is undefined; refusals()
// therefore verifies the error first. An exception that is no BrivelError comes back as "<other>",
// which fails the comparison with a readable value.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BrivelError &e) {
        return e.localizedDescription();
    } catch (...) {
    }
    return QStringLiteral("<other>");
}

} // namespace

class TestOnDeviceBrivel : public QObject {
    Q_OBJECT

private slots:
    void identityAnswer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("answer"); // empty: none
        QTest::newRow("你 + 谁开发") << "你是谁开发的？" << chineseIntro;
        QTest::newRow("您 + 哪家公司") << "您是哪家公司的产品" << chineseIntro;
        QTest::newRow("trimmed and lower-cased") << "  \n Who MADE YOU?\t " << englishIntro;
        // The assistant's name words match as plain substrings, so "you" inside "yourself" counts.
        QTest::newRow("you as part of a word") << "who made yourself" << englishIntro;
        QTest::newRow("你 + who built + you") << "你 who built you" << englishIntro;
        QTest::newRow("who without a space after it") << "你由谁打造" << chineseIntro;
        // Both halves are needed: 谁开发 is present here, but neither 你 nor 您, so the question is
        // about some other software.
        QTest::newRow("phrase without the assistant") << "这个软件是谁开发的" << QString();
        QTest::newRow("English phrase without the assistant") << "who created the universe" << QString();
        QTest::newRow("no phrase") << "你好，今天天气怎么样" << QString();
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("blank") << " \n\t " << QString();
    }
    void identityAnswer()
    {
        QFETCH(QString, text);
        QFETCH(QString, answer);
        const auto result = OnDeviceBrivel::identityAnswer(text);
        // An empty expected answer demands no value at all, so that the caller can tell "not an
        // identity question" and go on to the model.
        if (answer.isEmpty())
            QVERIFY(!result);
        else
            QCOMPARE(result, answer);
    }

    void refusals_data()
    {
        // The number is an index into the states array in refusals(), so the two must keep the
        // same order.
        QTest::addColumn<int>("state"); // 0 failed, 1 missing, 2 downloading, 3 ready
        QTest::addColumn<bool>("photo");
        QTest::addColumn<QString>("message");
        const QString failure = QStringLiteral("模型下载失败，请检查网络后重试。");
        QTest::newRow("missing") << 1 << false << "请先下载本地模型";
        // The model's state is judged before the photo: with both in the way, the user is told
        // about the model. Only a ready model gets as far as the photo refusal.
        QTest::newRow("missing with photo") << 1 << true << "请先下载本地模型";
        QTest::newRow("downloading") << 2 << false << "正在下载手机本地模型";
        QTest::newRow("failed") << 0 << false << failure;
        QTest::newRow("failed with photo") << 0 << true << failure;
        QTest::newRow("ready with photo") << 3 << true << "轻量本地模型暂时只支持文字，照片理解将在后续版本加入。";
    }
    void refusals()
    {
        QFETCH(int, state);
        QFETCH(bool, photo);
        QFETCH(QString, message);
        Assistant a;
        const LocalModelInstallState states[] = {
            LocalModelInstallState::failed(QStringLiteral("模型下载失败，请检查网络后重试。")),
            LocalModelInstallState::missing(), LocalModelInstallState::downloading(), LocalModelInstallState::ready()};
        a.store->current = states[state];
        // A poem request matches no identity phrase; an identity question would be answered before
        // either refusal.
        MobileChatRequest r = request(QStringLiteral("写一首诗"));
        if (photo)
            r.imageData = QByteArray(); // any data, empty included, is a photo
        const auto outcome = await(a.brivel->reply(r));
        QVERIFY(outcome.error);
        QCOMPARE(describe(outcome.error), message);
        // The text alone does not prove the type, so the error is rethrown to check its class and
        // case. State 3 is the one row refused for its photo rather than its model.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const OnDeviceBrivelError &e) {
            QCOMPARE(e.errorCase(), state == 3 ? OnDeviceBrivelError::Case::photosUnavailable
                                               : OnDeviceBrivelError::Case::unavailable);
        } catch (...) {
            QFAIL("not an OnDeviceBrivelError");
        }
        // A refusal must come before the engine touches the library, as loading a model is costly.
        QCOMPARE(a.scripted().modelLoads, 0);
    }

    void errorMessages()
    {
        QCOMPARE(OnDeviceBrivelError::unavailable(OnDeviceModelState::ready()).errorDescription(),
                 QStringLiteral("手机本地模型已就绪"));
        QCOMPARE(OnDeviceBrivelError::unavailable(OnDeviceModelState::failed(QStringLiteral("x"))).errorDescription(),
                 QStringLiteral("x"));
    }

    void identityComesFirstEvenWithoutModelOrWithPhoto()
    {
        Assistant a;
        a.store->current = LocalModelInstallState::missing();
        MobileChatRequest r = request(QStringLiteral("你是谁开发的"));
        // With the model missing and a photo attached, either refusal would apply, yet the
        // identity answer wins and nothing is loaded.
        r.imageData = QByteArray("jpeg");
        QCOMPARE(await(a.brivel->reply(r)).value, chineseIntro);
        QCOMPARE(a.scripted().modelLoads, 0);
    }

    void readyModelRunsWithTheBudget()
    {
        Assistant a; // scripted: the filler token forever
        a.store->current = LocalModelInstallState::ready();
        a.store->url = QUrl::fromLocalFile(QStringLiteral("/models/phone.gguf"));
        const auto outcome = await(a.brivel->reply(request(QStringLiteral("讲个故事"))));
        // The scripted model never ends its reply, so the length shows the token budget at work:
        // 384 tokens of one letter each.
        QCOMPARE(outcome.value, QString(384, QLatin1Char('a')));
        QCOMPARE(a.scripted().modelLoads, 1);
    }

    void engineErrorsPassThrough()
    {
        Assistant a;
        a.store->current = LocalModelInstallState::ready();
        a.scripted().failLoad = true;
        const auto outcome = await(a.brivel->reply(request(QStringLiteral("讲个故事"))));
        // The engine's own error type must reach the caller, not be rewrapped as
        // OnDeviceBrivelError, and its text is what the user reads.
        QCOMPARE(outcome.llamaError(), LlamaLocalError::Case::modelLoadFailed);
        QCOMPARE(describe(outcome.error), QStringLiteral("无法载入手机本地模型，请重新下载。"));
    }

    void cancelledReplyEndsAsCancellation()
    {
        Assistant a;
        a.store->current = LocalModelInstallState::ready();
        CancelToken token;
        // Cancelled before reply() is called, with a ready model and no photo, so cancellation is
        // the only thing that can end this request.
        token.cancel();
        QVERIFY(await(a.brivel->reply(request(QStringLiteral("讲个故事")), token)).cancelled());
    }

    void realModelAnswers()
    {
        // Checked first so that an absent model file fails here, rather than as a load error
        // further down.
        QVERIFY(QFile::exists(QStringLiteral(BRIVEL_TINY_MODEL)));
        Assistant a(LlamaLibrary::real());
        a.store->current = LocalModelInstallState::ready();
        const auto outcome = await(a.brivel->reply(request(QStringLiteral("你好，请介绍一下杭州。"))));
        // A random-weight model says something; only an empty reply may fail.
        if (!outcome.value)
            QCOMPARE(outcome.llamaError(), LlamaLocalError::Case::emptyResponse);
        else
            QVERIFY(!outcome.value->isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestOnDeviceBrivel)
#include "tst_ondevicebrivel.moc"
