// The speech model's install against loopback mirrors: a good file is put in
// place (and the recogniser then exists), a wrong one is refused and
// deleted, a download cut short is fetched again.
#include "MirrorServer.h"
#include "SpeechModelInstaller.h"
#include "TestEnv.h"
#include "TinyWhisperModelWriter.h"
#include "WhisperSpeechRecognizer.h"
#include "modelstore/AwaitInTest.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTest>

using namespace brivel;
using namespace brivel::test;
using Kind = MirrorServer::Kind;
using Behaviour = MirrorServer::Behaviour;
using Outcome = SpeechModelInstallResult::Outcome;
Q_DECLARE_METATYPE(brivel::test::MirrorServer::Behaviour)

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Fixture {
    ScratchDir root;
    QNetworkAccessManager network;
    QStringList statuses;
    QString target() const { return root.file(QStringLiteral("BrivelMobile/Models/ggml-base.bin")); }
    QStringList leftovers() const
    {
        return QDir(root.file(QStringLiteral("BrivelMobile/SpeechModelDownloads"))).entryList(QDir::Files | QDir::Hidden);
    }

    SpeechModelInstallResult install(const QList<QUrl> &mirrors, const QString &sha1)
    {
        SpeechModelDescriptor descriptor = SpeechModelDescriptor::standard();
        descriptor.downloadURLs = mirrors;
        descriptor.sha1 = sha1;
        SpeechModelInstaller::Options options;
        options.targetPath = target();
        options.network = &network;
        options.limits.probeTimeout = std::chrono::milliseconds(1500);
        options.limits.requestTimeout = std::chrono::milliseconds(1500);
        options.status = [this](const QString &s) { statuses.append(s); };
        SpeechModelInstaller installer(descriptor, options);
        return awaitInTest(installer.install());
    }
};

} // namespace

class TestSpeechModelInstall : public QObject {
    Q_OBJECT

    ScratchDir m_files;
    QString m_model; // a whole tiny whisper model
    QString m_other; // a file of the same size that is not it
    QString m_large; // over 64 MiB: fetched in two parts
    QString m_sha1;

private slots:
    void initTestCase()
    {
        m_model = m_files.file(QStringLiteral("good/ggml-base.bin"));
        m_other = m_files.file(QStringLiteral("other/ggml-base.bin"));
        m_large = m_files.file(QStringLiteral("large/ggml-base.bin"));
        for (const char *dir : {"good", "other", "large"})
            QVERIFY(QDir().mkpath(m_files.file(QString::fromLatin1(dir))));
        QVERIFY(writeWhisperModel(m_model, WhisperShape{}, 5));
        QVERIFY(writeCopyWithFlippedByte(m_model, m_other, 1000));
        QVERIFY(writeGeneratedFile(m_large, 70'000'001, 3));
        m_sha1 = referenceSha1(m_model);
        QCOMPARE(m_sha1.size(), 40);
    }

    void aGoodFileIsInstalledAndHeard()
    {
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        Fixture f;
        const SpeechModelInstallResult result = f.install({mirror.fileUrl()}, m_sha1);
        QCOMPARE(int(result.outcome), int(Outcome::installed));
        QCOMPARE(result.path, f.target());
        QCOMPARE(contents(f.target()), contents(m_model));
        QCOMPARE(posixMode(f.target()), 0600);
        QCOMPARE(posixMode(QFileInfo(f.target()).absolutePath()), 0700);
        QCOMPARE(f.leftovers(), QStringList{});
        QCOMPARE(mirror.count(Kind::whole), 1);

        // The installed file makes a recogniser.
        qputenv("BRIVEL_SPEECH_MODEL", f.target().toUtf8());
        QVERIFY(WhisperSpeechBackend().makeRecognizer(QStringLiteral("zh-CN")));
        qunsetenv("BRIVEL_SPEECH_MODEL");

        // Installing again checks the file in place and fetches nothing.
        const SpeechModelInstallResult again = f.install({mirror.fileUrl()}, m_sha1);
        QCOMPARE(int(again.outcome), int(Outcome::alreadyInstalled));
        QCOMPARE(mirror.count(Kind::whole), 1);
    }

    void aWrongFileIsRefusedAndRemoved_data()
    {
        QTest::addColumn<bool>("modelBefore");
        QTest::newRow("nothing installed") << false;
        QTest::newRow("a model in place") << true;
    }

    void aWrongFileIsRefusedAndRemoved()
    {
        QFETCH(bool, modelBefore);
        MirrorServer first(m_other), second(m_other);
        QVERIFY(first.listen() && second.listen());
        Fixture f;
        const QByteArray before = modelBefore ? QByteArray("an older model") : QByteArray();
        if (modelBefore)
            QVERIFY(writeFile(f.target(), before));
        const SpeechModelInstallResult result = f.install({first.fileUrl(), second.fileUrl()}, m_sha1);
        QCOMPARE(int(result.outcome), int(Outcome::failed));
        QVERIFY2(result.detail.contains(QStringLiteral("wrong file")), qPrintable(result.detail));
        // Both mirrors were tried; neither file is left anywhere.
        QCOMPARE(first.count(Kind::whole) + second.count(Kind::whole), 2);
        QCOMPARE(f.leftovers(), QStringList{});
        QCOMPARE(QFileInfo::exists(f.target()), modelBefore);
        QCOMPARE(contents(f.target()), before);
    }

    void anInterruptedDownloadIsFetchedAgain_data()
    {
        QTest::addColumn<bool>("large");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("bodyRequests");
        // Small: one whole request, cut; then the whole file again from the
        // next mirror.
        QTest::newRow("whole file cut") << false << int(Kind::whole) << 2;
        // Large: two parts, one cut; then the whole file from the same
        // mirror.
        QTest::newRow("a part cut") << true << int(Kind::part) << 3;
    }

    void anInterruptedDownloadIsFetchedAgain()
    {
        QFETCH(bool, large);
        QFETCH(int, kind);
        QFETCH(int, bodyRequests);
        const QString file = large ? m_large : m_model;
        MirrorServer first(file), second(file);
        QVERIFY(first.listen() && second.listen());
        // The first mirror fails the race of probes, so the second goes
        // first, and cuts its first transfer.
        first.setNext(Kind::probe, Behaviour::answering(500));
        second.setNext(Kind(kind), Behaviour::cutShort(large ? 5'000'000 : 100'000));
        Fixture f;
        const SpeechModelInstallResult result = f.install({first.fileUrl(), second.fileUrl()}, referenceSha1(file));
        QCOMPARE(int(result.outcome), int(Outcome::installed));
        QCOMPARE(referenceSha1(f.target()), referenceSha1(file));
        int bodies = 0;
        for (MirrorServer *m : {&first, &second})
            bodies += m->count(Kind::whole) + m->count(Kind::part);
        QVERIFY2(bodies >= bodyRequests, qPrintable(QString::number(bodies)));
        QVERIFY(second.count(Kind(kind)) >= 1);
        QCOMPARE(f.leftovers(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestSpeechModelInstall)
#include "tst_speechmodel_install.moc"
