// One transfer, the two-part ranged download and the mirror ordering,
// against loopback mirrors that misbehave on purpose.
#include "AwaitInTest.h"
#include "MirrorServer.h"
#include "ModelMirrors.h"
#include "ParallelModelDownloader.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace brivel;
using brivel::test::MirrorServer;
using Kind = brivel::test::MirrorServer::Kind;
using Behaviour = brivel::test::MirrorServer::Behaviour;
// addColumn and QFETCH carry Behaviour through Qt's meta-type system. The macro has to stand
// outside every namespace and ahead of those uses.
Q_DECLARE_METATYPE(brivel::test::MirrorServer::Behaviour)

namespace {

// The ranges expected in twoPartRoad end at byte 67108864, so this size is 67108865, one byte
// above 64 MiB.
constexpr qint64 kThresholdSize = ParallelModelDownloader::kMinimumTwoPartBytes; // odd: parts differ by a byte
// Well below the two-part minimum and cheap to serve, for tests that need no split.
constexpr qint64 kSmallSize = 1'000'003;

// Limits not set here keep their defaults.
DownloadLimits shortLimits()
{
    DownloadLimits limits;
    // Short enough to keep stall cases quick, long enough that a loaded
    // machine does not mistake a slow answer for a stall.
    limits.probeTimeout = std::chrono::milliseconds(1500);
    limits.requestTimeout = std::chrono::milliseconds(1500);
    return limits;
}

// One of three endings: a path on success, a code on a ModelDownloadError, or the cancelled flag.
// The path stays empty in the last two.
struct Outcome {
    QString path;
    std::optional<ModelDownloadError::Code> error;
    bool cancelled = false;
};

// Takes a callable rather than a task, so that something thrown while the task is being made is
// caught here as well. Exceptions of other types pass through to the test.
template <typename MakeTask>
Outcome runToEnd(MakeTask make)
{
    Outcome outcome;
    try {
        outcome.path = test::awaitInTest(make());
    } catch (const ModelDownloadError &e) {
        outcome.error = e.code();
    } catch (const CancelledError &) {
        outcome.cancelled = true;
    }
    return outcome;
}

// Lists names, not paths, of the files matching the download prefix. Tests use it to show that no
// partial file stays behind, so a leftover under another prefix would go unseen.
QStringList downloadFiles(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("Brivel-model-*")}, QDir::Files);
}

bool sameContent(const QString &a, const QString &b)
{
    return test::referenceSha256(a) == test::referenceSha256(b) && QFileInfo(a).size() == QFileInfo(b).size();
}

} // namespace

class ModelDownload : public QObject {
    Q_OBJECT

    test::ScratchDir m_files;
    QString m_threshold;
    QString m_small;

    // The progress callback captures this and the options hold a pointer to network, so the
    // Fixture must stay in place and outlive the downloader built from it. Members are destroyed
    // in reverse order, so the network goes before the download directory.
    struct Fixture {
        test::ScratchDir downloads;
        QNetworkAccessManager network;
        QList<QPair<qint64, qint64>> reports;
        // Without an argument the downloader runs with its default limits; stall cases pass
        // shortLimits() instead.
        ParallelModelDownloader::Options options(DownloadLimits limits = {})
        {
            return {&network, downloads.path(), limits};
        }
        ModelDownloadProgress progress()
        {
            return [this](qint64 w, qint64 e) { reports.append({w, e}); };
        }
    };

private slots:
    // The source files are written once and shared by the tests, which only serve or read them.
    // Recreating the 64 MiB one for each test would be slow.
    void initTestCase()
    {
        m_threshold = m_files.file("threshold.gguf");
        m_small = m_files.file("small.gguf");
        QVERIFY(test::writeGeneratedFile(m_threshold, kThresholdSize, 1));
        QVERIFY(test::writeGeneratedFile(m_small, kSmallSize, 2));
    }

    // --- one transfer -------------------------------------------------

    void transferOutcomes_data()
    {
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<QByteArray>("range");
        // Held as an int so that -1 can stand for success beside the real codes.
        QTest::addColumn<int>("error"); // -1: success
        QTest::addColumn<qint64>("size");
        using C = ModelDownloadError::Code;
        QTest::newRow("200") << Behaviour::good() << QByteArray() << -1 << kSmallSize;
        // Both ends of a byte range are included, so 10-19 is ten bytes.
        QTest::newRow("206 to a range") << Behaviour::good() << QByteArray("bytes=10-19") << -1 << qint64(10);
        QTest::newRow("404") << Behaviour::answering(404) << QByteArray() << int(C::badServerResponse) << qint64(0);
        QTest::newRow("503") << Behaviour::answering(503) << QByteArray() << int(C::badServerResponse) << qint64(0);
        QTest::newRow("dropped") << Behaviour::dropping() << QByteArray() << int(C::transport) << qint64(0);
        QTest::newRow("cut short") << Behaviour::cutShort(5000) << QByteArray() << int(C::transport) << qint64(0);
        // A connection that goes quiet must end as timedOut, which keeps it apart from the
        // transport error of a broken one. The row needs the 1500 ms request limit.
        QTest::newRow("stalled") << Behaviour::stalling(5000) << QByteArray() << int(C::timedOut) << qint64(0);
        // The full body still has to arrive, although nothing announces its size in advance.
        Behaviour noLength = Behaviour::ignoringRange();
        noLength.omitContentLength = true;
        QTest::newRow("no Content-Length") << noLength << QByteArray() << -1 << kSmallSize;
    }
    void transferOutcomes()
    {
        QFETCH(Behaviour, behaviour);
        QFETCH(QByteArray, range);
        QFETCH(int, error);
        QFETCH(qint64, size);
        MirrorServer mirror(m_small);
        QVERIFY(mirror.listen());
        mirror.setAll(behaviour);
        Fixture f;
        ModelDownloadDelegate delegate(f.progress(), f.downloads.path(), shortLimits());
        QNetworkRequest request(mirror.fileUrl());
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        const Outcome outcome = runToEnd([&] { return delegate.download(request, CancelToken{}); });
        if (error < 0) {
            QVERIFY2(!outcome.error, "transfer failed");
            QCOMPARE(QFileInfo(outcome.path).size(), size);
            QCOMPARE(QFileInfo(outcome.path).absolutePath(), f.downloads.path());
            // Read and write for the owner, nothing for group or others.
            QCOMPARE(test::posixMode(outcome.path), 0600);
            // The finished file is the single match, so no second working copy remains beside it.
            QCOMPARE(downloadFiles(f.downloads.path()).size(), 1);
            QVERIFY(!f.reports.isEmpty());
            QCOMPARE(f.reports.last().first, size);
            // Without a length the total is unknown while the body arrives
            // (Qt reports the received count as the total once it is done).
            if (behaviour.omitContentLength) {
                // Stops one short of the end to leave out the final report, the one for which Qt
                // fills in the total.
                for (qsizetype i = 0; i + 1 < f.reports.size(); ++i)
                    QCOMPARE(f.reports[i].second, qint64(-1));
            }
        } else {
            // An outcome without an error becomes -1 here, which differs from the expected code,
            // so an unexpected success fails the row instead of reading an empty optional.
            QCOMPARE(int(outcome.error.value_or(ModelDownloadError::Code(-1))), error);
            QCOMPARE(downloadFiles(f.downloads.path()), QStringList{});
        }
    }

    void cancelBeforeStart()
    {
        MirrorServer mirror(m_small);
        QVERIFY(mirror.listen());
        Fixture f;
        CancelToken token;
        // Cancelled before download is called, so the task must notice a token that is already set
        // and not merely wait for a change.
        token.cancel();
        ModelDownloadDelegate delegate(f.progress(), f.downloads.path());
        const Outcome outcome = runToEnd([&] { return delegate.download(QNetworkRequest(mirror.fileUrl()), token); });
        QVERIFY(outcome.cancelled);
        QCOMPARE(downloadFiles(f.downloads.path()), QStringList{});
    }

    void cancelDuringBody()
    {
        MirrorServer mirror(m_threshold);
        QVERIFY(mirror.listen());
        Behaviour slow;
        // At this rate the 67108865 bytes need over 33 seconds, so the cancel lands well inside
        // the body.
        slow.bytesPerSecond = 2'000'000;
        mirror.setAll(slow);
        Fixture f;
        CancelToken token;
        ModelDownloadDelegate delegate(
            [&](qint64 written, qint64) {
                // A report of zero bytes does not cancel; the first data must have arrived. Later
                // reports may call cancel() again.
                if (written > 0)
                    token.cancel();
            },
            f.downloads.path());
        const Outcome outcome = runToEnd([&] { return delegate.download(QNetworkRequest(mirror.fileUrl()), token); });
        QVERIFY(outcome.cancelled);
        QCOMPARE(downloadFiles(f.downloads.path()), QStringList{});
    }

    // No transfer is started. Two delegates built from the same arguments must still get different
    // identifiers under the shared prefix.
    void everyRequestHasItsOwnSession()
    {
        ModelDownloadDelegate a({}, QDir::tempPath());
        ModelDownloadDelegate b({}, QDir::tempPath());
        QVERIFY(a.sessionIdentifier().startsWith("com.vumo.brivel.model-download."));
        QVERIFY(b.sessionIdentifier().startsWith("com.vumo.brivel.model-download."));
        QVERIFY(a.sessionIdentifier() != b.sessionIdentifier());
    }

    // --- the two-part road ---------------------------------------------

    void twoPartRoad()
    {
        MirrorServer mirror(m_threshold);
        QVERIFY(mirror.listen());
        Fixture f;
        ParallelModelDownloader downloader(f.progress(), f.options());
        const Outcome outcome = runToEnd([&] { return downloader.download(mirror.fileUrl(), CancelToken{}); });
        QVERIFY(!outcome.error);
        QVERIFY(sameContent(outcome.path, m_threshold));
        QCOMPARE(mirror.count(Kind::probe), 1);
        QCOMPARE(mirror.count(Kind::part), 2);
        QCOMPARE(mirror.count(Kind::whole), 0);
        // The first range asked for belongs to the probe and is dropped. The two parts may reach
        // the mirror in either order, hence the sort.
        QList<QByteArray> parts = mirror.rangesAsked().mid(1);
        std::sort(parts.begin(), parts.end());
        // The first part covers 33554432 bytes and the second 33554433, since the odd byte falls
        // to the last one. Together they give 67108865 with no gap or overlap.
        QCOMPARE(parts, (QList<QByteArray>{"bytes=0-33554431", "bytes=33554432-67108864"}));
        // Reports are the sum of both parts against the probed total.
        QVERIFY(!f.reports.isEmpty());
        for (const auto &[written, expected] : f.reports) {
            QCOMPARE(expected, kThresholdSize);
            QVERIFY(written <= kThresholdSize);
        }
        QCOMPARE(f.reports.last().first, kThresholdSize);
        // The part files must be gone once the result is joined.
        QCOMPARE(downloadFiles(f.downloads.path()), QStringList{QFileInfo(outcome.path).fileName()});
        QCOMPARE(test::posixMode(outcome.path), 0600);
    }

    void rangeSurvivesRedirect()
    {
        MirrorServer storage(m_threshold);
        QVERIFY(storage.listen());
        MirrorServer front(m_threshold);
        QVERIFY(front.listen());
        front.redirectTo(storage.fileUrl());
        Fixture f;
        ParallelModelDownloader downloader(f.progress(), f.options());
        const Outcome outcome = runToEnd([&] { return downloader.download(front.fileUrl(), CancelToken{}); });
        QVERIFY(!outcome.error);
        QVERIFY(sameContent(outcome.path, m_threshold));
        // Counted at the storage server, behind the redirect. Had the Range header been lost on
        // the way, the requests would show up there as whole-file ones.
        QCOMPARE(storage.count(Kind::probe), 1);
        QCOMPARE(storage.count(Kind::part), 2);
        QCOMPARE(storage.count(Kind::whole), 0);
    }

    // The probe decides the road; a failed two-part road falls back to one
    // whole-file request exactly once.
    void roadChoiceAndFallback_data()
    {
        QTest::addColumn<Behaviour>("probe");
        QTest::addColumn<Behaviour>("part");
        QTest::addColumn<Behaviour>("whole");
        // Zero means that no part may be requested. Other values only require at least one, as the
        // check below explains.
        QTest::addColumn<int>("parts");
        // Whether progress must go back to zero written of the full total, which tells the
        // listener that the fallback starts over.
        QTest::addColumn<bool>("resetReported");
        QTest::addColumn<bool>("succeeds");

        Behaviour at64MiB;
        // One byte below the two-part minimum. Only the stated total changes; the mirror still
        // serves its real file, so the content check holds.
        at64MiB.contentRange = "bytes 0-0/67108864";
        Behaviour unknownTotal;
        // The asterisk is HTTP's way to say that the total is unknown.
        unknownTotal.contentRange = "bytes 0-0/*";
        Behaviour smallTotal;
        smallTotal.contentRange = "bytes 0-0/1000";
        Behaviour good = Behaviour::good();

        QTest::newRow("64 MiB: whole file") << at64MiB << good << good << 0 << false << true;
        QTest::newRow("unknown total: whole file") << unknownTotal << good << good << 0 << false << true;
        QTest::newRow("total 1000: whole file") << smallTotal << good << good << 0 << false << true;
        // A failed probe does not end the download; the whole-file request is still tried and
        // decides.
        QTest::newRow("probe 404: whole file") << Behaviour::answering(404) << good << good << 0 << false << true;
        QTest::newRow("probe dropped: whole file") << Behaviour::dropping() << good << good << 0 << false << true;
        // The probe learns the size from the length of the full answer, which is enough to choose
        // two parts. The parts are then answered whole too, so the road fails.
        QTest::newRow("range ignored by probe: two parts, then fallback")
            << Behaviour::ignoringRange() << Behaviour::ignoringRange() << good << 2 << true << true;
        QTest::newRow("parts answered whole: fallback")
            << good << Behaviour::ignoringRange() << good << 2 << true << true;
        QTest::newRow("part cut short: fallback") << good << Behaviour::cutShort(100'000) << good << 2 << true << true;
        QTest::newRow("part stalls: fallback") << good << Behaviour::stalling(100'000) << good << 2 << true << true;
        QTest::newRow("part 503: fallback") << good << Behaviour::answering(503) << good << 2 << true << true;
        QTest::newRow("part dropped: fallback") << good << Behaviour::dropping() << good << 2 << true << true;
        QTest::newRow("failed fallback is final")
            << good << Behaviour::answering(503) << Behaviour::answering(404) << 2 << true << false;
    }
    void roadChoiceAndFallback()
    {
        QFETCH(Behaviour, probe);
        QFETCH(Behaviour, part);
        QFETCH(Behaviour, whole);
        QFETCH(int, parts);
        QFETCH(bool, resetReported);
        QFETCH(bool, succeeds);
        MirrorServer mirror(m_threshold);
        QVERIFY(mirror.listen());
        // Each kind of request gets its own behaviour, so a row can break one stage while the
        // others work.
        mirror.setBehaviour(Kind::probe, probe);
        mirror.setBehaviour(Kind::part, part);
        mirror.setBehaviour(Kind::whole, whole);
        Fixture f;
        ParallelModelDownloader downloader(f.progress(), f.options(shortLimits()));
        const Outcome outcome = runToEnd([&] { return downloader.download(mirror.fileUrl(), CancelToken{}); });

        // Qt resends an idempotent request once when the connection closes
        // before any answer, so dropped requests may be counted twice.
        QVERIFY(mirror.count(Kind::probe) >= 1);
        // A part that fails ends its sibling at once, possibly before the
        // sibling's request reached the mirror: the two-part road was taken
        // when at least one part was asked for.
        if (parts == 0)
            QCOMPARE(mirror.count(Kind::part), 0);
        else
            QVERIFY(mirror.count(Kind::part) >= 1);
        // Exactly one fallback, never a second.
        QCOMPARE(mirror.count(Kind::whole), 1);
        // Counts reports of exactly (0, 67108865). Rows that go straight to the whole file must
        // have none, and rows that fall back need at least one.
        const int resets = int(std::count(f.reports.begin(), f.reports.end(), qMakePair(qint64(0), kThresholdSize)));
        QCOMPARE(resets >= 1, resetReported);
        if (succeeds) {
            QVERIFY(!outcome.error);
            QVERIFY(sameContent(outcome.path, m_threshold));
            QCOMPARE(downloadFiles(f.downloads.path()), QStringList{QFileInfo(outcome.path).fileName()});
        } else {
            // The caller sees the fallback's error, never the two-part one.
            QCOMPARE(outcome.error, std::optional(ModelDownloadError::Code::badServerResponse));
            QCOMPARE(downloadFiles(f.downloads.path()), QStringList{});
        }
    }

    void probeStopsAtTheHead()
    {
        // A server that ignores the range and trickles the whole file: the
        // probe takes the size from the head and does not wait for the body.
        MirrorServer mirror(m_threshold);
        QVERIFY(mirror.listen());
        Behaviour trickle = Behaviour::ignoringRange();
        // The whole body would take about 6700 seconds at this rate, far beyond the 30 second
        // probe limit, so a probe that waits for it cannot pass.
        trickle.bytesPerSecond = 10'000;
        mirror.setAll(trickle);
        Fixture f;
        DownloadLimits limits;
        limits.probeTimeout = std::chrono::seconds(30);
        ParallelModelDownloader downloader(f.progress(), f.options(limits));
        qint64 size = 0;
        try {
            size = test::awaitInTest(downloader.probeContentLength(mirror.fileUrl(), CancelToken{}));
        } catch (...) {
            QFAIL("probe failed");
        }
        QCOMPARE(size, kThresholdSize);
        // Polls, because the connection closes some time after the size is returned. Reaching zero
        // shows that the probe dropped the transfer.
        QTRY_COMPARE(mirror.http().openConnections(), 0);
    }

    void probeDropsTheBodyOfAnErrorAnswer()
    {
        // A 404 with a large body: the head decides, and the body is not
        // kept in memory while the answer runs to its end.
        test::TestHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/models/error.gguf", [this](const test::HttpRequest &) {
            test::HttpResponse response;
            response.status = 404;
            response.bodyFile = m_threshold;
            return response;
        });
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(server.url("/models/error.gguf")));
        // Stays at -1 if finished has not fired by the time the head is handed back, which the
        // check below rejects.
        qint64 heldAtEnd = -1;
        // Connected before awaitResponseHead gets the reply. Slots run in the order of connection,
        // so this reads the buffer before a finished handler added there could empty it.
        connect(reply, &QNetworkReply::finished, this, [&] { heldAtEnd = reply->bytesAvailable(); });
        QCoro::Task<ResponseHead> probe = awaitResponseHead(reply, CancelToken{}, std::chrono::seconds(30));
        const ResponseHead head = test::awaitInTest(std::move(probe));
        QCOMPARE(head.status, 404);
        QVERIFY(heldAtEnd >= 0);
        // The body is over 64 MiB, so holding less than 1 MiB at the end shows that data was
        // discarded as it came in.
        QVERIFY2(heldAtEnd < 1024 * 1024, QByteArray::number(heldAtEnd).constData());
    }

    void probeTakesDeclaredLengthOfAnIgnoredRange()
    {
        MirrorServer mirror(m_small);
        QVERIFY(mirror.listen());
        Behaviour head;
        head.headOnly = true;
        // The file behind this mirror has 1000003 bytes, so the expected result can come only from
        // the declared length.
        head.declaredLength = 1'000'000'000;
        mirror.setAll(head);
        Fixture f;
        ParallelModelDownloader downloader(f.progress(), f.options());
        const qint64 size = test::awaitInTest(downloader.probeContentLength(mirror.fileUrl(), CancelToken{}));
        QCOMPARE(size, qint64(1'000'000'000));
    }

    void cancelledDownloadLeavesNothing()
    {
        MirrorServer mirror(m_threshold);
        QVERIFY(mirror.listen());
        Behaviour slow;
        slow.bytesPerSecond = 5'000'000;
        // Only the parts are slowed; the probe runs at full speed. A part of 33554432 bytes needs
        // more than six seconds at this rate, which leaves room to cancel midway.
        mirror.setBehaviour(Kind::part, slow);
        Fixture f;
        CancelToken token;
        ParallelModelDownloader downloader(
            [&](qint64 written, qint64) {
                // Written is the sum of both parts, so the cancel may come while neither has
                // finished.
                if (written > 1'000'000)
                    token.cancel();
            },
            f.options());
        const Outcome outcome = runToEnd([&] { return downloader.download(mirror.fileUrl(), token); });
        QVERIFY(outcome.cancelled);
        QCOMPARE(downloadFiles(f.downloads.path()), QStringList{});
    }

    // --- mirror ordering ------------------------------------------------

    void mirrorOrdering_data()
    {
        // One server is started per entry. Layout lists them as mirrors, possibly repeated, and
        // expected gives the resulting order, both by server index.
        QTest::addColumn<QList<Behaviour>>("probes");
        QTest::addColumn<QList<int>>("layout"); // index of the server behind each listed mirror
        QTest::addColumn<QList<int>>("expected");
        // Pairing a responder with a server that does not answer makes the winner certain rather
        // than a matter of timing.
        const Behaviour silent = Behaviour::silent();
        // The mirror that answers moves to the front, and the remaining ones keep their listed
        // order.
        QTest::newRow("only B answers 206") << QList<Behaviour>{Behaviour::answering(404), Behaviour::good()}
                                            << QList<int>{0, 1} << QList<int>{1, 0};
        QTest::newRow("both answer, A first") << QList<Behaviour>{Behaviour::good(), silent} << QList<int>{0, 1}
                                              << QList<int>{0, 1};
        // With no usable answer the list comes back in its original order.
        QTest::newRow("both fail") << QList<Behaviour>{Behaviour::answering(404), silent} << QList<int>{0, 1}
                                   << QList<int>{0, 1};
        // This row and the next mark the boundary: a status of 399 still counts as usable, 400
        // does not.
        QTest::newRow("399 counts") << QList<Behaviour>{silent, Behaviour::answering(399)} << QList<int>{0, 1}
                                    << QList<int>{1, 0};
        QTest::newRow("400 does not") << QList<Behaviour>{silent, Behaviour::answering(400)} << QList<int>{0, 1}
                                      << QList<int>{0, 1};
        QTest::newRow("200 counts") << QList<Behaviour>{silent, Behaviour::ignoringRange()} << QList<int>{0, 1}
                                    << QList<int>{1, 0};
        // The list A, B, A comes back as A, B: the repeated mirror appears once.
        QTest::newRow("A listed twice wins") << QList<Behaviour>{Behaviour::good(), silent} << QList<int>{0, 1, 0}
                                             << QList<int>{0, 1};
        QTest::newRow("C of three") << QList<Behaviour>{silent, silent, Behaviour::good()} << QList<int>{0, 1, 2}
                                    << QList<int>{2, 0, 1};
    }
    void mirrorOrdering()
    {
        QFETCH(QList<Behaviour>, probes);
        QFETCH(QList<int>, layout);
        QFETCH(QList<int>, expected);
        // Held by pointer so that growing the vector does not move a server that is already
        // listening.
        std::vector<std::unique_ptr<MirrorServer>> servers;
        for (const Behaviour &b : probes) {
            servers.push_back(std::make_unique<MirrorServer>(m_small));
            QVERIFY(servers.back()->listen());
            servers.back()->setAll(b);
        }
        QList<QUrl> mirrors;
        // A repeated index yields the same URL twice, which is how the duplicate row is formed.
        for (int i : layout)
            mirrors.append(servers[size_t(i)]->fileUrl());
        QList<QUrl> want;
        for (int i : expected)
            want.append(servers[size_t(i)]->fileUrl());
        QNetworkAccessManager network;
        const QList<QUrl> got =
            test::awaitInTest(orderMirrors(mirrors, &network, std::chrono::milliseconds(1500), CancelToken{}));
        QCOMPARE(got, want);
        // The winner's answer cancels the other probes, perhaps before they
        // are sent; the mirror placed first was always asked. Ordering never
        // downloads anything.
        for (size_t i = 0; i < servers.size(); ++i) {
            if (servers[i]->fileUrl() == want.first())
                QVERIFY(servers[i]->count(Kind::probe) >= 1);
            QCOMPARE(servers[i]->count(Kind::part) + servers[i]->count(Kind::whole), 0);
        }
    }

    void fewerThanTwoMirrorsSendNothing()
    {
        MirrorServer mirror(m_small);
        QVERIFY(mirror.listen());
        QNetworkAccessManager network;
        // An empty list and a list of one have nothing to order and come back as given.
        QCOMPARE(test::awaitInTest(orderMirrors({}, &network, std::chrono::seconds(8), CancelToken{})), QList<QUrl>{});
        QCOMPARE(test::awaitInTest(orderMirrors({mirror.fileUrl()}, &network, std::chrono::seconds(8), CancelToken{})),
                 QList<QUrl>{mirror.fileUrl()});
        // Gives a stray request time to reach the mirror; counting at once could miss it.
        QTest::qWait(50);
        QCOMPARE(mirror.requests().size(), 0);
    }

    void probeFollowsRedirects()
    {
        MirrorServer storage(m_small);
        QVERIFY(storage.listen());
        // The redirect's own status would pass the below-400 rule, so a 404 behind it shows which
        // answer is judged.
        storage.setAll(Behaviour::answering(404));
        MirrorServer front(m_small);
        QVERIFY(front.listen());
        front.redirectTo(storage.fileUrl());
        QNetworkAccessManager network;
        // The final answer counts, not the redirect.
        QVERIFY(!test::awaitInTest(probeMirror(front.fileUrl(), &network, std::chrono::seconds(8), CancelToken{})));
        // Only the storage answer changes while the front keeps redirecting, so the opposite
        // result must come from the final answer.
        storage.setAll(Behaviour::good());
        QVERIFY(test::awaitInTest(probeMirror(front.fileUrl(), &network, std::chrono::seconds(8), CancelToken{})));
    }
};

// Provides a core application without a GUI, whose event handling the nested loops and the
// loopback servers need.
QTEST_GUILESS_MAIN(ModelDownload)
#include "tst_modeldownload.moc"
