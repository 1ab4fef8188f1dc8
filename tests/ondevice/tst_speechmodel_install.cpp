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

    // Installs the file `published` (its digest and size) from `mirrors`.
    SpeechModelInstallResult install(const QList<QUrl> &mirrors, const QString &published)
    {
        SpeechModelDescriptor descriptor = SpeechModelDescriptor::standard();
        descriptor.downloadURLs = mirrors;
        descriptor.sha1 = referenceSha1(published);
        descriptor.size = QFileInfo(published).size();
        return install(descriptor);
    }
    SpeechModelInstallResult install(const SpeechModelDescriptor &descriptor,
                                     std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(1500))
    {
        SpeechModelInstaller::Options options;
        options.targetPath = target();
        options.network = &network;
        options.limits.probeTimeout = std::chrono::milliseconds(1500);
        options.limits.requestTimeout = requestTimeout;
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
        const SpeechModelInstallResult result = f.install({mirror.fileUrl()}, m_model);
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
        const SpeechModelInstallResult again = f.install({mirror.fileUrl()}, m_model);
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
        const SpeechModelInstallResult result = f.install({first.fileUrl(), second.fileUrl()}, m_model);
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
        const SpeechModelInstallResult result = f.install({first.fileUrl(), second.fileUrl()}, file);
        QCOMPARE(int(result.outcome), int(Outcome::installed));
        QCOMPARE(referenceSha1(f.target()), referenceSha1(file));
        int bodies = 0;
        for (MirrorServer *m : {&first, &second})
            bodies += m->count(Kind::whole) + m->count(Kind::part);
        QVERIFY2(bodies >= bodyRequests, qPrintable(QString::number(bodies)));
        QVERIFY(second.count(Kind(kind)) >= 1);
        QCOMPARE(f.leftovers(), QStringList{});
    }

    // The published size bounds every transfer: a mirror that declares a
    // larger file, in its probe or in its answer to the whole-file request,
    // fails at once (not when the idle limit runs out); a body without a
    // length is cut where the file would end. Nothing is left behind.
    void nothingBeyondThePublishedSize_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<QString>("says");
        Behaviour huge;
        huge.headOnly = true;
        huge.declaredLength = 1'000'000'000'000;
        QTest::newRow("whole answer declares 10^12")
            << int(Kind::whole) << huge << QStringLiteral("declared length differs");
        Behaviour probe = Behaviour::good();
        probe.contentRange = "bytes 0-0/1000000000000";
        QTest::newRow("probe declares 10^12")
            << int(Kind::probe) << probe << QStringLiteral("declares 1000000000000 bytes");
        Behaviour unbounded = Behaviour::good();
        unbounded.omitContentLength = true;
        QTest::newRow("whole answer without a length goes on")
            << int(Kind::whole) << unbounded << QStringLiteral("goes on past");
    }

    void nothingBeyondThePublishedSize()
    {
        QFETCH(int, kind);
        QFETCH(Behaviour, behaviour);
        QFETCH(QString, says);
        // The mirror serves more than the model: the model and 4 MiB.
        const QString longer = m_files.file(QStringLiteral("longer.bin"));
        QVERIFY(writeFile(longer, contents(m_model) + QByteArray(4 * 1024 * 1024, 'x')));
        MirrorServer mirror(longer);
        QVERIFY(mirror.listen());
        // Without a usable probe the whole file is asked for.
        if (Kind(kind) != Kind::probe)
            mirror.setBehaviour(Kind::probe, Behaviour::answering(416));
        mirror.setBehaviour(Kind(kind), behaviour);
        Fixture f;
        SpeechModelDescriptor descriptor = SpeechModelDescriptor::standard();
        descriptor.downloadURLs = {mirror.fileUrl()};
        descriptor.sha1 = m_sha1;
        descriptor.size = QFileInfo(m_model).size();
        // An idle limit far beyond the test's own: only the size can end
        // a stalled answer in time.
        const SpeechModelInstallResult result = f.install(descriptor, std::chrono::minutes(10));
        QCOMPARE(int(result.outcome), int(Outcome::failed));
        QVERIFY2(result.detail.contains(says), qPrintable(result.detail));
        QCOMPARE(mirror.count(Kind::part), 0);
        QVERIFY(!QFileInfo::exists(f.target()));
        QCOMPARE(f.leftovers(), QStringList{});
    }

    // Mirrors are https, or plain http to this machine; any other in the
    // list refuses the install before a single request, with the reason.
    void mirrorsAreHttpsOrLoopback_data()
    {
        QTest::addColumn<QString>("url"); // %1: the loopback mirror's port
        QTest::addColumn<QString>("says"); // empty: installed from it
        QTest::newRow("loopback address") << QStringLiteral("http://127.0.0.1:%1/models/ggml-base.bin") << QString();
        QTest::newRow("localhost") << QStringLiteral("http://localhost:%1/models/ggml-base.bin") << QString();
        QTest::newRow("a local file") << QStringLiteral("file://%2") << QStringLiteral("the scheme file is not https");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:%1/models/ggml-base.bin")
                             << QStringLiteral("the scheme ftp is not https");
        QTest::newRow("plain http elsewhere") << QStringLiteral("http://192.0.2.7:%1/models/ggml-base.bin")
                                              << QStringLiteral("plain http to another machine");
        QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:%1/models/ggml-base.bin")
                                   << QStringLiteral("https only");
        QTest::newRow("user information") << QStringLiteral("http://me:secret@127.0.0.1:%1/models/ggml-base.bin")
                                          << QStringLiteral("user information");
    }

    void mirrorsAreHttpsOrLoopback()
    {
        QFETCH(QString, url);
        QFETCH(QString, says);
        MirrorServer mirror(m_model);
        QVERIFY(mirror.listen());
        const QString configured = url.arg(mirror.fileUrl().port()).arg(m_model);
        // As a person configures it: the good loopback mirror first, the
        // one under test second.
        qputenv("BRIVEL_SPEECH_MODEL_MIRRORS", (mirror.fileUrl().toString() + QLatin1Char(' ') + configured).toUtf8());
        SpeechModelDescriptor descriptor = SpeechModelDescriptor::standard();
        qunsetenv("BRIVEL_SPEECH_MODEL_MIRRORS");
        QCOMPARE(descriptor.downloadURLs.size(), 2);
        descriptor.sha1 = m_sha1;
        descriptor.size = QFileInfo(m_model).size();
        Fixture f;
        const SpeechModelInstallResult result = f.install(descriptor);
        if (says.isEmpty()) {
            QCOMPARE(int(result.outcome), int(Outcome::installed));
            QCOMPARE(contents(f.target()), contents(m_model));
            return;
        }
        QCOMPARE(int(result.outcome), int(Outcome::failed));
        QVERIFY2(result.detail.startsWith(QStringLiteral("refusing the mirror ")), qPrintable(result.detail));
        QVERIFY2(result.detail.contains(says), qPrintable(result.detail));
        QVERIFY2(!result.detail.contains(QStringLiteral("secret")), qPrintable(result.detail));
        QCOMPARE(mirror.requests().size(), 0);
        QVERIFY(!QFileInfo::exists(f.target()));
    }
};

QTEST_GUILESS_MAIN(TestSpeechModelInstall)
#include "tst_speechmodel_install.moc"
