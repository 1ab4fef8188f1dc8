// The Markdown backup document.
#include "MobileBackupDocument.h"
#include "TestEnv.h"

#include <QFile>
#include <QtTest>

using namespace brivel;

class TestBackup : public QObject {
    Q_OBJECT

private slots:
    void contents_data();
    void contents();
    void openingAFileGivesEmptyText();
    void contentType();
};

void TestBackup::contents_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("chinese and emoji") << QStringLiteral("# 聊天备份\n\n👋🏽 你好") << QByteArray("# \xe8\x81\x8a\xe5\xa4\xa9\xe5\xa4\x87\xe4\xbb\xbd\n\n\xf0\x9f\x91\x8b\xf0\x9f\x8f\xbd \xe4\xbd\xa0\xe5\xa5\xbd");
    QTest::newRow("no line ending added") << QStringLiteral("end") << QByteArray("end");
    QTest::newRow("carriage returns kept") << QStringLiteral("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
}

void TestBackup::contents()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const MobileBackupDocument document(text);
    QCOMPARE(document.fileContents(), bytes);
    QVERIFY(!document.fileContents().startsWith("\xef\xbb\xbf"));

    test::ScratchDir dir;
    const QString path = dir.file(MobileBackupDocument::defaultFileName() + "." + MobileBackupDocument::fileExtension());
    QVERIFY(document.writeTo(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    QVERIFY(!MobileBackupDocument(text).writeTo(dir.file("missing/dir/x.md")));
}

void TestBackup::openingAFileGivesEmptyText()
{
    test::ScratchDir dir;
    const MobileBackupDocument written(QStringLiteral("# 旧的备份"));
    QVERIFY(written.writeTo(dir.file("old.md")));
    const MobileBackupDocument opened(MobileBackupDocument::ReadConfiguration{dir.file("old.md"), written.fileContents()});
    QCOMPARE(opened.text, QString());
    const MobileBackupDocument missing(MobileBackupDocument::ReadConfiguration{dir.file("none.md"), {}});
    QCOMPARE(missing.text, QString());
}

void TestBackup::contentType()
{
    QCOMPARE(MobileBackupDocument::contentType(), QStringLiteral("text/markdown"));
    QCOMPARE(MobileBackupDocument::readableContentTypes(), QStringList{"text/markdown"});
    QCOMPARE(MobileBackupDocument::writableContentTypes(), MobileBackupDocument::readableContentTypes());
    QCOMPARE(MobileBackupDocument::fileExtension(), QStringLiteral("md"));
}

QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
