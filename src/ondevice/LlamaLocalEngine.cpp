/*
 * Answers chat requests with a llama.cpp model that stays loaded between replies. The engine's
 * public calls wrap their work in jobs, queue them on a Worker and return tasks to await; the jobs
 * run in order on the worker's thread, using the model, context and sampler chain held in Core. A
 * reply loads the model if needed, turns the request into prompt pieces, tokenizes and decodes
 * them, then draws and decodes one token at a time. Stops reach a running reply through atomic
 * flags. Shutdown raises its flag before queueing the final unload, so waiting replies end as
 * cancelled first.
 */
#include "LlamaLocalEngine.h"

#include "DeviceInfo.h"
#include "LlamaLog.h"
#include "ProcessorShare.h"
#include "TextLimits.h"
#include "ThreadCheck.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QRandomGenerator>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace brivel {

// The switch has no default: a value outside the listed cases reaches the empty string at the end.
QString LlamaLocalError::errorDescription(Case errorCase)
{
    switch (errorCase) {
    case Case::modelLoadFailed: return QStringLiteral("无法载入手机本地模型，请重新下载。");
    case Case::contextCreationFailed: return QStringLiteral("手机内存不足，无法启动本地模型。");
    case Case::promptTooLong: return QStringLiteral("对话太长了，请新建对话后再试。");
    case Case::decodeFailed: return QStringLiteral("手机本地模型生成失败，请再试一次。");
    case Case::emptyResponse: return QStringLiteral("Brivel 没有生成可显示的回答。");
    }
    return {};
}

// ---- the library, straight through ----

LlamaLibrary::~LlamaLibrary() = default;
// These methods forward without checks or state of their own, so llama.cpp's rules on ownership,
// threads and return values apply to the caller unchanged. Core reaches the library only through
// this object, which Options can replace.
void LlamaLibrary::logSet(ggml_log_callback callback, void *userData) { llama_log_set(callback, userData); }
void LlamaLibrary::backendInit() { llama_backend_init(); }
void LlamaLibrary::backendFree() { llama_backend_free(); }
llama_model_params LlamaLibrary::modelDefaultParams() { return llama_model_default_params(); }
llama_model *LlamaLibrary::modelLoadFromFile(const char *path, llama_model_params params)
{
    return llama_model_load_from_file(path, params);
}
void LlamaLibrary::modelFree(llama_model *model) { llama_model_free(model); }
const llama_vocab *LlamaLibrary::modelGetVocab(const llama_model *model) { return llama_model_get_vocab(model); }
llama_context_params LlamaLibrary::contextDefaultParams() { return llama_context_default_params(); }
llama_context *LlamaLibrary::initFromModel(llama_model *model, llama_context_params params)
{
    return llama_init_from_model(model, params);
}
void LlamaLibrary::freeContext(llama_context *context) { llama_free(context); }
void LlamaLibrary::setThreads(llama_context *context, int32_t threads, int32_t batchThreads)
{
    llama_set_n_threads(context, threads, batchThreads);
}
uint32_t LlamaLibrary::nCtx(const llama_context *context) { return llama_n_ctx(context); }
llama_memory_t LlamaLibrary::getMemory(const llama_context *context) { return llama_get_memory(context); }
void LlamaLibrary::memoryClear(llama_memory_t memory, bool data) { llama_memory_clear(memory, data); }
int32_t LlamaLibrary::tokenize(const llama_vocab *vocab, const char *text, int32_t textLength, llama_token *tokens,
                               int32_t maxTokens, bool addSpecial, bool parseSpecial)
{
    return llama_tokenize(vocab, text, textLength, tokens, maxTokens, addSpecial, parseSpecial);
}
llama_batch LlamaLibrary::batchInit(int32_t tokens, int32_t embedding, int32_t sequences)
{
    return llama_batch_init(tokens, embedding, sequences);
}
void LlamaLibrary::batchFree(llama_batch batch) { llama_batch_free(batch); }
int32_t LlamaLibrary::decode(llama_context *context, llama_batch batch) { return llama_decode(context, batch); }
llama_sampler_chain_params LlamaLibrary::samplerChainDefaultParams() { return llama_sampler_chain_default_params(); }
llama_sampler *LlamaLibrary::samplerChainInit(llama_sampler_chain_params params)
{
    return llama_sampler_chain_init(params);
}
void LlamaLibrary::samplerChainAdd(llama_sampler *chain, llama_sampler *sampler)
{
    llama_sampler_chain_add(chain, sampler);
}
llama_sampler *LlamaLibrary::samplerInitTemp(float temperature) { return llama_sampler_init_temp(temperature); }
llama_sampler *LlamaLibrary::samplerInitDist(uint32_t seed) { return llama_sampler_init_dist(seed); }
void LlamaLibrary::samplerReset(llama_sampler *sampler) { llama_sampler_reset(sampler); }
uint32_t LlamaLibrary::samplerGetSeed(const llama_sampler *sampler) { return llama_sampler_get_seed(sampler); }
const float *LlamaLibrary::logitsIth(llama_context *context, int32_t index)
{
    return llama_get_logits_ith(context, index);
}
int32_t LlamaLibrary::vocabNTokens(const llama_vocab *vocab) { return llama_vocab_n_tokens(vocab); }
void LlamaLibrary::samplerFree(llama_sampler *sampler) { llama_sampler_free(sampler); }
bool LlamaLibrary::vocabIsEog(const llama_vocab *vocab, llama_token token) { return llama_vocab_is_eog(vocab, token); }
int32_t LlamaLibrary::tokenToPiece(const llama_vocab *vocab, llama_token token, char *buffer, int32_t length,
                                   int32_t lstrip, bool special)
{
    return llama_token_to_piece(vocab, token, buffer, length, lstrip, special);
}

std::shared_ptr<LlamaLibrary> LlamaLibrary::real()
{
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static const std::shared_ptr<LlamaLibrary> library = std::make_shared<LlamaLibrary>();
    return library;
}

// ---- prompt ----

namespace {

const QString systemIntroduction = QStringLiteral(
    "你是 Brivel，一位完全在这台 iPhone 本地运行的私人 AI 助手。你的名字始终是 Brivel，由Oskaro公司生产。"
    "用户询问谁生产、开发、创造或打造了你时，明确回答由Oskaro公司生产。使用用户正在使用的语言回答。"
    "回答清楚、诚实、实用；不确定时明确说明。只有系统提供联网搜索内容时，才可以说使用了搜索结果。");

const char imStart[] = "<|im_start|>";
const char imEnd[] = "<|im_end|>";

bool nonEmpty(const std::optional<QString> &text) { return text.has_value() && !text->isEmpty(); }

// Optional parts are left out when absent or empty, and a mode other than "reasoning" adds
// nothing. The language line is added to every prompt.
QString systemText(const MobileChatRequest &request)
{
    QString text = systemIntroduction;
    if (nonEmpty(request.memory))
        text += QStringLiteral("\n用户的记忆篮子：") + *request.memory;
    if (request.mode == QLatin1String("reasoning"))
        text += QStringLiteral("\n认真推理并复核计算。");
    if (request.deepThinking)
        text += QStringLiteral("\n先分析问题、检查假设，再给出结构清楚的最终回答。");
    text += QStringLiteral("\n请使用") + request.responseLanguage + QStringLiteral("回答，除非用户明确要求另一种语言。");
    if (nonEmpty(request.documentContext))
        text += QStringLiteral("\n用户附件内容：\n") + *request.documentContext;
    if (nonEmpty(request.webSearchContext))
        text += QLatin1Char('\n') + *request.webSearchContext;
    return text;
}

} // namespace

// Keeps the template's tags apart from the text between them. Content that happens to contain
// "<|im_end|>" is then tokenized as ordinary characters and cannot close its own turn.
std::vector<LlamaLocalEngine::PromptPiece> LlamaLocalEngine::buildPromptPieces(const MobileChatRequest &request)
{
    std::vector<PromptPiece> pieces;
    auto tag = [&](const char *t) { pieces.push_back({t, true}); };
    auto plain = [&](const QString &t) { pieces.push_back({t.toStdString(), false}); };

    // Every turn is: <|im_start|> "role\ncontent" <|im_end|> "\n".
    auto turn = [&](const QString &role, const QString &content) {
        tag(imStart);
        plain(role + QLatin1Char('\n') + content);
        tag(imEnd);
        plain(QStringLiteral("\n"));
    };

    turn(QStringLiteral("system"), systemText(request));
    // Keeps the last six messages: with 10 in the history it starts at index 4, with 3 the
    // difference is -3 and becomes 0. The size type is signed, so the subtraction cannot wrap.
    const qsizetype first = std::max<qsizetype>(0, request.history.size() - 6);
    for (qsizetype i = first; i < request.history.size(); ++i) {
        const MobileMessage &message = request.history.at(i);
        turn(message.role == MobileMessage::Role::assistant ? QStringLiteral("assistant") : QStringLiteral("user"),
             message.text);
    }
    turn(QStringLiteral("user"), request.message);
    // The last turn is left open, without its end tag, so that the model continues it as the
    // assistant's answer.
    tag(imStart);
    plain(QStringLiteral("assistant\n"));
    return pieces;
}

// The joined text no longer shows which parts are control tags, which is why generate() tokenizes
// the pieces and not this string.
QString LlamaLocalEngine::buildPrompt(const MobileChatRequest &request)
{
    std::string utf8;
    for (const PromptPiece &piece : buildPromptPieces(request))
        utf8 += piece.utf8;
    return QString::fromStdString(utf8);
}

// Leaves two processors free, within 1 to 6 threads: 2 processors give 1, 6 give 4, and 12 give 6.
int LlamaLocalEngine::threadCount(int processors) { return std::min(std::max(processors - 2, 1), 6); }

// With 8 processors the idle count is 6. If others keep 1.6 busy, that rounds to 2, 6 are free and
// all 6 threads stay; at 3.4 busy, 5 are free and the answer gets 5.
int LlamaLocalEngine::threadCount(int processors, double othersBusy)
{
    const int all = std::max(processors, 1);
    const int idle = threadCount(all);
    // Unknown (NaN) or none: the machine is taken as idle.
    const double busy = othersBusy > 0 ? std::min(othersBusy, double(all)) : 0.0;
    const int free = all - int(std::lround(busy));
    // The idle count already leaves two processors to the rest of the
    // machine: busy ones take those first, then the answer's threads.
    return std::clamp(free, 1, idle);
}

// The added 1 keeps zero out of the result, which runs from 1 to 4,294,967,295.
uint32_t LlamaLocalEngine::systemSeed()
{
    // bounded(h) draws from [0, h): here 0 to 4,294,967,294.
    return 1u + QRandomGenerator::system()->bounded(quint32(4294967295u));
}

// ---- UTF-8 ----

namespace {

// The sequence starting at s[i]: its length and whether it is one valid,
// complete UTF-8 character (strict: no overlong forms, no surrogates, nothing
// above U+10FFFF). An invalid one is the maximal subpart that could still have
// begun a character, or one byte when even the first byte cannot.
size_t scanSequence(const unsigned char *s, size_t n, size_t i, bool &valid)
{
    const unsigned char c = s[i];
    valid = c < 0x80;
    if (valid)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only begin overlong forms and F5 upwards only values past U+10FFFF, so they
    // fall to the last branch together with stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // The second byte alone settles the special ranges: after E0 it must be at least A0 (no
        // overlong form), after ED at most 9F (no surrogate). F0 and F4 are narrowed below in the
        // same way.
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 1;
    }
    size_t k = 1;
    // Only the second byte has the narrowed range; later ones need just the continuation pattern.
    // The test against n comes before each read, so a sequence cut off at the end stays within the
    // buffer.
    if (i + k < n && s[i + k] >= low && s[i + k] <= high) {
        ++k;
        while (k < length && i + k < n && (s[i + k] & 0xC0) == 0x80)
            ++k;
    }
    // E4 BD A0 gives k = 3 and is valid. E4 BD alone gives k = 2 of 3: invalid, and the caller
    // steps over both bytes as one unit. The result is at least 1, so the callers' loops advance.
    valid = k == length;
    return k;
}

// False both for a character still missing bytes and for bytes that can never become one;
// generate() holds the text back in either case. An empty string counts as complete.
bool isCompleteUtf8(const std::string &bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        bool valid;
        i += scanSequence(s, n, i, valid);
        if (!valid)
            return false;
    }
    return true;
}

// Appends `bytes` to `out` with every invalid or incomplete sequence replaced
// by one U+FFFD.
void appendRepaired(const std::string &bytes, std::string &out)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        bool valid;
        const size_t length = scanSequence(s, n, i, valid);
        if (valid)
            out.append(bytes, i, length);
        else
            out.append("\xEF\xBF\xBD");
        i += length;
    }
}

// One flag belongs to a single request, the other to the whole engine. Relaxed loads are enough in
// raised(), since the flags only ask for a stop and no other data is read on the strength of them.
struct CancelFlags {
    std::shared_ptr<std::atomic<bool>> request;
    std::shared_ptr<std::atomic<bool>> shuttingDown;
    bool raised() const
    {
        return request->load(std::memory_order_relaxed) || shuttingDown->load(std::memory_order_relaxed);
    }
};

} // namespace

// ---- the state on the worker thread ----

struct LlamaLocalEngine::Core {
    // The worker's thread: every library call is made there.
    std::thread::id worker;
    std::shared_ptr<LlamaLibrary> lib;
    std::function<int()> processorCount;
    std::function<processorshare::Load()> load;
    std::function<uint32_t()> seedSource;

    // Set last in a load and cleared in unload(), so a value here means that the model is complete
    // and one backendInit() awaits its backendFree().
    std::optional<QUrl> loadedModelURL;
    llama_model *model = nullptr;
    llama_context *context = nullptr;
    const llama_vocab *vocab = nullptr;
    llama_sampler *sampler = nullptr;
    int32_t vocabSize = 0;
    // Draws the tokens with the chain's temperature and seed straight from
    // the logits: the library's own sampling builds an entry per vocabulary
    // token (151,936 for the phone model) and passes over them one by one,
    // at several times the cost for the same distribution.
    SoftmaxSampler softmax;

    // Working buffers reused across replies.
    std::vector<llama_token> promptTokens;
    // Bytes of the reply that do not yet form whole characters; output holds the finished ones.
    std::string pending;
    std::string output;

    void loadModelIfNeeded(const QUrl &modelURL)
    {
        assertOnThread(worker, "LlamaLocalEngine::loadModelIfNeeded");
        if (loadedModelURL && *loadedModelURL == modelURL && context)
            return;
        // The old model goes first, so that two are never held at once. If the new load then
        // fails, nothing is loaded and the next call starts afresh.
        unload();
        // Starts the interval over which the first answer reads the load.
        load();
        // Before anything of the library runs: its log goes into ours.
        lib->logSet(&llamalog::forward, nullptr);
        lib->backendInit();

        llama_model_params modelParams = lib->modelDefaultParams();
        modelParams.n_gpu_layers = gpuLayers;
        // A URL that is not a local file gives an empty path here. The byte array is a named
        // variable because the library reads through its pointer during the call.
        const QByteArray path = modelURL.toLocalFile().toLocal8Bit();
        llama_model *newModel = lib->modelLoadFromFile(path.constData(), modelParams);
        if (!newModel) {
            lib->backendFree();
            throw LlamaLocalError(LlamaLocalError::Case::modelLoadFailed);
        }

        llama_context_params contextParams = lib->contextDefaultParams();
        const int threads = threadCount(processorCount());
        contextParams.n_ctx = contextLength;
        contextParams.n_threads = threads;
        contextParams.n_threads_batch = threads;
        llama_context *newContext = lib->initFromModel(newModel, contextParams);
        // The new objects stay in local variables until everything has succeeded, so each failure
        // undoes exactly what was made before it, and unload() never sees a half-built state.
        if (!newContext) {
            lib->modelFree(newModel);
            lib->backendFree();
            throw LlamaLocalError(LlamaLocalError::Case::contextCreationFailed);
        }

        // The chain takes ownership of both samplers, so freeing the chain is all unload() has to
        // do.
        llama_sampler *chain = lib->samplerChainInit(lib->samplerChainDefaultParams());
        lib->samplerChainAdd(chain, lib->samplerInitTemp(temperature));
        lib->samplerChainAdd(chain, lib->samplerInitDist(seedSource()));

        model = newModel;
        context = newContext;
        vocab = lib->modelGetVocab(newModel);
        vocabSize = lib->vocabNTokens(vocab);
        sampler = chain;
        loadedModelURL = modelURL;
    }

    void unload()
    {
        // Also run on the caller once the worker has ended, with nothing loaded.
        if (loadedModelURL)
            assertOnThread(worker, "LlamaLocalEngine::unload");
        // Freed in reverse order of creation: the context uses the model and must go before it.
        // The null tests let this run when nothing is loaded.
        if (sampler)
            lib->samplerFree(sampler);
        if (context)
            lib->freeContext(context);
        if (model)
            lib->modelFree(model);
        if (loadedModelURL)
            lib->backendFree();
        sampler = nullptr;
        context = nullptr;
        model = nullptr;
        vocab = nullptr;
        vocabSize = 0;
        loadedModelURL.reset();
    }

    // Appends the tokens of `text` to `out`.
    void tokenize(const std::string &text, bool addSpecial, bool parseSpecial, std::vector<llama_token> &out)
    {
        const size_t start = out.size();
        // A first guess of one token per byte plus 16 spare, so "\n" gets room for 17. The new
        // tokens go behind those already in the vector.
        int32_t capacity = static_cast<int32_t>(text.size()) + 16;
        out.resize(start + static_cast<size_t>(capacity));
        int32_t count = lib->tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), out.data() + start,
                                      capacity, addSpecial, parseSpecial);
        // A negative count is the room needed: -40 means a second call with space for 40.
        // INT32_MIN is the library's overflow mark and cannot be negated in 32 bits, so it falls
        // through to the error below.
        if (count < 0 && count != INT32_MIN) {
            capacity = -count;
            out.resize(start + static_cast<size_t>(capacity));
            count = lib->tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), out.data() + start,
                                  capacity, addSpecial, parseSpecial);
        }
        // The vector returns to its earlier length before the throw. Zero tokens is an error too,
        // which means a prompt that gets through has at least one.
        if (count < 1) {
            out.resize(start);
            throw LlamaLocalError(LlamaLocalError::Case::decodeFailed);
        }
        out.resize(start + static_cast<size_t>(std::min(capacity, count)));
    }

    // Appends the bytes of one token's text piece to `out`.
    void appendPiece(llama_token token, std::string &out)
    {
        char small[32];
        // Most pieces fit the stack buffer. A negative count gives the size needed, so -40 leads
        // to a second call with 40 bytes; zero appends nothing. With the last argument false,
        // control tokens yield no text.
        const int32_t count = lib->tokenToPiece(vocab, token, small, 32, 0, false);
        if (count >= 1) {
            out.append(small, static_cast<size_t>(std::min(32, count)));
        } else if (count < 0) {
            std::string large(static_cast<size_t>(-count), '\0');
            const int32_t again = lib->tokenToPiece(vocab, token, large.data(), -count, 0, false);
            if (again >= 1)
                out.append(large.data(), static_cast<size_t>(std::min(-count, again)));
        }
    }

    QString generate(const MobileChatRequest &request, const QUrl &modelURL, int32_t maxTokens,
                     const CancelFlags &cancel)
    {
        assertOnThread(worker, "LlamaLocalEngine::generate");
        loadModelIfNeeded(modelURL);
        if (!context || !vocab || !sampler)
            throw LlamaLocalError(LlamaLocalError::Case::contextCreationFailed);
        // The processors others keep busy now decide this answer's threads;
        // reading the load again once it ends starts the next interval then,
        // so that the next answer sees the load between the two.
        const int threads = threadCount(processorCount(), load().othersBusy);
        // A destructor takes the second reading, so it also happens when the answer ends by an
        // exception.
        struct LoadAfterwards {
            const std::function<processorshare::Load()> &load;
            ~LoadAfterwards() { load(); }
        } loadAfterwards{load};
        lib->setThreads(context, threads, threads);
        // A speech pass meanwhile leaves these processors to the answer.
        const processorshare::GenerationClaim claim(threads);

        // Each answer sends its whole prompt again from position 0, so nothing of the previous one
        // may remain in the context's memory.
        lib->memoryClear(lib->getMemory(context), true);
        lib->samplerReset(sampler);
        // The chain draws no tokens here; it supplies the seed, which is read only after the
        // reset.
        softmax.seed(lib->samplerGetSeed(sampler));

        // The template's tags are read as special tokens, the content between
        // them never is. The library splits a prompt at its special tokens and
        // tokenises each stretch between them on its own, so for ordinary
        // content this gives the same tokens as reading the whole text at once.
        promptTokens.clear();
        bool first = true;
        for (const PromptPiece &piece : buildPromptPieces(request)) {
            // Only the first piece may receive the tokens the vocabulary puts at the start of a
            // text; on later pieces they would land in the middle of the prompt.
            tokenize(piece.utf8, first, piece.controlTag, promptTokens);
            first = false;
        }
        const auto n = static_cast<int32_t>(promptTokens.size());

        // Room for the longest possible answer is demanded up front. In a context of 2048 with
        // maxTokens 500, a prompt of 1547 tokens passes and one of 1548 does not. The 64-bit sum
        // cannot overflow.
        if (static_cast<int64_t>(n) + maxTokens >= static_cast<int64_t>(lib->nCtx(context)))
            throw LlamaLocalError(LlamaLocalError::Case::promptTooLong);

        // Frees the batch on every way out, the throws below included. It is sized for the prompt
        // and then reused for single tokens.
        struct BatchGuard {
            LlamaLibrary *lib;
            llama_batch batch;
            ~BatchGuard() { lib->batchFree(batch); }
        } guard{lib.get(), lib->batchInit(std::max(n, minimumBatchTokens), 0, 1)};
        llama_batch &batch = guard.batch;

        for (int32_t i = 0; i < n; ++i) {
            batch.token[i] = promptTokens[static_cast<size_t>(i)];
            batch.pos[i] = i;
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            // Logits are needed only after the last prompt token, from which the first token of
            // the answer is drawn.
            batch.logits[i] = i == n - 1;
        }
        batch.n_tokens = n;
        if (lib->decode(context, batch) != 0)
            throw LlamaLocalError(LlamaLocalError::Case::decodeFailed);

        output.clear();
        pending.clear();
        // The size of the latest batch, whose last entry holds the logits to read: index n - 1
        // after the prompt, index 0 after each single token.
        int32_t lastDecoded = n;
        for (int32_t i = 0; i < maxTokens; ++i) {
            if (cancel.raised())
                throw CancelledError{};
            // A speech pass someone waits for goes first, briefly; a stop
            // meanwhile ends the wait.
            const auto stopped = [&cancel] { return cancel.raised(); };
            processorshare::yieldToUrgentWork(stopped);
            // The pause may have ended because of a stop, so the flags are read again before more
            // work is done.
            if (cancel.raised())
                throw CancelledError{};
            const float *logits = lib->logitsIth(context, lastDecoded - 1);
            if (!logits || vocabSize < 1)
                throw LlamaLocalError(LlamaLocalError::Case::decodeFailed);
            const llama_token token = softmax.sample(logits, vocabSize, temperature);
            // The end token is neither shown nor decoded. Reaching maxTokens ends the loop as
            // well, and the text so far is still returned.
            if (lib->vocabIsEog(vocab, token))
                break;

            appendPiece(token, pending);
            // A character can be split between tokens: E4 BD waits here until A0 completes it.
            // After a byte that can never be valid, all later text gathers in pending as well, and
            // the repair after the loop passes it on.
            if (isCompleteUtf8(pending)) {
                output += pending;
                pending.clear();
            }

            batch.token[0] = token;
            // The prompt fills positions 0 to n - 1, so the answer goes on from n. The length
            // check above keeps the last one, n + maxTokens - 1, inside the context.
            batch.pos[0] = n + i;
            batch.n_seq_id[0] = 1;
            batch.seq_id[0][0] = 0;
            batch.logits[0] = 1;
            batch.n_tokens = 1;
            lastDecoded = 1;
            if (lib->decode(context, batch) != 0)
                throw LlamaLocalError(LlamaLocalError::Case::decodeFailed);
        }

        // What is left over is a character cut off by the end of the answer, or text behind an
        // invalid byte. Valid characters are kept, the rest becomes U+FFFD.
        appendRepaired(pending, output);
        pending.clear();
        const QString text = text::trimmedWhitespaceAndNewlines(QString::fromUtf8(output));
        if (text.isEmpty())
            throw LlamaLocalError(LlamaLocalError::Case::emptyResponse);
        return text;
    }
};

// ---- the serial executor: one thread of the engine's own ----

struct LlamaLocalEngine::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    // Declared last on purpose: members are built in order, and run() uses the mutex, condition
    // and queue as soon as the thread starts.
    std::thread thread;

    Worker() : thread([this] { run(); }) {}

    ~Worker() { stop(); }

    // Runs what is queued, then ends the thread and joins it.
    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        // A second stop(), such as the one from the destructor, finds the thread already joined
        // and does nothing more.
        if (thread.joinable())
            thread.join();
    }

    // A job posted once the worker is stopping runs on the caller's thread:
    // by then every job ends at once as cancelled and nothing is loaded, so
    // it makes no library call.
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                jobs.push_back(std::move(job));
                wake.notify_one();
                return;
            }
        }
        job();
    }

    // Runs every job in order; ends once asked to stop and the queue is empty.
    void run()
    {
        const RunningThread running("brivel-llama");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                // The queue is tested, not the flag: after a stop request the remaining jobs still
                // run, and the thread ends only when none is left.
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Runs without the lock, so others can post during a long answer. Nothing catches
            // here: an exception leaving a job would end the program, which is why submit() stores
            // them in the promise.
            job();
        }
    }
};

namespace {

// Posts work as a job and returns a future for its result. Whatever the work throws is stored and
// comes out again where the future is awaited.
template <typename T, typename F>
QFuture<T> submit(LlamaLocalEngine::Core *, std::function<void(std::function<void()>)> post, F work)
{
    // Shared because std::function needs a copyable callable and QPromise can only be moved.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    post([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
            } else {
                promise->addResult(work());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// Awaits the result and removes the cancel callback when the coroutine's body ends, by result or
// by exception, so that the token does not keep a callback for a finished request.
template <typename T>
QCoro::Task<T> awaitOnCaller(QFuture<T> future, CancelToken token, int callbackId)
{
    struct Release {
        CancelToken token;
        int id;
        ~Release() { token.removeCallback(id); }
    } release{token, callbackId};
    if constexpr (std::is_void_v<T>) {
        co_await future;
    } else {
        co_return co_await future;
    }
}

} // namespace

LlamaLocalEngine::LlamaLocalEngine() : LlamaLocalEngine(Options{}) {}

LlamaLocalEngine::LlamaLocalEngine(Options options)
    : m_core(std::make_shared<Core>()), m_shuttingDown(std::make_shared<std::atomic<bool>>(false))
{
    m_core->lib = options.library ? std::move(options.library) : LlamaLibrary::real();
    m_core->processorCount = options.processorCount ? std::move(options.processorCount)
                                                    : std::function<int()>(&device::activeProcessorCount);
    m_core->load = options.load ? std::move(options.load)
                                : std::function<processorshare::Load()>(&processorshare::measure);
    m_core->seedSource = options.seedSource ? std::move(options.seedSource) : std::function<uint32_t()>(&systemSeed);
    m_worker = std::make_unique<Worker>();
    // The thread is already running here, but no job can be posted before the constructor returns,
    // so the id is in place before a job checks it.
    m_core->worker = m_worker->thread.get_id();
}

LlamaLocalEngine::~LlamaLocalEngine() { shutDown(); }

void LlamaLocalEngine::shutDown()
{
    // Only the first call does the work; the destructor after an explicit shutDown() returns at
    // once.
    if (m_shuttingDown->exchange(true))
        return;
    // Work still queued or running ends as cancelled (a pause for a speech
    // pass included); the model is freed on the worker thread, where every
    // library call is made.
    processorshare::wakeYieldingWork();
    // Must be posted before stop(): afterwards post() would run it on the caller's thread. The
    // queue keeps its order, so the unload follows every job already waiting.
    m_worker->post([core = m_core] { core->unload(); });
    m_worker->stop();
}

// Not a coroutine itself: the job is queued with its own copy of the arguments before the task is
// returned. Replies wait their turn behind earlier jobs.
QCoro::Task<QString> LlamaLocalEngine::generate(MobileChatRequest request, QUrl modelURL, int32_t maxTokens,
                                                CancelToken token)
{
    CancelFlags flags{std::make_shared<std::atomic<bool>>(false), m_shuttingDown};
    // The token lives on the caller's thread; the worker reads only this
    // mirror of it, once per token.
    const int callbackId = token.onCancel([flag = flags.request] {
        // The flag is set before the wake-up, so a reply paused for a speech pass finds it raised
        // when it looks.
        flag->store(true);
        processorshare::wakeYieldingWork();
    });
    Worker *worker = m_worker.get();
    QFuture<QString> future = submit<QString>(
        m_core.get(), [worker](std::function<void()> job) { worker->post(std::move(job)); },
        [core = m_core, request = std::move(request), modelURL = std::move(modelURL), maxTokens, flags] {
            // Checked when the job starts, not when it is queued, so a reply that was waiting at
            // shutdown loads no model.
            if (flags.shuttingDown->load())
                throw CancelledError{};
            return core->generate(request, modelURL, maxTokens, flags);
        });
    return awaitOnCaller<QString>(std::move(future), token, callbackId);
}

QCoro::Task<> LlamaLocalEngine::loadModelIfNeeded(QUrl modelURL)
{
    Worker *worker = m_worker.get();
    QFuture<void> future = submit<void>(
        m_core.get(), [worker](std::function<void()> job) { worker->post(std::move(job)); },
        [core = m_core, modelURL = std::move(modelURL), stop = m_shuttingDown] {
            if (stop->load())
                throw CancelledError{};
            core->loadModelIfNeeded(modelURL);
        });
    // Loading registers no cancel callback, hence the fresh token and the id 0; only shutdown
    // keeps a queued load from starting.
    return awaitOnCaller<void>(std::move(future), CancelToken{}, 0);
}

// Queued like any other job, so it does not interrupt a reply: the model is freed after the jobs
// ahead of it have finished.
QCoro::Task<> LlamaLocalEngine::unload()
{
    Worker *worker = m_worker.get();
    QFuture<void> future = submit<void>(
        m_core.get(), [worker](std::function<void()> job) { worker->post(std::move(job)); },
        [core = m_core] { core->unload(); });
    return awaitOnCaller<void>(std::move(future), CancelToken{}, 0);
}

} // namespace brivel
