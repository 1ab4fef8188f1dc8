// The settings' model section: which state row and action rows each model
// state shows, the progress bar's reading, and a real install through the
// model store from a loopback mirror: missing, downloading with its status
// text, then ready; and a failing mirror that leaves the retry.
#include "MirrorServer.h"
#include "MobileViewModel.h"
#include "SettingsRig.h"

#include <QDir>
#include <QTest>

using namespace brivel;
using namespace brivel::test;
using Kind = MirrorServer::Kind;
using Behaviour = MirrorServer::Behaviour;

namespace {

// 100 * 1024 * 1024 is 104,857,600, and this is 7 bytes more. A smaller file would fall under that
// floor, even with the right digest.
constexpr qint64 kModelSize = 104'857'607; // just over the store's 100 MiB floor

// The label of the button when it can be pressed. The size in it is fixed text: the failing-mirror
// test expects it unchanged although its descriptor points to the much smaller generated file.
const QString installText = QStringLiteral("安装推荐能力：手机文字模型（约 1.12 GB）");

// Shows the form in its constructor, so it suits tests that set the model's state by hand. A test
// that has to change the environment uses SettingsRig directly, because its configure hook must be
// set before showScreen.
struct SectionRig : SettingsRig {
    SectionRig()
    {
        showScreen("MobileSettingsForm");
    }
    MobileViewModel &vm() const { return *model(); }
    // Names come out in the order of the list below, whatever their order on screen, so the
    // expected lists in the data table must keep this order too.
    QStringList shownRows() const
    {
        QStringList out;
        for (const char *name : {"installModelButton", "upgradeNote", "modelProgressBar", "modelProgressText",
                                 "checkModelButton"}) {
            if (shows(QString::fromLatin1(name)))
                out << QString::fromLatin1(name);
        }
        return out;
    }
};

} // namespace

class TestAppModelSection : public QObject {
    Q_OBJECT

    ScratchDir m_files;
    // Path and digest of the served file. Both are filled once in initTestCase and only read
    // afterwards, so all tests share the one large file.
    QString m_model;
    QString m_digest;

private slots:
    // QtTest runs this once before the other tests, and a failure here stops them all from
    // running. Writing and hashing about 100 MiB is slow enough not to be repeated for each test.
    void initTestCase()
    {
        m_model = m_files.file(QStringLiteral("mirror/model.gguf"));
        QVERIFY(QDir().mkpath(m_files.file(QStringLiteral("mirror"))));
        QVERIFY(writeGeneratedFile(m_model, kModelSize, 11));
        m_digest = referenceSha256(m_model);
    }

    void eachStateShowsItsRows_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("upgrading");
        QTest::addColumn<QString>("progressText");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("rows");
        using K = OnDeviceModelState::Kind;
        QTest::newRow("missing") << int(K::modelMissing) << QString() << false << QString()
                                 << QStringLiteral("请先下载本地模型") << QStringList{"installModelButton"};
        // The upgrade rows belong to the ready state only: with the model missing, neither the
        // running upgrade nor its text adds a row.
        QTest::newRow("missing while an upgrade runs")
            << int(K::modelMissing) << QString() << true << QStringLiteral("已下载 1 MB")
            << QStringLiteral("请先下载本地模型") << QStringList{"installModelButton"};
        QTest::newRow("downloading")
            << int(K::modelDownloading) << QString() << false << QStringLiteral("正在连接最快线路…")
            << QStringLiteral("正在下载手机本地模型")
            << QStringList{"installModelButton", "modelProgressBar", "modelProgressText"};
        // An empty status text removes its row altogether, while the bar stays.
        QTest::newRow("downloading, no status text")
            << int(K::modelDownloading) << QString() << false << QString() << QStringLiteral("正在下载手机本地模型")
            << QStringList{"installModelButton", "modelProgressBar"};
        QTest::newRow("failed") << int(K::failed) << QStringLiteral("模型下载失败，请检查网络后重试。") << false
                                << QString() << QStringLiteral("模型下载失败，请检查网络后重试。")
                                << QStringList{"installModelButton"};
        // The failure message is the title, so an empty one leaves the title empty, but the
        // install button must still be offered.
        QTest::newRow("failed, empty message")
            << int(K::failed) << QString() << false << QString() << QString() << QStringList{"installModelButton"};
        QTest::newRow("ready") << int(K::ready) << QString() << false << QString()
                               << QStringLiteral("手机本地模型已就绪") << QStringList{"checkModelButton"};
        // While an upgrade runs, the note and the progress rows take the place of the check
        // button.
        QTest::newRow("ready, upgrading")
            << int(K::ready) << QString() << true << QStringLiteral("已下载 1 MB / 1.1 GB")
            << QStringLiteral("手机本地模型已就绪")
            << QStringList{"upgradeNote", "modelProgressBar", "modelProgressText"};
    }
    void eachStateShowsItsRows()
    {
        QFETCH(int, kind);
        QFETCH(QString, failure);
        QFETCH(bool, upgrading);
        QFETCH(QString, progressText);
        QFETCH(QString, title);
        QFETCH(QStringList, rows);
        SectionRig rig;
        using K = OnDeviceModelState::Kind;
        // The table can hold only the number of the kind, so the state is rebuilt here; "failed"
        // is the one kind that carries a message.
        switch (K(kind)) {
        case K::failed: rig.vm().setOnDeviceState(OnDeviceModelState::failed(failure)); break;
        case K::ready: rig.vm().setOnDeviceState(OnDeviceModelState::ready()); break;
        case K::modelMissing: rig.vm().setOnDeviceState(OnDeviceModelState::modelMissing()); break;
        case K::modelDownloading: rig.vm().setOnDeviceState(OnDeviceModelState::modelDownloading()); break;
        }
        rig.vm().setIsModelUpgradeInProgress(upgrading);
        rig.vm().setModelDownloadProgressText(progressText);
        rig.settle();
        QCOMPARE(rig.text(QStringLiteral("modelStateRow")), title);
        QCOMPARE(rig.shownRows(), rows);
        if (rows.contains(QStringLiteral("installModelButton"))) {
            // During a download the button stays in view but changes its label and cannot be
            // pressed, so a second install cannot be started from it.
            const bool downloading = K(kind) == K::modelDownloading;
            QCOMPARE(rig.text(QStringLiteral("installModelButton")), downloading ? QStringLiteral("正在下载…") : installText);
            QCOMPARE(rig.valueOf(QStringLiteral("installModelButton"), "enabled").toBool(), !downloading);
        }
        if (rows.contains(QStringLiteral("modelProgressText")))
            QCOMPARE(rig.text(QStringLiteral("modelProgressText")), progressText);
    }

    void theBarReadsTheWholePercentage_data()
    {
        // An invalid QVariant stands for a download of unknown size and is turned into nullopt
        // before it reaches the model.
        QTest::addColumn<QVariant>("progress");
        QTest::addColumn<bool>("indeterminate");
        QTest::addColumn<QString>("percent");
        QTest::newRow("unknown size") << QVariant() << true << QString();
        // The percentage is cut off, not rounded: 42.7 reads as 42%, and 99.9 in the next row as
        // 99%, so 100% appears only when everything has arrived.
        QTest::newRow("0.427") << QVariant(0.427) << false << QStringLiteral("42%");
        QTest::newRow("0.999") << QVariant(0.999) << false << QStringLiteral("99%");
        QTest::newRow("1.0") << QVariant(1.0) << false << QStringLiteral("100%");
    }
    void theBarReadsTheWholePercentage()
    {
        QFETCH(QVariant, progress);
        QFETCH(bool, indeterminate);
        QFETCH(QString, percent);
        SectionRig rig;
        rig.vm().setOnDeviceState(OnDeviceModelState::modelDownloading());
        rig.vm().setModelDownloadProgress(progress.isValid() ? std::optional<double>(progress.toDouble()) : std::nullopt);
        rig.settle();
        QCOMPARE(rig.valueOf(QStringLiteral("modelProgressBar"), "indeterminate").toBool(), indeterminate);
        QCOMPARE(rig.valueOf(QStringLiteral("modelProgressBar"), "percentText").toString(), percent);
    }

    void installingFromTheMirrorEndsReady()
    {
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        // Holding the part requests freezes the install halfway, so the downloading state can be
        // checked at leisure. It must be set before the button is tapped.
        mirror.setBehaviour(Kind::part, Behaviour::held());
        SettingsRig rig;
        // showScreen needs this hook in place beforehand. It leaves the loopback mirror as the
        // only download source and sets the digest of the generated file, which the downloaded
        // bytes have to match.
        rig.configure = [&](AppEnvironment &env) {
            env.modelDescriptor->downloadURLs = {mirror.fileUrl()};
            env.modelDescriptor->sha256 = m_digest;
        };
        rig.showScreen("MobileSettingsForm");
        QCOMPARE(rig.text(QStringLiteral("modelStateRow")), QStringLiteral("请先下载本地模型"));

        rig.tap(QStringLiteral("installModelButton"));
        QCOMPARE(rig.text(QStringLiteral("modelStateRow")), QStringLiteral("正在下载手机本地模型"));
        QCOMPARE(rig.text(QStringLiteral("installModelButton")), QStringLiteral("正在下载…"));
        QVERIFY(!rig.valueOf(QStringLiteral("installModelButton"), "enabled").toBool());
        QVERIFY(rig.shows(QStringLiteral("modelProgressBar")));
        // The download asks for two parts at the same time. Waiting for both makes sure they are
        // held together before they are released.
        QTRY_COMPARE(mirror.heldCount(), 2);
        QTRY_VERIFY(rig.shows(QStringLiteral("modelProgressText")));
        QCOMPARE(rig.text(QStringLiteral("modelProgressText")), rig.model()->modelDownloadProgressText());
        // The comparison above would also hold if both texts were empty.
        QVERIFY(!rig.text(QStringLiteral("modelProgressText")).isEmpty());

        mirror.releaseHeld();
        // The whole file is transferred and its digest checked in this time, so the wait is far
        // longer than the usual five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(rig.text(QStringLiteral("modelStateRow")), QStringLiteral("手机本地模型已就绪"), 60000);
        QVERIFY(rig.shows(QStringLiteral("checkModelButton")));
        QVERIFY(!rig.shows(QStringLiteral("installModelButton")));
        QVERIFY(!rig.shows(QStringLiteral("modelProgressBar")));
        // Checking finds the installed file again.
        rig.tap(QStringLiteral("checkModelButton"));
        QCOMPARE(rig.text(QStringLiteral("modelStateRow")), QStringLiteral("手机本地模型已就绪"));
    }

    void aFailingMirrorLeavesTheRetry()
    {
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        // Every kind of request gets the 404, so no step of the download can succeed.
        mirror.setAll(Behaviour::answering(404));
        SettingsRig rig;
        rig.configure = [&](AppEnvironment &env) {
            env.modelDescriptor->downloadURLs = {mirror.fileUrl()};
            env.modelDescriptor->sha256 = m_digest;
        };
        rig.showScreen("MobileSettingsForm");
        rig.tap(QStringLiteral("installModelButton"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.text(QStringLiteral("modelStateRow")),
                                  QStringLiteral("模型下载失败，请检查网络后重试。"), 30000);
        QCOMPARE(rig.text(QStringLiteral("installModelButton")), installText);
        // The same button serves as the retry, so after a failure it must have its first label
        // back and be enabled again.
        QVERIFY(rig.valueOf(QStringLiteral("installModelButton"), "enabled").toBool());
    }
};

QTEST_MAIN(TestAppModelSection)
#include "tst_app_model_section.moc"
