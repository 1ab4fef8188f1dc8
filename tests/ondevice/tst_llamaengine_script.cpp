// The engine's prompt text and the generation cases that need exact control
// over tokens, run against a scripted stand-in of the library.
#include "DeviceInfo.h"
#include "EngineDoubles.h"
#include "LlamaLocalEngine.h"

#include <QTest>

// Lets a data table hold lists of raw byte strings as a column. The macro has to stand at global
// scope, before the columns that use the type.
Q_DECLARE_METATYPE(std::vector<std::string>)

using namespace brivel;
using namespace brivel::test;

namespace {

// Opens the system turn of the prompts compared below. The comparison is exact, so a change to the
// engine's wording, even of one punctuation mark, needs the same change here.
const QString intro = QStringLiteral(
    "你是 Brivel，一位完全在这台 iPhone 本地运行的私人 AI 助手。你的名字始终是 Brivel，由Oskaro公司生产。"
    "用户询问谁生产、开发、创造或打造了你时，明确回答由Oskaro公司生产。使用用户正在使用的语言回答。"
    "回答清楚、诚实、实用；不确定时明确说明。只有系统提供联网搜索内容时，才可以说使用了搜索结果。");

MobileChatRequest request(const QString &message = QStringLiteral("你好"))
{
    return chatRequest(message);
}

// Prompt tokens under the scripted tokeniser: one per byte of plain text,
// one per tag.
int scriptedTokenCount(const MobileChatRequest &r)
{
    // The count is taken from the engine's own pieces, so it follows changes in the prompt text.
    // Bytes count, not characters: "你好" is 6 tokens, since each character takes three bytes in
    // UTF-8.
    int count = 0;
    for (const auto &piece : LlamaLocalEngine::buildPromptPieces(r))
        count += piece.controlTag ? 1 : static_cast<int>(piece.utf8.size());
    return count;
}

// Holds one engine and the scripted library it runs on. The library is shared, so a test can
// script it before a call and read its counters afterwards while the engine still uses it.
struct Rig {
    std::shared_ptr<ScriptedLlama> lib = std::make_shared<ScriptedLlama>();
    std::unique_ptr<LlamaLocalEngine> engine;
    QUrl url = QUrl::fromLocalFile(QStringLiteral("/models/a.gguf"));

    Rig()
    {
        LlamaLocalEngine::Options o;
        o.library = lib;
        // A fixed processor count keeps the thread numbers independent of the machine: 8 here is
        // what makes loadSettings expect 6 threads.
        o.processorCount = [] { return 8; };
        o.seedSource = [] { return 1u; };
        engine = std::make_unique<LlamaLocalEngine>(std::move(o));
    }
    // Blocks until the reply is finished, so the library's counters can be read straight after it.
    // The default budget of 384 tokens is also the one that sets the prompt limit tested in
    // promptBudget.
    Outcome<QString> run(const MobileChatRequest &r, int32_t maxTokens = 384)
    {
        return await(engine->generate(r, url, maxTokens));
    }
    // Makes the model say the given pieces, then end.
    void say(const std::vector<std::string> &said)
    {
        // Dropping the old script lets one Rig be scripted again for a second reply, as
        // promptTokenising does.
        lib->replyTokens.clear();
        for (size_t i = 0; i < said.size(); ++i) {
            // Each piece gets an id of its own, counted from 200, even if two pieces have the same
            // text. say({"x", "y"}) queues 200, 201 and then the end token.
            const llama_token t = static_cast<llama_token>(200 + i);
            lib->pieces[t] = said[i];
            lib->replyTokens.push_back(t);
        }
        lib->replyTokens.push_back(ScriptedLlama::eogToken);
    }
};

} // namespace

// QTest runs each private slot as a test. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once for each row. Tests that run the engine build their
// own scripted library, so no counters carry over between them.
class TestLlamaEngineScript : public QObject {
    Q_OBJECT

private slots:
    void promptOfAPlainRequest()
    {
        // The prompt ends with an assistant turn that is opened but not closed, so what the model
        // generates next is the answer itself.
        const QString expected = QStringLiteral("<|im_start|>system\n") + intro
            + QStringLiteral("\n请使用简体中文回答，除非用户明确要求另一种语言。<|im_end|>\n"
                             "<|im_start|>user\n你好<|im_end|>\n"
                             "<|im_start|>assistant\n");
        QCOMPARE(LlamaLocalEngine::buildPrompt(request()), expected);
    }

    void promptWithEveryPart()
    {
        // Sets all the optional parts at once to pin their order in the system turn: memory, the
        // reasoning lines, language, attachment, web text. The history and the new message follow
        // as turns of their own.
        MobileChatRequest r = request(QStringLiteral("问题"));
        r.mode = QStringLiteral("reasoning");
        r.deepThinking = true;
        r.memory = QStringLiteral("记忆");
        r.documentContext = QStringLiteral("附件");
        r.webSearchContext = QStringLiteral("网页");
        // With no language given, the sentence stays and its slot is simply empty, giving "请使用回答".
        r.responseLanguage = QString();
        // The image leaves no trace in the expected text: the prompt is the same as it would be
        // without one.
        r.imageData = QByteArray("jpeg");
        // The history starts with the assistant and ends with the user, so two user turns stand in
        // a row before the answer. The engine passes roles on as they are and neither merges nor
        // reorders them.
        r.history = {chatMessage(MobileMessage::Role::assistant, QStringLiteral("答")),
                     chatMessage(MobileMessage::Role::user, QStringLiteral("问"))};
        const QString expected = QStringLiteral("<|im_start|>system\n") + intro
            + QStringLiteral("\n用户的记忆篮子：记忆"
                             "\n认真推理并复核计算。"
                             "\n先分析问题、检查假设，再给出结构清楚的最终回答。"
                             "\n请使用回答，除非用户明确要求另一种语言。"
                             "\n用户附件内容：\n附件"
                             "\n网页<|im_end|>\n"
                             "<|im_start|>assistant\n答<|im_end|>\n"
                             "<|im_start|>user\n问<|im_end|>\n"
                             "<|im_start|>user\n问题<|im_end|>\n"
                             "<|im_start|>assistant\n");
        QCOMPARE(LlamaLocalEngine::buildPrompt(r), expected);
    }

    void optionalLinesAppearOnlyWhenDue_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("memory"); // "<none>" for absent
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("absent");
        // Only the fixed words of each optional line are listed, so a heading with nothing after
        // it fails the test too.
        const QStringList all = {QStringLiteral("用户的记忆篮子："), QStringLiteral("认真推理并复核计算。"),
                                 QStringLiteral("用户附件内容：")};
        QTest::newRow("assistant, empty texts") << "assistant" << "" << "" << all;
        QTest::newRow("native, absent texts") << "native" << "<none>" << "<none>" << all;
        QTest::newRow("agent") << "agent" << "" << "<none>" << all;
    }
    void optionalLinesAppearOnlyWhenDue()
    {
        QFETCH(QString, mode);
        QFETCH(QString, memory);
        QFETCH(QString, document);
        QFETCH(QStringList, absent);
        MobileChatRequest r = request();
        r.mode = mode;
        if (memory != QLatin1String("<none>"))
            r.memory = memory;
        if (document != QLatin1String("<none>"))
            r.documentContext = document;
        r.webSearchContext = QString();
        const QString prompt = LlamaLocalEngine::buildPrompt(r);
        for (const QString &text : absent)
            QVERIFY2(!prompt.contains(text), qPrintable(text));
        // The end tag directly after the language sentence shows that neither an attachment nor
        // web text was added behind it.
        QVERIFY(prompt.contains(QStringLiteral("\n请使用简体中文回答，除非用户明确要求另一种语言。<|im_end|>\n")));
    }

    void onlyTheLastSixHistoryMessagesGo()
    {
        MobileChatRequest r = request();
        // Even numbers are user turns and odd ones assistant turns, so the six that remain, m4 to
        // m9, begin with a user turn.
        for (int i = 0; i < 10; ++i)
            r.history.append(chatMessage(i % 2 ? MobileMessage::Role::assistant : MobileMessage::Role::user,
                                     QStringLiteral("m%1").arg(i)));
        const QString prompt = LlamaLocalEngine::buildPrompt(r);
        // The line break before and the "<" after tie the search to a whole message body, here m0
        // to m3.
        for (int i = 0; i < 4; ++i)
            QVERIFY(!prompt.contains(QStringLiteral("\nm%1<").arg(i)));
        // The new message comes after the six and does not count as one of them.
        QVERIFY(prompt.contains(QStringLiteral("<|im_start|>user\nm4<|im_end|>\n<|im_start|>assistant\nm5<|im_end|>\n"
                                               "<|im_start|>user\nm6<|im_end|>\n<|im_start|>assistant\nm7<|im_end|>\n"
                                               "<|im_start|>user\nm8<|im_end|>\n<|im_start|>assistant\nm9<|im_end|>\n"
                                               "<|im_start|>user\n你好<|im_end|>\n")));
    }

    void promptBudget_data()
    {
        QTest::addColumn<int>("promptTokens");
        QTest::addColumn<bool>("accepted");
        // Prompt and reply budget together must stay below the context of 2048 tokens: 1663 + 384
        // = 2047 is accepted, while 1664 + 384 = 2048 is already refused.
        QTest::newRow("1663") << 1663 << true;
        QTest::newRow("1664") << 1664 << false;
    }
    void promptBudget()
    {
        QFETCH(int, promptTokens);
        QFETCH(bool, accepted);
        MobileChatRequest r = request(QString());
        // Pads the message with one-byte letters, each worth one token. If the request with an
        // empty message counted 500, a target of 1663 would take 1163 letters.
        r.message = QString(promptTokens - scriptedTokenCount(r), QLatin1Char('a'));
        // Guards the padding itself: if filling in the message also added a piece, the row would
        // miss the boundary it is meant to test.
        QCOMPARE(scriptedTokenCount(r), promptTokens);
        Rig rig;
        rig.say({"好"});
        const auto outcome = rig.run(r, 384);
        if (accepted) {
            QCOMPARE(outcome.value, QStringLiteral("好"));
            QCOMPARE(rig.lib->promptTokenCount, promptTokens);
            // The whole prompt goes into one batch, made exactly as large as the prompt because
            // that is more than 512.
            QCOMPARE(rig.lib->batchSizes, std::vector<int32_t>{promptTokens});
        } else {
            QCOMPARE(outcome.llamaError(), LlamaLocalError::Case::promptTooLong);
            // The refusal comes before any batch is allocated, so there is nothing to decode or
            // free.
            QCOMPARE(rig.lib->decodes, 0);
            QCOMPARE(rig.lib->batchInits, 0);
        }
    }

    // Call 0 reads the first tag, call 1 the system turn's text and, when
    // that text needs more room than its bytes + 16, call 2 reads it again.
    void promptTokenising_data()
    {
        QTest::addColumn<int>("extraTokens");
        QTest::addColumn<int>("emptyCall");
        QTest::addColumn<bool>("accepted");
        // 20 extra tokens exceed the spare room of 16, which forces the second read. The -1 means
        // that no call comes back empty.
        QTest::newRow("needs a larger buffer") << 20 << -1 << true;
        QTest::newRow("first call gives no token") << 0 << 1 << false;
        // The extra tokens are needed here too: without them there would be no repeated read, and
        // call 2 would belong to another piece.
        QTest::newRow("second call gives no token") << 20 << 2 << false;
    }
    void promptTokenising()
    {
        QFETCH(int, extraTokens);
        QFETCH(int, emptyCall);
        QFETCH(bool, accepted);
        Rig rig;
        rig.lib->extraTokens = extraTokens;
        rig.lib->emptyTokenizeCall = emptyCall;
        rig.say({"好"});
        const MobileChatRequest r = request();
        const auto outcome = rig.run(r, 16);
        if (accepted) {
            QCOMPARE(outcome.value, QStringLiteral("好"));
            // The extra tokens are added to plain text only, not to tags. With 20 extra, three
            // plain pieces would add 60 to the count.
            int plainPieces = 0;
            for (const auto &piece : LlamaLocalEngine::buildPromptPieces(r))
                plainPieces += piece.controlTag ? 0 : 1;
            QCOMPARE(rig.lib->promptTokenCount, scriptedTokenCount(r) + extraTokens * plainPieces);
        } else {
            QCOMPARE(outcome.llamaError(), LlamaLocalError::Case::decodeFailed);
            QCOMPARE(rig.lib->decodes, 0);
            QCOMPARE(rig.lib->batchInits, 0);
            // The model stays loaded; the next reply tokenises again.
            rig.lib->emptyTokenizeCall = -1;
            rig.say({"好"});
            QCOMPARE(rig.run(r, 16).value, QStringLiteral("好"));
            QCOMPARE(rig.lib->modelLoads, 1);
        }
    }

    void replyText_data()
    {
        QTest::addColumn<std::vector<std::string>>("pieces");
        QTest::addColumn<QString>("text");
        const std::string han = "\xE5\xA5\xBD"; // 好
        // The ideographic space U+3000 is trimmed like ASCII white space.
        QTest::newRow("plain, trimmed") << std::vector<std::string>{" \n", "你", "好", "！", "\n\u3000"} << "你好！";
        // The first token carries two of the three bytes of 好. They have to wait for the third, or
        // the text would show replacement characters instead.
        QTest::newRow("character split over two tokens")
            << std::vector<std::string>{"a", han.substr(0, 2), han.substr(2), "b"} << "a好b";
        QTest::newRow("split over three tokens")
            << std::vector<std::string>{"\xF0\x9F", "\x99", "\x82", "!"} << QStringLiteral("🙂!");
        // Bytes still waiting when the reply ends are not dropped: the two of them become a single
        // U+FFFD.
        QTest::newRow("incomplete at the end") << std::vector<std::string>{"ok", han.substr(0, 2)}
                                               << QStringLiteral("ok\uFFFD");
        QTest::newRow("invalid byte holds back the rest")
            << std::vector<std::string>{"x", "\xFF", "y", han}
            << QStringLiteral("x\uFFFDy好");
        QTest::newRow("cut-off four-byte character")
            << std::vector<std::string>{"ok", "\xF0\x9F\x99"} << QStringLiteral("ok\uFFFD");
        // Neither sequence is a valid start of a character, so each byte is replaced by itself:
        // three for the surrogate and two for the overlong form make five U+FFFD.
        QTest::newRow("surrogate and overlong bytes")
            << std::vector<std::string>{"a", "\xED\xA0\x80", "\xC0\xAF", "b"}
            << QStringLiteral("a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDb");
        // An empty piece neither ends the reply nor adds anything to it.
        QTest::newRow("special pieces give nothing") << std::vector<std::string>{"", "hi", ""} << "hi";
        QTest::newRow("piece longer than 32 bytes")
            << std::vector<std::string>{std::string(40, 'z')} << QString(40, QLatin1Char('z'));
    }
    void replyText()
    {
        QFETCH(std::vector<std::string>, pieces);
        QFETCH(QString, text);
        Rig rig;
        rig.say(pieces);
        const auto outcome = rig.run(request());
        QCOMPARE(outcome.value, text);
    }

    void invalidBytesHoldBackEverythingAfterThem()
    {
        // Once the pending bytes are invalid, nothing more is output until the
        // end; the whole remainder is decoded then.
        Rig rig;
        // 0xC3 opens a two-byte character, but 0x28 cannot continue it. Only 0xC3 is replaced, and
        // 0x28 survives as "(".
        rig.say({"a", "\xC3", "\x28", "b", "c"});
        QCOMPARE(rig.run(request()).value, QStringLiteral("a\uFFFD(bc"));
    }

    void emptyReplies_data()
    {
        QTest::addColumn<std::vector<std::string>>("pieces");
        QTest::addColumn<int>("maxTokens");
        // With no pieces, say() queues the end token alone.
        QTest::newRow("end token first") << std::vector<std::string>{} << 384;
        // Tokens do arrive here, but trimming leaves nothing of them. That counts as an empty
        // reply, not as a success with empty text.
        QTest::newRow("only white space") << std::vector<std::string>{" ", "\n", "\t", "\u3000"} << 384;
        QTest::newRow("no budget") << std::vector<std::string>{"text"} << 0;
    }
    void emptyReplies()
    {
        QFETCH(std::vector<std::string>, pieces);
        QFETCH(int, maxTokens);
        Rig rig;
        rig.say(pieces);
        QCOMPARE(rig.run(request(), maxTokens).llamaError(), LlamaLocalError::Case::emptyResponse);
    }

    void tokenLimitEndsWithoutEndToken()
    {
        Rig rig; // the filler token "a" forever
        const auto outcome = rig.run(request(), 5);
        QCOMPARE(outcome.value, QStringLiteral("aaaaa"));
        // Prompt logits at n - 1, then the one token of each step; positions
        // run on from the prompt.
        const int n = rig.lib->promptTokenCount;
        // For a prompt of 600 tokens the first sample reads index 599. After that each batch holds
        // one token, so the index is 0.
        QCOMPARE(rig.lib->sampleIndexes, (std::vector<int32_t>{n - 1, 0, 0, 0, 0}));
        // Five tokens take six decodes: the prompt, then each sampled token, the last one included
        // although nothing is sampled after it.
        QCOMPARE(rig.lib->decodedCounts, (std::vector<int32_t>{n, 1, 1, 1, 1, 1}));
        QCOMPARE(rig.lib->decodedPositions, (std::vector<int32_t>{n - 1, n, n + 1, n + 2, n + 3, n + 4}));
        // The batch has room for at least 512 tokens, and for more only when the prompt is longer.
        QCOMPARE(rig.lib->batchSizes, std::vector<int32_t>{std::max(n, 512)});
    }

    void decodeFailure_data()
    {
        QTest::addColumn<int>("failAt");
        // Decodes are counted from 0. The prompt is number 0, so number 3 is the third generated
        // token.
        QTest::newRow("prompt") << 0;
        QTest::newRow("third new token") << 3;
    }
    void decodeFailure()
    {
        QFETCH(int, failAt);
        Rig rig;
        rig.lib->failDecodeAt = failAt;
        QCOMPARE(rig.run(request(), 10).llamaError(), LlamaLocalError::Case::decodeFailed);
        // The batch has to be freed on the failing path as well, whether the prompt or a later
        // token fails.
        QCOMPARE(rig.lib->batchFrees, rig.lib->batchInits);
        // The model stays; the next reply clears the memory and works.
        rig.lib->failDecodeAt = -1;
        QCOMPARE(rig.run(request(), 2).value, QStringLiteral("aa"));
        QCOMPARE(rig.lib->modelLoads, 1);
        // One clear for each reply, the failed one included. Without it the second prompt would
        // meet what the first had left in the context.
        QCOMPARE(rig.lib->memoryClears, 2);
        QCOMPARE(rig.lib->samplerResets, 2);
    }

    void loadFailures_data()
    {
        QTest::addColumn<bool>("model");
        // The error travels as an int and is cast back for the comparison, so the enum needs no
        // registration as a column type.
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("modelFrees");
        // A model that failed to load leaves nothing to free. When the context fails, the model is
        // already there and has to be released.
        QTest::newRow("model") << true << int(LlamaLocalError::Case::modelLoadFailed) << 0;
        QTest::newRow("context") << false << int(LlamaLocalError::Case::contextCreationFailed) << 1;
    }
    void loadFailures()
    {
        QFETCH(bool, model);
        QFETCH(int, error);
        QFETCH(int, modelFrees);
        Rig rig;
        (model ? rig.lib->failLoad : rig.lib->failContext) = true;
        QCOMPARE(rig.run(request()).llamaError(), LlamaLocalError::Case(error));
        QCOMPARE(rig.lib->modelFrees, modelFrees);
        // The backend is started before the model loads, so a failed load has to end it again.
        QCOMPARE(rig.lib->backendInits, 1);
        QCOMPARE(rig.lib->backendFrees, 1);
        // Nothing counts as loaded: the next call loads again.
        rig.lib->failLoad = rig.lib->failContext = false;
        QCOMPARE(rig.run(request(), 1).value, QStringLiteral("a"));
        // The counter includes the failed attempt, so two means one failure and one success.
        QCOMPARE(rig.lib->modelLoads, 2);
    }

    void unloadFreesAndPairsTheBackend()
    {
        Rig rig;
        QVERIFY(rig.run(request(), 1).value);
        QVERIFY(awaitVoid(rig.engine->unload()).value);
        QCOMPARE(rig.lib->modelFrees, 1);
        QCOMPARE(rig.lib->contextFrees, 1);
        QCOMPARE(rig.lib->backendFrees, 1);
        // Unloading an empty engine ends no backend.
        QVERIFY(awaitVoid(rig.engine->unload()).value);
        QCOMPARE(rig.lib->backendFrees, 1);
        // Destroying an engine that is already unloaded must not end the backend a second time.
        rig.engine.reset();
        QCOMPARE(rig.lib->backendFrees, 1);
    }

    void seedIsDrawnAtEachLoadNotEachReply()
    {
        auto lib = std::make_shared<ScriptedLlama>();
        int draws = 0;
        LlamaLocalEngine::Options o;
        o.library = lib;
        o.processorCount = [] { return 2; };
        // The first load draws 1001 and the second 1002, so the seed tells which load it came
        // from.
        o.seedSource = [&draws] { return uint32_t(1000 + ++draws); };
        LlamaLocalEngine engine(std::move(o));
        const QUrl a = QUrl::fromLocalFile(QStringLiteral("/models/a.gguf"));
        const QUrl b = QUrl::fromLocalFile(QStringLiteral("/models/b.gguf"));
        QVERIFY(await(engine.generate(request(), a, 1)).value);
        QVERIFY(await(engine.generate(request(), a, 1)).value);
        // The second reply uses the same file, so the loaded model and its sampler are kept and no
        // new seed is drawn.
        QCOMPARE(draws, 1);
        QVERIFY(await(engine.generate(request(), b, 1)).value);
        QCOMPARE(draws, 2);
        QCOMPARE(lib->seed, 1002u);
        // The thread count is two below the processor count but not below one: 8 gives 6, 5 gives
        // 3, and 2 gives 1 rather than 0.
        QCOMPARE(lib->contextParams.n_threads, 1);
        QCOMPARE(lib->contextParams.n_threads_batch, 1);
    }

    void loadSettings()
    {
        Rig rig;
        QVERIFY(awaitVoid(rig.engine->loadModelIfNeeded(rig.url)).value);
        QCOMPARE(rig.lib->modelParams.n_gpu_layers, 99);
        QCOMPARE(rig.lib->contextParams.n_ctx, 2048u);
        QCOMPARE(rig.lib->contextParams.n_threads, 6);
        QCOMPARE(rig.lib->contextParams.n_threads_batch, 6);
        // Everything else keeps the library's defaults.
        const llama_context_params defaults = llama_context_default_params();
        // Compared with what the library itself reports rather than with fixed numbers, so new
        // defaults in the library do not break the test.
        QCOMPARE(rig.lib->contextParams.n_batch, defaults.n_batch);
        QCOMPARE(rig.lib->contextParams.n_ubatch, defaults.n_ubatch);
        QCOMPARE(rig.lib->temperature, 0.55f);
        // The order matters: temperature rescales the scores, and "dist" then picks the token from
        // them, so it has to come last.
        QCOMPARE(rig.lib->chainAdds, (std::vector<std::string>{"temp", "dist"}));
        // Asked again for the same file: nothing more is loaded or added.
        QVERIFY(awaitVoid(rig.engine->loadModelIfNeeded(rig.url)).value);
        QCOMPARE(rig.lib->modelLoads, 1);
        QCOMPARE(rig.lib->chainAdds.size(), size_t(2));
    }

    void threadsFollowThePlatformCountByDefault()
    {
        device::setActiveProcessorCountOverride(5);
        auto lib = std::make_shared<ScriptedLlama>();
        LlamaLocalEngine::Options o;
        // The processor count and the seed source stay unset, so the engine falls back on its own.
        o.library = lib;
        LlamaLocalEngine engine(std::move(o));
        QVERIFY(awaitVoid(engine.loadModelIfNeeded(QUrl::fromLocalFile(QStringLiteral("/models/a.gguf")))).value);
        // Put back before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the override in place for later tests.
        device::setActiveProcessorCountOverride(0);
        QCOMPARE(lib->contextParams.n_threads, 3);
        QCOMPARE(lib->contextParams.n_threads_batch, 3);
        QVERIFY(lib->seed >= 1u);
    }

    void requestsRunOneAtATimeInOrder()
    {
        Rig rig;
        auto first = capture(rig.engine->generate(request(), rig.url, 3));
        auto second = capture(rig.engine->generate(request(), rig.url, 2));
        // Waiting for the second request first shows that the order follows the calls to generate,
        // not who waits for the result.
        QCOMPARE(QCoro::waitFor(std::move(second)).value, QStringLiteral("aa"));
        QCOMPARE(QCoro::waitFor(std::move(first)).value, QStringLiteral("aaa"));
        QCOMPARE(rig.lib->decodedCounts.size(), size_t(2 + 3 + 2)); // prompt, 3 tokens, prompt, 2
        // Entries 0 to 3 belong to the first reply. Finding the second prompt at 4 shows that the
        // two did not interleave; both prompts are the same length because the requests are equal.
        QCOMPARE(rig.lib->decodedCounts.at(4), rig.lib->promptTokenCount);
    }
};

// Runs the tests with an application object but without a window system. The .moc include below is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLlamaEngineScript)
#include "tst_llamaengine_script.moc"
