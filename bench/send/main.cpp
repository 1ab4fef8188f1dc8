// One question through the view model on the phone model, from send() to the
// answer saved in the workspace file, split into its steps, with a workspace
// of 50 conversations. The view model's own share (everything but the
// engine) is printed as a fraction of the whole; the goal is under 2 %. The
// answer's way back (the last sample to the generation's end) is judged as
// a stall: the longest time the main thread is busy without a break in it,
// under 8 ms.
//
//   bench_send [model.gguf] [runs]
//
// The model defaults to the random-weight file of the phone model's shape
// that bench_engine caches (BRIVEL_BENCH_CACHE, else
// ~/.cache/brivel-mobile-bench); the bench never writes it and stops with a
// message when it is absent. Run it inside scripts/with-test-session so the
// account is signed in and every change schedules a sync (the sync itself
// never runs: its clock stands still).
#include "BenchStats.h"
#include "LlamaLocalEngine.h"
#include "LocalModelDescriptor.h"
#include "LocalModelStore.h"
#include "MobileAccountController.h"
#include "MobileKeychainStore.h"
#include "MobileViewModel.h"
#include "MobileWorkspace.h"
#include "UserDefaults.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace brivel;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The real library, noting when the worker reaches each stage of a reply.
class StageLlama : public LlamaLibrary {
public:
    // Written on the engine's thread and read by ask() once the generation has ended; only the
    // sample counter is atomic.
    SteadyClock::time_point jobStart, promptDecodeStart, firstSample, lastSample;
    std::atomic<int> samples{0};
    int promptTokens = 0;

    // Clearing the count is enough to start over: the next sample sees 0 and sets firstSample
    // again, and the other fields are overwritten as the new reply reaches each stage.
    void reset() { samples = 0; }
    void memoryClear(llama_memory_t memory, bool data) override
    {
        // Clearing the context's memory is taken as the start of a job. If it happens more than
        // once in a reply, the last call sets the time.
        jobStart = SteadyClock::now();
        LlamaLibrary::memoryClear(memory, data);
    }
    int32_t decode(llama_context *context, llama_batch batch) override
    {
        // A batch of several tokens is taken for the prompt, while the tokens drawn afterwards are
        // fed back one at a time. Were a prompt split into several such batches, the last one
        // would set both the time and the count.
        if (batch.n_tokens > 1) {
            promptDecodeStart = SteadyClock::now();
            promptTokens = batch.n_tokens;
        }
        return LlamaLibrary::decode(context, batch);
    }
    // Asked of every token just drawn.
    bool vocabIsEog(const llama_vocab *vocab, llama_token token) override
    {
        // The first draw sets both times to the same instant, so a reply of a single token has a
        // generation time of 0. The token that ends the reply is counted too, because it is asked
        // about like the others.
        lastSample = SteadyClock::now();
        if (samples++ == 0)
            firstSample = lastSample;
        return LlamaLibrary::vocabIsEog(vocab, token);
    }
};

QString defaultModelPath()
{
    // A variable that is set but empty counts as unset and leads to the folder in the home
    // directory.
    QString dir = qEnvironmentVariable("BRIVEL_BENCH_CACHE");
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.cache/brivel-mobile-bench");
    return dir + QStringLiteral("/random-qwen2-1.5b-shape-q4_k_m.gguf");
}

// 50 conversations of 38 messages (1,900 in all) of about 100 everyday
// characters each: the history that goes with a question stays well inside
// the engine's context.
MobileWorkspaceState fiftyConversations()
{
    const QString sentence = QStringLiteral("今天天气很好，我们一起去公园散步，顺便聊聊最近读的书。");
    // The sentence has 27 characters, so a message has 108 and the 38 messages of a conversation
    // about 4,100.
    const QString text = sentence.repeated(4);
    MobileWorkspaceState state;
    for (int c = 0; c < 50; ++c) {
        MobileConversation conversation{QUuid::createUuid(), QStringLiteral("对话 %1").arg(c), Date{double(c)},
                                        Date{double(c) + 0.5}, {}};
        // Messages are dated from c * 40 onwards, which leaves a gap after 38 of them:
        // conversation 1 covers 40 to 77 and conversation 2 starts at 80.
        for (int m = 0; m < 38; ++m)
            conversation.messages.append(MobileMessage{
                QUuid::createUuid(), m % 2 ? MobileMessage::Role::assistant : MobileMessage::Role::user, text,
                Date{double(c * 40 + m)}, std::optional<QStringList>(QStringList{})});
        state.conversations.append(conversation);
    }
    // The warm-up question goes to this conversation, while the measured ones select theirs from
    // the front of the list.
    state.selectedConversationID = state.conversations.last().id;
    state.memoryEnabled = true;
    state.customMemory = QStringLiteral("我喜欢简短的回答。");
    return state;
}

// Negative when the second point lies before the first, which can happen if the worker begins its
// job before send() has returned.
double ms(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = SteadyClock::now();
        work();
        times.push_back(ms(start, SteadyClock::now()));
    }
    return bench::median(times);
}

struct Run {
    double send = 0;         // send() itself: question appended, save handed over, sync scheduled, task started
    double toWorker = 0;     // send() returned -> the engine's job starts on its thread
    double prompt = 0;       // prompt building and tokenising
    double firstToken = 0;   // prompt decoding and the first sample
    double generation = 0;   // first sample -> last sample
    double back = 0;         // last sample -> the answer appended on the main thread
    double answerSave = 0;   // answer appended -> save handed over, sync scheduled, generation ended
    double backStall = 0;    // the longest the main thread was busy without a break, from the last sample on
    double total = 0;
    int newTokens = 0;
    double tokens = 0;
    int promptTokens = 0;
    bool ok = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_send"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "One question through the view model on the phone model, from send() to the answer saved in the\n"
        "workspace file (50 conversations), split into its steps. Progress goes to stderr; stdout gets the\n"
        "verdict first (PASS when the view model's own share, everything but the engine, is below 2 %\n"
        "of the whole, and the main thread is never held 8 ms at once on the answer's way back from the\n"
        "engine; exit status 0, else 1), then the steps.\n"
        "\n"
        "Needs the model file: by default the random-weight file of the phone model's shape that\n"
        "bench_engine writes once ($BRIVEL_BENCH_CACHE, else ~/.cache/brivel-mobile-bench); this bench\n"
        "never writes it and stops with a message (exit status 0) when it is absent. Any GGUF of the qwen2\n"
        "kind may be given instead (the tests' tiny model makes a quick run). Run it inside\n"
        "scripts/with-test-session so the account is signed in and every change schedules a sync. A run\n"
        "takes about a minute on the phone model's shape, a few seconds on the tiny model."));
    parser.addHelpOption();
    QCommandLineOption threadsOption(QStringLiteral("threads"),
                                     QStringLiteral("Engine threads (default: the app's own choice for this machine)."),
                                     QStringLiteral("n"));
    parser.addOption(threadsOption);
    parser.addPositionalArgument(QStringLiteral("model"), QStringLiteral("The model file (GGUF)."), QStringLiteral("[model]"));
    parser.addPositionalArgument(QStringLiteral("runs"), QStringLiteral("Measured questions (default 5)."), QStringLiteral("[runs]"));
    parser.process(app);
    const QStringList arguments = parser.positionalArguments();
    const QString modelPath = arguments.size() > 0 ? arguments.at(0) : defaultModelPath();
    const int runs = arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) : 5;
    if (!QFile::exists(modelPath)) {
        std::printf("skipped: no model at %s (run bench_engine once to make it, or give a model path)\n",
                    qPrintable(modelPath));
        return 0;
    }

    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    MobileWorkspaceStore workspace(dir.path());
    workspace.save(fiftyConversations());

    const QString models = dir.filePath(QStringLiteral("Models"));
    QDir().mkpath(models);
    if (!QFile::link(QFileInfo(modelPath).absoluteFilePath(), models + QLatin1Char('/') + LocalModelDescriptor::phoneText().filename)) {
        std::fprintf(stderr, "cannot link the model into %s\n", qPrintable(models));
        return 1;
    }
    QNetworkAccessManager network;
    LocalModelStore::Options storeOptions;
    storeOptions.modelsDirectory = models;
    storeOptions.network = &network;
    auto modelStore = std::make_shared<LocalModelStore>(LocalModelDescriptor::phoneText(), storeOptions);
    auto library = std::make_shared<StageLlama>();
    LlamaLocalEngine::Options engineOptions;
    engineOptions.library = library;
    if (parser.isSet(threadsOption)) {
        // The engine uses two processors fewer than it is told of.
        const int threads = std::max(1, parser.value(threadsOption).toInt());
        engineOptions.processorCount = [threads] { return threads + 2; };
    }
    auto assistant = std::make_shared<OnDeviceBrivel>(modelStore, std::make_shared<LlamaLocalEngine>(engineOptions));

    // A stored session makes the account signed in; its hub is never called
    // because the view model's clock never reaches the sync.
    const QString service = QStringLiteral("local.brivel.mobile.account.bench-") + QUuid::createUuid().toString(QUuid::Id128);
    MobileKeychainStore keychain(service);
    bool signedIn = false;
    try {
        MobileAccountSession session;
        session.baseURL = QUrl(QStringLiteral("http://127.0.0.1:9"));
        session.token = QStringLiteral("bench-token");
        session.account = {QUuid::createUuid(), QStringLiteral("bench")};
        session.device = {QUuid::createUuid(), QStringLiteral("bench phone"), QStringLiteral("iphone"), {}, std::nullopt};
        keychain.save(session, MobileAccountController::sessionAccount);
        signedIn = true;
    } catch (const std::exception &) {
    }
    ManualClock clock;
    MobileAccountController account(keychain, &network, defaults, &clock);
    if (!account.isSignedIn()) {
        std::fprintf(stderr, "no keychain to hold a session: signed out, so no sync is scheduled "
                             "(run inside scripts/with-test-session)\n");
        signedIn = false;
    }

    MobileViewModelEnvironment environment;
    environment.defaults = &defaults;
    environment.clock = &clock;
    environment.cloudKeychainService = service + QStringLiteral(".cloud");
    MobileViewModel vm(workspace, assistant, &account, modelStore, environment);

    SteadyClock::time_point appended, idle;
    QObject::connect(&vm, &MobileViewModel::conversationsChanged, [&] { appended = SteadyClock::now(); });
    QObject::connect(&vm, &MobileViewModel::isGeneratingChanged, [&] {
        if (!vm.isGenerating())
            idle = SteadyClock::now();
    });

    auto ask = [&](const QString &question) {
        Run run;
        library->reset();
        vm.setDraft(question);
        QEventLoop loop;
        QObject::connect(&vm, &MobileViewModel::isGeneratingChanged, &loop, [&] {
            if (!vm.isGenerating())
                loop.quit();
        });
        // Turns of the main thread's loop, one a millisecond when it is
        // free: the longest time between two that ends after the last
        // sample, less that millisecond, is what the answer's way back held
        // it. (Read once the answer is in: the engine's thread writes the
        // sample times.)
        std::vector<std::pair<SteadyClock::time_point, double>> turns;
        turns.reserve(16384);
        SteadyClock::time_point lastTurn = SteadyClock::now();
        QTimer turn;
        turn.setTimerType(Qt::PreciseTimer);
        turn.setInterval(1);
        QObject::connect(&turn, &QTimer::timeout, [&] {
            const auto now = SteadyClock::now();
            turns.emplace_back(now, ms(lastTurn, now));
            lastTurn = now;
        });
        const auto start = SteadyClock::now();
        if (!vm.send())
            return run;
        turn.start();
        const auto sent = SteadyClock::now();
        if (vm.isGenerating())
            loop.exec();
        const auto end = SteadyClock::now();
        turns.emplace_back(end, ms(lastTurn, end) + 1.0); // the wait's end is no timer turn
        turn.stop();
        for (const auto &[at, gap] : turns) {
            if (at > library->lastSample)
                run.backStall = std::max(run.backStall, gap - 1.0);
        }
        run.ok = !vm.errorMessage() && library->samples > 0;
        if (!run.ok) {
            std::fprintf(stderr, "no answer: %s\n", qPrintable(vm.errorMessage().value_or(QString())));
            return run;
        }
        run.send = ms(start, sent);
        run.toWorker = ms(sent, library->jobStart);
        run.prompt = ms(library->jobStart, library->promptDecodeStart);
        run.firstToken = ms(library->promptDecodeStart, library->firstSample);
        run.generation = ms(library->firstSample, library->lastSample);
        run.back = ms(library->lastSample, appended);
        run.answerSave = ms(appended, idle);
        run.total = ms(start, idle);
        run.newTokens = library->samples;
        run.tokens = run.newTokens;
        run.promptTokens = library->promptTokens;
        return run;
    };

    const qint64 workspaceBytes = QFile(workspace.stateURL()).size();
    std::fprintf(stderr, "loading the model ...\n");
    ask(QStringLiteral("你好"));

    std::vector<Run> measured;
    for (int i = 0; i < runs; ++i) {
        // Each question goes to a conversation not asked before, so every
        // run carries the same history.
        vm.setSelectedConversationID(vm.conversations().at(i % vm.conversations().size()).id);
        const Run run = ask(QStringLiteral("请用三句话介绍一下长江。"));
        if (!run.ok)
            return 1;
        std::fprintf(stderr, "  run %d: %d prompt tokens, %d new tokens, %.1f ms in all\n", i + 1, run.promptTokens,
                     run.newTokens, run.total);
        measured.push_back(run);
    }
    auto med = [&](double Run::*field) {
        std::vector<double> values;
        for (const Run &r : measured)
            values.push_back(r.*field);
        return bench::median(values);
    };
    // The save (its share on this thread: the store's writer encodes and
    // writes) and the sync scheduling alone, on the same workspace.
    const double saveAlone = medianMs(9, [&] { vm.saveWorkspace(); });
    const double scheduleAlone = medianMs(99, [&] { vm.scheduleSync(); });

    const double total = med(&Run::total);
    const double own = med(&Run::send) + med(&Run::answerSave);
    const double share = total > 0 ? own / total : 0.0;
    const double backStall = bench::worst([&] {
        std::vector<double> values;
        for (const Run &r : measured)
            values.push_back(r.backStall);
        return values;
    }());
    const bool lean = share < 0.02 && backStall < 8.0;
    const int status = bench::verdict(lean,
                                      "the view model's own share is %.4f of send() to the answer saved (goal: below "
                                      "0.02); the main thread held at most %.2f ms at once on the answer's way back "
                                      "(goal: under 8 ms)",
                                      share, backStall);
    std::printf("\nmedians of %d runs (ms):\n", runs);
    std::printf("  send(): question appended and saved, sync scheduled, task started  %9.2f\n", med(&Run::send));
    std::printf("  hop to the engine's thread                                          %9.2f\n", med(&Run::toWorker));
    std::printf("  prompt building and tokenising                                      %9.2f\n", med(&Run::prompt));
    std::printf("  first token (prompt decoding, first sample)                         %9.2f\n", med(&Run::firstToken));
    std::printf("  generation                                                          %9.2f\n", med(&Run::generation));
    std::printf("  answer back on the main thread and appended                         %9.2f\n", med(&Run::back));
    std::printf("    of it, the main thread busy at once at most (median of runs)       %9.2f\n", med(&Run::backStall));
    std::printf("  answer saved, sync scheduled, generation ended                      %9.2f\n", med(&Run::answerSave));
    std::printf("  whole                                                               %9.2f\n", total);
    std::printf("  alone: one workspace save %.2f ms on this thread (written by the store's writer), one sync "
                "scheduling %.4f ms\n",
                saveAlone, scheduleAlone);
    vm.store().waitForSaves();
    std::printf("  new tokens (median) %.0f; model %s\n  workspace: 50 conversations, %lld bytes, %s\n",
                med(&Run::tokens), qPrintable(modelPath), static_cast<long long>(workspaceBytes),
                signedIn ? "signed in (syncs scheduled)" : "signed out (no sync scheduled)");

    vm.stopGeneration();
    try {
        keychain.deleteItem(MobileAccountController::sessionAccount);
    } catch (...) {
    }
    return status;
}
