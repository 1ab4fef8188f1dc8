// Private directories and the app's locations.
#include "Paths.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace brivel;

// Checks where the path functions point and which modes they leave on disk, using real folders.
// The cases run in the order declared here. Some change state of the whole process (umask, TMPDIR,
// the current folder); they keep the result in a local, put the state back and only then check,
// because a failed check returns at once and would leave the change to later cases.
class TestPaths : public QObject {
    Q_OBJECT

private slots:
    void locations();
    void makePrivateDirectory_data();
    void makePrivateDirectory();
    void existingDirectoryKeepsItsMode();
    void makePrivateDirectoryFailsOnAFile();
    void privateTemporaryDirectory();
    void privateTemporaryDirectoryRefusesASymlink();
    void sharedTemporaryDirectory_data();
    void sharedTemporaryDirectory();
    void fileProtectionIsANoOp();
};

void TestPaths::locations()
{
    // The data folder is XDG_DATA_HOME itself, with nothing added, while the configuration gets a
    // subfolder of its own.
    QCOMPARE(paths::applicationSupportDirectory(), QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")));
    QCOMPARE(paths::configDirectory(), QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/BrivelMobile");
}

void TestPaths::makePrivateDirectory_data()
{
    QTest::addColumn<int>("umask");
    // The values are octal. A folder asked for with 0777 would come out as 0755, 0777 and 0700 in
    // these rows, so the first two show whether the mode is really set.
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 0") << 0;
    QTest::newRow("umask 077") << 077;
}

void TestPaths::makePrivateDirectory()
{
    QFETCH(int, umask);
    test::ScratchDir dir;
    // The fetched column is also called umask and hides the function, hence the leading colons.
    const mode_t old = ::umask(mode_t(umask));
    const bool made = paths::makePrivateDirectory(dir.file("a/b/c"));
    ::umask(old);
    QVERIFY(made);
    // The parents made on the way must be private too, not just the last folder.
    for (const char *created : {"a", "a/b", "a/b/c"})
        QCOMPARE(test::posixMode(dir.file(created)), 0700);
    // Asking again for a folder that exists succeeds, also with a trailing slash.
    QVERIFY(paths::makePrivateDirectory(dir.file("a/b/c/")));
}

void TestPaths::existingDirectoryKeepsItsMode()
{
    test::ScratchDir dir;
    QVERIFY(QDir().mkdir(dir.file("open")));
    QVERIFY(::chmod(QFile::encodeName(dir.file("open")).constData(), 0755) == 0);
    QVERIFY(paths::makePrivateDirectory(dir.file("open/inner")));
    QCOMPARE(test::posixMode(dir.file("open")), 0755);
    QCOMPARE(test::posixMode(dir.file("open/inner")), 0700);
    // Success here means the folder exists, not that it is private: an existing one is not
    // tightened, unlike in privateTemporaryDirectory().
    QVERIFY(paths::makePrivateDirectory(dir.file("open")));
    QCOMPARE(test::posixMode(dir.file("open")), 0755);
}

void TestPaths::makePrivateDirectoryFailsOnAFile()
{
    test::ScratchDir dir;
    QFile file(dir.file("plain"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!paths::makePrivateDirectory(dir.file("plain")));
    // A file in the middle of the path must fail as well as one at its end.
    QVERIFY(!paths::makePrivateDirectory(dir.file("plain/below")));
}

// These cases remove the fallback directory they create: only ever inside
// the private temporary directory that run-isolated gives each test.
static bool inPrivateTemp()
{
    // Both tests are needed: TMPDIR may be set and still name /tmp.
    return !qEnvironmentVariableIsEmpty("TMPDIR") && QDir::tempPath() != QLatin1String("/tmp");
}

void TestPaths::privateTemporaryDirectory()
{
    if (!inPrivateTemp())
        QSKIP("needs the private TMPDIR of tests/support/run-isolated");
    const QString path = paths::privateTemporaryDirectory();
    QVERIFY(!path.isEmpty());
    QVERIFY(path.startsWith(QDir::tempPath() + "/"));
    struct stat st {};
    // lstat, so that a link to a folder does not pass for a folder.
    QVERIFY(::lstat(QFile::encodeName(path).constData(), &st) == 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_uid, ::getuid());
    // The mask 07777 also covers the setuid, setgid and sticky bits, which must be clear.
    QCOMPARE(int(st.st_mode & 07777), 0700);
    // An existing one of ours that was opened up is made private again.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
    QCOMPARE(paths::privateTemporaryDirectory(), path);
    QCOMPARE(test::posixMode(path), 0700);
    QVERIFY(QDir(path).removeRecursively());
}

void TestPaths::privateTemporaryDirectoryRefusesASymlink()
{
    if (!inPrivateTemp())
        QSKIP("needs the private TMPDIR of tests/support/run-isolated");
    // Someone placed a link where the directory would go: it is not used.
    test::ScratchDir elsewhere;
    // The name is spelled out because the link must sit exactly there; for user 1000 it ends in
    // brivel-mobile-1000. A leftover folder is removed first, since a link cannot be made over it.
    const QString expected = QDir::tempPath() + "/brivel-mobile-" + QString::number(::getuid());
    QDir(expected).removeRecursively();
    QVERIFY(QFile::link(elsewhere.path(), expected));
    // The refusal is an empty string, so callers have to test for it before adding a file name.
    QCOMPARE(paths::privateTemporaryDirectory(), QString());
    // This removes the link itself; the folder it points to stays.
    QVERIFY(QFile::remove(expected));
}

void TestPaths::sharedTemporaryDirectory_data()
{
    QTest::addColumn<QString>("tmpdir"); // SCRATCH: a folder of this test
    QTest::addColumn<QString>("expected");
    QTest::newRow("an absolute folder") << "SCRATCH" << "SCRATCH";
    QTest::newRow("not clean") << "SCRATCH/./" << "SCRATCH";
    QTest::newRow("a missing folder") << "SCRATCH/missing" << "/tmp";
    QTest::newRow("a file") << "SCRATCH/file" << "/tmp";
    // The test makes a folder of this name and changes into its parent, so the path does exist and
    // is turned down only for being relative.
    QTest::newRow("relative") << "tmp" << "/tmp";
    QTest::newRow("the root") << "/" << "/tmp";
    // Cleaned, this is "/", so the check for the root has to come after cleaning.
    QTest::newRow("the root, written otherwise") << "/tmp/.." << "/tmp";
    QTest::newRow("empty") << "" << "/tmp";
}

// Never empty and never the root, so nothing is ever made at "/".
void TestPaths::sharedTemporaryDirectory()
{
    QFETCH(QString, tmpdir);
    QFETCH(QString, expected);
    test::ScratchDir dir;
    QVERIFY(QDir().mkpath(dir.file("tmp")));
    QVERIFY(test::writeFile(dir.file("file"), "x"));
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmpdir.replace("SCRATCH", dir.path())));
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QString shared = paths::sharedTemporaryDirectory();
    QDir::setCurrent(before);
    qputenv("TMPDIR", saved);
    QCOMPARE(shared, expected.replace("SCRATCH", dir.path()));
}

void TestPaths::fileProtectionIsANoOp()
{
    test::ScratchDir dir;
    QFile file(dir.file("f"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // An unusual mode, so that a silent change to 0600 or 0644 would show.
    QVERIFY(::chmod(QFile::encodeName(dir.file("f")).constData(), 0640) == 0);
    QVERIFY(fileprotection::apply(dir.file("f"), fileprotection::ProtectionClass::CompleteUntilFirstUserAuthentication));
    QVERIFY(fileprotection::apply(dir.file("f"), fileprotection::ProtectionClass::Complete));
    QCOMPARE(test::posixMode(dir.file("f")), 0640);
}

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
