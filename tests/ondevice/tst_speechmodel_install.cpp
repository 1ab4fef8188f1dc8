// The speech model's install against loopback mirrors: a good file is put in
// place (and the recogniser then exists), a wrong one is refused and
// deleted, a download cut short is fetched again.
#include "ForwardProxy.h"
#include "MirrorServer.h"
#include "SpeechModelInstaller.h"
#include "TestEnv.h"
#include "TinyWhisperModelWriter.h"
#include "WhisperSpeechRecognizer.h"
#include "modelstore/AwaitInTest.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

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

    // A redirect is judged by the mirrors' rule before anything is sent to
    // its target: to plain http on another machine it is refused, whether
    // the probe, a part or every request is redirected; the install then
    // goes on where it may (the whole file from the same mirror, or the
    // next mirror). Every request that is not to this machine would meet a
    // proxy on loopback, so nothing leaves the machine even if the rule
    // failed, and the proxy must see nothing.
    void redirectsMeetTheMirrorRule_data()
    {
        QTest::addColumn<bool>("large");      // two parts
        QTest::addColumn<int>("redirected");  // the kind of request, -1: every one
        QTest::addColumn<QString>("target");  // %1: the port of a mirror nobody configured
        QTest::addColumn<bool>("nextMirror"); // a good mirror after the redirecting one
        QTest::addColumn<QString>("says");    // empty: installed
        const QString elsewhere = QStringLiteral("http://192.0.2.1:%1/models/ggml-base.bin");
        QTest::newRow("every request, to plain http elsewhere")
            << false << -1 << elsewhere << false << QStringLiteral("plain http to another machine");
        QTest::newRow("every request, to this machine with user information")
            << false << -1 << QStringLiteral("http://me:secret@127.0.0.1:%1/models/ggml-base.bin") << false
            << QStringLiteral("user information");
        QTest::newRow("the probe, to plain http elsewhere") << true << int(Kind::probe) << elsewhere << false << QString();
        QTest::newRow("the parts, to plain http elsewhere") << true << int(Kind::part) << elsewhere << false << QString();
        QTest::newRow("the first of two mirrors, to plain http elsewhere")
            << false << -1 << elsewhere << true << QString();
        QTest::newRow("every request, to another loopback mirror")
            << false << -1 << QStringLiteral("http://127.0.0.1:%1/models/ggml-base.bin") << false << QString();
    }
    void redirectsMeetTheMirrorRule()
    {
        QFETCH(bool, large);
        QFETCH(int, redirected);
        QFETCH(QString, target);
        QFETCH(bool, nextMirror);
        QFETCH(QString, says);
        const QString file = large ? m_large : m_model;
        MirrorServer mirror(file), next(file), unconfigured(file);
        QVERIFY(mirror.listen() && next.listen() && unconfigured.listen());
        const QUrl to(target.arg(unconfigured.fileUrl().port()));
        mirror.redirectTo(to, redirected < 0 ? std::nullopt : std::optional(Kind(redirected)));
        test::ForwardProxy proxy;
        const QUrl proxyUrl(QString::fromLatin1(proxy.address()));
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, proxyUrl.host(), quint16(proxyUrl.port())));
        QList<QUrl> mirrors{mirror.fileUrl()};
        // The next mirror fails its probe, so the race is the redirecting
        // mirror's to win whenever its redirect is followed.
        if (nextMirror) {
            mirrors.append(next.fileUrl());
            next.setBehaviour(Kind::probe, Behaviour::answering(500));
        }
        Fixture f;
        const SpeechModelInstallResult result = f.install(mirrors, file);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

        for (const QByteArray &line : proxy.requestLines())
            QVERIFY2(!line.contains("192.0.2.1"), line.constData());
        QVERIFY(mirror.requests().size() >= 1);
        if (to.host() != QLatin1String("127.0.0.1") || !to.userInfo().isEmpty())
            QCOMPARE(unconfigured.requests().size(), 0);
        if (says.isEmpty()) {
            QVERIFY2(result.outcome == Outcome::installed, qPrintable(result.detail));
            QCOMPARE(referenceSha1(f.target()), referenceSha1(file));
            if (to.host() == QLatin1String("127.0.0.1"))
                QVERIFY(unconfigured.count(Kind::whole) >= 1);
            if (redirected >= 0)
                QVERIFY(mirror.count(Kind(redirected)) >= 1);
            if (nextMirror)
                QCOMPARE(next.count(Kind::whole), 1);
            return;
        }
        QCOMPARE(int(result.outcome), int(Outcome::failed));
        QVERIFY2(result.detail.contains(QStringLiteral("redirect refused")), qPrintable(result.detail));
        QVERIFY2(result.detail.contains(says), qPrintable(result.detail));
        QVERIFY2(!result.detail.contains(QStringLiteral("secret")), qPrintable(result.detail));
        QVERIFY2(result.reason.contains(QStringLiteral("不安全的地址")), qPrintable(result.reason));
        QVERIFY(!QFileInfo::exists(f.target()));
        QCOMPARE(f.leftovers(), QStringList{});
    }

    // A disk that cannot take the file is said as such, to the terminal and
    // to the owner in Chinese (played by a file-size limit, so the write
    // fails with EFBIG as a full disk fails with ENOSPC).
    void aDiskThatCannotTakeTheFileIsSaid()
    {
        MirrorServer mirror(m_large);
        QVERIFY(mirror.listen());
        Fixture f;
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = 1024 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const SpeechModelInstallResult result = f.install({mirror.fileUrl()}, m_large);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
        std::signal(SIGXFSZ, previousHandler);
        QCOMPARE(int(result.outcome), int(Outcome::failed));
        QVERIFY2(result.detail.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(result.detail));
        QVERIFY2(!result.detail.contains(QStringLiteral("Unknown error")), qPrintable(result.detail));
        QCOMPARE(result.reason, QStringLiteral("文件超出了系统允许的大小，模型写不下。"));
        QCOMPARE(f.leftovers(), QStringList{});
    }

    // A body sent compressed that does not unpack is said as such (here
    // gzip whose first block is of no valid type).
    void aCompressedBodyThatDoesNotUnpackIsSaid()
    {
        Fixture f;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", QStringLiteral("/models/ggml-base.bin"), [](const HttpRequest &) {
            const QByteArray broken = QByteArray::fromHex("1f8b0800000000000003") + QByteArray(4096, '\xff');
            HttpResponse response = HttpResponse::text(broken, 200, "application/octet-stream");
            return response.withHeader("Content-Encoding", "gzip");
        });
        SpeechModelDescriptor descriptor = SpeechModelDescriptor::standard();
        descriptor.downloadURLs = {server.url(QStringLiteral("/models/ggml-base.bin"))};
        descriptor.sha1 = m_sha1;
        descriptor.size = -1;
        const SpeechModelInstallResult unpacked = f.install(descriptor);
        QCOMPARE(int(unpacked.outcome), int(Outcome::failed));
        QVERIFY2(unpacked.detail.contains(QStringLiteral("compressed (gzip) and does not unpack")),
                 qPrintable(unpacked.detail));
        QCOMPARE(unpacked.reason, QStringLiteral("下载线路发来的压缩数据无法解开。"));
        QCOMPARE(f.leftovers(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestSpeechModelInstall)
#include "tst_speechmodel_install.moc"
