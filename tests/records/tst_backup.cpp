// The Markdown backup document.
#include "FileSizeLimit.h"
#include "MobileBackupDocument.h"
#include "TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

using namespace brivel;

// Writes MobileBackupDocument exports to a scratch directory and reads them back as raw bytes, so
// encoding, line ends and file mode are checked on disk. Two rules run through the tests: an
// existing file is replaced only when the caller passes Existing::replace, and a write that fails
// or is refused leaves the old file whole with nothing beside it. Reading is one-way by design of
// the checks: a document made from a file has empty text.
class TestBackup : public QObject {
    Q_OBJECT

private slots:
    void contents_data();
    void contents();
    void openingAFileGivesEmptyText();
    void failedWriteKeepsThePreviousExport_data();
    void failedWriteKeepsThePreviousExport();
    void permissionsOfAnExport();
    void anExistingFileIsReplacedOnlyWhenAsked_data();
    void anExistingFileIsReplacedOnlyWhenAsked();
    void contentType();
};

void TestBackup::contents_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QString() << QByteArray();
    // The expected bytes are spelled out, so the check does not lean on the same conversion the
    // document uses.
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
    // These three bytes are the UTF-8 byte order mark, which an export must not start with.
    QVERIFY(!document.fileContents().startsWith("\xef\xbb\xbf"));

    test::ScratchDir dir;
    // The default name comes without an extension, so the dot and the extension are added here.
    const QString path = dir.file(MobileBackupDocument::defaultFileName() + "." + MobileBackupDocument::fileExtension());
    QVERIFY(document.writeTo(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    // Missing parent directories are not created; the write just returns false.
    QVERIFY(!MobileBackupDocument(text).writeTo(dir.file("missing/dir/x.md")));
}

void TestBackup::openingAFileGivesEmptyText()
{
    test::ScratchDir dir;
    const MobileBackupDocument written(QStringLiteral("# 旧的备份"));
    QVERIFY(written.writeTo(dir.file("old.md")));
    // The configuration carries a real file and its true content, and the text still stays empty,
    // just as for the missing file below.
    const MobileBackupDocument opened(MobileBackupDocument::ReadConfiguration{dir.file("old.md"), written.fileContents()});
    QCOMPARE(opened.text, QString());
    const MobileBackupDocument missing(MobileBackupDocument::ReadConfiguration{dir.file("none.md"), {}});
    QCOMPARE(missing.text, QString());
}

// A full disk, played by a file-size limit in a child process: the export
// says it failed and the previous one is still whole.
void TestBackup::failedWriteKeepsThePreviousExport_data()
{
    QTest::addColumn<int>("characters"); // of the new export, three bytes each
    QTest::addColumn<int>("room");       // bytes the new file may take
    // 2000 characters make 6000 bytes, so 3000 cuts the file in half and 5999 leaves out the last
    // byte. The large row does the same with 299999 of 300000 bytes.
    QTest::newRow("small, cut in the middle") << 2000 << 3000;
    QTest::newRow("small, last byte missing") << 2000 << 5999;
    QTest::newRow("large, last byte missing") << 100000 << 299999;
}

void TestBackup::failedWriteKeepsThePreviousExport()
{
    QFETCH(int, characters);
    QFETCH(int, room);
    test::ScratchDir dir;
    const QString path = dir.file("backup.md");
    QVERIFY(MobileBackupDocument(QStringLiteral("# 旧的备份")).writeTo(path));
    const MobileBackupDocument larger(QString(characters, QChar(u'新')));
    // Replacing has to be allowed here. With Existing::keep the file already there would be reason
    // enough to refuse, and the limit would never be tested.
    const test::LimitedRun run = test::runWithFileSizeLimit(room, [&] { return larger.writeTo(path, MobileBackupDocument::Existing::replace); });
    QCOMPARE(run.outcome, test::LimitedRun::Failed);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("# \xe6\x97\xa7\xe7\x9a\x84\xe5\xa4\x87\xe4\xbb\xbd"));
    // The half-written new file must be gone as well, hidden or not.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"backup.md"});
}

// An export holds every chat: a new one is the owner's alone whatever the
// umask, and so is one that replaces a file others could read.
void TestBackup::permissionsOfAnExport()
{
    test::ScratchDir dir;
    const QString path = dir.file("backup.md");
    // Under this mask an ordinary new file would be 0644, so the 0600 below has to come from
    // writeTo(). The mask belongs to the whole process and is put back after the write.
    const mode_t oldMask = ::umask(022);
    QVERIFY(MobileBackupDocument(QStringLiteral("a")).writeTo(path));
    ::umask(oldMask);
    QCOMPARE(test::posixMode(path), 0600);
    // Opens the file to others on purpose: the replacement must not take over the mode of the file
    // it replaces.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    QVERIFY(MobileBackupDocument(QStringLiteral("b")).writeTo(path, MobileBackupDocument::Existing::replace));
    QCOMPARE(test::posixMode(path), 0600);
}

void TestBackup::contentType()
{
    QCOMPARE(MobileBackupDocument::contentType(), QStringLiteral("text/markdown"));
    QCOMPARE(MobileBackupDocument::readableContentTypes(), QStringList{"text/markdown"});
    QCOMPARE(MobileBackupDocument::writableContentTypes(), MobileBackupDocument::readableContentTypes());
    QCOMPARE(MobileBackupDocument::fileExtension(), QStringLiteral("md"));
}


void TestBackup::anExistingFileIsReplacedOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<bool>("replace");
    // True unless a file is there and replacing is not allowed.
    QTest::addColumn<bool>("written");
    QTest::newRow("new file") << false << false << true;
    QTest::newRow("new file, replacing allowed") << false << true << true;
    QTest::newRow("existing file kept") << true << false << false;
    QTest::newRow("existing file replaced on yes") << true << true << true;
}

// Whatever the umask, a backup holds every chat: it is the owner's alone,
// also when it replaces a file that others could read.
void TestBackup::anExistingFileIsReplacedOnlyWhenAsked()
{
    QFETCH(bool, fileThere);
    QFETCH(bool, replace);
    QFETCH(bool, written);
    test::ScratchDir dir;
    const QString path = dir.file(QStringLiteral("Brivel-聊天备份.md"));
    const QByteArray old("# 别人的笔记\n");
    if (fileThere) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
        file.close();
        // Sets 0644 outright, so the starting mode does not depend on the umask in force when the
        // file was created.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                    | QFileDevice::ReadOther));
    }
    const mode_t umaskBefore = ::umask(0022);
    // Starts as true so that the rows expecting false show that writeTo() really sets it.
    bool existed = true;
    const MobileBackupDocument document(QStringLiteral("# 聊天备份"));
    const bool ok = document.writeTo(path, replace ? MobileBackupDocument::Existing::replace
                                                   : MobileBackupDocument::Existing::keep,
                                     &existed);
    ::umask(umaskBefore);
    QCOMPARE(ok, written);
    // The flag tells why a write was refused, not whether a file was there: when an existing file
    // is replaced it is false.
    QCOMPARE(existed, fileThere && !replace);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), written ? document.fileContents() : old);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask strips the file type bits. A refused write leaves the old file's 0644 alone, while
    // a written one is 0600 whether it is new or a replacement.
    QCOMPARE(st.st_mode & 0777, written ? 0600u : 0644u);
    // No copy is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
