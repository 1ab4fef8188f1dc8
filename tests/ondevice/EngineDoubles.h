#pragma once
// Doubles of the library seam for the engine tests: a recorder that passes
// every call on to the real library, and a scripted stand-in for the cases
// that need exact control over tokens.
#include "LlamaLocalEngine.h"
#include "LocalModelInstallState.h"

#include <QCoroTask>

#include <atomic>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brivel::test {

// The real library, with a record of what the engine asked of it.
class RecordingLlama : public LlamaLibrary {
public:
    std::mutex mutex;
    int backendInits = 0, backendFrees = 0, modelLoads = 0, modelFrees = 0, contextFrees = 0, samplerFrees = 0;
    int batchInits = 0, batchFrees = 0, samples = 0;
    std::vector<std::string> loadedPaths;
    std::vector<llama_token> promptTokens; // of the last multi-token decode
    std::set<std::thread::id> threads;
    llama_model_params modelParams{};
    llama_context_params contextParams{};
    float temperature = 0;
    uint32_t seed = 0;

    // When set, the sample with this 0-based number (counted over the
    // engine's life) waits until release() after raising `reached`.
    int holdAtSample = -1;
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};
    void release() { released = true; }

    void note()
    {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    }

    void backendInit() override { note(); ++backendInits; LlamaLibrary::backendInit(); }
    void backendFree() override { note(); ++backendFrees; LlamaLibrary::backendFree(); }
    llama_model *modelLoadFromFile(const char *path, llama_model_params params) override
    {
        note();
        ++modelLoads;
        loadedPaths.emplace_back(path);
        modelParams = params;
        return LlamaLibrary::modelLoadFromFile(path, params);
    }
    void modelFree(llama_model *model) override { note(); ++modelFrees; LlamaLibrary::modelFree(model); }
    llama_context *initFromModel(llama_model *model, llama_context_params params) override
    {
        note();
        contextParams = params;
        return LlamaLibrary::initFromModel(model, params);
    }
    void freeContext(llama_context *context) override { note(); ++contextFrees; LlamaLibrary::freeContext(context); }
    // The generation and batch threads each answer was given, in order.
    std::vector<std::pair<int32_t, int32_t>> answerThreads;
    void setThreads(llama_context *context, int32_t threads, int32_t batchThreads) override
    {
        note();
        answerThreads.emplace_back(threads, batchThreads);
        LlamaLibrary::setThreads(context, threads, batchThreads);
    }
    llama_sampler *samplerInitTemp(float t) override { temperature = t; return LlamaLibrary::samplerInitTemp(t); }
    llama_sampler *samplerInitDist(uint32_t s) override { seed = s; return LlamaLibrary::samplerInitDist(s); }
    void samplerFree(llama_sampler *sampler) override { note(); ++samplerFrees; LlamaLibrary::samplerFree(sampler); }
    llama_batch batchInit(int32_t n, int32_t e, int32_t s) override { ++batchInits; return LlamaLibrary::batchInit(n, e, s); }
    void batchFree(llama_batch batch) override { ++batchFrees; LlamaLibrary::batchFree(batch); }
    int32_t decode(llama_context *context, llama_batch batch) override
    {
        note();
        if (batch.n_tokens > 1)
            promptTokens.assign(batch.token, batch.token + batch.n_tokens);
        return LlamaLibrary::decode(context, batch);
    }
    // Every new token is drawn from the logits read here.
    const float *logitsIth(llama_context *context, int32_t index) override
    {
        note();
        if (samples++ == holdAtSample) {
            reached = true;
            while (!released)
                std::this_thread::yield();
        }
        return LlamaLibrary::logitsIth(context, index);
    }
};

// A library stand-in with scripted tokens. Plain text becomes one token per
// byte (the byte's value); a control tag read with special parsing becomes
// the single token `tagToken`. Sampling hands out `replyTokens` in order and
// `fillerToken` after them.
class ScriptedLlama : public LlamaLibrary {
public:
    static constexpr llama_token tagToken = 100000;
    static constexpr llama_token eogToken = 100001;
    static constexpr llama_token fillerToken = 100002;
    static constexpr int32_t vocabSize = 100003;

    std::vector<llama_token> replyTokens;
    std::map<llama_token, std::string> pieces; // default: "a" for the filler, "" otherwise
    int failDecodeAt = -1;                     // 0 = the prompt, 1 = the first new token, ...
    bool failLoad = false;
    bool failContext = false;
    uint32_t contextSize = 2048;
    // Plain text gives this many extra tokens (the byte 'x') after its bytes,
    // so more than 16 need a second, larger call.
    int32_t extraTokens = 0;
    // The tokenize call with this 0-based number (over the engine's life)
    // gives no token.
    int emptyTokenizeCall = -1;
    int tokenizeCalls = 0;

    int backendInits = 0, backendFrees = 0, modelLoads = 0, modelFrees = 0, contextFrees = 0;
    int batchInits = 0, batchFrees = 0, decodes = 0, memoryClears = 0, samplerResets = 0;
    std::vector<int32_t> batchSizes, sampleIndexes, decodedCounts, decodedPositions;
    int32_t promptTokenCount = 0;
    llama_model_params modelParams{};
    llama_context_params contextParams{};
    float temperature = 0;
    uint32_t seed = 0;
    std::vector<std::string> chainAdds;

    void backendInit() override { ++backendInits; }
    void backendFree() override { ++backendFrees; }
    llama_model_params modelDefaultParams() override { return llama_model_default_params(); }
    llama_model *modelLoadFromFile(const char *, llama_model_params params) override
    {
        ++modelLoads;
        modelParams = params;
        return failLoad ? nullptr : reinterpret_cast<llama_model *>(&m_model);
    }
    void modelFree(llama_model *) override { ++modelFrees; }
    const llama_vocab *modelGetVocab(const llama_model *) override { return reinterpret_cast<llama_vocab *>(&m_vocab); }
    llama_context_params contextDefaultParams() override { return llama_context_default_params(); }
    llama_context *initFromModel(llama_model *, llama_context_params params) override
    {
        contextParams = params;
        return failContext ? nullptr : reinterpret_cast<llama_context *>(&m_context);
    }
    void freeContext(llama_context *) override { ++contextFrees; }
    void setThreads(llama_context *, int32_t, int32_t) override {}
    uint32_t nCtx(const llama_context *) override { return contextSize; }
    llama_memory_t getMemory(const llama_context *) override { return reinterpret_cast<llama_memory_t>(&m_memory); }
    void memoryClear(llama_memory_t, bool data) override
    {
        if (data)
            ++memoryClears;
    }
    int32_t tokenize(const llama_vocab *, const char *text, int32_t length, llama_token *tokens, int32_t max, bool,
                     bool parseSpecial) override
    {
        const std::string s(text, static_cast<size_t>(length));
        if (tokenizeCalls++ == emptyTokenizeCall)
            return 0;
        if (parseSpecial && (s == "<|im_start|>" || s == "<|im_end|>")) {
            if (max < 1)
                return -1;
            tokens[0] = tagToken;
            return 1;
        }
        const int32_t count = length + extraTokens;
        if (count > max)
            return -count;
        for (int32_t i = 0; i < length; ++i)
            tokens[i] = static_cast<unsigned char>(text[i]);
        for (int32_t i = length; i < count; ++i)
            tokens[i] = 'x';
        return count;
    }
    llama_batch batchInit(int32_t n, int32_t e, int32_t s) override
    {
        ++batchInits;
        batchSizes.push_back(n);
        return llama_batch_init(n, e, s);
    }
    void batchFree(llama_batch batch) override
    {
        ++batchFrees;
        llama_batch_free(batch);
    }
    int32_t decode(llama_context *, llama_batch batch) override
    {
        const int index = decodes++;
        if (index == 0)
            promptTokenCount = batch.n_tokens;
        decodedCounts.push_back(batch.n_tokens);
        decodedPositions.push_back(batch.pos[batch.n_tokens - 1]);
        return index == failDecodeAt ? -1 : 0;
    }
    llama_sampler_chain_params samplerChainDefaultParams() override { return llama_sampler_chain_default_params(); }
    llama_sampler *samplerChainInit(llama_sampler_chain_params) override { return reinterpret_cast<llama_sampler *>(&m_chain); }
    void samplerChainAdd(llama_sampler *chain, llama_sampler *sampler) override
    {
        const bool toChain = chain == reinterpret_cast<llama_sampler *>(&m_chain);
        if (sampler == reinterpret_cast<llama_sampler *>(&m_temp))
            chainAdds.push_back(toChain ? "temp" : "temp, not to the chain");
        else if (sampler == reinterpret_cast<llama_sampler *>(&m_dist))
            chainAdds.push_back(toChain ? "dist" : "dist, not to the chain");
        else
            chainAdds.push_back("unknown");
    }
    llama_sampler *samplerInitTemp(float t) override
    {
        temperature = t;
        return reinterpret_cast<llama_sampler *>(&m_temp);
    }
    llama_sampler *samplerInitDist(uint32_t s) override
    {
        seed = s;
        return reinterpret_cast<llama_sampler *>(&m_dist);
    }
    void samplerReset(llama_sampler *) override
    {
        ++samplerResets;
        m_next = 0;
    }
    uint32_t samplerGetSeed(const llama_sampler *) override { return seed; }
    int32_t vocabNTokens(const llama_vocab *) override { return vocabSize; }
    // The logits of the next scripted token: 0 for it, minus infinity for
    // every other one, so that the draw cannot pick another.
    const float *logitsIth(llama_context *, int32_t index) override
    {
        sampleIndexes.push_back(index);
        const llama_token next = m_next < replyTokens.size() ? replyTokens[m_next++] : fillerToken;
        m_logits.assign(size_t(vocabSize), -std::numeric_limits<float>::infinity());
        m_logits[size_t(next)] = 0.0f;
        return m_logits.data();
    }
    void samplerFree(llama_sampler *) override {}
    bool vocabIsEog(const llama_vocab *, llama_token token) override { return token == eogToken; }
    int32_t tokenToPiece(const llama_vocab *, llama_token token, char *buffer, int32_t length, int32_t,
                         bool) override
    {
        std::string piece;
        if (auto it = pieces.find(token); it != pieces.end())
            piece = it->second;
        else if (token == fillerToken)
            piece = "a";
        if (static_cast<int32_t>(piece.size()) > length)
            return -static_cast<int32_t>(piece.size());
        std::copy(piece.begin(), piece.end(), buffer);
        return static_cast<int32_t>(piece.size());
    }

private:
    int m_model = 0, m_vocab = 0, m_context = 0, m_memory = 0, m_chain = 0, m_temp = 0, m_dist = 0;
    size_t m_next = 0;
    std::vector<float> m_logits;
};

// A request in the assistant mode answered in Simplified Chinese.
inline MobileChatRequest chatRequest(const QString &message)
{
    MobileChatRequest r;
    r.mode = QStringLiteral("assistant");
    r.message = message;
    r.responseLanguage = QStringLiteral("简体中文");
    return r;
}

inline MobileMessage chatMessage(MobileMessage::Role role, const QString &text)
{
    MobileMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.text = text;
    return m;
}

// The result of awaiting a task: its value or what it threw.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    // The case of a LlamaLocalError thrown, if that is what was thrown.
    std::optional<LlamaLocalError::Case> llamaError() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const LlamaLocalError &e) {
            return e.errorCase();
        } catch (...) {
        }
        return std::nullopt;
    }
    bool cancelled() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const CancelledError &) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

template <typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// Runs the task to its end in a nested event loop.
template <typename T>
Outcome<T> await(QCoro::Task<T> task)
{
    return QCoro::waitFor(capture(std::move(task)));
}

inline Outcome<bool> awaitVoid(QCoro::Task<> task)
{
    return await([](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

// A model store stand-in with a settable state and file.
class FixedModelState : public ModelStateSource {
public:
    LocalModelInstallState current = LocalModelInstallState::missing();
    QUrl url;
    LocalModelInstallState state() const override { return current; }
    QUrl modelURL() const override { return url; }
};

} // namespace brivel::test
