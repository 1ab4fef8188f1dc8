// The checked writer at its edges: symbolic links at the target (followed,
// also when they point to nothing yet, or replaced themselves), names as
// long as the folder takes, and a system without /proc mounted.
#include "AtomicFile.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brivel;
using brivel::test::ScratchDir;

namespace {

// One whole save as a single yes or no: the chain stops at the first step that fails, so nothing
// is committed after a failed open or write. The writer and its error text are gone on return, so
// cases that check errorString() or alreadyExists() build their own AtomicFile.
bool save(const QString &path, const QByteArray &bytes, AtomicFile::Access access = AtomicFile::Access::Private,
          AtomicFile::Links links = AtomicFile::Links::follow,
          AtomicFile::Existing existing = AtomicFile::Existing::replace)
{
    AtomicFile file(path, access, links);
    return file.open() && file.write(bytes) && file.commit(existing);
}

// A missing file gives a marker, not an empty array, so it cannot pass for a file saved empty.
// Links are followed, so matching bytes do not say whether the path itself is a link.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// lstat looks at the link, not at what it points to, so a dangling link counts too. A missing path
// gives false, so !isLink() alone does not prove that a file is there.
bool isLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Hidden and System bring in dot files and dangling links, which a plain listing leaves out, so a
// working copy left behind shows up. Sorting by name lets callers compare with a fixed list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestAtomicFile : public QObject {
    Q_OBJECT

private slots:
    // The link stays as it was; the file at its end (made when missing)
    // holds the new bytes.
    void aLinkIsFollowed_data()
    {
        QTest::addColumn<QString>("linkTo"); // relative to the scratch folder unless absolute
        QTest::addColumn<QString>("endsAt");
        QTest::addColumn<bool>("existsBefore");
        QTest::newRow("to a file") << "real/data.json" << "real/data.json" << true;
        QTest::newRow("dangling, relative") << "real/data.json" << "real/data.json" << false;
        // The scratch folder does not exist yet when the rows are built, so /ABS stands for its
        // path and is filled in by the test.
        QTest::newRow("dangling, absolute") << "/ABS/real/data.json" << "real/data.json" << false;
        // Two hops: data.json points to second.json, which points to real/data.json.
        QTest::newRow("dangling, through a second link") << "second.json" << "real/data.json" << false;
        QTest::newRow("dangling, through a linked folder") << "folder-link/data.json" << "real/data.json" << false;
    }
    void aLinkIsFollowed()
    {
        QFETCH(QString, linkTo);
        QFETCH(QString, endsAt);
        QFETCH(bool, existsBefore);
        ScratchDir dir;
        QVERIFY(QDir().mkpath(dir.file(QStringLiteral("real"))));
        // Both helper links are made for every row, though only one row uses each. Their targets
        // are relative and so resolve from the scratch folder, where the links lie.
        QVERIFY(QFile::link(QStringLiteral("real/data.json"), dir.file(QStringLiteral("second.json"))));
        QVERIFY(QFile::link(QStringLiteral("real"), dir.file(QStringLiteral("folder-link"))));
        if (existsBefore)
            QVERIFY(test::writeFile(dir.file(endsAt), "old"));
        linkTo.replace(QLatin1String("/ABS"), dir.path());
        const QString link = dir.file(QStringLiteral("data.json"));
        // symlink() stores the text as given and does not need the target to exist, which the
        // dangling rows depend on.
        QCOMPARE(::symlink(QFile::encodeName(linkTo).constData(), QFile::encodeName(link).constData()), 0);

        QVERIFY(save(link, "new"));
        QVERIFY(isLink(link));
        QCOMPARE(contents(dir.file(endsAt)), QByteArray("new"));
        // Exactly one entry: the new file landed at the end of the chain, and no working copy
        // stayed beside it.
        QCOMPARE(entries(dir.file(QStringLiteral("real"))), QStringList{QStringLiteral("data.json")});
    }

    void aLoopOfLinksFailsAndWritesNothing()
    {
        ScratchDir dir;
        QVERIFY(QFile::link(QStringLiteral("b"), dir.file(QStringLiteral("a"))));
        QVERIFY(QFile::link(QStringLiteral("a"), dir.file(QStringLiteral("b"))));
        AtomicFile file(dir.file(QStringLiteral("a")));
        // a leads to b and b back to a, so there is no end to write to. The failure has to come
        // from open(), before any bytes are handed over.
        QVERIFY(!file.open());
        QVERIFY(!file.errorString().isEmpty());
        QVERIFY(isLink(dir.file(QStringLiteral("a"))) && isLink(dir.file(QStringLiteral("b"))));
        QCOMPARE(entries(dir.path()).size(), 2);
    }

    // Links::replace: the new file takes the link's place; the file it
    // pointed to keeps its bytes and its permissions.
    void aLinkIsReplacedWhenAsked_data()
    {
        QTest::addColumn<bool>("dangling");
        // Carried as an int and cast back to the enum for commit().
        QTest::addColumn<int>("existing"); // AtomicFile::Existing
        QTest::newRow("to a file") << false << int(AtomicFile::Existing::replace);
        QTest::newRow("dangling") << true << int(AtomicFile::Existing::replace);
        QTest::newRow("to a file, kept") << false << int(AtomicFile::Existing::keep);
        QTest::newRow("dangling, kept") << true << int(AtomicFile::Existing::keep);
    }
    void aLinkIsReplacedWhenAsked()
    {
        QFETCH(bool, dangling);
        QFETCH(int, existing);
        ScratchDir dir;
        const QString victim = dir.file(QStringLiteral("elsewhere/victim.txt"));
        QVERIFY(QDir().mkpath(dir.file(QStringLiteral("elsewhere"))));
        if (!dangling) {
            QVERIFY(test::writeFile(victim, "the owner's notes"));
            // Set explicitly so that the umask has no say; 0644 also differs from the 0600
            // expected of the new file, so a mode applied to the wrong file would be noticed.
            QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
        }
        const QString link = dir.file(QStringLiteral("export.md"));
        QVERIFY(QFile::link(victim, link));

        AtomicFile file(link, AtomicFile::Access::Private, AtomicFile::Links::replace);
        QVERIFY(file.open());
        QVERIFY(file.write("# 备份"));
        const bool committed = file.commit(AtomicFile::Existing(existing));
        // With keep, a dangling link must count as existing too. A check that followed the link
        // would find nothing and let the commit through.
        if (AtomicFile::Existing(existing) == AtomicFile::Existing::keep) {
            // The link is something there: kept, and said so.
            QVERIFY(!committed);
            QVERIFY(file.alreadyExists());
            QVERIFY(isLink(link));
        } else {
            QVERIFY2(committed, qPrintable(file.errorString()));
            // Checked before the bytes, because contents() would read through a link that was
            // still there.
            QVERIFY(!isLink(link));
            QCOMPARE(contents(link), QByteArray("# 备份"));
            QCOMPARE(test::posixMode(link), 0600);
        }
        if (dangling) {
            QVERIFY(!QFile::exists(victim));
        } else {
            QCOMPARE(contents(victim), QByteArray("the owner's notes"));
            QCOMPARE(test::posixMode(victim), 0644);
        }
        QCOMPARE(entries(dir.file(QStringLiteral("elsewhere"))).size(), dangling ? 0 : 1);
        // The writer is still alive here, so its working copy must already have no name in the
        // folder after commit(), whether that succeeded or was refused.
        QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("elsewhere"), QStringLiteral("export.md")}));
    }

    // Up to the longest name the folder takes (255 bytes here), new and
    // replaced, private and shared; no copy is left beside it.
    void everyLegalNameCanBeSaved_data()
    {
        // The limit counts encoded bytes, not characters: 83 Chinese characters of 3 bytes make
        // 249, 84 and two letters make 254, and 251 letters with a 4-byte emoji make 255. A
        // working name formed by adding a suffix to these would soon be too long.
        QTest::addColumn<QString>("name");
        QTest::newRow("248 bytes") << QString(248, u'a');
        QTest::newRow("249 bytes of Chinese") << QString(83, u'中');
        QTest::newRow("250 bytes") << QString(246, u'b') + QStringLiteral(".txt");
        QTest::newRow("254 bytes of Chinese and a letter") << QString(84, u'文') + QStringLiteral("xx");
        QTest::newRow("255 bytes of Chinese") << QString(85, u'备');
        QTest::newRow("255 bytes") << QString(252, u'c') + QStringLiteral(".md");
        QTest::newRow("255 bytes ending in an emoji") << QString(251, u'd') + QStringLiteral("😀");
    }
    void everyLegalNameCanBeSaved()
    {
        QFETCH(QString, name);
        QVERIFY(QFile::encodeName(name).size() <= 255);
        ScratchDir dir;
        const QString path = dir.file(name);
        // Four saves to one path: the first creates the file, the other three replace it, the
        // third going from private to shared.
        for (const AtomicFile::Access access : {AtomicFile::Access::Private, AtomicFile::Access::Shared}) {
            for (const QByteArray &bytes : {QByteArray("first"), QByteArray("second")}) {
                AtomicFile file(path, access);
                QVERIFY(file.open());
                QVERIFY(file.write(bytes));
                QVERIFY2(file.commit(), qPrintable(file.errorString()));
                QCOMPARE(contents(path), bytes);
            }
        }
        QCOMPARE(entries(dir.path()), QStringList{name});
    }

    // Without /proc an unnamed copy cannot be given a name; the writer
    // then makes a named one and the save still succeeds. A child process
    // in a mount namespace of its own, with an empty /proc, is that system.
    void savingWorksWithoutProc()
    {
        ScratchDir dir;
        const QString path = dir.file(QStringLiteral("workspace-v1.json"));
        QVERIFY(test::writeFile(path, "old"));
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child leaves only through _exit, with its result as the exit code. A QVERIFY here
        // would return into a second copy of the test runner.
        if (child == 0) {
            // The order matters: first a mount table of its own, then private propagation for the
            // whole tree, so that the tmpfs over /proc does not spread back to the system. If a
            // step is refused, for instance for lack of privilege, 77 turns into a skip.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
                ::_exit(77);
            // If /proc is still visible the case would prove nothing, so 78 makes it fail instead
            // of pass.
            if (::access("/proc/self/fd", F_OK) == 0)
                ::_exit(78);
            // Both saves run before the results are combined, so the second is tried even when the
            // first fails.
            const bool replaced = save(path, "replaced");
            const bool made = save(dir.file(QStringLiteral("new.json")), "made", AtomicFile::Access::Shared);
            ::_exit(replaced && made ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code, so this has to hold before WEXITSTATUS is
        // read.
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            QSKIP("no mount namespace can be made here");
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(contents(path), QByteArray("replaced"));
        QCOMPARE(contents(dir.file(QStringLiteral("new.json"))), QByteArray("made"));
        QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("new.json"), QStringLiteral("workspace-v1.json")}));
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
