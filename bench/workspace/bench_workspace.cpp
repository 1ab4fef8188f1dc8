// The workspace is saved after every message on the main thread, so the
// save time of the largest workspace is what the owner feels. Prints the
// store's save and load times and each as a ratio to moving the same bytes
// without the store (QSaveFile write; QFile read plus QJsonDocument parse),
// the verdict first.
#include "BenchStats.h"
#include "MobileWorkspace.h"
#include "WorkspaceCoder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace brivel;

namespace {

MobileWorkspaceState largestWorkspace()
{
    // 50 conversations of 40 messages: 2000 in all, each of 4000 CJK
    // characters (three UTF-8 bytes each).
    QString text;
    text.reserve(4000);
    for (int i = 0; i < 4000; ++i)
        text.append(QChar(char16_t(0x4E00 + (i * 7) % 20000)));
    MobileWorkspaceState state;
    for (int c = 0; c < 50; ++c) {
        MobileConversation conversation{QUuid::createUuid(), QString(80, QChar(0x5BF9)), Date{double(c)},
                                        Date{double(c) + 0.5}, {}};
        for (int m = 0; m < 40; ++m)
            conversation.messages.append(MobileMessage{QUuid::createUuid(),
                                                       m % 2 ? MobileMessage::Role::assistant
                                                             : MobileMessage::Role::user,
                                                       text, Date{double(c * 40 + m)},
                                                       m % 2 ? std::nullopt
                                                             : std::optional<QStringList>(QStringList{"a.pdf"})});
        state.conversations.append(conversation);
    }
    state.selectedConversationID = state.conversations.last().id;
    state.customMemory = text;
    return state;
}

// Median of `runs` timings in milliseconds.
double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return bench::median(times);
}

// `runs` alternated pairs of the store's work and the raw work, so that both
// meet the same load of a shared machine; each pair's ratio of times.
bench::PairedRuns sideBySideMs(int runs, const std::function<void()> &store, const std::function<void()> &raw)
{
    return bench::alternatePairs(runs, [&] { return medianMs(1, store); }, [&] { return medianMs(1, raw); });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_workspace"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Saving and loading the largest workspace the store allows (50 conversations of 40 messages,\n"
        "about 24 MB) against writing and reading the same bytes without the store. Prints the verdict\n"
        "first (PASS: save and load each at most 1.5x the raw time; exit status 0, else 1),\n"
        "then the figures.\n"
        "\n"
        "Needs about 50 MB free in $TMPDIR, removed at the end, and one core. Runs under 10 seconds."));
    parser.addHelpOption();
    parser.process(app);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // Taken in turn with the raw work; the parts below are steadier.
    const int runs = 15;
    const int partRuns = 5;
    MobileWorkspaceStore store(dir.path());
    const MobileWorkspaceState state = largestWorkspace();
    store.save(state);

    QFile saved(store.stateURL());
    if (!saved.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = saved.readAll();
    saved.close();
    const QString rawPath = dir.filePath(QStringLiteral("raw.json"));

    const bench::PairedRuns saves = sideBySideMs(
        runs, [&] { store.save(state); },
        [&] {
            QSaveFile file(rawPath);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
                std::abort();
        });
    const bench::PairedRuns loads = sideBySideMs(
        runs,
        [&] {
            if (!store.load())
                std::abort();
        },
        [&] {
            QFile file(rawPath);
            if (!file.open(QIODevice::ReadOnly))
                std::abort();
            if (QJsonDocument::fromJson(file.readAll()).isNull())
                std::abort();
        });

    // Where a save's time goes.
    MobileWorkspaceState normalizedState;
    const double normalizeMs = medianMs(partRuns, [&] { normalizedState = MobileWorkspaceStore::normalized(state); });
    QByteArray encoded;
    const double encodeMs = medianMs(partRuns, [&] { encoded = json::encodeWorkspace(normalizedState); });
    const double decodeMs = medianMs(partRuns, [&] { (void)json::decodeWorkspace(encoded); });
    // The general record coder (a JSON tree), which reads and writes the
    // same bytes.
    const double treeEncodeMs = medianMs(partRuns, [&] { (void)json::encode(normalizedState); });
    const double treeDecodeMs = medianMs(partRuns, [&] { (void)json::decode<MobileWorkspaceState>(encoded); });

    const double saveMs = bench::median(saves.ours), rawWriteMs = bench::median(saves.theirs);
    const double loadMs = bench::median(loads.ours), rawReadMs = bench::median(loads.theirs);
    const double saveRatio = saves.medianRatio();
    const double loadRatio = loads.medianRatio();
    const bool met = saveRatio <= 1.5 && loadRatio <= 1.5;
    const int status = bench::verdict(met,
                                      "save %.2fx the raw write, load %.2fx the raw read (medians of %d alternated "
                                      "pairs' ratios; goal: both at most 1.5x)",
                                      saveRatio, loadRatio, runs);
    std::printf("workspace: %lld conversations, %lld messages, file %lld bytes (limit %lld)\n",
                qlonglong(state.conversations.size()), qlonglong(state.conversations.size() * 40),
                qlonglong(bytes.size()), qlonglong(MobileWorkspaceStore::maximumFileSize));
    std::printf("medians of %d alternated pairs (parts: %d runs each)\n", runs, partRuns);
    std::printf("save: %8.1f ms   raw QSaveFile write: %8.1f ms   ratio %.2f\n", saveMs, rawWriteMs, saveRatio);
    std::printf("load: %8.1f ms   raw read + parse:    %8.1f ms   ratio %.2f\n", loadMs, rawReadMs, loadRatio);
    std::printf("parts: normalise %.1f ms, encode %.1f ms, decode %.1f ms\n", normalizeMs, encodeMs, decodeMs);
    std::printf("general coder on the same bytes: encode %.1f ms, decode %.1f ms\n", treeEncodeMs, treeDecodeMs);
    return status;
}
