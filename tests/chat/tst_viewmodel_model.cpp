// The on-device model as the view model shows and drives it: the state
// mapping, refresh, install against a loopback mirror and the delayed
// upgrade check on a manual clock.
#include "ViewModelRig.h"

#include "MirrorServer.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace brivel;
using namespace brivel::test;
using Behaviour = MirrorServer::Behaviour;

namespace {

// Part of the failed state that the tests compare, so it has to match the store's message
// character by character.
const QString kInstallFailed = QStringLiteral("模型下载失败，请检查网络后重试。");
// 100 MiB is 104,857,600 bytes; this is 7 more.
constexpr qint64 kModelSize = 104'857'607; // just over the smallest size the store accepts

// Probes count as well, so even an install that has got no further than asking about the file
// shows up.
int mirrorRequests(const MirrorServer &mirror)
{
    return mirror.count(MirrorServer::Kind::probe) + mirror.count(MirrorServer::Kind::part) +
           mirror.count(MirrorServer::Kind::whole);
}

// Four bytes are enough where a test only needs the store to find a model in place. The full size
// matters in installReachesReady, which really downloads one.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("GGUF");
}

// Lets every held request of the mirror be answered until the install has
// failed.
void releaseUntilFailed(MirrorServer &mirror, const MobileViewModel &model)
{
    // The comma expression releases again on every poll. One release would not do if the install
    // sends further requests afterwards, since those would be held too.
    QTRY_VERIFY_WITH_TIMEOUT((mirror.releaseHeld(), model.onDeviceState() == OnDeviceModelState::failed(kInstallFailed)),
                             20000);
}

} // namespace

class TestViewModelModel : public QObject {
    Q_OBJECT
private slots:
    void mapping_data();
    void mapping();
    void startUpReadsTheStore();
    void refreshFollowsTheFile();
    void installStartsOneDownloadAndAnotherAfterAFailure();
    void installReachesReady();
    void upgradeCheckIsScheduledOnce();
};

// The kinds travel as int, so the enums need no metatype declaration to serve as columns.
void TestViewModelModel::mapping_data()
{
    QTest::addColumn<int>("install");
    QTest::addColumn<int>("shown");
    using I = LocalModelInstallState::Kind;
    using S = OnDeviceModelState::Kind;
    QTest::newRow("missing") << int(I::missing) << int(S::modelMissing);
    QTest::newRow("downloading") << int(I::downloading) << int(S::modelDownloading);
    QTest::newRow("ready") << int(I::ready) << int(S::ready);
    QTest::newRow("failed") << int(I::failed) << int(S::failed);
}

void TestViewModelModel::mapping()
{
    QFETCH(int, install);
    QFETCH(int, shown);
    const QString text = QStringLiteral("出错了");
    LocalModelInstallState state = LocalModelInstallState::missing();
    // Each state is built by its own factory function, because only the failed one carries a text.
    switch (LocalModelInstallState::Kind(install)) {
    case LocalModelInstallState::Kind::missing: state = LocalModelInstallState::missing(); break;
    case LocalModelInstallState::Kind::downloading: state = LocalModelInstallState::downloading(); break;
    case LocalModelInstallState::Kind::ready: state = LocalModelInstallState::ready(); break;
    case LocalModelInstallState::Kind::failed: state = LocalModelInstallState::failed(text); break;
    }
    const OnDeviceModelState mapped = MobileViewModel::mappedOnDeviceState(state);
    QCOMPARE(int(mapped.kind()), shown);
    // The text must pass through unchanged for a failure and be empty for every other kind.
    QCOMPARE(mapped.failureMessage(), state.isFailed() ? text : QString());
}

void TestViewModelModel::startUpReadsTheStore()
{
    ViewModelRig rig;
    touch(QDir(rig.modelsDirectory()).filePath(QStringLiteral("qwen2.5-0.5b-instruct-q4_k_m.gguf")));
    // The store was created together with the rig, before the file existed, so it has to look
    // again before the view model is made from it.
    rig.modelStore->refresh();
    QVERIFY(rig.modelStore->state().isReady());
    QCOMPARE(rig.make().onDeviceState(), OnDeviceModelState::ready());
}

// The view model keeps its own copy of the state, which changes when refreshOnDeviceState is
// called and not when the store alone is refreshed.
void TestViewModelModel::refreshFollowsTheFile()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    QCOMPARE(model.onDeviceState(), OnDeviceModelState::modelMissing());

    const QString preferred = rig.modelStore->preferredModelURL().toLocalFile();
    touch(preferred);
    // Nothing follows the store's state by itself.
    rig.modelStore->refresh();
    QCoreApplication::processEvents();
    QCOMPARE(model.onDeviceState(), OnDeviceModelState::modelMissing());

    model.refreshOnDeviceState();
    QCOMPARE(model.onDeviceState(), OnDeviceModelState::ready());
    // No store refresh is needed here: refreshOnDeviceState notices the missing file by itself.
    QFile::remove(preferred);
    model.refreshOnDeviceState();
    QCOMPARE(model.onDeviceState(), OnDeviceModelState::modelMissing());
}

// The mirror holds back its 404 answers, which keeps the first install in the downloading state
// for as long as the test needs to try a second call.
void TestViewModelModel::installStartsOneDownloadAndAnotherAfterAFailure()
{
    ScratchDir files;
    const QString body = files.file(QStringLiteral("model.gguf"));
    QVERIFY(writeGeneratedFile(body, 1024, 3));
    MirrorServer mirror(body);
    QVERIFY(mirror.listen());
    Behaviour refusedLater = Behaviour::answering(404);
    refusedLater.hold = true;
    mirror.setAll(refusedLater);

    ViewModelRig rig({mirror.fileUrl()});
    MobileViewModel &model = rig.make();

    model.installOnDeviceModel();
    QCOMPARE(model.onDeviceState(), OnDeviceModelState::modelDownloading());
    QTRY_VERIFY(mirror.heldCount() > 0);
    // Gives the first run time to send all its opening requests. One arriving after the count
    // would look as if the second call had caused it.
    QTest::qWait(200);
    const int firstRun = mirrorRequests(mirror);
    // A second call while the first runs starts nothing.
    model.installOnDeviceModel();
    model.refreshOnDeviceState();
    QCOMPARE(model.onDeviceState(), OnDeviceModelState::modelDownloading());
    QTest::qWait(200);
    QCOMPARE(mirrorRequests(mirror), firstRun);

    releaseUntilFailed(mirror, model);
    // Store and view model must report the same failure, text included.
    QCOMPARE(rig.modelStore->state(), LocalModelInstallState::failed(kInstallFailed));

    // After a failure the next call starts a new download.
    const int before = mirrorRequests(mirror);
    model.installOnDeviceModel();
    QCOMPARE(model.onDeviceState(), OnDeviceModelState::modelDownloading());
    QTRY_VERIFY(mirrorRequests(mirror) > before);
    // The second download is brought to its end too, so it is not left waiting on a held answer.
    releaseUntilFailed(mirror, model);
}

void TestViewModelModel::installReachesReady()
{
    ScratchDir files;
    const QString body = files.file(QStringLiteral("model.gguf"));
    QVERIFY(writeGeneratedFile(body, kModelSize, 11));
    MirrorServer mirror(body);
    QVERIFY(mirror.listen());

    // The rig gets the checksum of the very file the mirror serves, so the finished download can
    // match it.
    ViewModelRig rig({mirror.fileUrl()}, referenceSha256(body));
    MobileViewModel &model = rig.make();
    model.installOnDeviceModel();
    // More than 100 MB are generated, sent and checked, hence the long limit.
    QTRY_COMPARE_WITH_TIMEOUT(model.onDeviceState(), OnDeviceModelState::ready(), 120000);
    QVERIFY(QFile::exists(rig.modelStore->preferredModelURL().toLocalFile()));
    // The progress reached the view model through its subscription.
    QTRY_COMPARE(model.modelDownloadProgressText(), rig.modelStore->downloadStatus());
}

// Time moves only through the manual clock, so the delay is checked to the millisecond without
// real waiting.
void TestViewModelModel::upgradeCheckIsScheduledOnce()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    QCoreApplication::processEvents();

    model.scheduleModelUpgradeCheck();
    model.scheduleModelUpgradeCheck();
    // Two calls leave one sleeper: a check that is still pending keeps a second from being
    // scheduled.
    QCOMPARE(rig.clock.pendingSleepers(), 1);
    QVERIFY(!model.modelUpgradeTask().isEmpty());

    // The check re-derives the state from the store when it has run.
    model.setOnDeviceState(OnDeviceModelState::ready());
    // 4999 ms leave the check asleep, and the one added below completes the 5000 ms delay.
    rig.clock.advance(std::chrono::milliseconds(4999));
    QCOMPARE(model.onDeviceState(), OnDeviceModelState::ready());
    QCOMPARE(rig.clock.pendingSleepers(), 1);
    rig.clock.advance(std::chrono::milliseconds(1));
    // Advancing the clock wakes the check, but its end comes through the event loop and has to be
    // waited for.
    QTRY_VERIFY(model.modelUpgradeTask().isEmpty());
    QCOMPARE(model.onDeviceState(), OnDeviceModelState::modelMissing());

    // Once it has ended, a new check can be scheduled.
    model.scheduleModelUpgradeCheck();
    QCOMPARE(rig.clock.pendingSleepers(), 1);
    // Dropping the view model ends the pending check without effect.
    rig.model.reset();
    QCoreApplication::processEvents();
    QCOMPARE(rig.clock.pendingSleepers(), 0);
}

QTEST_MAIN(TestViewModelModel)
#include "tst_viewmodel_model.moc"
