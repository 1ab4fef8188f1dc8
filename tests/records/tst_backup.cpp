// The Markdown backup document.
#include "FileSizeLimit.h"
#include "MobileBackupDocument.h"
#include "TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

using namespace brivel;

// Exports Markdown text into a scratch directory and checks the bytes on disk, the permission bits
// and what else is left in the directory. Each slot ending in _data fills a table, and Qt Test
// runs the slot with the plain name once per row, which reads its row with QFETCH. The slots share
// no state: each run has its own scratch directory, and several call writeTo twice on one path to
// go from a fresh export to a replaced one. The umask belongs to the whole process, so slots that
// change it put it back.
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
    void anExportOverALinkReplacesTheLink_data();
    void anExportOverALinkReplacesTheLink();
    void theLongestNamesCanBeExported_data();
    void theLongestNamesCanBeExported();
    void contentType();
};

void TestBackup::contents_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QString() << QByteArray();
    // The expected bytes are spelled out in hex, so the check does not lean on Qt's own UTF-8
    // conversion. The waving hand and its skin tone are two code points beyond U+FFFF, each a
    // surrogate pair in the QString and four bytes in the file.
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
    // The parent folder does not exist: writeTo must report false and not create the folders on
    // the way.
    QVERIFY(!MobileBackupDocument(text).writeTo(dir.file("missing/dir/x.md")));
}

void TestBackup::openingAFileGivesEmptyText()
{
    test::ScratchDir dir;
    const MobileBackupDocument written(QStringLiteral("# 旧的备份"));
    QVERIFY(written.writeTo(dir.file("old.md")));
    // The configuration carries the real contents of an existing file and the text still comes out
    // empty, so opening is no import. The second case names a file that was not created and must
    // end the same way.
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
    // 2000 characters make 6000 bytes, so room for 3000 stops half-way and 5999 lacks one byte;
    // 100000 characters make 300000. Small contents may sit in a write buffer until a flush or
    // close, so the failure must be noticed there too and not just in the write call.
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
    const test::LimitedRun run = test::runWithFileSizeLimit(room, [&] { return larger.writeTo(path, MobileBackupDocument::Existing::replace); });
    QCOMPARE(run.outcome, test::LimitedRun::Failed);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("# \xe6\x97\xa7\xe7\x9a\x84\xe5\xa4\x87\xe4\xbb\xbd"));
    // QDir::Hidden is needed so that a half-written temporary file with a leading dot would show
    // up as well.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"backup.md"});
}

// An export holds every chat: a new one is the owner's alone whatever the
// umask, and so is one that replaces a file others could read.
void TestBackup::permissionsOfAnExport()
{
    test::ScratchDir dir;
    const QString path = dir.file("backup.md");
    // With this mask an ordinary new file would get 0666 & ~022 = 0644, so the 0600 expected below
    // has to come from writeTo itself.
    const mode_t oldMask = ::umask(022);
    QVERIFY(MobileBackupDocument(QStringLiteral("a")).writeTo(path));
    ::umask(oldMask);
    QCOMPARE(test::posixMode(path), 0600);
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
    QTest::addColumn<bool>("written");
    // The last column is true unless a file is there and replacing was not allowed: written =
    // !fileThere || replace.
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
        // The mode is set explicitly to 0644, whatever umask the test was started with, because
        // the "kept" row expects exactly that mode afterwards.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                    | QFileDevice::ReadOther));
    }
    const mode_t umaskBefore = ::umask(0022);
    // Starts as true so that the rows expecting false prove that writeTo sets it, and does not
    // just leave it alone.
    bool existed = true;
    const MobileBackupDocument document(QStringLiteral("# 聊天备份"));
    // The result is stored and compared after the umask is back, because a failing QCOMPARE
    // returns from the function at once and would leave the changed mask to later tests.
    const bool ok = document.writeTo(path, replace ? MobileBackupDocument::Existing::replace
                                                   : MobileBackupDocument::Existing::keep,
                                     &existed);
    ::umask(umaskBefore);
    QCOMPARE(ok, written);
    // The flag reports a refusal, not mere presence: with a file there and replace true it must be
    // false, with keep it must be true.
    QCOMPARE(existed, fileThere && !replace);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), written ? document.fileContents() : old);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, written ? 0600u : 0644u);
    // No copy is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestBackup::anExportOverALinkReplacesTheLink_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("a link to someone's file") << false;
    QTest::newRow("a link to nothing") << true;
}

// The owner chose the name "export.md" and said yes to replacing it: the
// backup takes the link's place; the file it pointed to is left as it was
// (never turned into a private copy of every chat).
void TestBackup::anExportOverALinkReplacesTheLink()
{
    QFETCH(bool, dangling);
    test::ScratchDir dir;
    QVERIFY(QDir().mkpath(dir.file(QStringLiteral("elsewhere"))));
    const QString victim = dir.file(QStringLiteral("elsewhere/victim.txt"));
    if (!dangling) {
        QVERIFY(test::writeFile(victim, "其他人的文件"));
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
    }
    const QString link = dir.file(QStringLiteral("export.md"));
    // A symbolic link can be made before its target exists, which gives the dangling row.
    QVERIFY(QFile::link(victim, link));
    const MobileBackupDocument document(QStringLiteral("# 聊天备份"));
    bool existed = false;
    // A check that follows links would call the dangling link's name free. Keep must refuse in
    // both rows, since the name itself is taken.
    QVERIFY(!document.writeTo(link, MobileBackupDocument::Existing::keep, &existed));
    QVERIFY(existed);
    QVERIFY(document.writeTo(link, MobileBackupDocument::Existing::replace));
    QVERIFY(!QFileInfo(link).isSymLink());
    QFile written(link);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), document.fileContents());
    QCOMPARE(test::posixMode(link), 0600);
    // Writing through the link would have created the missing target, or overwritten the existing
    // one and changed its mode from 0644.
    if (dangling) {
        QVERIFY(!QFileInfo::exists(victim));
    } else {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("其他人的文件"));
        QCOMPARE(test::posixMode(victim), 0644);
    }
}

void TestBackup::theLongestNamesCanBeExported_data()
{
    QTest::addColumn<QString>("name");
    // 83 Chinese characters and ".md": 252 bytes.
    QTest::newRow("252 bytes") << QString(83, u'聊') + QStringLiteral(".md");
    // 84 characters of three bytes plus ".md" make 255 bytes, the usual limit for one file name on
    // Linux. A temporary file named after the target plus a suffix would be too long.
    QTest::newRow("255 bytes") << QString(84, u'天') + QStringLiteral(".md");
}

void TestBackup::theLongestNamesCanBeExported()
{
    QFETCH(QString, name);
    // Counts encoded bytes, not characters, and guards the table: a shorter name would leave room
    // for a suffix and the test would prove nothing.
    QCOMPARE(QFile::encodeName(name).size() > 248, true);
    test::ScratchDir dir;
    const QString path = dir.file(name);
    const MobileBackupDocument document(QStringLiteral("# 聊天备份"));
    // The first call creates the file and the second replaces it, so both ways of writing meet the
    // long name.
    QVERIFY(document.writeTo(path));
    QVERIFY(document.writeTo(path, MobileBackupDocument::Existing::replace));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), document.fileContents());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
