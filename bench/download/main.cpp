// Model download figures, each against a reference measured in the same run:
// 1. SHA-256 of one file with our sha256Hex against `openssl dgst -sha256`.
// 2. The same file fetched in two ranged parts against one whole-file
//    request, from a loopback mirror that limits each connection's rate.
// 3. The whole install run (probe, download, merge, digest, move) against
//    the sum of its measured parts.
// The verdict comes first, then the figures; progress goes to stderr.
#include "BenchStats.h"
#include "LocalModelStore.h"
#include "MirrorServer.h"
#include "ModelDigest.h"
#include "ParallelModelDownloader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace brivel;
using brivel::test::MirrorServer;

namespace {

// Awaits the task and stores its value in out; a std::exception leaves out empty and is printed to
// stderr. The three references point into runTask's frame, so that frame must outlive this
// coroutine.
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> &out, QEventLoop &loop, bool &done)
{
    try {
        out = co_await task;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
    }
    // Set before quit(), because quitting a loop that is not yet running does nothing; runTask
    // reads the flag to see that the task has already ended.
    done = true;
    loop.quit();
}

// Runs a coroutine to its end from plain code by turning a local event loop. An empty result means
// that the task threw.
template <typename T>
std::optional<T> runTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> out;
    bool done = false;
    // A QCoro task starts at once, so one that never suspends is finished when this call returns;
    // entering the loop then would wait forever.
    auto runner = capture(std::move(task), out, loop, done);
    if (!done)
        loop.exec();
    return out;
}

// Wraps the store's download in a task with a value, since runTask keeps its result in a
// std::optional. The 0 does not prove an install: main asks store.state() for that.
QCoro::Task<int> runStore(LocalModelStore *store)
{
    co_await store->download(false);
    co_return 0;
}

double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

// The figures, held back until the verdict is known.
std::string figures;

[[gnu::format(printf, 1, 2)]] void report(const char *format, ...)
{
    // vsnprintf cuts a longer text to 511 characters and the terminator.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    figures += line;
}

// Times the whole openssl process, start-up included, and takes the last space-separated field as
// the digest: "SHA2-256(model.gguf)= ab12" gives "ab12". If the program cannot start, the digest
// is empty.
double timeOpenssl(const QString &path, QString *digest)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
    // No time limit: the default of 30 seconds could cut off a large file.
    p.waitForFinished(-1);
    const double s = seconds(t);
    const QString out = QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    *digest = out.section(QLatin1Char(' '), -1);
    return s;
}

// The mirror runs on a thread of its own so that its sending does not share
// the event loop of the client under test.
class MirrorThread {
public:
    // Creates the server inside the new thread, through an anchor object that lives there. The
    // blocking call lets the lambda use the constructor's arguments by reference and ensures that
    // m_url is set before the constructor returns.
    MirrorThread(const QString &file, qint64 bytesPerSecond)
    {
        m_anchor.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_anchor,
            [&] {
                m_server = new MirrorServer(file);
                m_server->listen();
                MirrorServer::Behaviour limited;
                limited.bytesPerSecond = bytesPerSecond;
                m_server->setAll(limited);
                m_url = m_server->fileUrl();
            },
            Qt::BlockingQueuedConnection);
    }
    // The server is deleted on its own thread while that event loop still runs; only then is the
    // loop stopped and the thread joined, as a QThread must not be destroyed while running.
    ~MirrorThread()
    {
        QMetaObject::invokeMethod(&m_anchor, [&] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QUrl url() const { return m_url; }
    // The probe answer for the next downloads: 404 forces one whole-file request.
    void setProbe(const MirrorServer::Behaviour &b)
    {
        // Blocks until the mirror has the new answer, so the next fetch cannot start with the old
        // one. Calling this from the mirror's own thread would deadlock.
        QMetaObject::invokeMethod(
            &m_anchor, [&] { m_server->setBehaviour(MirrorServer::Kind::probe, b); }, Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject m_anchor;
    MirrorServer *m_server = nullptr;
    QUrl m_url;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_download"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The model download's digest speed against openssl, its two-part download against one whole-file\n"
        "request on loopback, and the whole install against its parts. Prints the verdict first (PASS when it meets\n"
        "its goals: digest at least 0.9 of openssl's speed, two parts at least 1.8x faster; exit status 0,\n"
        "else 1), then the figures.\n"
        "\n"
        "Needs the openssl program and, with the default size, about 3 GiB free in $TMPDIR (the test file,\n"
        "a download and the installed copy), all removed at the end. Loopback only. With the defaults it\n"
        "runs about a minute, most of it the rate-limited transfers."));
    parser.addHelpOption();
    QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Size of the test file in MiB."),
                                  QStringLiteral("MiB"), QStringLiteral("1024"));
    QCommandLineOption rateOption(QStringLiteral("rate"), QStringLiteral("Rate limit of each mirror connection."),
                                  QStringLiteral("MB/s"), QStringLiteral("100"));
    parser.addOptions({sizeOption, rateOption});
    parser.process(app);
    bool sizeOk = false, rateOk = false;
    const qint64 mib = parser.value(sizeOption).toLongLong(&sizeOk);
    const qint64 rateMBps = parser.value(rateOption).toLongLong(&rateOk);
    // Text that is not a whole number clears the ok flag, so "abc" is refused just as 0 is.
    if (!sizeOk || mib < 1 || !rateOk || rateMBps < 1) {
        std::fprintf(stderr, "bad option value (see --help)\n");
        return 2;
    }
    // The default of 1024 MiB gives 1,073,741,825 bytes.
    const qint64 size = mib * 1024 * 1024 + 1; // odd: the parts differ by a byte
    // Decimal megabytes, as in the MB/s figures below: 100 becomes 100,000,000 bytes per second.
    const qint64 rate = rateMBps * 1'000'000;

    // Declared before the mirror, the network manager and the store, so the directory is removed
    // after they are gone.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench-download-XXXXXX"));
    const QString file = work.filePath(QStringLiteral("model.gguf"));
    std::fprintf(stderr, "writing a %lld-byte test file in %s ...\n", size, qPrintable(work.path()));
    if (!test::writeGeneratedFile(file, size, 42)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }
    // Write-back of the new file would otherwise compete with the first runs.
    ::sync();

    // 1. Digest, from the page cache for both (one warm-up read first).
    std::fprintf(stderr, "1. digest ...\n");
    QString opensslDigest;
    timeOpenssl(file, &opensslDigest);
    double ours = 1e9, theirs = 1e9;
    QString digest;
    // Our hash and openssl take turns, so a slow spell of the machine is less likely to hit one
    // side alone; the minimum drops the slower rounds.
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        digest = sha256Hex(file);
        ours = std::min(ours, seconds(t));
        theirs = std::min(theirs, timeOpenssl(file, &opensslDigest));
    }
    const double gib = double(size) / double(1 << 30);
    report("\n1. digest (best of 3, %s)\n", digest == opensslDigest ? "same digest" : "DIGESTS DIFFER");
    report("   sha256Hex          %7.3f s  %7.2f GiB/s\n", ours, gib / ours);
    report("   openssl dgst       %7.3f s  %7.2f GiB/s\n", theirs, gib / theirs);
    // Both sides hash the same bytes, so the inverse ratio of times is the ratio of speeds: 0.45 s
    // for openssl and 0.50 s for ours give 0.90.
    report("   throughput ratio   %7.2f  (goal >= 0.9)\n", theirs / ours);

    // 2. Two parts against one whole-file request, each connection limited.
    MirrorThread mirror(file, rate);
    QNetworkAccessManager network;
    const QString downloads = work.filePath(QStringLiteral("downloads"));
    QDir().mkpath(downloads);
    // Best of two runs each, with the disk settled before every run.
    bool fetchesOk = true;
    // Returns the shorter of two download times. A failed run's time can still be the best, so
    // fetchesOk carries the failure to the verdict.
    auto fetch = [&](const char *label) -> double {
        double best = 1e9;
        bool ok = true;
        for (int round = 0; round < 2; ++round) {
            ::sync();
            ParallelModelDownloader downloader({}, {&network, downloads, DownloadLimits{}});
            QElapsedTimer t;
            t.start();
            const auto path = runTask(downloader.download(mirror.url(), CancelToken{}));
            best = std::min(best, seconds(t));
            // One bad round marks the whole label as failed; path is empty when the download
            // threw.
            ok = ok && path && QFileInfo(*path).size() == size;
            if (path)
                QFile::remove(*path);
        }
        report("   %-18s %7.3f s  %7.1f MB/s%s\n", label, best, double(size) / best / 1e6, ok ? "" : "  FAILED");
        fetchesOk = fetchesOk && ok;
        return best;
    };
    std::fprintf(stderr, "2. download ...\n");
    report("\n2. download at %lld MB/s per connection\n", rateMBps);
    // At the default size and rate, one connection needs at least about 10.7 s and two need 5.4 s,
    // so the speed-up stays near 2 at most, less the probe and merge.
    const double twoParts = fetch("two parts");
    mirror.setProbe(MirrorServer::Behaviour::answering(404));
    const double whole = fetch("one whole file");
    // The install is compared with the two-part time, so the 404 must not stay in force.
    mirror.setProbe(MirrorServer::Behaviour::good());
    report("   speed-up           %7.2fx (goal >= 1.8x; two parts include probe and merge)\n", whole / twoParts);

    // 3. The whole install run against the sum of its parts.
    LocalModelDescriptor descriptor = LocalModelDescriptor::phoneText();
    descriptor.downloadURLs = {mirror.url()};
    // The digest from step 1 becomes the expected one for the install.
    descriptor.sha256 = digest;
    LocalModelStore store(descriptor, {work.filePath(QStringLiteral("BrivelMobile/Models")), &network, {}});
    std::fprintf(stderr, "3. whole install ...\n");
    ::sync();
    QElapsedTimer t;
    t.start();
    runTask(runStore(&store));
    const double install = seconds(t);
    // Adds two best-of times, while the install runs once, so the difference includes noise and
    // can be negative. With 6.1 s of parts and a 6.4 s install, the run adds 0.3 s, or 4.9%.
    const double parts = twoParts + ours;
    report("\n3. whole install (%s)\n", store.state().isReady() ? "ready" : "NOT READY");
    report("   install run        %7.3f s\n", install);
    report("   download + digest  %7.3f s  (parts measured above)\n", parts);
    report("   the run adds       %7.3f s  (%.1f%%: flushing the verified file to disk before the move, the size check, status and progress updates)\n",
                install - parts, 100.0 * (install - parts) / parts);

    const double digestRatio = theirs / ours;
    const double speedUp = whole / twoParts;
    // Ratios mean nothing after a failed step, so correctness is required before the goals count.
    // The install's time is only reported; its ready state is what matters here.
    const bool sound = digest == opensslDigest && fetchesOk && store.state().isReady();
    const bool met = sound && digestRatio >= 0.9 && speedUp >= 1.8;
    const int status = bench::verdict(
        met, "digest %.2f of openssl's speed (goal >= 0.9), two parts %.2fx one whole file (goal >= 1.8x)%s",
        digestRatio, speedUp, sound ? "" : "; a digest, download or install FAILED");
    std::fputs(figures.c_str(), stdout);
    return status;
}
