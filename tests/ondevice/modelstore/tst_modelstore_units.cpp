// The model store's pure parts: the built-in descriptor, the byte-count and
// progress texts, state from the files on disk, the digest, part ranges,
// the probe's size rule, the progress meter, the part registry and joining.
#include "LocalModelStore.h"
#include "ModelDigest.h"
#include "ModelMirrors.h"
#include "ParallelModelDownloader.h"
#include "Paths.h"
#include "TestEnv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <thread>
#include <system_error>

using namespace brivel;

namespace {

// A failed check in here returns from this helper only, so the calling test is marked failed but
// runs on. WriteOnly empties an existing file first, and the file is closed on return, so the
// bytes are on disk before the caller reads them.
void writeBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

// Gives the same bytes on each run for a size. The i / 7 term keeps 4 MiB blocks apart: 4'194'304
// bytes further on, the value has grown by 146 or 147 modulo 256, so a swapped or repeated block
// changes the data. With i * 131 alone the pattern would repeat after 256 bytes.
QByteArray patterned(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 131 + i / 7) & 0xff);
    return data;
}

// Copies the shared descriptor, which stays as it was, and empties the address list of the copy.
// Filenames and digest remain the real ones, while a store built from it has no address to
// download from.
LocalModelDescriptor testDescriptor()
{
    LocalModelDescriptor d = LocalModelDescriptor::phoneText();
    d.downloadURLs = {};
    return d;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and the ending _data. Tests
// that touch files work in a scratch directory of their own, so no test depends on what another
// one left behind or on the order they run in.
class ModelStoreUnits : public QObject {
    Q_OBJECT
private slots:
    void builtInDescriptor()
    {
        // The address is compared as well as the contents: two calls give the same object, so
        // holding the reference is enough and no copy is made per call.
        const LocalModelDescriptor &d = LocalModelDescriptor::phoneText();
        QCOMPARE(&d, &LocalModelDescriptor::phoneText());
        QCOMPARE(d.name, QStringLiteral("Brivel 手机文字模型"));
        QCOMPARE(d.technicalName, QStringLiteral("Qwen2.5-1.5B-Instruct"));
        QCOMPARE(d.quantization, QStringLiteral("Q4_K_M"));
        QCOMPARE(d.filename, QStringLiteral("qwen2.5-1.5b-instruct-q4_k_m.gguf"));
        QCOMPARE(d.approximateSize, QStringLiteral("约 1.12 GB"));
        // The order of the two addresses is fixed too. The first path follows the branch master,
        // the second names one revision, and a single digest has to fit the file from either.
        QCOMPARE(d.downloadURLs.size(), 2);
        QCOMPARE(d.downloadURLs[0].scheme(), QStringLiteral("https"));
        QCOMPARE(d.downloadURLs[0].path(),
                 QStringLiteral("/models/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/master/qwen2.5-1.5b-instruct-q4_k_m.gguf"));
        QCOMPARE(d.downloadURLs[1].scheme(), QStringLiteral("https"));
        QCOMPARE(d.downloadURLs[1].path(),
                 QStringLiteral("/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/a615a81362316d7b9f5a7a9c4313adfdf9b54588/"
                                "qwen2.5-1.5b-instruct-q4_k_m.gguf"));
        // The digest is 64 lower-case hex digits, the form sha256Hex() gives, so the two can be
        // compared as plain strings.
        QCOMPARE(d.sha256.size(), 64);
        QCOMPARE(d.sha256, d.sha256.toLower());
        QCOMPARE(LocalModelStore::legacyFilenames(), QStringList{QStringLiteral("qwen2.5-0.5b-instruct-q4_k_m.gguf")});
    }

    // Units step by 1000, not 1024. Kilobytes are shown whole, megabytes with at most one decimal
    // and larger units with at most two, and trailing zeros are dropped: 1500 gives "2 KB",
    // 12'345'678 gives "12.3 MB" and 1'117'320'736 gives "1.12 GB".
    void byteCountText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 bytes";
        // Exactly one byte takes the singular; zero takes the plural.
        QTest::newRow("one") << qint64(1) << "1 byte";
        QTest::newRow("below a kilobyte") << qint64(999) << "999 bytes";
        QTest::newRow("decimal kilobyte") << qint64(1000) << "1 KB";
        QTest::newRow("kilobytes round") << qint64(1500) << "2 KB";
        // Rounded to whole kilobytes this would be 1000 KB, so the unit has to be chosen again
        // after rounding, or the text would read "1000 KB".
        QTest::newRow("rounds up into megabytes") << qint64(999'999) << "1 MB";
        QTest::newRow("megabytes") << qint64(12'345'678) << "12.3 MB";
        QTest::newRow("exact megabytes") << qint64(100'000'000) << "100 MB";
        QTest::newRow("100 MiB") << qint64(104'857'600) << "104.9 MB";
        QTest::newRow("model size") << qint64(1'117'320'736) << "1.12 GB";
        QTest::newRow("gigabyte") << qint64(1'000'000'000) << "1 GB";
        QTest::newRow("terabytes") << qint64(2'500'000'000'000) << "2.5 TB";
        // The top of the qint64 range, about 9.22 * 10^18, needs the exabyte step and must not
        // overflow on the way there.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "9.22 EB";
    }
    void byteCountText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatByteCount(bytes), text);
    }

    // The first two columns go into applyProgress(), the others are what the store holds
    // afterwards. An expected size of 0 or -1 means unknown: it is stored as 0, there is no
    // fraction, and the status leaves out the total.
    void applyProgress_data()
    {
        QTest::addColumn<qint64>("written");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("expectedBytes");
        QTest::addColumn<QVariant>("fraction");
        QTest::addColumn<QString>("status");
        QTest::newRow("size unknown (0)") << qint64(5000) << qint64(0) << qint64(5000) << qint64(0) << QVariant()
                                          << "已下载 5 KB";
        QTest::newRow("size unknown (-1)") << qint64(5000) << qint64(-1) << qint64(5000) << qint64(0) << QVariant()
                                           << "已下载 5 KB";
        QTest::newRow("half") << qint64(500'000'000) << qint64(1'000'000'000) << qint64(500'000'000)
                              << qint64(1'000'000'000) << QVariant(0.5) << "已下载 500 MB / 1 GB";
        // Only the fraction is capped: 150 / 100 becomes 1.0, while the byte count and the text
        // keep the 150 that was reported.
        QTest::newRow("more than expected") << qint64(150) << qint64(100) << qint64(150) << qint64(100)
                                            << QVariant(1.0) << "已下载 150 bytes / 100 bytes";
        // The stored count and the fraction stop at 0, but the status is made from the raw value
        // and still shows -5.
        QTest::newRow("negative written") << qint64(-5) << qint64(100) << qint64(0) << qint64(100) << QVariant(0.0)
                                          << "已下载 -5 bytes / 100 bytes";
    }
    void applyProgress()
    {
        QFETCH(qint64, written);
        QFETCH(qint64, expected);
        QFETCH(qint64, bytes);
        QFETCH(qint64, expectedBytes);
        QFETCH(QVariant, fraction);
        QFETCH(QString, status);
        test::ScratchDir dir;
        LocalModelStore store(testDescriptor(), {dir.file("Models"), nullptr, {}});
        // The spies are attached before the first call, so the counts at the end cover both calls,
        // one signal of each kind per call.
        QSignalSpy progressSpy(&store, &LocalModelStore::downloadProgressChanged);
        QSignalSpy statusSpy(&store, &LocalModelStore::downloadStatusChanged);
        store.applyProgress(written, expected);
        QCOMPARE(store.downloadedBytes(), bytes);
        QCOMPARE(store.expectedDownloadBytes(), expectedBytes);
        // An invalid QVariant means that there is no fraction. That differs from 0.0, which the
        // row with a negative count expects.
        QCOMPARE(store.downloadProgressValue(), fraction);
        QCOMPARE(store.downloadStatus(), status);
        // Equal values notify again.
        store.applyProgress(written, expected);
        QCOMPARE(progressSpy.count(), 2);
        QCOMPARE(statusSpy.count(), 2);
    }

    void progressCallbackHopsToMainThreadAndHoldsStoreWeakly()
    {
        test::ScratchDir dir;
        // Allocated by hand because the store has to be destroyed in the middle of the test, while
        // the callback lives on.
        auto *store = new LocalModelStore(testDescriptor(), {dir.file("Models"), nullptr, {}});
        ModelDownloadProgress callback = store->progressCallback();
        callback(10, 100);
        QCOMPARE(store->downloadedBytes(), qint64(0)); // applied in a task of its own
        // QTRY_COMPARE runs the event loop while it waits, which is what lets the queued report
        // reach the store.
        QTRY_COMPARE(store->downloadedBytes(), qint64(10));
        // From another thread, as a transfer's callbacks may come.
        std::thread worker([&callback] { callback(15, 100); });
        // The thread borrows the callback by reference, so it has to end before the test goes on.
        // Its report is then waiting for the main thread and is applied during the wait below.
        worker.join();
        QTRY_COMPARE(store->downloadedBytes(), qint64(15));
        // No event loop runs between this call and the delete, so the report is still queued when
        // the store goes.
        callback(20, 100);
        delete store;
        QTest::qWait(0); // the report after the store is gone changes nothing and does not crash
        // Goes through the queue once more, so a report that the wait did not deliver would still
        // run inside this test.
        QCoreApplication::processEvents();
    }

    // The preferred file wins when it is there, and the legacy file alone is enough to be ready.
    // With neither, the store still names the preferred file but is not ready.
    void stateFromFilesOnDisk_data()
    {
        QTest::addColumn<bool>("preferred");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("expectedFile");
        QTest::addColumn<bool>("ready");
        QTest::newRow("both") << true << true << "qwen2.5-1.5b-instruct-q4_k_m.gguf" << true;
        QTest::newRow("legacy only") << false << true << "qwen2.5-0.5b-instruct-q4_k_m.gguf" << true;
        QTest::newRow("preferred only") << true << false << "qwen2.5-1.5b-instruct-q4_k_m.gguf" << true;
        QTest::newRow("neither") << false << false << "qwen2.5-1.5b-instruct-q4_k_m.gguf" << false;
    }
    void stateFromFilesOnDisk()
    {
        QFETCH(bool, preferred);
        QFETCH(bool, legacy);
        QFETCH(QString, expectedFile);
        QFETCH(bool, ready);
        test::ScratchDir dir;
        // Neither of the two folder levels exists yet, so a constructor that created either of
        // them would be noticed below.
        const QString models = dir.file("BrivelMobile/Models");

        // Construction never creates the models directory.
        LocalModelStore store(testDescriptor(), {models, nullptr, {}});
        QVERIFY(!QFileInfo::exists(models));
        QVERIFY(store.state().isMissing());
        QCOMPARE(store.modelURL(), store.preferredModelURL());

        QVERIFY(QDir().mkpath(models));
        // The files hold three bytes each and still count as a model: the state follows from a
        // file being present, not from its size or digest.
        if (preferred)
            writeBytes(models + "/qwen2.5-1.5b-instruct-q4_k_m.gguf", "new");
        if (legacy)
            writeBytes(models + "/qwen2.5-0.5b-instruct-q4_k_m.gguf", "old");
        // One refresh gives one signal even in the row "neither", where the state is missing both
        // before and after, so a listener must accept a signal without a change.
        QSignalSpy stateSpy(&store, &LocalModelStore::stateChanged);
        store.refresh();
        QCOMPARE(stateSpy.count(), 1);
        QCOMPARE(store.modelURL(), QUrl::fromLocalFile(models + "/" + expectedFile));
        QCOMPARE(store.state().isReady(), ready);
        QCOMPARE(store.preferredModelURL(), QUrl::fromLocalFile(models + "/qwen2.5-1.5b-instruct-q4_k_m.gguf"));

        // A new store sees the same.
        LocalModelStore fresh(testDescriptor(), {models, nullptr, {}});
        // This store is never refreshed, so it must have looked at the disk in its constructor.
        QCOMPARE(fresh.modelURL(), store.modelURL());
        QCOMPARE(fresh.state(), store.state());
        QVERIFY(fresh.downloadStatus().isEmpty());
        QVERIFY(!fresh.downloadProgress());
        QVERIFY(!fresh.isUpgrading());
        // Both files present: no upgrade is due, and the legacy file stays.
        if (preferred && legacy) {
            QVERIFY(QFile::exists(models + "/qwen2.5-0.5b-instruct-q4_k_m.gguf"));
        }
    }

    void defaultModelsDirectoryIsUnderApplicationSupport()
    {
        // Without options both folders come from the application support directory and lie side by
        // side, so unfinished downloads stay out of the models folder. Only paths are compared; no
        // file has to exist there.
        LocalModelStore store(testDescriptor());
        QCOMPARE(store.preferredModelURL().toLocalFile(),
                 paths::applicationSupportDirectory() + "/BrivelMobile/Models/qwen2.5-1.5b-instruct-q4_k_m.gguf");
        QCOMPARE(store.downloadDirectory(), paths::applicationSupportDirectory() + "/BrivelMobile/ModelDownloads");
    }

    // The sizes lie around a block of 4 MiB, where a loop that reads in blocks could lose or
    // repeat bytes: nothing, an exact block, one byte over, and three blocks with a tail of 12345
    // bytes.
    void digest_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("one block") << qint64(4'194'304);
        QTest::newRow("one block and a byte") << qint64(4'194'305);
        QTest::newRow("several blocks") << qint64(3 * 4'194'304 + 12345);
    }
    void digest()
    {
        QFETCH(qint64, size);
        test::ScratchDir dir;
        const QByteArray data = patterned(size);
        writeBytes(dir.file("f"), data);
        const QString hex = sha256Hex(dir.file("f"));
        // The file's digest is checked against one taken in a single call over the bytes in
        // memory, so the way the file is cut into blocks cannot affect both sides.
        QCOMPARE(hex, QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(hex.size(), 64);
        QCOMPARE(LocalModelStore::sha256Hex(dir.file("f")), hex);
        // The known SHA-256 of empty input is written out, so this row does not rest on
        // QCryptographicHash alone.
        if (size == 0)
            QCOMPARE(hex, QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }
    void digestKeepsLeadingZeros()
    {
        // An input whose first digest byte is below 16 shows the padding.
        test::ScratchDir dir;
        // About one digest in 16 begins with such a byte, so a thousand inputs are ample, and
        // since they are fixed the same one is found on each run.
        for (int i = 0; i < 1000; ++i) {
            const QByteArray data = QByteArray::number(i);
            const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
            // A first byte of 11 must become "0b". Printed without padding it would be "b", and
            // the whole text would have 63 digits instead of 64.
            if (quint8(digest[0]) >= 16)
                continue;
            writeBytes(dir.file("z"), data);
            const QString hex = sha256Hex(dir.file("z"));
            QVERIFY(hex.startsWith(QLatin1Char('0')));
            QCOMPARE(hex, QString::fromLatin1(digest.toHex()));
            return;
        }
        QFAIL("no input with a small first digest byte");
    }
    // A file that cannot be opened is an error with a system code, not an empty text or the digest
    // of no data, which a caller could take for a result.
    void digestOfMissingFileThrows()
    {
        test::ScratchDir dir;
        QVERIFY_THROWS_EXCEPTION(std::system_error, sha256Hex(dir.file("absent")));
    }

    // 67'108'865 is 64 MiB and one byte, the smallest length that sizeFromProbe() accepts from a
    // server that ignored the range. The two largest sizes catch arithmetic such as size + 1,
    // which would overflow qint64.
    void partRanges_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("threshold") << qint64(67'108'865);
        QTest::newRow("even") << qint64(104'857'602);
        QTest::newRow("odd") << qint64(1'117'320'737);
        QTest::newRow("largest") << std::numeric_limits<qint64>::max();
        QTest::newRow("largest even") << std::numeric_limits<qint64>::max() - 1;
    }
    void partRanges()
    {
        QFETCH(qint64, size);
        const auto r = ParallelModelDownloader::partRanges(size);
        QCOMPARE(r[0].first, qint64(0));
        QCOMPARE(r[0].last + 1, r[1].first); // no gap, no overlap
        // The last position is inclusive, as in an HTTP Range header, so the file's final byte is
        // size - 1.
        QCOMPARE(r[1].last, size - 1);
        // An odd byte goes to the second part: 67'108'865 splits into 33'554'432 and 33'554'433
        // bytes, while an even size gives two equal parts.
        QCOMPARE(r[1].length() - r[0].length(), size % 2);
        QVERIFY(r[0].length() > 0);
        if (size == 67'108'865) {
            QCOMPARE(r[0].last, qint64(33'554'431));
            QCOMPARE(r[1].first, qint64(33'554'432));
        }
    }

    // A 206 answer gives the total behind the slash of Content-Range. When that is no positive
    // number the declared length is used instead, and only if it is above 64 MiB. A status other
    // than 200 or 206 gives no size.
    void sizeFromProbe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<qint64>("size"); // -1: no size
        // The declared length of 1 belongs to the one-byte answer, not to the file, so the total
        // from the header has to come first.
        QTest::newRow("honoured range") << 206 << QByteArray("bytes 0-0/1117320736") << qint64(1) << qint64(1117320736);
        // The 64 MiB limit applies to the declared length only; a total from the header is
        // returned even when it is small.
        QTest::newRow("small total still given") << 206 << QByteArray("bytes 0-0/1000") << qint64(1) << qint64(1000);
        QTest::newRow("unknown total") << 206 << QByteArray("bytes 0-0/*") << qint64(1) << qint64(-1);
        QTest::newRow("ignored range, large") << 200 << QByteArray() << qint64(1'000'000'000) << qint64(1'000'000'000);
        QTest::newRow("ignored range, at threshold") << 200 << QByteArray() << qint64(67'108'865) << qint64(67'108'865);
        // The limit itself is too small and one byte more is enough, as the row above shows.
        QTest::newRow("ignored range, 64 MiB") << 200 << QByteArray() << qint64(67'108'864) << qint64(-1);
        QTest::newRow("no length at all") << 200 << QByteArray() << qint64(-1) << qint64(-1);
        QTest::newRow("bad status") << 404 << QByteArray("bytes 0-0/1000") << qint64(1) << qint64(-1);
        QTest::newRow("redirect status") << 302 << QByteArray() << qint64(1'000'000'000) << qint64(-1);
        QTest::newRow("not HTTP") << 0 << QByteArray() << qint64(1'000'000'000) << qint64(-1);
        // The empty piece behind the last slash is skipped, so 5000 is still found.
        QTest::newRow("trailing slash dropped") << 206 << QByteArray("bytes 0-0/5000/") << qint64(1) << qint64(5000);
        // " 5000" does not count as a number, and the declared length of 1 it falls back to is far
        // below the limit, so no size results.
        QTest::newRow("blank is not trimmed") << 206 << QByteArray("bytes 0-0/ 5000") << qint64(1) << qint64(-1);
        QTest::newRow("zero total") << 206 << QByteArray("bytes 0-0/0") << qint64(1) << qint64(-1);
        QTest::newRow("negative total") << 206 << QByteArray("bytes 0-0/-7") << qint64(1) << qint64(-1);
        // The total is beyond the qint64 range of about 9.2 * 10^18, so it cannot be read as a
        // number and must not wrap round to some other size.
        QTest::newRow("too large, falls to length") << 206 << QByteArray("bytes 0-0/99999999999999999999")
                                                   << qint64(1) << qint64(-1);
        QTest::newRow("largest total") << 206 << QByteArray("bytes 0-0/9223372036854775807") << qint64(1)
                                       << std::numeric_limits<qint64>::max();
        QTest::newRow("garbage total, large length") << 200 << QByteArray("bytes 0-0/x1") << qint64(70'000'000)
                                                     << qint64(70'000'000);
    }
    void sizeFromProbe()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(qint64, declared);
        QFETCH(qint64, size);
        const auto got = ParallelModelDownloader::sizeFromProbe({status, contentRange, declared});
        // An empty result is mapped to -1 so that it fits the column; no accepted size is
        // negative, so the two cannot be confused.
        QCOMPARE(got.value_or(-1), size);
    }

    void meterAddsParts()
    {
        QList<QPair<qint64, qint64>> reports;
        // The reports are compared without running an event loop, so the meter has to call back
        // from within update().
        MultipartProgressMeter meter(99, [&](qint64 w, qint64 e) { reports.append({w, e}); });
        meter.update(0, 10'000'000);
        meter.update(1, 20'000'000);
        // An update replaces the part's earlier count: 15 + 20 gives 35 million, where adding it
        // on would give 45. The total of 99 is passed on as given, though far more has been
        // written.
        meter.update(0, 15'000'000);
        QCOMPARE(reports, (QList<QPair<qint64, qint64>>{{10'000'000, 99}, {30'000'000, 99}, {35'000'000, 99}}));
    }

    void registryRemovesEveryRecordedFile()
    {
        test::ScratchDir dir;
        DownloadedPartRegistry registry;
        writeBytes(dir.file("a"), "a");
        writeBytes(dir.file("b"), "b");
        registry.add(dir.file("a"));
        registry.add(dir.file("b"));
        // A recorded file may already have been moved or deleted; that must not stop the others
        // from being removed or the list from being emptied.
        registry.add(dir.file("already gone"));
        registry.removeAll();
        QVERIFY(!QFile::exists(dir.file("a")));
        QVERIFY(!QFile::exists(dir.file("b")));
        QVERIFY(registry.paths().isEmpty());
    }

    void mergeJoinsByIndex()
    {
        test::ScratchDir dir;
        const QByteArray data = patterned(9'000'001); // crosses 4 MiB blocks in both parts
        // The split is at 4'500'000: the first part has that many bytes and the second one more,
        // both above one block of 4'194'304.
        const auto ranges = ParallelModelDownloader::partRanges(data.size());
        // The files are created by the store's own function and only filled by writeBytes(), which
        // keeps their permissions, so the mode checked at the end was not set by the test.
        const QString p0 = createModelDownloadFile(dir.path());
        const QString p1 = createModelDownloadFile(dir.path());
        writeBytes(p0, data.left(ranges[0].length()));
        writeBytes(p1, data.mid(ranges[1].first));
        // Given in the order of arrival, part 1 first.
        const QString joined = ParallelModelDownloader::mergeParts({{1, p1}, {0, p0}}, data.size());
        QFile f(joined);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The pattern differs between the parts, so joining them in the order given instead of by
        // index would fail here.
        QCOMPARE(f.readAll(), data);
        QVERIFY(QFileInfo(joined).fileName().startsWith("Brivel-model-"));
        QVERIFY(joined.endsWith(".download"));
        QCOMPARE(test::posixMode(joined), 0600);
        QVERIFY(!QFile::exists(p1));
        // The joined file is the only one left: neither a part nor a temporary file remains beside
        // it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(joined).fileName()});
    }

    void mergeOneByteShortDeletesEverything()
    {
        test::ScratchDir dir;
        writeBytes(dir.file("p0"), "abcd");
        writeBytes(dir.file("p1"), "efg");
        bool threw = false;
        try {
            // The parts hold 4 + 3 = 7 bytes where 8 are expected. The sum is what gives the loss
            // away, since both files can be read without an error.
            ParallelModelDownloader::mergeParts({{0, dir.file("p0")}, {1, dir.file("p1")}}, 8);
        } catch (const ModelDownloadError &e) {
            // Only this code counts as success; a ModelDownloadError with another code leaves the
            // flag false and fails the test below.
            threw = e.code() == ModelDownloadError::Code::cannotDecodeContentData;
        }
        QVERIFY(threw);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{});
    }

    void mergeWithMissingPartDeletesEverything()
    {
        test::ScratchDir dir;
        writeBytes(dir.file("p0"), "abcd");
        QVERIFY_THROWS_EXCEPTION(ModelDownloadError,
                                 ParallelModelDownloader::mergeParts({{0, dir.file("p0")}, {1, dir.file("gone")}}, 8));
        // The part that was there is deleted as well, so after a failed merge nothing is left to
        // continue from and both parts have to be fetched again.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{});
    }

    // The winner moves to the front and the others keep their order: with C first of three, A and
    // B follow as before, where a plain swap would give C, B, A.
    void winnerFirst_data()
    {
        QTest::addColumn<QStringList>("mirrors");
        QTest::addColumn<QString>("winner");
        QTest::addColumn<QStringList>("ordered");
        QTest::newRow("B wins") << QStringList{"https://a/x", "https://b/x"} << "https://b/x"
                                << QStringList{"https://b/x", "https://a/x"};
        QTest::newRow("A wins") << QStringList{"https://a/x", "https://b/x"} << "https://a/x"
                                << QStringList{"https://a/x", "https://b/x"};
        // Both entries of A are taken out and one is put in front, so a mirror that is listed
        // twice is not tried again after it has failed.
        QTest::newRow("A listed twice") << QStringList{"https://a/x", "https://b/x", "https://a/x"} << "https://a/x"
                                        << QStringList{"https://a/x", "https://b/x"};
        QTest::newRow("C of three") << QStringList{"https://a/x", "https://b/x", "https://c/x"} << "https://c/x"
                                    << QStringList{"https://c/x", "https://a/x", "https://b/x"};
    }
    void winnerFirst()
    {
        QFETCH(QStringList, mirrors);
        QFETCH(QString, winner);
        QFETCH(QStringList, ordered);
        QList<QUrl> urls;
        for (const QString &m : mirrors)
            urls.append(QUrl(m));
        QList<QUrl> expected;
        for (const QString &m : ordered)
            expected.append(QUrl(m));
        QCOMPARE(mirrorsWithWinnerFirst(urls, QUrl(winner)), expected);
    }
};

// Runs with a QCoreApplication, which supplies the event loop for the waits above and needs no
// display.
QTEST_GUILESS_MAIN(ModelStoreUnits)
#include "tst_modelstore_units.moc"
