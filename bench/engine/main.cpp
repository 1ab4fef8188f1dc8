// Engine speed against llama-bench on the same file: a random-weight model
// with the phone model's real shape (qwen2, embedding 1536, 28 blocks,
// feed-forward 8960, 12 heads, 2 KV heads, 151,936 tokens, tied output),
// written as F16 and quantised to Q4_K_M once, then cached outside the
// repository (BRIVEL_BENCH_CACHE, else ~/.cache/brivel-mobile-bench).
#include "DeviceInfo.h"
#include "LlamaLocalEngine.h"
#include "TinyModelWriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

using namespace brivel;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The real library, noting when the first new token of a reply was sampled.
class TimingLlama : public LlamaLibrary {
public:
    std::atomic<int> samples{0};
    std::atomic<int32_t> promptTokens{0};
    SteadyClock::time_point firstToken;
    // Time spent inside the library per new token: decoding it and sampling.
    double tokenDecodeSeconds = 0;
    double sampleSeconds = 0;

    void reset()
    {
        samples = 0;
        promptTokens = 0;
        tokenDecodeSeconds = 0;
        sampleSeconds = 0;
    }
    int32_t decode(llama_context *context, llama_batch batch) override
    {
        if (batch.n_tokens > 1) {
            promptTokens = batch.n_tokens;
            return LlamaLibrary::decode(context, batch);
        }
        const auto start = SteadyClock::now();
        const int32_t result = LlamaLibrary::decode(context, batch);
        tokenDecodeSeconds += std::chrono::duration<double>(SteadyClock::now() - start).count();
        return result;
    }
    llama_token samplerSample(llama_sampler *sampler, llama_context *context, int32_t index) override
    {
        const auto start = SteadyClock::now();
        const llama_token token = LlamaLibrary::samplerSample(sampler, context, index);
        const auto end = SteadyClock::now();
        if (samples++ == 0)
            firstToken = end;
        else
            sampleSeconds += std::chrono::duration<double>(end - start).count();
        return token;
    }
};

struct Reply {
    bool ok = false;
    QString error;
};

QCoro::Task<Reply> runReply(QCoro::Task<QString> task)
{
    Reply reply;
    try {
        co_await std::move(task);
        reply.ok = true;
    } catch (const BrivelError &e) {
        reply.error = e.localizedDescription();
    } catch (const std::exception &e) {
        reply.error = QString::fromUtf8(e.what());
    }
    co_return reply;
}

struct Timing {
    double callToFirstToken = 0; // seconds
    double firstTokenToEnd = 0;  // seconds
    int newTokens = 0;
    int promptTokens = 0;
    double tokenDecodeSeconds = 0;
    double sampleSeconds = 0;
};

Timing measure(LlamaLocalEngine &engine, TimingLlama &lib, const MobileChatRequest &request, const QUrl &url,
               int32_t maxTokens)
{
    lib.reset();
    const auto start = SteadyClock::now();
    const Reply reply = QCoro::waitFor(runReply(engine.generate(request, url, maxTokens)));
    const auto end = SteadyClock::now();
    if (!reply.ok && lib.samples == 0) {
        std::fprintf(stderr, "generation failed: %s\n", qPrintable(reply.error));
        std::exit(1);
    }
    Timing t;
    t.callToFirstToken = std::chrono::duration<double>(lib.firstToken - start).count();
    t.firstTokenToEnd = std::chrono::duration<double>(end - lib.firstToken).count();
    t.newTokens = lib.samples;
    t.promptTokens = lib.promptTokens;
    t.tokenDecodeSeconds = lib.tokenDecodeSeconds;
    t.sampleSeconds = lib.sampleSeconds;
    return t;
}

MobileChatRequest request(const QString &message)
{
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
        std::vector<llama_token> tokens(piece.utf8.size() + 16);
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
    for (int i = 0; promptTokenCount(vocab, request(message)) <= target; ++i) {
        best = request(message);
        message += words[i % 4];
    }
    llama_model_free(model);
    return best;
}

QString ensureModel()
{
    QString dir = qEnvironmentVariable("BRIVEL_BENCH_CACHE");
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.cache/brivel-mobile-bench");
    QDir().mkpath(dir);
    const QString model = dir + QStringLiteral("/random-qwen2-1.5b-shape-q4_k_m.gguf");
    if (QFile::exists(model))
        return model;

    const QString f16 = dir + QStringLiteral("/random-qwen2-1.5b-shape-f16.gguf");
    std::fprintf(stderr, "writing %s ...\n", qPrintable(f16));
    test::Qwen2Shape shape;
    shape.embedding = 1536;
    shape.blocks = 28;
    shape.feedForward = 8960;
    shape.heads = 12;
    shape.kvHeads = 2;
    shape.contextLength = 32768;
    shape.ropeFreqBase = 1000000.0f;
    shape.rmsEpsilon = 1e-6f;
    shape.halfPrecision = true;
    std::string error;
    if (!test::writeQwen2Model(f16.toStdString(), BRIVEL_LLAMA_VOCAB, shape, 1536, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    std::fprintf(stderr, "quantising to Q4_K_M ...\n");
    const QString partial = model + QStringLiteral(".partial");
    QProcess quantize;
    quantize.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quantize.start(QStringLiteral(BRIVEL_LLAMA_QUANTIZE_EXE), {f16, partial, QStringLiteral("Q4_K_M")});
    if (!quantize.waitForFinished(-1) || quantize.exitCode() != 0) {
        std::fprintf(stderr, "llama-quantize failed\n");
        std::exit(1);
    }
    QFile::remove(f16);
    QFile::rename(partial, model);
    return model;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct BenchFigures {
    std::vector<double> promptRates;
    std::vector<double> generationRates;
};

void runLlamaBench(const QString &model, int threads, BenchFigures &figures)
{
    const QStringList args = {QStringLiteral("-m"), model, QStringLiteral("-p"), QStringLiteral("512"),
                              QStringLiteral("-n"), QStringLiteral("128"), QStringLiteral("-t"),
                              QString::number(threads), QStringLiteral("-r"), QStringLiteral("3"), QStringLiteral("-o"), QStringLiteral("json")};
    std::fprintf(stderr, "\n$ llama-bench %s\n", qPrintable(args.join(QLatin1Char(' '))));
    QProcess bench;
    bench.start(QStringLiteral(BRIVEL_LLAMA_BENCH_EXE), args);
    if (!bench.waitForFinished(-1) || bench.exitCode() != 0) {
        std::fprintf(stderr, "llama-bench failed: %s\n", bench.readAllStandardError().constData());
        std::exit(1);
    }
    for (const QJsonValue &entry : QJsonDocument::fromJson(bench.readAllStandardOutput()).array()) {
        const QJsonObject o = entry.toObject();
        std::vector<double> samples;
        for (const QJsonValue &v : o.value(QStringLiteral("samples_ts")).toArray())
            samples.push_back(v.toDouble());
        if (samples.empty())
            samples.push_back(o.value(QStringLiteral("avg_ts")).toDouble());
        const double ts = median(samples);
        const double sd = o.value(QStringLiteral("stddev_ts")).toDouble();
        if (o.value(QStringLiteral("n_prompt")).toInt() == 512 && o.value(QStringLiteral("n_gen")).toInt() == 0) {
            figures.promptRates.insert(figures.promptRates.end(), samples.begin(), samples.end());
            std::fprintf(stderr, "  pp512: median %8.2f tokens/s (mean %.2f ± %.2f)\n", ts, o.value(QStringLiteral("avg_ts")).toDouble(), sd);
        } else if (o.value(QStringLiteral("n_gen")).toInt() == 128 && o.value(QStringLiteral("n_prompt")).toInt() == 0) {
            figures.generationRates.insert(figures.generationRates.end(), samples.begin(), samples.end());
            std::fprintf(stderr, "  tg128: median %8.2f tokens/s (mean %.2f ± %.2f)\n", ts, o.value(QStringLiteral("avg_ts")).toDouble(), sd);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brivel_bench_engine"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Our engine's prompt and generation speed against llama-bench on the same model file, in three\n"
        "rounds that take turns. Progress goes to stderr; stdout gets the verdict first (\"keeps up\" when\n"
        "both ratios, ours / llama-bench, are at least 0.95; exit status 0, else 1), then the figures.\n"
        "\n"
        "Needs the llama.cpp build of scripts/bootstrap (llama-bench, llama-quantize) and all processors\n"
        "of an otherwise idle machine. The model is a random-weight file of the phone model's shape: the\n"
        "first run writes it as F16 (about 3.1 GB), quantises it to Q4_K_M (about 1 GB) and removes the\n"
        "F16 file, so it needs about 4 GB free there once; later runs reuse the Q4_K_M file. It is kept in\n"
        "$BRIVEL_BENCH_CACHE, else ~/.cache/brivel-mobile-bench. The runs themselves take a few minutes;\n"
        "the first run adds the writing and quantising."));
    parser.addHelpOption();
    parser.process(app);

    const QString model = ensureModel();
    const QUrl url = QUrl::fromLocalFile(model);
    const int threads = LlamaLocalEngine::threadCount(device::activeProcessorCount());

    const MobileChatRequest longPrompt = requestOfPromptLength(512);
    const MobileChatRequest shortPrompt = request(QStringLiteral("你好"));

    auto lib = std::make_shared<TimingLlama>();
    LlamaLocalEngine::Options options;
    options.library = lib;
    LlamaLocalEngine engine(std::move(options));

    measure(engine, *lib, shortPrompt, url, 8); // load and warm up

    // Our runs and llama-bench's take turns, so that a change of load on the
    // machine touches both sides alike; medians keep a stray slow run from
    // deciding the figures.
    std::vector<double> promptRates, generationRates, firstTokenMs, shortFirstTokenMs;
    int promptTokens = 0, shortPromptTokens = 0;
    auto ourRuns = [&](int reps) {
        for (int i = 0; i < reps; ++i) {
            const Timing p = measure(engine, *lib, longPrompt, url, 1);
            promptTokens = p.promptTokens;
            promptRates.push_back(p.promptTokens / p.callToFirstToken);
            firstTokenMs.push_back(p.callToFirstToken * 1000);
            std::fprintf(stderr, "  prompt run: %d tokens, %.1f ms to the first new token\n", p.promptTokens,
                        p.callToFirstToken * 1000);
        }
        for (int i = 0; i < reps; ++i) {
            const Timing g = measure(engine, *lib, shortPrompt, url, 128);
            shortPromptTokens = g.promptTokens;
            generationRates.push_back(g.newTokens / g.firstTokenToEnd);
            shortFirstTokenMs.push_back(g.callToFirstToken * 1000);
            const double rest = g.firstTokenToEnd - g.tokenDecodeSeconds - g.sampleSeconds;
            std::fprintf(stderr, "  generation run: %d new tokens in %.1f ms (per token: decode %.2f ms, sampling %.2f ms, "
                        "the rest %.3f ms)\n",
                        g.newTokens, g.firstTokenToEnd * 1000, g.tokenDecodeSeconds * 1000 / g.newTokens,
                        g.sampleSeconds * 1000 / std::max(1, g.newTokens - 1), rest * 1000 / g.newTokens);
        }
    };
    BenchFigures bench;
    for (int round = 1; round <= 3; ++round) {
        std::fprintf(stderr, "\nround %d, our engine (%d threads):\n", round, threads);
        ourRuns(3);
        runLlamaBench(model, threads, bench);
    }
    const double benchPrompt = median(bench.promptRates);
    const double benchGeneration = median(bench.generationRates);

    // Prompt speed counts everything from the generate call to the first new
    // token: prompt building, tokenising, the hop to the worker, clearing the
    // cache, decoding the prompt and the first sample. Generation speed counts
    // the new tokens from the first one to the text arriving back on the
    // calling thread, sampling, piece conversion and the UTF-8 check included.
    const double oursPrompt = median(promptRates);
    const double oursGeneration = median(generationRates);
    const double promptRatio = benchPrompt > 0 ? oursPrompt / benchPrompt : 0.0;
    const double generationRatio = benchGeneration > 0 ? oursGeneration / benchGeneration : 0.0;
    const bool keepsUp = promptRatio >= 0.95 && generationRatio >= 0.95;
    std::printf("%s: ours / llama-bench, prompt %.3f, generation %.3f (goal: both at least 0.95)\n",
                keepsUp ? "keeps up" : "SLOWER THAN LLAMA-BENCH", promptRatio, generationRatio);
    std::printf("\nsummary (medians; %d threads):\n", threads);
    std::printf("  our engine:  prompt %8.2f tokens/s (%d-token prompt), generation %8.2f tokens/s "
                "(128 new tokens after a %d-token prompt)\n",
                oursPrompt, promptTokens, oursGeneration, shortPromptTokens);
    std::printf("  llama-bench: pp512  %8.2f tokens/s, tg128 %8.2f tokens/s\n", benchPrompt, benchGeneration);
    std::printf("  generate call to first new token: %.1f ms (%d-token prompt), %.1f ms (%d-token prompt)\n",
                median(firstTokenMs), promptTokens, median(shortFirstTokenMs), shortPromptTokens);
    std::printf("  model: %s (%lld bytes)\n  processors: %d, threads: %d\n", qPrintable(model),
                static_cast<long long>(QFile(model).size()), device::activeProcessorCount(), threads);
    return keepsUp ? 0 : 1;
}
