// The install and upgrade run of the model store against loopback mirrors:
// the two-part road and its fallback, mirror fall-through, verification,
// the move into place, the guard, upgrades and tear-down mid-run.
#include "AwaitInTest.h"
#include "LocalModelStore.h"
#include "MirrorServer.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace brivel;
using brivel::test::MirrorServer;
using Kind = brivel::test::MirrorServer::Kind;
using Behaviour = brivel::test::MirrorServer::Behaviour;
// QTest::addColumn and QFETCH carry Behaviour values through the meta-type system. The macro has
// to stand at global scope, ahead of the first test table that uses the type.
Q_DECLARE_METATYPE(brivel::test::MirrorServer::Behaviour)

namespace {

// Seven bytes over 104,857,600, so a cut into two parts of whole bytes can never be even: a split
// that loses or doubles a byte shows up in the digest.
constexpr qint64 kModelSize = 104'857'607; // just over 100 MiB, odd
// Both names must equal the file names the store looks for. The tests plant files under them and
// compare directory listings with them.
const QString kPreferred = QStringLiteral("qwen2.5-1.5b-instruct-q4_k_m.gguf");
const QString kLegacy = QStringLiteral("qwen2.5-0.5b-instruct-q4_k_m.gguf");
// Compared both with the text inside the failed state and with the status line, so the two must
// stay the same in the store.
const QString kInstallFailed = QStringLiteral("模型下载失败，请检查网络后重试。");

// The directory must exist already, since opening a file for writing does not create it. A failed
// check here is recorded but returns from this helper alone, and the calling test runs on. The
// file is closed on return, so a store made afterwards sees the full content.
void writeSmallFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// with non-empty content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each test runs a real store against one or more loopback mirrors and then looks at three things:
// what the store reports, what lies on disk and which requests the mirrors counted. The large
// model files are made once and shared, so tests must not change them; everything a store writes
// goes to the scratch directory of a Fixture local to the test.
class ModelStoreRun : public QObject {
    Q_OBJECT

    test::ScratchDir m_files;
    QString m_model;     // the good file
    QString m_corrupt;   // one byte differs
    QString m_exact100;  // exactly 100 MiB: too small
    // Hex SHA-256 of the good file in lower case, the form the store's comparison expects.
    QString m_digest;

    // One store over a fresh models directory.
    struct Fixture {
        // Members are destroyed in reverse order, so the directory and the network manager, both
        // declared before the store, outlive it.
        test::ScratchDir root;
        // Lent to the store as a plain pointer, which is why it must not be moved below the store.
        QNetworkAccessManager network;
        // The store is told this path alone. The downloads directory beside it is a place the
        // store works out for itself, and the tests rely on the two being siblings.
        QString models() const { return root.file("BrivelMobile/Models"); }
        QString downloads() const { return root.file("BrivelMobile/ModelDownloads"); }
        std::unique_ptr<LocalModelStore> store;
        // Both lists are filled from signals connected after construction, so the state a store
        // starts with is not in them.
        QStringList statuses;
        QList<LocalModelInstallState> states;

        // Files that the store should find at its start must be in place before this call. A
        // second call replaces the store: references to the earlier one dangle, while the recorded
        // statuses and states carry on in the same lists.
        LocalModelStore &make(const QList<QUrl> &mirrors, const QString &sha256)
        {
            LocalModelDescriptor descriptor = LocalModelDescriptor::phoneText();
            descriptor.downloadURLs = mirrors;
            descriptor.sha256 = sha256;
            // Limits of a second and a half let the cases with a stalling mirror end by timeout
            // quickly instead of holding up the run.
            DownloadLimits limits;
            limits.probeTimeout = std::chrono::milliseconds(1500);
            limits.requestTimeout = std::chrono::milliseconds(1500);
            store = std::make_unique<LocalModelStore>(descriptor,
                                                      LocalModelStore::Options{models(), &network, limits});
            // The handlers read the getters when the signal arrives, so the lists show what a
            // listener would have seen at that moment. With the store itself as context, the
            // connections end when it is destroyed.
            QObject::connect(store.get(), &LocalModelStore::downloadStatusChanged, store.get(),
                             [this] { statuses.append(store->downloadStatus()); });
            QObject::connect(store.get(), &LocalModelStore::stateChanged, store.get(),
                             [this] { states.append(store->state()); });
            return *store;
        }
        // Hidden files count too, so a partial download under a dotted name would be noticed. A
        // directory that does not exist also gives an empty list.
        QStringList leftovers() const
        {
            return QDir(downloads()).entryList(QDir::Files | QDir::Hidden);
        }
        // Directories are listed as well as files, because some tests put a directory under a
        // model's name.
        QStringList modelFiles() const
        {
            return QDir(models()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        }
    };

private slots:
    // Qt Test calls this once before the tests and runs none of them if a check fails here.
    // Writing and hashing files of about 100 MiB for each test would be far slower.
    void initTestCase()
    {
        m_model = m_files.file("good/model.gguf");
        m_corrupt = m_files.file("corrupt/model.gguf");
        m_exact100 = m_files.file("short/model.gguf");
        QVERIFY(QDir().mkpath(m_files.file("good")));
        QVERIFY(QDir().mkpath(m_files.file("corrupt")));
        QVERIFY(QDir().mkpath(m_files.file("short")));
        QVERIFY(test::writeGeneratedFile(m_model, kModelSize, 7));
        // The byte at offset 34,952,535 changes and the length does not, so a size check passes
        // this file and the digest has to catch it.
        QVERIFY(test::writeCopyWithFlippedByte(m_model, m_corrupt, kModelSize / 3));
        // Seven bytes shorter than the good file, which puts it exactly on the size limit instead
        // of above it.
        QVERIFY(test::writeGeneratedFile(m_exact100, 104'857'600, 7));
        m_digest = test::referenceSha256(m_model);
        // 32 bytes of SHA-256 make 64 hex digits. A reference digest that could not be computed
        // stops the run here, not as a puzzling mismatch in each test.
        QCOMPARE(m_digest.size(), 64);
    }

    void installOverTheTwoPartRoad()
    {
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        Fixture f;
        LocalModelStore &store = f.make({mirror.fileUrl()}, m_digest);
        QVERIFY(store.state().isMissing());

        // The helper spins an event loop until the coroutine ends and rethrows what it threw, so
        // reaching the next line also means that no exception got out.
        test::awaitInTest(store.download(false));

        QVERIFY(store.state().isReady());
        QCOMPARE(store.modelURL(), store.preferredModelURL());
        QCOMPARE(test::referenceSha256(store.modelURL().toLocalFile()), m_digest);
        // Owner read and write for the file, owner access for both directories: nobody else on the
        // system can read or list them.
        QCOMPARE(test::posixMode(store.modelURL().toLocalFile()), 0600);
        QCOMPARE(test::posixMode(f.models()), 0700);
        QCOMPARE(test::posixMode(f.downloads()), 0700);
        QCOMPARE(f.leftovers(), QStringList{});
        QCOMPARE(store.downloadStatus(), QStringLiteral("模型下载并校验完成"));
        QCOMPARE(store.downloadedBytes(), kModelSize);
        QCOMPARE(store.expectedDownloadBytes(), kModelSize);
        // A double of 1.0, as opposed to the invalid QVariant that stands for an unknown total in
        // noTotalSizeKnown.
        QCOMPARE(store.downloadProgressValue(), QVariant(1.0));
        QVERIFY(!store.isUpgrading());

        // One mirror: no ordering probe; the size probe, then two parts.
        QCOMPARE(mirror.count(Kind::probe), 1);
        QCOMPARE(mirror.count(Kind::part), 2);
        // No request for the whole file proves that the two parts were enough and the fallback
        // stayed unused.
        QCOMPARE(mirror.count(Kind::whole), 0);

        // Exactly two changes: progress during the run must not be announced as a change of state.
        QCOMPARE(f.states.size(), 2);
        QVERIFY(f.states[0].isDownloading());
        QVERIFY(f.states[1].isReady());
        QCOMPARE(f.statuses.mid(0, 3), (QStringList{"正在连接模型下载服务…", "正在测速下载线路…",
                                                   "正在下载 Brivel 手机文字模型…"}));
        // Decimal megabytes: 104,857,607 / 1,000,000 is 104.86, shown as 104.9. Counting in MiB
        // would give 100.0.
        QVERIFY(f.statuses.contains(QStringLiteral("已下载 104.9 MB / 104.9 MB")));
        // Taken from the end of the list, since the number of progress lines before them depends
        // on timing.
        QCOMPARE(f.statuses.mid(f.statuses.size() - 2),
                 (QStringList{"下载完成，正在校验模型完整性…", "模型下载并校验完成"}));
    }

    void fallbackAndRedirects_data()
    {
        // The columns are how part requests are answered, whether the store is given the
        // redirecting mirror, and how many requests for the whole file must follow.
        QTest::addColumn<Behaviour>("part");
        QTest::addColumn<bool>("redirected");
        QTest::addColumn<int>("wholeRequests");
        QTest::newRow("parts answered whole") << Behaviour::ignoringRange() << false << 1;
        QTest::newRow("part cut short") << Behaviour::cutShort(1'000'000) << false << 1;
        QTest::newRow("part stalls") << Behaviour::stalling(1'000'000) << false << 1;
        // The parts are good here, so following the redirect must not cost the two-part road: zero
        // whole requests.
        QTest::newRow("redirect to storage") << Behaviour::good() << true << 0;
    }
    // The counts come from `storage` in each row. In the redirected row they therefore prove that
    // the requests really arrived behind the redirect; in the other rows `front` is not used.
    void fallbackAndRedirects()
    {
        QFETCH(Behaviour, part);
        QFETCH(bool, redirected);
        QFETCH(int, wholeRequests);
        MirrorServer storage(m_model);
        QVERIFY(storage.listen());
        // Just the part requests misbehave. The probe and the whole-file request keep their
        // default answers, so the fallback on the same mirror can succeed.
        storage.setBehaviour(Kind::part, part);
        MirrorServer front(m_model);
        QVERIFY(front.listen());
        if (redirected)
            front.redirectTo(storage.fileUrl());
        Fixture f;
        LocalModelStore &store = f.make({redirected ? front.fileUrl() : storage.fileUrl()}, m_digest);
        test::awaitInTest(store.download(false));
        QVERIFY(store.state().isReady());
        QCOMPARE(test::referenceSha256(store.modelURL().toLocalFile()), m_digest);
        QCOMPARE(storage.count(Kind::whole), wholeRequests);
        // A part whose head already shows the wrong length fails at once and
        // cancels the other, which may not have reached the server yet.
        QVERIFY(storage.count(Kind::part) >= 1);
        // The files of the abandoned parts must be gone too, not just the one that was installed.
        QCOMPARE(f.leftovers(), QStringList{});
    }

    // The first mirror is tried first (the second fails its ordering probe)
    // and fails in some way; the second mirror's file is installed.
    void secondMirrorAfterFirstFails_data()
    {
        QTest::addColumn<QString>("firstServes"); // good, corrupt, short
        QTest::addColumn<Behaviour>("firstBehaviour");
        // These two rows deliver a complete answer with the wrong content, so the failure comes
        // from checking the file. The rows below fail in the transfer itself.
        QTest::newRow("wrong byte") << "corrupt" << Behaviour::good();
        QTest::newRow("exactly 100 MiB") << "short" << Behaviour::good();
        QTest::newRow("404") << "good" << Behaviour::answering(404);
        QTest::newRow("503") << "good" << Behaviour::answering(503);
        QTest::newRow("dropped") << "good" << Behaviour::dropping();
        QTest::newRow("stalls") << "good" << Behaviour::stalling(1'000'000);
    }
    void secondMirrorAfterFirstFails()
    {
        QFETCH(QString, firstServes);
        QFETCH(Behaviour, firstBehaviour);
        // Any value other than the two named ones selects the good file, so in those rows the
        // behaviour alone makes the first mirror fail.
        MirrorServer first(firstServes == "corrupt" ? m_corrupt : firstServes == "short" ? m_exact100 : m_model);
        QVERIFY(first.listen());
        // Applies to one probe. That probe puts this mirror first; the size probe and the
        // downloads then get the behaviour of the row.
        first.setNext(Kind::probe, Behaviour::good()); // wins the ordering
        first.setAll(firstBehaviour);
        MirrorServer second(m_model);
        QVERIFY(second.listen());
        // One refused probe puts this mirror last. Its later requests are answered normally, which
        // the fall-through depends on.
        second.setNext(Kind::probe, Behaviour::answering(404)); // loses it
        Fixture f;
        LocalModelStore &store = f.make({first.fileUrl(), second.fileUrl()}, m_digest);

        test::awaitInTest(store.download(false));

        QVERIFY(store.state().isReady());
        QCOMPARE(test::referenceSha256(store.modelURL().toLocalFile()), m_digest);
        QVERIFY(first.count(Kind::probe) >= 2); // ordering, then the size probe
        // Either road will do; what matters is that the file came from this mirror.
        QVERIFY(second.count(Kind::part) + second.count(Kind::whole) >= 1);
        QCOMPARE(f.leftovers(), QStringList{});
        // The rejected file of the first mirror must not have reached the models directory under
        // any name.
        QCOMPARE(f.modelFiles(), QStringList{kPreferred});
        QCOMPARE(store.downloadStatus(), QStringLiteral("模型下载并校验完成"));
    }

    void allMirrorsBad_data()
    {
        QTest::addColumn<int>("mirrors");
        QTest::addColumn<bool>("upperCaseDigest");
        QTest::newRow("both bad") << 2 << false;
        QTest::newRow("no mirror") << 0 << false;
        // The mirror is good and the digest is right apart from its letter case, yet the install
        // must fail: the comparison is exact.
        QTest::newRow("digest in upper case") << 1 << true;
    }
    // Checks that a failed install leaves both directories empty, and that the failure is not
    // final. Two rows go on to a successful install from the same URLs.
    void allMirrorsBad()
    {
        QFETCH(int, mirrors);
        QFETCH(bool, upperCaseDigest);
        MirrorServer bad(m_model);
        QVERIFY(bad.listen());
        bad.setAll(Behaviour::answering(404));
        MirrorServer corrupt(m_corrupt);
        QVERIFY(corrupt.listen());
        MirrorServer good(m_model);
        QVERIFY(good.listen());
        QList<QUrl> urls;
        if (mirrors == 2)
            urls = {bad.fileUrl(), corrupt.fileUrl()};
        else if (mirrors == 1)
            urls = {good.fileUrl()};
        Fixture f;
        LocalModelStore &store = f.make(urls, upperCaseDigest ? m_digest.toUpper() : m_digest);

        // A failed download does not throw. The coroutine ends normally and the outcome is read
        // from the state.
        test::awaitInTest(store.download(false));

        QCOMPARE(store.state(), LocalModelInstallState::failed(kInstallFailed));
        QCOMPARE(store.downloadStatus(), kInstallFailed);
        QVERIFY(!store.isUpgrading());
        QCOMPARE(f.modelFiles(), QStringList{});
        QCOMPARE(f.leftovers(), QStringList{});
        // With an empty mirror list the run still announces the ordering step, then fails without
        // ever claiming that a download began.
        if (mirrors == 0)
            QCOMPARE(f.statuses, (QStringList{"正在连接模型下载服务…", "正在测速下载线路…", kInstallFailed}));

        // A failed install can simply be started again on the same store:
        // `downloading` replaces the failure, and the run ends ready.
        if (mirrors == 2) {
            // Both mirrors become good under unchanged URLs, so the second run succeeds whichever
            // of them is tried first.
            bad.setAll(Behaviour::good());
            corrupt.setBodyFile(m_model);
            // Cleared so that the first entry belongs to the second run.
            f.states.clear();
            test::awaitInTest(store.download(false));
            QVERIFY(!f.states.isEmpty());
            QVERIFY(f.states.first().isDownloading());
            QVERIFY(store.state().isReady());
            QCOMPARE(store.downloadStatus(), QStringLiteral("模型下载并校验完成"));
            QCOMPARE(f.modelFiles(), QStringList{kPreferred});
        }
        if (mirrors == 1) {
            // This destroys the store that `store` refers to. Success with the same mirror and the
            // lower-case digest shows that letter case was the sole cause of the failure above.
            LocalModelStore &again = f.make(urls, m_digest);
            test::awaitInTest(again.download(false));
            QVERIFY(again.state().isReady());
        }
    }

    // Neither source of a total is available: the size probe is refused and the body comes without
    // a length. Progress must then be shown without a total until the file is complete.
    void noTotalSizeKnown()
    {
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        mirror.setBehaviour(Kind::probe, Behaviour::answering(404));
        // Qt reports the received count at most every 100 ms, so a body
        // that arrives whole shows no step in between. The mirror trickles
        // (the body would take a minute and a half) until the steps were
        // seen, then sends the rest at once.
        Behaviour noLength = Behaviour::ignoringRange();
        noLength.omitContentLength = true;
        noLength.bytesPerSecond = 1'200'000;
        mirror.setBehaviour(Kind::whole, noLength);
        Fixture f;
        LocalModelStore &store = f.make({mirror.fileUrl()}, m_digest);
        // One entry for each signal, repeats included, so the zeros reported while the total was
        // unknown can be counted at the end.
        QList<qint64> expectedSeen;
        connect(&store, &LocalModelStore::expectedDownloadBytesChanged, this,
                [&] { expectedSeen.append(store.expectedDownloadBytes()); });
        // While the body arrived the total was unknown: "已下载 N" alone.
        const auto unknownTotal = [&f] {
            return std::count_if(f.statuses.begin(), f.statuses.end(), [](const QString &s) {
                return s.startsWith(QStringLiteral("已下载 ")) && !s.contains(QStringLiteral(" / "));
            });
        };
        // A QCoro task starts running when it is called. It is kept in a variable so the test can
        // look at the store midway and await the end later.
        QCoro::Task<> download = store.download(false);
        // Even after the full 60 seconds the mirror would have sent about 72 MB of the 104.9 MB,
        // so the steps are observed in an unfinished download.
        QTRY_VERIFY_WITH_TIMEOUT(unknownTotal() >= 2, 60000);
        QVERIFY(store.state().isDownloading());
        QVERIFY(!store.downloadProgressValue().isValid());
        mirror.http().unthrottleAll();
        test::awaitInTest(std::move(download));
        QVERIFY(store.state().isReady());
        // Once the file is complete its real size takes the place of the unknown total.
        QCOMPARE(store.expectedDownloadBytes(), kModelSize);
        QVERIFY(expectedSeen.count(0) >= 3);
    }

    // An upgrade runs in the background: the store stays ready and keeps pointing at the old file
    // until the new one is verified and in place.
    void upgradeKeepsAnsweringFromTheLegacyFile()
    {
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        mirror.setBehaviour(Kind::part, Behaviour::held());
        Fixture f;
        QVERIFY(QDir().mkpath(f.models()));
        // Nine bytes are enough for the store to report ready, so an installed file is recognised
        // by its presence and not hashed at startup.
        writeSmallFile(f.models() + "/" + kLegacy, "old model");
        LocalModelStore &store = f.make({mirror.fileUrl()}, m_digest);
        const QUrl legacy = QUrl::fromLocalFile(f.models() + "/" + kLegacy);
        QVERIFY(store.state().isReady());
        QCOMPARE(store.modelURL(), legacy);

        QCoro::Task<> upgrade = store.upgradeIfNeeded();
        // Two held parts mean that the run has passed its probes and is waiting in the download, a
        // fixed point for the checks below.
        QTRY_COMPARE(mirror.heldCount(), 2);
        QVERIFY(store.state().isReady());
        QCOMPARE(store.modelURL(), legacy);
        QVERIFY(store.isUpgrading());
        QCOMPARE(readAll(legacy.toLocalFile()), QByteArray("old model"));
        // Neither an install nor another upgrade starts meanwhile.
        const int requests = mirror.requests().size();
        test::awaitInTest(store.download(false));
        test::awaitInTest(store.upgradeIfNeeded());
        QVERIFY(store.isUpgrading());
        QVERIFY(store.state().isReady());
        QCOMPARE(mirror.requests().size(), requests);

        mirror.releaseHeld();
        test::awaitInTest(std::move(upgrade));
        QCOMPARE(store.modelURL(), store.preferredModelURL());
        QVERIFY(store.state().isReady());
        // The old file goes away only after the switch, so at no time is there no usable model.
        QVERIFY(!QFile::exists(legacy.toLocalFile()));
        QCOMPARE(store.downloadStatus(), QStringLiteral("新模型已启用，旧模型已自动清理"));
        QVERIFY(!store.isUpgrading());
        QCOMPARE(f.modelFiles(), QStringList{kPreferred});
        for (const auto &state : f.states)
            QVERIFY(state.isReady()); // never left ready
    }

    // Unlike a failed install, a failed upgrade leaves the state ready and reports itself in the
    // status line alone, because the old model still works.
    void failedUpgradeKeepsTheLegacyFile()
    {
        MirrorServer mirror(m_corrupt);
        QVERIFY(mirror.listen());
        Fixture f;
        QVERIFY(QDir().mkpath(f.models()));
        writeSmallFile(f.models() + "/" + kLegacy, "old model");
        LocalModelStore &store = f.make({mirror.fileUrl()}, m_digest);
        test::awaitInTest(store.upgradeIfNeeded());
        QVERIFY(store.state().isReady());
        QCOMPARE(store.modelURL(), QUrl::fromLocalFile(f.models() + "/" + kLegacy));
        QCOMPARE(readAll(f.models() + "/" + kLegacy), QByteArray("old model"));
        QCOMPARE(store.downloadStatus(), QStringLiteral("新版模型升级暂时失败，继续使用现有模型。"));
        QVERIFY(!store.isUpgrading());
        QCOMPARE(f.leftovers(), QStringList{});

        // The next check starts a new upgrade.
        mirror.setBodyFile(m_model);
        // The requests of the failed run are already counted, so the test looks for growth, not
        // for a fixed number.
        const int before = mirror.requests().size();
        test::awaitInTest(store.upgradeIfNeeded());
        QVERIFY(mirror.requests().size() > before);
        QCOMPARE(store.modelURL(), store.preferredModelURL());
    }

    void upgradeNotDue_data()
    {
        QTest::addColumn<bool>("preferred");
        QTest::addColumn<bool>("legacy");
        // With both files present the preferred one is in use and nothing is due. The legacy file
        // stays, as the last check shows: tidying up belongs to a finished download.
        QTest::newRow("preferred in use") << true << true;
        // An upgrade needs an old model to replace; a first install is never started this way.
        QTest::newRow("nothing installed") << false << false;
    }
    void upgradeNotDue()
    {
        QFETCH(bool, preferred);
        QFETCH(bool, legacy);
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        Fixture f;
        QVERIFY(QDir().mkpath(f.models()));
        if (preferred)
            writeSmallFile(f.models() + "/" + kPreferred, "new");
        if (legacy)
            writeSmallFile(f.models() + "/" + kLegacy, "old");
        LocalModelStore &store = f.make({mirror.fileUrl()}, m_digest);
        test::awaitInTest(store.upgradeIfNeeded());
        QCOMPARE(mirror.requests().size(), 0);
        QVERIFY(f.statuses.isEmpty());
        QCOMPARE(QFile::exists(f.models() + "/" + kLegacy), legacy);
    }

    // Covers an install started over a legacy file. Here the state does become downloading, in
    // contrast to an upgrade, and nothing may change it until the run ends.
    void guardHoldsUnderRefresh()
    {
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        mirror.setBehaviour(Kind::part, Behaviour::held());
        Fixture f;
        QVERIFY(QDir().mkpath(f.models()));
        writeSmallFile(f.models() + "/" + kLegacy, "old model");
        LocalModelStore &store = f.make({mirror.fileUrl()}, m_digest);

        // An install while the legacy file is in use.
        QCoro::Task<> install = store.download(false);
        // Checked before the event loop turns, so the state must change inside the call itself. A
        // second tap on the button would otherwise find the store idle.
        QVERIFY(store.state().isDownloading());
        QTRY_COMPARE(mirror.heldCount(), 2);

        // The legacy file is still on disk, so a refresh that looked at the files alone would
        // report ready in the middle of the install.
        store.refresh();
        QVERIFY(store.state().isDownloading());
        const int requests = mirror.requests().size();
        test::awaitInTest(store.download(false));
        test::awaitInTest(store.upgradeIfNeeded());
        QCOMPARE(mirror.requests().size(), requests);
        QVERIFY(store.state().isDownloading());

        mirror.releaseHeld();
        test::awaitInTest(std::move(install));
        QVERIFY(store.state().isReady());
        QCOMPARE(store.modelURL(), store.preferredModelURL());
        QVERIFY(!QFile::exists(f.models() + "/" + kLegacy)); // an install cleans up too
        QCOMPARE(store.downloadStatus(), QStringLiteral("模型下载并校验完成"));
        // With the run over, a refresh goes by the files again and finds the new one.
        store.refresh();
        QVERIFY(store.state().isReady());
    }

    void failedMoveLeavesTheWorkingModel()
    {
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        Fixture f;
        // The nested entry keeps the directory non-empty, so a file can neither be renamed over it
        // nor take its place after a plain removal. Download and digest succeed, and the move is
        // the step that fails.
        QVERIFY(QDir().mkpath(f.models() + "/" + kPreferred + "/occupied"));
        writeSmallFile(f.models() + "/" + kLegacy, "old model");
        LocalModelStore &store = f.make({mirror.fileUrl()}, m_digest);
        // The preferred path holds a directory, so it is "in use".
        QCOMPARE(store.modelURL(), store.preferredModelURL());
        test::awaitInTest(store.download(false));
        QCOMPARE(store.state(), LocalModelInstallState::failed(kInstallFailed));
        // Deleting the old file has to come after the move. In the other order this failure would
        // cost the user the last working model.
        QCOMPARE(readAll(f.models() + "/" + kLegacy), QByteArray("old model"));
        QCOMPARE(f.leftovers(), QStringList{});
    }

    void oldFileThatCannotBeDeletedIsNoFailure()
    {
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        Fixture f;
        // A non-empty directory under the legacy name: it counts as present
        // and a file deletion cannot remove it.
        QVERIFY(QDir().mkpath(f.models() + "/" + kLegacy + "/stuck"));
        LocalModelStore &store = f.make({mirror.fileUrl()}, m_digest);
        QCOMPARE(store.modelURL(), QUrl::fromLocalFile(f.models() + "/" + kLegacy));
        test::awaitInTest(store.upgradeIfNeeded());
        QVERIFY(store.state().isReady());
        // The legacy entry still exists here, so the preferred one must win when both are present.
        QCOMPARE(store.modelURL(), store.preferredModelURL());
        QCOMPARE(store.downloadStatus(), QStringLiteral("新模型已启用，旧模型已自动清理"));
        QCOMPARE(test::referenceSha256(store.modelURL().toLocalFile()), m_digest);
    }

    void uncreatableModelsDirectoryFailsAtOnce()
    {
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        Fixture f;
        QVERIFY(QDir().mkpath(f.root.file("BrivelMobile")));
        // A regular file at this path makes creating the directory impossible. The parent was made
        // first because the helper does not create it.
        writeSmallFile(f.models(), "a file where the directory should be");
        LocalModelStore &store = f.make({mirror.fileUrl()}, m_digest);
        test::awaitInTest(store.download(false));
        QCOMPARE(store.state(), LocalModelInstallState::failed(kInstallFailed));
        QCOMPARE(mirror.requests().size(), 0);
        // The ordering step is absent, unlike in the run without mirrors: the directory is
        // prepared before any mirror is contacted.
        QCOMPARE(f.statuses, (QStringList{"正在连接模型下载服务…", kInstallFailed}));
    }

    void staleDownloadsAreRemoved()
    {
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        Fixture f;
        QVERIFY(QDir().mkpath(f.downloads()));
        // Planted before the store exists, so removal at construction and removal at the start of
        // a run would both satisfy the test.
        writeSmallFile(f.downloads() + "/Brivel-model-OLD.download", "left by a crash");
        LocalModelStore &store = f.make({mirror.fileUrl()}, m_digest);
        test::awaitInTest(store.download(false));
        QVERIFY(store.state().isReady());
        QCOMPARE(f.leftovers(), QStringList{});
    }

    void droppingTheStoreMidDownloadLeavesNothing_data()
    {
        QTest::addColumn<bool>("releaseAfterDrop");
        // In this row the replies never arrive, so the end of the run must come from the teardown.
        // In the next one they arrive after the store is gone and must not write anything.
        QTest::newRow("parts held") << false;
        QTest::newRow("parts released after the drop") << true;
    }
    void droppingTheStoreMidDownloadLeavesNothing()
    {
        QFETCH(bool, releaseAfterDrop);
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        mirror.setBehaviour(Kind::part, Behaviour::held());
        Fixture f;
        LocalModelStore &store = f.make({mirror.fileUrl()}, m_digest);
        QCoro::Task<> install = store.download(false);
        QTRY_COMPARE(mirror.heldCount(), 2);
        // `store` dangles from here on, while the coroutine in `install` is still suspended and
        // has to finish without its store.
        f.store.reset(); // signing out drops the store
        if (releaseAfterDrop)
            mirror.releaseHeld();
        test::awaitInTest(std::move(install));
        // Gives late replies and deferred deletions a few turns of the event loop, so that a file
        // written or left behind after the drop would be seen below.
        QTest::qWait(50);
        QCOMPARE(f.leftovers(), QStringList{});
        QCOMPARE(f.modelFiles(), QStringList{});
    }

    void droppingTheStoreWhileVerifying()
    {
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        Fixture f;
        LocalModelStore &store = f.make({mirror.fileUrl()}, m_digest);
        // Drop the store on the turn of the loop after the check begins,
        // while the digest runs in the pool.
        connect(&store, &LocalModelStore::downloadStatusChanged, this, [&] {
            // The zero timer delays the drop until the signal has returned; resetting here would
            // destroy the store inside its own emission.
            if (f.store && f.store->downloadStatus() == QStringLiteral("下载完成，正在校验模型完整性…"))
                QTimer::singleShot(0, this, [&] { f.store.reset(); });
        });
        QCoro::Task<> install = store.download(false);
        test::awaitInTest(std::move(install));
        // Proves that the drop took place. Had the awaited status text never appeared, the store
        // would still exist and the test would have covered nothing.
        QVERIFY(!f.store);
        QCOMPARE(f.leftovers(), QStringList{});
        // The digest may well have matched, but a store that is gone must not move the file into
        // place.
        QCOMPARE(f.modelFiles(), QStringList{});
    }

    void droppingTheStoreWhileProbingMirrors()
    {
        // Two mirrors are needed, because with a single one the ordering probe is skipped.
        MirrorServer a(m_model), b(m_model);
        QVERIFY(a.listen());
        QVERIFY(b.listen());
        a.setAll(Behaviour::silent());
        b.setAll(Behaviour::silent());
        Fixture f;
        // The store's own network manager goes with it.
        LocalModelDescriptor descriptor = LocalModelDescriptor::phoneText();
        descriptor.downloadURLs = {a.fileUrl(), b.fileUrl()};
        // Built by hand instead of through the fixture, without a lent network manager and with
        // default limits. The fixture provides just the directories.
        auto store = std::make_unique<LocalModelStore>(descriptor, LocalModelStore::Options{f.models(), nullptr, {}});
        QCoro::Task<> install = store->download(false);
        // Both probes are now waiting for an answer, so the drop hits the ordering step and not a
        // download.
        QTRY_VERIFY(a.requests().size() + b.requests().size() == 2);
        store.reset();
        test::awaitInTest(std::move(install));
        QCOMPARE(f.leftovers(), QStringList{});
    }
};

// Supplies a main with a QCoreApplication, which the event loops and the network need, without
// requiring a display.
QTEST_GUILESS_MAIN(ModelStoreRun)
#include "tst_modelstore.moc"
