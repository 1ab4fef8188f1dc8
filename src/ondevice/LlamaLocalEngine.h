#pragma once
// The phone's own chat model: one MobileChatRequest in, one reply text out,
// through the C interface of llama.cpp. The engine keeps the model, context,
// vocabulary and sampler chain between replies and reloads only for another
// model file. Every library call runs on the engine's own worker thread, one
// request at a time; results come back to the caller's (main) thread.
#include "Async.h"
#include "Errors.h"
#include "MobileModels.h"
#include "ProcessorShare.h"
#include "SoftmaxSampler.h"

#include <llama.h>

#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brivel {

class LlamaLocalError : public BrivelError {
public:
    enum class Case { modelLoadFailed, contextCreationFailed, promptTooLong, decodeFailed, emptyResponse };

    explicit LlamaLocalError(Case errorCase) : m_case(errorCase) {}
    Case errorCase() const { return m_case; }
    static QString errorDescription(Case errorCase);
    QString errorDescription() const { return errorDescription(m_case); }
    QString localizedDescription() const override { return errorDescription(m_case); }

private:
    Case m_case;
};

// The library calls the engine makes, one virtual per function, so that the
// cases that need exact control over tokens can run against a scripted
// stand-in. real() forwards straight to llama.cpp.
class LlamaLibrary {
public:
    virtual ~LlamaLibrary();

    // llama_log_set: where the library's log goes.
    virtual void logSet(ggml_log_callback callback, void *userData);
    virtual void backendInit();
    virtual void backendFree();
    virtual llama_model_params modelDefaultParams();
    virtual llama_model *modelLoadFromFile(const char *path, llama_model_params params);
    virtual void modelFree(llama_model *model);
    virtual const llama_vocab *modelGetVocab(const llama_model *model);
    virtual llama_context_params contextDefaultParams();
    virtual llama_context *initFromModel(llama_model *model, llama_context_params params);
    virtual void freeContext(llama_context *context);
    // llama_set_n_threads: the generation and batch threads from now on.
    virtual void setThreads(llama_context *context, int32_t threads, int32_t batchThreads);
    virtual uint32_t nCtx(const llama_context *context);
    virtual llama_memory_t getMemory(const llama_context *context);
    virtual void memoryClear(llama_memory_t memory, bool data);
    virtual int32_t tokenize(const llama_vocab *vocab, const char *text, int32_t textLength, llama_token *tokens,
                             int32_t maxTokens, bool addSpecial, bool parseSpecial);
    virtual llama_batch batchInit(int32_t tokens, int32_t embedding, int32_t sequences);
    virtual void batchFree(llama_batch batch);
    virtual int32_t decode(llama_context *context, llama_batch batch);
    virtual llama_sampler_chain_params samplerChainDefaultParams();
    virtual llama_sampler *samplerChainInit(llama_sampler_chain_params params);
    virtual void samplerChainAdd(llama_sampler *chain, llama_sampler *sampler);
    virtual llama_sampler *samplerInitTemp(float temperature);
    virtual llama_sampler *samplerInitDist(uint32_t seed);
    virtual void samplerReset(llama_sampler *sampler);
    // llama_sampler_get_seed: the seed the chain's distribution sampler
    // draws with since its last reset.
    virtual uint32_t samplerGetSeed(const llama_sampler *sampler);
    // llama_get_logits_ith: the logits of one decoded token.
    virtual const float *logitsIth(llama_context *context, int32_t index);
    virtual int32_t vocabNTokens(const llama_vocab *vocab);
    virtual void samplerFree(llama_sampler *sampler);
    virtual bool vocabIsEog(const llama_vocab *vocab, llama_token token);
    virtual int32_t tokenToPiece(const llama_vocab *vocab, llama_token token, char *buffer, int32_t length,
                                 int32_t lstrip, bool special);

    static std::shared_ptr<LlamaLibrary> real();
};

class LlamaLocalEngine {
public:
    static constexpr uint32_t contextLength = 2048;
    static constexpr int32_t gpuLayers = 99;
    static constexpr float temperature = 0.55f;
    static constexpr int32_t minimumBatchTokens = 512;

    struct Options {
        // Empty: the real library.
        std::shared_ptr<LlamaLibrary> library;
        // Active processors of the device, read at each load. Empty: the
        // platform's count.
        std::function<int()> processorCount;
        // What keeps the processors busy, read at the start of each answer
        // (and after it, which starts the next reading's interval). Empty:
        // processorshare::measure().
        std::function<processorshare::Load()> load;
        // Seed of the distribution sampler, drawn at each load. Empty: 1 plus
        // a uniform draw from 0 to 4,294,967,294 of the system random source.
        std::function<uint32_t()> seedSource;
    };

    LlamaLocalEngine();
    explicit LlamaLocalEngine(Options options);
    // Frees a loaded model on the worker thread (after any queued work,
    // which is cut short) and ends that thread: shutDown().
    ~LlamaLocalEngine();
    // The same, for an owner that ends while a pending reply still holds
    // the engine: once it returns, the worker thread has been joined and
    // every later call ends as cancelled.
    void shutDown();
    LlamaLocalEngine(const LlamaLocalEngine &) = delete;
    LlamaLocalEngine &operator=(const LlamaLocalEngine &) = delete;

    // The reply to `request`, trimmed and never empty. Throws LlamaLocalError
    // or, when `token` is cancelled between two tokens, CancelledError.
    // Nothing of the engine is touched after the call returns its task, so
    // the engine may be destroyed while the task is pending.
    QCoro::Task<QString> generate(MobileChatRequest request, QUrl modelURL, int32_t maxTokens,
                                  CancelToken token = {});
    QCoro::Task<> loadModelIfNeeded(QUrl modelURL);
    QCoro::Task<> unload();

    // The ChatML prompt text of a request.
    static QString buildPrompt(const MobileChatRequest &request);
    // The same text in pieces: the template's own control tags (read as the
    // model's special tokens) and everything between them (request content
    // with the role words and newlines around it, read as plain text, so no
    // message, memory, attachment or web page can open a turn of its own).
    struct PromptPiece {
        std::string utf8;
        bool controlTag = false;
    };
    static std::vector<PromptPiece> buildPromptPieces(const MobileChatRequest &request);

    // T = min(max(P - 2, 1), 6): the threads a model is loaded with.
    static int threadCount(int processors);
    // The threads of one answer: the processors that other programs do not
    // keep busy (`othersBusy` of them, to the nearest whole one), at least
    // one and at most threadCount(processors), which an idle machine gets
    // exactly. The threads wait for each
    // other at every token, and one that has to wait for a processor holds
    // all the others: on a busy machine fewer threads finish sooner.
    static int threadCount(int processors, double othersBusy);
    static uint32_t systemSeed();

    struct Core;

private:
    struct Worker;
    std::shared_ptr<Core> m_core;
    std::shared_ptr<std::atomic<bool>> m_shuttingDown;
    std::unique_ptr<Worker> m_worker;
};

} // namespace brivel
