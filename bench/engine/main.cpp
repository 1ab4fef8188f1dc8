// Engine speed against llama-bench on the same file: a random-weight model
// with the phone model's real shape (BenchModel.h).
#include "BenchModel.h"
#include "DeviceInfo.h"
#include "LibraryChain.h"
#include "LlamaLocalEngine.h"
#include "ProcessorShare.h"
#include "SoftmaxSampler.h"
#include "BenchStats.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <vector>

using namespace brivel;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The real library, noting when the first new token of a reply was sampled.
class TimingLlama : public LlamaLibrary {
public:
    // Raised on each end-of-reply question, so it counts draws, a token that ends the reply
    // included. Zero after a run means that nothing was sampled, which measure() uses to tell a
    // failed reply from a cut-off one.
    std::atomic<int> samples{0};
    std::atomic<int32_t> promptTokens{0};
    // Written at the first draw after reset(), which leaves it alone: until samples is above zero
    // it still holds the time of an earlier reply.
    SteadyClock::time_point firstToken;
    // Time spent inside the library's decode: the prompt's batch, and the
    // new tokens one at a time (how many, too). llama-bench times exactly
    // these and nothing else, so these are the figures compared with it.
    double promptDecodeSeconds = 0;
    double tokenDecodeSeconds = 0;
    int tokenDecodes = 0;
    // Time of the draws, between reading a token's logits and asking
    // whether it ends the reply.
    double sampleSeconds = 0;

    // The threads the engine gave its last answer.
    std::atomic<int> answerThreads{0};
    void setThreads(llama_context *context, int32_t threads, int32_t batchThreads) override
    {
        // Notes the generation count, not the batch count, before passing both on. reset() does
        // not clear it, so after a reply it can still be read beside that reply's figures.
        answerThreads = threads;
        LlamaLibrary::setThreads(context, threads, batchThreads);
    }

    // Must run before each timed reply, as measure() does: the other methods add to these figures,
    // so without it a reply would carry the sums of those before it. The logits switch and the
    // kept logits are left as they are.
    void reset()
    {
        samples = 0;
        promptTokens = 0;
        promptDecodeSeconds = 0;
        tokenDecodeSeconds = 0;
        tokenDecodes = 0;
        sampleSeconds = 0;
    }
    // Sorts the time by batch size: more than one token counts as prompt, a single one as a
    // generated token. Prompt batches add up, so a prompt decoded as 400 and then 112 tokens gives
    // promptTokens 512 and the sum of both times.
    int32_t decode(llama_context *context, llama_batch batch) override
    {
        const auto start = SteadyClock::now();
        const int32_t result = LlamaLibrary::decode(context, batch);
        // The clock is read before any bookkeeping, so the counters below add nothing to the time.
        // The result is passed back as it came, and a decode that returns an error is timed like
        // any other.
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (batch.n_tokens > 1) {
            promptTokens += batch.n_tokens;
            promptDecodeSeconds += seconds;
        } else {
            tokenDecodeSeconds += seconds;
            ++tokenDecodes;
        }
        return result;
    }
    // The engine reads the logits of every token it draws, then asks
    // whether the drawn token ends the reply: the time between is the draw.
    const float *logitsIth(llama_context *context, int32_t index) override
    {
        // Fetched before the draw's clock starts: the library may first have to wait for pending
        // computation here, and that wait is not part of the draw.
        const float *logits = LlamaLibrary::logitsIth(context, index);
        // The pointer comes without a length, so the vocabulary's size gives it: one logit per
        // token. A copy is needed because the library reuses its buffer at the next decode.
        if (keepLogits && logits)
            keptLogits.assign(logits, logits + vocabNTokens(llama_model_get_vocab(llama_get_model(context))));
        // Stamped last, so that copying the logits above is not counted as drawing.
        sampleStart = SteadyClock::now();
        return logits;
    }
    bool vocabIsEog(const llama_vocab *vocab, llama_token token) override
    {
        // Read before anything else, so that the draw ends here and the library's own end-of-reply
        // check stays out of it.
        const auto end = SteadyClock::now();
        // The old value is compared, so the first draw after reset() sets firstToken and adds
        // nothing to sampleSeconds. A reply of 129 draws therefore holds the time of 128, and a
        // mean has to divide by one less than samples.
        if (samples++ == 0)
            firstToken = end;
        else
            sampleSeconds += std::chrono::duration<double>(end - sampleStart).count();
        return LlamaLibrary::vocabIsEog(vocab, token);
    }

    // When set, the logits of each drawn token are copied here.
    bool keepLogits = false;
    // Overwritten at each draw while keepLogits is set, so after a reply it holds the logits of
    // the last token read.
    std::vector<float> keptLogits;

private:
    // Carries the start of a draw from logitsIth() to vocabIsEog(). The figure holds as long as
    // the engine calls the two in turn for every token.
    SteadyClock::time_point sampleStart;
};

// How a reply ended, without its text: error stays empty when ok is true.
struct Reply {
    bool ok = false;
    QString error;
};

// Turns a thrown error into a value, so that measure() can still look at the counters after a
// failure. The task is taken by value: this coroutine's frame then owns it for as long as it is
// awaited.
QCoro::Task<Reply> runReply(QCoro::Task<QString> task)
{
    Reply reply;
    try {
        // The reply's text is dropped here; the benchmark needs the counters and not the words.
        co_await std::move(task);
        reply.ok = true;
    } catch (const BrivelError &e) {
        reply.error = e.localizedDescription();
    } catch (const std::exception &e) {
        reply.error = QString::fromUtf8(e.what());
    }
    co_return reply;
}

// A copy of one reply's figures, which stays valid when the next measure() resets the library's
// counters.
struct Timing {
    double callToFirstToken = 0; // seconds
    double firstTokenToEnd = 0;  // seconds
    int newTokens = 0;
    int promptTokens = 0;
    double promptDecodeSeconds = 0;
    double tokenDecodeSeconds = 0;
    int tokenDecodes = 0;
    double sampleSeconds = 0;
};

// Runs one reply to its end and returns its figures. waitFor() blocks the caller while Qt's event
// loop keeps running. lib must be the library the engine was built with, otherwise the counters
// stay at zero.
Timing measure(LlamaLocalEngine &engine, TimingLlama &lib, const MobileChatRequest &request, const QUrl &url,
               int32_t maxTokens)
{
    lib.reset();
    const auto start = SteadyClock::now();
    const Reply reply = QCoro::waitFor(runReply(engine.generate(request, url, maxTokens)));
    const auto end = SteadyClock::now();
    // Without a single draw there is nothing to time, so the program ends. An error after the
    // first draw lets the partial figures through; ourGeneration notices them by the number of
    // decoded tokens.
    if (!reply.ok && lib.samples == 0) {
        std::fprintf(stderr, "generation failed: %s\n", qPrintable(reply.error));
        std::exit(1);
    }
    Timing t;
    // Wall time as a caller sees it: everything from the call to the end of the first draw, so
    // more than promptDecodeSeconds. The ratios do not use it.
    t.callToFirstToken = std::chrono::duration<double>(lib.firstToken - start).count();
    t.firstTokenToEnd = std::chrono::duration<double>(end - lib.firstToken).count();
    t.newTokens = lib.samples;
    t.promptTokens = lib.promptTokens;
    t.promptDecodeSeconds = lib.promptDecodeSeconds;
    t.tokenDecodeSeconds = lib.tokenDecodeSeconds;
    t.tokenDecodes = lib.tokenDecodes;
    t.sampleSeconds = lib.sampleSeconds;
    return t;
}

MobileChatRequest request(const QString &message)
{
    // Mode and language are fixed, so two requests differ in their message alone, and so does the
    // length of their prompts.
    MobileChatRequest r;
    r.mode = QStringLiteral("assistant");
    r.message = message;
    r.responseLanguage = QStringLiteral("简体中文");
    return r;
}

// Prompt tokens of a request, counted the way the engine reads it.
int promptTokenCount(const llama_vocab *vocab, const MobileChatRequest &r)
{
    int total = 0;
    bool first = true;
    for (const auto &piece : LlamaLocalEngine::buildPromptPieces(r)) {
        // A token covers at least one byte of text, so the byte count plus 16 spare slots for
        // added special tokens is enough: a piece of 40 bytes gets 56. With too little room
        // llama_tokenize returns a negative number, which would lower the total.
        std::vector<llama_token> tokens(piece.utf8.size() + 16);
        // The last two arguments matter for the count: the tokens that open a text are added for
        // the first piece only, and control tags are read as special tokens only in pieces marked
        // as such, so the same characters in a user's message count as plain text.
        total += llama_tokenize(vocab, piece.utf8.data(), static_cast<int32_t>(piece.utf8.size()), tokens.data(),
                                static_cast<int32_t>(tokens.size()), first, piece.controlTag);
        first = false;
    }
    return total;
}

// A request whose prompt has exactly `target` tokens (or the nearest below).
MobileChatRequest requestOfPromptLength(int target)
{
    llama_model_params params = llama_model_default_params();
    // Loads the tokeniser without any weights, which is enough for counting.
    params.vocab_only = true;
    llama_model *model = llama_model_load_from_file(BRIVEL_LLAMA_VOCAB, params);
    if (!model) {
        std::fprintf(stderr, "cannot load the vocabulary\n");
        std::exit(1);
    }
    const llama_vocab *vocab = llama_model_get_vocab(model);
    const QString words[] = {QStringLiteral(" river"), QStringLiteral(" stone"), QStringLiteral(" light"),
                             QStringLiteral(" cloud")};
    QString message = QStringLiteral("Please summarise:");
    MobileChatRequest best = request(message);
    // Counts the whole prompt anew each time, as a word may join with the text before it into
    // other tokens. best trails message by one step: with counts of 511, 512 and 513 for a target
    // of 512, the third ends the loop and best is the request of 512. If the opening words alone
    // exceed the target, they are returned as they are.
    for (int i = 0; promptTokenCount(vocab, request(message)) <= target; ++i) {
        best = request(message);
        message += words[i % 4];
    }
    // The vocabulary belongs to the model, so the model is freed after the last count.
    llama_model_free(model);
    return best;
}

// One llama-bench run of one test (-p 512 -n 0, or -p 0 -n 128 -d D: 128
// new tokens after D tokens already in the context) repeated once, after
// its own warm-up: its tokens per second.
double llamaBenchRate(const QString &model, int threads, int promptTokens, int newTokens, int depth)
{
    // One repetition per call: the pairs in main() supply the repeats, with our engine's runs
    // between them. JSON output lets the rate be read by its key.
    const QStringList args = {QStringLiteral("-m"), model, QStringLiteral("-p"), QString::number(promptTokens),
                              QStringLiteral("-n"), QString::number(newTokens), QStringLiteral("-d"),
                              QString::number(depth), QStringLiteral("-t"),
                              QString::number(threads), QStringLiteral("-r"), QStringLiteral("1"),
                              QStringLiteral("-o"), QStringLiteral("json")};
    QProcess bench;
    bench.start(QStringLiteral(BRIVEL_LLAMA_BENCH_EXE), args);
    // No time limit, as a slow machine may need long. The wait also returns false when the program
    // could not be started.
    if (!bench.waitForFinished(-1) || bench.exitCode() != 0) {
        std::fprintf(stderr, "llama-bench %s failed: %s\n", qPrintable(args.join(QLatin1Char(' '))),
                     bench.readAllStandardError().constData());
        std::exit(1);
    }
    const QJsonArray entries = QJsonDocument::fromJson(bench.readAllStandardOutput()).array();
    // Output that is not a JSON array parses to an empty one and ends here too, instead of passing
    // on as a rate of zero.
    if (entries.size() != 1) {
        std::fprintf(stderr, "llama-bench gave %lld results, not one\n", static_cast<long long>(entries.size()));
        std::exit(1);
    }
    return entries.first().toObject().value(QStringLiteral("avg_ts")).toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brivel_bench_engine"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Our engine's prompt and generation speed against llama-bench on the same model file, and the cost\n"
        "of drawing a token. Like with like: both sides are timed on the library's decode calls alone (no\n"
        "tokenising, no sampling: llama-bench does neither), with the same threads; the generation is 128\n"
        "new tokens after the same context depth on both sides (our prompt's length, given to llama-bench\n"
        "as -d), the prompt 512 tokens into an empty context. The sides run in pairs of short runs, the\n"
        "side that goes first taking turns; each figure is the median of the pairs' ratios (at least 7\n"
        "pairs). Progress goes to stderr; stdout gets the verdict first (PASS when the prompt ratio is at\n"
        "least 0.95, the generation ratio at least 0.97 and the draw costs at most 0.3 ms per token; exit\n"
        "status 0, else 1), then the figures and the load average. The draw is timed on its own, against\n"
        "the library's sampler chain.\n"
        "\n"
        "Needs the llama.cpp build of scripts/bootstrap (llama-bench, llama-quantize). The model is a\n"
        "random-weight file of the phone model's shape: the first run writes it as F16 (about 3.1 GB),\n"
        "quantises it to Q4_K_M (about 1 GB) and removes the F16 file, so it needs about 4 GB free there\n"
        "once; later runs reuse the Q4_K_M file. It is kept in $BRIVEL_BENCH_CACHE, else\n"
        "~/.cache/brivel-mobile-bench. The runs take about three minutes with 9 pairs; the first run adds\n"
        "the writing and quantising."));
    parser.addHelpOption();
    QCommandLineOption pairsOption(QStringLiteral("pairs"),
                                   QStringLiteral("Pairs of runs per figure (default 9, at least 7)."),
                                   QStringLiteral("n"), QStringLiteral("9"));
    parser.addOption(pairsOption);
    parser.process(app);
    // Text that is not a number becomes 0 and is refused by the same check.
    const int pairs = parser.value(pairsOption).toInt();
    if (pairs < 7) {
        std::fprintf(stderr, "--pairs takes at least 7: fewer pairs leave the median to chance\n");
        return 2;
    }

    const QString model = bench::ensureModel();
    const QUrl url = QUrl::fromLocalFile(model);
    // The count given to llama-bench in every run. Our engine picks its own for each answer, so
    // the two may differ.
    const int threads = LlamaLocalEngine::threadCount(device::activeProcessorCount());
    // Read once the model is in place, as writing and quantising it on a first run would
    // themselves raise the load.
    const std::string loadBefore = bench::loadAverage();

    const MobileChatRequest longPrompt = requestOfPromptLength(512);
    const MobileChatRequest shortPrompt = request(QStringLiteral("你好"));

    // Shared with the engine, so the counters read here are those of the very object that the
    // engine calls.
    auto lib = std::make_shared<TimingLlama>();
    LlamaLocalEngine::Options options;
    options.library = lib;
    LlamaLocalEngine engine(std::move(options));

    // Load and warm up; the short prompt's length is the depth at which
    // both sides generate.
    const int depth = measure(engine, *lib, shortPrompt, url, 8).promptTokens;
    const int newTokens = 128;

    std::vector<double> firstTokenMs, shortFirstTokenMs, samplingMs;
    // The engine takes fewer threads than llama-bench's when other programs
    // keep processors busy; each run's count is shown beside the figures.
    std::vector<double> ourThreads;
    int promptTokens = 0;
    const auto announce = [&](int pair, bool oursFirst) {
        std::fprintf(stderr, "\npair %d of %d (%s first), load %s\n", pair + 1, pairs,
                     oursFirst ? "ours" : "llama-bench", bench::loadAverage().c_str());
    };
    // Our engine reads the load since its previous answer, which held the
    // other side's run (another program to it): a second's pause first, as
    // between an owner's questions, lets it see the machine's own load.
    const auto pause = [] {
        processorshare::measure();
        QThread::sleep(1);
    };
    const std::function<double()> ourGeneration = [&] {
        pause();
        const Timing g = measure(engine, *lib, shortPrompt, url, newTokens);
        // Prompt runs add to the same list, so 9 pairs leave 18 entries.
        ourThreads.push_back(lib->answerThreads);
        shortFirstTokenMs.push_back(g.callToFirstToken * 1000);
        // Divides by the draws that were timed, which leaves out the first: 25.6 ms over 129 draws
        // is 25.6 / 128 = 0.2 ms. The lower bound of 1 avoids a division by zero when a reply has
        // a single draw.
        samplingMs.push_back(g.sampleSeconds * 1000 / std::max(1, g.newTokens - 1));
        const double rate = g.tokenDecodeSeconds > 0 ? g.tokenDecodes / g.tokenDecodeSeconds : 0;
        std::fprintf(stderr, "  ours: %d new tokens, %d decoded in %.1f ms (%.2f tokens/s; draws %.3f ms a token)\n",
                     g.newTokens, g.tokenDecodes, g.tokenDecodeSeconds * 1000, rate, samplingMs.back());
        // The model may end its reply early. Fewer tokens also mean a shallower context on
        // average, where decoding is quicker, so such a rate is not compared.
        if (g.tokenDecodes != newTokens) {
            std::fprintf(stderr, "  ours stopped after %d tokens, not %d: the pair is not like with like\n",
                         g.tokenDecodes, newTokens);
            return 0.0;
        }
        return rate;
    };
    const std::function<double()> theirGeneration = [&] {
        const double rate = llamaBenchRate(model, threads, 0, newTokens, depth);
        std::fprintf(stderr, "  llama-bench tg%d at depth %d: %.2f tokens/s\n", newTokens, depth, rate);
        return rate;
    };
    const std::function<double()> ourPrompt = [&] {
        pause();
        // A limit of one new token keeps the reply down to the prompt and its first draw.
        const Timing p = measure(engine, *lib, longPrompt, url, 1);
        ourThreads.push_back(lib->answerThreads);
        // Kept for the note after the pairs and for the report; the prompt is the same in each
        // run, so the last value serves for all.
        promptTokens = p.promptTokens;
        firstTokenMs.push_back(p.callToFirstToken * 1000);
        const double rate = p.promptDecodeSeconds > 0 ? p.promptTokens / p.promptDecodeSeconds : 0;
        std::fprintf(stderr, "  ours: %d-token prompt decoded in %.1f ms (%.2f tokens/s)\n", p.promptTokens,
                     p.promptDecodeSeconds * 1000, rate);
        return rate;
    };
    const std::function<double()> theirPrompt = [&] {
        // A depth of 0 matches our side, whose prompt goes into an empty context.
        const double rate = llamaBenchRate(model, threads, 512, 0, 0);
        std::fprintf(stderr, "  llama-bench pp512: %.2f tokens/s\n", rate);
        return rate;
    };
    // Generation and prompt pairs interleave, so that both see the same
    // stretch of the machine's load.
    bench::PairedRuns generation, prompt;
    for (int pair = 0; pair < pairs; ++pair) {
        // Even pairs start with ours: with 9 pairs that is five times ours first and four times
        // llama-bench, so a drift of the machine's speed does not favour one side throughout.
        const bool oursFirst = pair % 2 == 0;
        announce(pair, oursFirst);
        bench::runPair(generation, oursFirst, ourGeneration, theirGeneration);
        bench::runPair(prompt, oursFirst, ourPrompt, theirPrompt);
    }
    // The search for the prompt settles for the nearest length below when no message gives exactly
    // 512. The rates are per token and can still be compared, so this is a note and not a failure.
    if (promptTokens != 512)
        std::fprintf(stderr, "note: our long prompt has %d tokens against llama-bench's 512\n", promptTokens);

    // The draw alone, on the logits of a real token: the library's chain
    // and ours, alternated, from the same seed.
    lib->keepLogits = true;
    // One more reply just for its logits, with the switch on for this run alone, so that no paired
    // run pays for the copying.
    measure(engine, *lib, shortPrompt, url, 1);
    lib->keepLogits = false;
    const std::vector<float> logits = lib->keptLogits;
    std::vector<double> chainUs, oursUs;
    int same = 0;
    const int draws = 300;
    {
        test::LibraryChain chain(LlamaLocalEngine::temperature, 12345u);
        SoftmaxSampler softmax;
        softmax.seed(12345u);
        // Both samplers get the same logits in every round and take turns, so a change in the
        // machine's load meets both.
        for (int i = 0; i < draws; ++i) {
            auto start = SteadyClock::now();
            const llama_token a = chain.sample(logits);
            chainUs.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
            start = SteadyClock::now();
            const llama_token b = softmax.sample(logits.data(), int32_t(logits.size()), LlamaLocalEngine::temperature);
            oursUs.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
            // Adds 1 when both chose the same token. The count is reported and has no part in the
            // verdict.
            same += a == b;
        }
    }

    using bench::median;
    const double promptRatio = prompt.medianRatio();
    const double generationRatio = generation.medianRatio();
    const double sampling = median(samplingMs);
    // One failed pair is enough to fail the run, however good the medians of the others are.
    const bool complete = generation.failed == 0 && prompt.failed == 0;
    // The ratios are ours over theirs, so higher is better: 48.5 against 50 tokens per second is
    // 0.97 and just passes for generation, while the same ratio for the prompt has room to spare.
    const bool keepsUp = complete && promptRatio >= 0.95 && generationRatio >= 0.97 && sampling <= 0.3;
    const int status = bench::verdict(
        keepsUp,
        "ours / llama-bench, prompt %.3f, generation %.3f at depth %d; draw %.3f ms per token (goals: prompt at least "
        "0.95, generation at least 0.97, draw at most 0.3 ms; medians of %d alternated pairs%s)",
        promptRatio, generationRatio, depth, sampling, pairs, complete ? "" : "; SOME PAIRS FAILED");
    std::printf("\nlike with like: both sides timed on the library's decode calls only (no tokenising, no "
                "sampling), %d threads each;\n  generation: %d new tokens after %d tokens of context on both "
                "sides; prompt: %d tokens (ours) and 512 (llama-bench) into an empty context\n",
                threads, newTokens, depth, promptTokens);
    // The counts are small whole numbers, which a double holds exactly, so comparing with == is
    // sound here.
    const bool allAtFormula = std::all_of(ourThreads.begin(), ourThreads.end(), [&](double t) { return t == threads; });
    std::printf("  our engine's threads per run: %s%s\n", bench::joined(ourThreads, "%.0f").c_str(),
                allAtFormula ? "" : " (fewer than llama-bench's where other programs kept processors busy)");
    std::printf("  ratios per pair, generation: %s\n", bench::joined(generation.ratios).c_str());
    std::printf("  ratios per pair, prompt:     %s\n", bench::joined(prompt.ratios).c_str());
    // These are medians of each side on its own, so dividing them need not give the ratio of the
    // verdict, which is the median of the pairs' ratios.
    std::printf("  our engine:  prompt %8.2f tokens/s, generation %8.2f tokens/s\n", median(prompt.ours),
                median(generation.ours));
    std::printf("  llama-bench: pp512  %8.2f tokens/s, tg%d -d %d %8.2f tokens/s\n", median(prompt.theirs), newTokens,
                depth, median(generation.theirs));
    std::printf("  the draw over %zu logits, alternated: ours %.1f us, the library's chain %.1f us (%d of %d draws "
                "from one seed chose the same token)\n",
                logits.size(), median(oursUs), median(chainUs), same, draws);
    std::printf("  generate call to first new token (tokenising, prompt, first draw): %.1f ms (%d-token prompt), "
                "%.1f ms (%d-token prompt)\n",
                median(firstTokenMs), promptTokens, median(shortFirstTokenMs), depth);
    std::printf("  load average: %s before, %s after\n", loadBefore.c_str(), bench::loadAverage().c_str());
    std::printf("  model: %s (%lld bytes)\n  processors: %d, threads: %d\n", qPrintable(model),
                static_cast<long long>(QFile(model).size()), device::activeProcessorCount(), threads);
    return status;
}
