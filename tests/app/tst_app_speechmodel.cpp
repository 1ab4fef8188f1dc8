// "brivel-mobile install-speech-model" as a person runs it, against loopback
// mirrors: a file that is not the published model is refused and nothing is
// left behind; the terminal says what happened.
#include "MirrorServer.h"
#include "SpeechModel.h"
#include "TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {
const QString program = QStringLiteral(BRIVEL_TEST_BINARY_DIR "/src/app/brivel-mobile");
}

class TestAppSpeechModel : public QObject {
    Q_OBJECT

private slots:
    void theCommandRefusesAFileThatIsNotThePublishedModel_data()
    {
        QTest::addColumn<int>("status"); // of the mirrors; 0: they serve a file
        QTest::addColumn<bool>("fileMirror"); // a file:// mirror after the two
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("ownerLine"); // what the owner reads, in Chinese
        // The published size is known: a file of another size is refused
        // before its body is fetched.
        QTest::newRow("file of another size") << 0 << false
                                              << QStringLiteral("the mirror declares 3000000 bytes, the file has 147951465")
                                              << QStringLiteral("语音模型没有装好：下载线路发来的文件大小与模型不符。");
        QTest::newRow("mirrors fail") << 404 << false << QStringLiteral("the speech model was not installed")
                                      << QStringLiteral("语音模型没有装好：下载线路回答出错（HTTP 404）。");
        QTest::newRow("a local file as a mirror") << 0 << true
                                                  << QStringLiteral("refusing the mirror file://")
                                                  << QStringLiteral("语音模型没有装好：下载地址不安全（只接受 https，或本机的 http）：file://");
    }

    void theCommandRefusesAFileThatIsNotThePublishedModel()
    {
        QFETCH(int, status);
        QFETCH(bool, fileMirror);
        QFETCH(QString, says);
        QFETCH(QString, ownerLine);
        ScratchDir files;
        const QString served = files.file(QStringLiteral("ggml-base.bin"));
        QVERIFY(writeGeneratedFile(served, 3'000'000, 9));
        MirrorServer first(served), second(served);
        QVERIFY(first.listen() && second.listen());
        if (status != 0) {
            first.setAll(MirrorServer::Behaviour::answering(status));
            second.setAll(MirrorServer::Behaviour::answering(status));
        }

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QString mirrors = first.fileUrl().toString() + QLatin1Char(' ') + second.fileUrl().toString();
        if (fileMirror)
            mirrors += QLatin1Char(' ') + QUrl::fromLocalFile(served).toString();
        environment.insert(QStringLiteral("BRIVEL_SPEECH_MODEL_MIRRORS"), mirrors);
        environment.remove(QStringLiteral("BRIVEL_SPEECH_MODEL"));
        process.setProcessEnvironment(environment);
        process.start(program, {QStringLiteral("install-speech-model")});
        QVERIFY(process.waitForStarted(10000));
        // The mirrors answer from this process's event loop meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains(says), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("brivel-mobile: ") + ownerLine), qPrintable(err));
        if (fileMirror)
            QCOMPARE(first.requests().size() + second.requests().size(), 0);
        QVERIFY2(err.contains(QStringLiteral("installing the speech model")), qPrintable(err));

        const QString target = speechmodel::installedPath();
        QVERIFY(!QFileInfo::exists(target));
        const QString downloads = QFileInfo(QFileInfo(target).absolutePath()).absolutePath()
                                  + QStringLiteral("/SpeechModelDownloads");
        QCOMPARE(QDir(downloads).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestAppSpeechModel)
#include "tst_app_speechmodel.moc"
