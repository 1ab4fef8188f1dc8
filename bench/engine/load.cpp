// The engine's generation speed on a busy machine: pinned to a set of
// processors shared with programs that spin on some of them, the threads
// each answer chooses from the processors left free, against every fixed
// thread count the formula can give, in the same run.
#include "BenchModel.h"
#include "BenchStats.h"
#include "LlamaLocalEngine.h"
#include "ProcessorShare.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

using namespace brivel;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The real library, timing the decodes of single new tokens, as llama-bench
// times generation, and noting the threads each answer was given.
class TokenTiming : public LlamaLibrary {
public:
    double seconds = 0;
    int tokens = 0;
    std::atomic<int> threads{0};

    int32_t decode(llama_context *context, llama_batch batch) override
    {
        if (batch.n_tokens != 1)
            return LlamaLibrary::decode(context, batch);
        const auto start = SteadyClock::now();
        const int32_t result = LlamaLibrary::decode(context, batch);
        seconds += std::chrono::duration<double>(SteadyClock::now() - start).count();
        ++tokens;
        return result;
    }
    void setThreads(llama_context *context, int32_t generation, int32_t batchThreads) override
    {
        threads = generation;
        LlamaLibrary::setThreads(context, generation, batchThreads);
    }
};

QCoro::Task<bool> answered(QCoro::Task<QString> task)
{
    try {
        co_await std::move(task);
        co_return true;
    } catch (const CancelledError &) {
        co_return true; // cut at the time budget: the tokens so far count
    } catch (const std::exception &e) {
        std::fprintf(stderr, "generation failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "generation failed\n");
    }
    co_return false;
}

// A program that keeps one processor busy until the benchmark ends.
[[noreturn]] void spin()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        _exit(0); // the benchmark is already gone
    volatile unsigned long counter = 0;
    for (;;)
        counter = counter + 1;
}

// Narrows this thread (and every thread and program it starts from now on)
// to the first `count` processors it may run on.
bool pinToFirst(int count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    return taken == count && sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

// One way of choosing an answer's threads: from the load measured at its
// start (fixedThreads 0), or a fixed count.
struct Side {
    int fixedThreads = 0;
    std::vector<double> rates;  // tokens/s, one a round
    std::vector<double> ratios; // the chosen side's rate / this one's, one a round
    std::vector<double> threadsUsed;
    std::string name() const
    {
        return fixedThreads ? "T=" + std::to_string(fixedThreads) : std::string("chosen");
    }
};

struct LevelResult {
    int spinners = 0;
    double chosenOverBest = 0;
    double formulaOverBest = 0;
    bool complete = true;
};

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--spin")
            spin();
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brivel_bench_engine_load"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Our engine's generation speed on a busy machine. The benchmark pins itself to the first --cpus\n"
        "processors it may use and, for each count in --spinners, starts that many programs that keep one\n"
        "of those processors busy each (like `taskset -c 0-7` with busy loops beside). Under that load it\n"
        "times answers of --tokens new tokens after a short prompt, on the library's single-token decodes\n"
        "(as llama-bench times generation; an answer still running after --budget seconds is cut there and\n"
        "its rate is that of the tokens it decoded): the threads each answer chooses from the processors the\n"
        "others leave free ('chosen'), and every fixed count from 1 to the formula's own T for --cpus\n"
        "processors, which is what an answer takes on an idle machine; a second's pause comes before each\n"
        "answer, as the owner reads one before asking the next. Each round runs every side once,\n"
        "the order turning and reversing from round to round so that a change of the machine's load hits\n"
        "all sides alike; each figure is the median over the rounds. Progress goes to stderr; stdout gets\n"
        "the verdict first: PASS when, under every load, the chosen threads reach at least 0.8 of the best\n"
        "fixed count's speed (median of the rounds' ratios against it); exit status 0, else 1. Then the\n"
        "figures per load, with the load average beside them.\n"
        "\n"
        "Needs the llama.cpp build of scripts/bootstrap and the engine benchmark's model (written on the\n"
        "first run, see brivel_bench_engine --help), and at least --cpus processors. The machine's other\n"
        "programs count as load too: the figures say what they kept busy."));
    parser.addHelpOption();
    QCommandLineOption cpusOption(QStringLiteral("cpus"), QStringLiteral("Processors to pin to (default 8)."),
                                  QStringLiteral("n"), QStringLiteral("8"));
    QCommandLineOption spinnersOption(QStringLiteral("spinners"),
                                      QStringLiteral("Busy programs per load, comma-separated (default 4,8)."),
                                      QStringLiteral("list"), QStringLiteral("4,8"));
    QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Rounds per load (default 5, at least 3)."),
                                    QStringLiteral("n"), QStringLiteral("5"));
    QCommandLineOption tokensOption(QStringLiteral("tokens"),
                                    QStringLiteral("New tokens per answer (default 24)."), QStringLiteral("n"),
                                    QStringLiteral("24"));
    QCommandLineOption budgetOption(QStringLiteral("budget"),
                                    QStringLiteral("Seconds an answer may take before it is cut (default 15)."),
                                    QStringLiteral("s"), QStringLiteral("15"));
    parser.addOptions({cpusOption, spinnersOption, roundsOption, tokensOption, budgetOption});
    parser.process(app);
    const int cpus = parser.value(cpusOption).toInt();
    const int rounds = parser.value(roundsOption).toInt();
    const int tokens = parser.value(tokensOption).toInt();
    const int budgetSeconds = std::max(1, parser.value(budgetOption).toInt());
    std::vector<int> loads;
    for (const QString &item : parser.value(spinnersOption).split(QLatin1Char(','), Qt::SkipEmptyParts))
        loads.push_back(item.toInt());
    if (cpus < 1 || rounds < 3 || tokens < 4 || loads.empty()) {
        std::fprintf(stderr, "--cpus at least 1, --rounds at least 3, --tokens at least 4, --spinners a list\n");
        return 2;
    }
    if (!pinToFirst(cpus)) {
        std::fprintf(stderr, "cannot pin to %d processors: this process may use fewer\n", cpus);
        return 2;
    }

    const QString model = bench::ensureModel();
    const QUrl url = QUrl::fromLocalFile(model);
    const int formulaThreads = LlamaLocalEngine::threadCount(cpus);

    // One engine for all sides: a fixed count T is the formula's for T + 2
    // processors on an idle machine.
    const Side *current = nullptr;
    auto lib = std::make_shared<TokenTiming>();
    LlamaLocalEngine::Options options;
    options.library = lib;
    options.processorCount = [&] { return current && current->fixedThreads ? current->fixedThreads + 2 : cpus; };
    options.load = [&] {
        if (current && current->fixedThreads) {
            processorshare::Load idle;
            idle.usable = cpus;
            return idle;
        }
        return processorshare::measure();
    };
    LlamaLocalEngine engine(std::move(options));
    MobileChatRequest request;
    request.mode = QStringLiteral("assistant");
    request.message = QStringLiteral("你好");
    request.responseLanguage = QStringLiteral("简体中文");

    const auto rate = [&](const Side &side) {
        // A second between two answers, as the owner reads one before
        // asking the next, for every side alike: the load the next answer
        // reads is that of the pause, not of the previous side's threads
        // competing with the busy programs.
        processorshare::measure();
        QThread::sleep(1);
        current = &side;
        lib->seconds = 0;
        lib->tokens = 0;
        // A side many times too slow is cut short: its rate is that of the
        // tokens it decoded within the budget.
        CancelToken cut;
        QTimer::singleShot(budgetSeconds * 1000, &app, [cut] { cut.cancel(); });
        const bool ok = QCoro::waitFor(answered(engine.generate(request, url, tokens, cut)));
        current = nullptr;
        if (!ok || lib->tokens < 1 || lib->seconds <= 0) {
            // Nothing decoded within the budget (or a failure): as slow as
            // can be told, which a median may still take.
            std::fprintf(stderr, "  %s: no new token decoded\n", side.name().c_str());
            return 0.0;
        }
        return lib->tokens / lib->seconds;
    };

    std::vector<LevelResult> results;
    std::string report;
    for (const int spinners : loads) {
        std::vector<std::unique_ptr<QProcess>> spinning;
        for (int i = 0; i < spinners; ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--spin")});
            if (!process->waitForStarted()) {
                std::fprintf(stderr, "a busy program would not start\n");
                return 2;
            }
            spinning.push_back(std::move(process));
        }
        processorshare::measure(); // starts the interval the first answer reads
        QThread::sleep(1);
        const std::string loadBefore = bench::loadAverage();
        std::vector<Side> sides(size_t(formulaThreads) + 1);
        for (int t = 1; t <= formulaThreads; ++t)
            sides[size_t(t)].fixedThreads = t;
        Side &chosen = sides[0];
        rate(chosen); // warms up (and loads the model the first time)

        LevelResult result;
        result.spinners = spinners;
        for (int round = 0; round < rounds; ++round) {
            std::fprintf(stderr, "\n%d busy, round %d of %d, load %s\n", spinners, round + 1, rounds,
                         bench::loadAverage().c_str());
            std::vector<size_t> order(sides.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = (i + size_t(round)) % order.size();
            if (round % 2)
                std::reverse(order.begin(), order.end());
            std::vector<double> roundRates(sides.size(), 0);
            for (size_t index : order) {
                roundRates[index] = rate(sides[index]);
                sides[index].threadsUsed.push_back(lib->threads);
                std::fprintf(stderr, "  %-6s %2d threads: %7.2f tokens/s\n", sides[index].name().c_str(),
                             int(lib->threads), roundRates[index]);
            }
            // A side that decoded nothing gives no ratio that round.
            for (size_t i = 0; i < sides.size(); ++i) {
                sides[i].rates.push_back(roundRates[i]);
                if (roundRates[i] > 0)
                    sides[i].ratios.push_back(roundRates[0] / roundRates[i]);
            }
        }
        for (auto &process : spinning) {
            process->kill();
            process->waitForFinished();
        }

        size_t best = 1;
        for (size_t i = 1; i < sides.size(); ++i) {
            if (bench::median(sides[i].rates) > bench::median(sides[best].rates))
                best = i;
        }
        const Side &formula = sides[size_t(formulaThreads)];
        result.chosenOverBest = bench::median(sides[best].ratios);
        std::vector<double> formulaOverBest;
        for (size_t r = 0; r < formula.rates.size(); ++r) {
            if (sides[best].rates[r] > 0)
                formulaOverBest.push_back(formula.rates[r] / sides[best].rates[r]);
        }
        // Most rounds must have given the chosen side a ratio to the best.
        result.complete = int(sides[best].ratios.size()) * 2 > rounds;
        result.formulaOverBest = bench::median(formulaOverBest);
        results.push_back(result);

        char line[512];
        std::snprintf(line, sizeof line,
                      "\n%d of %d processors kept busy: chosen / best fixed (T=%d) %.3f, the formula's T=%d / best "
                      "%.3f (%s)\n",
                      spinners, cpus, sides[best].fixedThreads, result.chosenOverBest, formulaThreads,
                      result.formulaOverBest,
                      result.formulaOverBest < 0.5 ? "more than 2 times slower" : "within 2 times");
        report += line;
        for (const Side &side : sides) {
            std::snprintf(line, sizeof line, "  %-6s median %7.2f tokens/s; rates %s; threads %s\n",
                          side.name().c_str(), bench::median(side.rates), bench::joined(side.rates, "%.2f").c_str(),
                          bench::joined(side.threadsUsed, "%.0f").c_str());
            report += line;
        }
        std::snprintf(line, sizeof line, "  chosen / best fixed count, per round: %s\n",
                      bench::joined(sides[best].ratios).c_str());
        report += line;
        std::snprintf(line, sizeof line, "  load average: %s before, %s after%s\n", loadBefore.c_str(),
                      bench::loadAverage().c_str(),
                      result.complete ? "" : "; THE BEST COUNT DECODED NOTHING IN MOST ROUNDS");
        report += line;
    }

    bool met = true;
    std::string summary;
    for (const LevelResult &r : results) {
        met = met && r.complete && r.chosenOverBest >= 0.8;
        char part[160];
        std::snprintf(part, sizeof part, "%s%d busy: %.3f (formula %.3f)", summary.empty() ? "" : ", ", r.spinners,
                      r.chosenOverBest, r.formulaOverBest);
        summary += part;
    }
    const int status = bench::verdict(
        met,
        "generation on %d pinned processors, chosen threads / best fixed count: %s (goal: at least 0.8 under every "
        "load; medians of %d rounds, %d new tokens an answer)",
        cpus, summary.c_str(), rounds, tokens);
    std::fputs(report.c_str(), stdout);
    std::printf("  model: %s\n", qPrintable(model));
    return status;
}
