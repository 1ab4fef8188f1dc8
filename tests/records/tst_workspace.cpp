// The workspace file store: real files in a scratch directory.
#include "FileSizeLimit.h"
#include "MobileWorkspace.h"
#include "TestEnv.h"
#include "WorkspaceCoder.h"
#include "WorkspaceSaveQueue.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>

using namespace brivel;

namespace {

// The random id makes each message distinct, so tests can tell by id which ones were kept. The
// last field, nullopt, means no attachment names, which is not the same as an empty list.
MobileMessage message(const QString &text, double at = 1)
{
    return MobileMessage{QUuid::createUuid(), MobileMessage::Role::user, text, Date{at}, std::nullopt};
}

// Messages get the texts "m0", "m1" and so on, with their index as date. None of these is blank,
// so normalisation drops them only for the message budget. A count of 0 gives an empty
// conversation that tests fill themselves.
MobileConversation conversation(int messageCount, const QString &title = QStringLiteral("c"))
{
    MobileConversation c{QUuid::createUuid(), title, Date{1}, Date{2}, {}};
    for (int i = 0; i < messageCount; ++i)
        c.messages.append(message(QStringLiteral("m%1").arg(i), i));
    return c;
}

// Selects the first conversation, or holds a null id when the list is empty. The version field
// keeps its default, which rows below rely on when they look for "version":1 in the encoded bytes.
MobileWorkspaceState stateWith(QList<MobileConversation> conversations)
{
    MobileWorkspaceState s;
    s.conversations = std::move(conversations);
    // Reads the id from s.conversations, because the parameter has already been moved from.
    s.selectedConversationID = s.conversations.isEmpty() ? QUuid() : s.conversations.first().id;
    s.memoryEnabled = true;
    s.customMemory = QStringLiteral("memory");
    return s;
}

// A file that cannot be opened gives empty bytes, just like an empty file. Comparisons therefore
// prove something only when the expected content is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Makes the parent directories first, since constructing a store does not create its directory.
// The file is closed on return, so a store can read it straight afterwards.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Names in the store's directory other than the workspace file itself.
QStringList siblings(const MobileWorkspaceStore &store)
{
    // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
    // Directories are not listed, while a link to a file is; tests that put a directory here must
    // check it separately.
    QStringList names = QDir(store.directoryURL()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral("workspace-v1.json"));
    return names;
}

// A valid workspace file padded with trailing white space to `size` bytes.
QByteArray paddedWorkspace(qint64 size)
{
    // JSON allows white space after the last brace, so the padded file still decodes to the same
    // two-message conversation. `size` must be at least the length of the encoded JSON.
    QByteArray bytes = json::encode(MobileWorkspaceStore::normalized(stateWith({conversation(2)})));
    bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}

// The outcome a data row expects: Decoding stands for a DecodingError, the other two for kinds of
// MobileWorkspaceError.
enum class Failure { Decoding, UnsupportedVersion, TooLarge };

} // namespace

// Lets the enum be a column type for addColumn and QFETCH. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Failure)

class TestWorkspace : public QObject {
    Q_OBJECT

private slots:
    void paths();
    void missingFileLoadsAsAbsent();
    void roundTrip();
    void saveCreatesPrivateDirectoryAndFile();
    void saveKeepsModeOfExistingDirectory();
    void saveMakesExistingFilePrivate();
    void fileOfExactlyTheLimitIsRead();
    // Qt Test calls a slot whose name ends in _data before the slot it belongs to, then runs that
    // slot once for each row. The two names must stay in step, or QFETCH finds no data.
    void unusableFileIsSetAside_data();
    void unusableFileIsSetAside();
    void directoryInPlaceOfTheFile();
    void setAsideNeverOverwrites();
    void tooLargeStateIsNotWritten();
    void failedWriteLeavesThePreviousFile_data();
    void failedWriteLeavesThePreviousFile();
    void leftoverCopiesAreRemoved_data();
    void leftoverCopiesAreRemoved();
    void byteOrderMarksSurviveTheFile();
    void aReadAheadCountsOnlyWhileTheFileIsUnchanged_data();
    void aReadAheadCountsOnlyWhileTheFileIsUnchanged();
    void aReadAheadOfAnUnusableFileChangesNothing();
    void backgroundSavesAreWrittenInOrder();
    void aLoadAndTheStoresEndWaitForBackgroundSaves();
    void aFailedBackgroundSaveIsAnnounced();

    void conversationLimit();
    void messageBudget();
    void messageBudgetDropsCostNothing();
    void messageTexts_data();
    void messageTexts();
    void titles_data();
    void titles();
    void emptyListBecomesNewConversation();
    void versionAndMemory();
    void clippedCountsScalars();
};

void TestWorkspace::paths()
{
    MobileWorkspaceStore store(QStringLiteral("/base/dir"));
    QCOMPARE(store.directoryURL(), QStringLiteral("/base/dir/BrivelMobile"));
    QCOMPARE(store.stateURL(), QStringLiteral("/base/dir/BrivelMobile/workspace-v1.json"));
    // The shared store lives under the user's data directory and is one object.
    MobileWorkspaceStore &shared = MobileWorkspaceStore::shared();
    QCOMPARE(&shared, &MobileWorkspaceStore::shared());
    // The check that follows needs a data location that holds no BrivelMobile directory from
    // before; a save through the shared store earlier in the run would break it.
    QCOMPARE(shared.directoryURL(),
             QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/BrivelMobile");
    // Making it wrote nothing.
    QVERIFY(!QFileInfo::exists(shared.directoryURL()));
    // Without a base directory nothing is read or written relative to the
    // working directory.
    MobileWorkspaceStore nowhere{QString()};
    QVERIFY_THROWS_EXCEPTION(FileSystemError, nowhere.save(stateWith({})));
    QVERIFY_THROWS_EXCEPTION(FileSystemError, nowhere.load());
}

void TestWorkspace::missingFileLoadsAsAbsent()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    // An absent file is a normal first start: it gives nullopt and no exception, and load() does
    // not create the directory on the way.
    QCOMPARE(store.load(), std::nullopt);
    QVERIFY(!QFileInfo::exists(store.directoryURL()));
}

void TestWorkspace::roundTrip()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    // The state must already be in normal form, because saving normalises: no blank texts and
    // nothing over a limit. The second conversation is empty and must come back empty.
    MobileWorkspaceState state = stateWith({conversation(3, QStringLiteral("你好 👋🏽")), conversation(0)});
    // With message 0 left at nullopt, the three messages cover a list with a name, an empty list
    // and no list at all. JSON must keep the last two apart for the comparison to hold.
    state.conversations[0].messages[1].attachmentNames = QStringList{QStringLiteral("a.pdf")};
    state.conversations[0].messages[2].attachmentNames = QStringList{};
    state.conversations[0].messages[2].role = MobileMessage::Role::assistant;
    // Selecting the second conversation shows that the stored selection is read back; a fallback
    // to the first one would fail here.
    state.selectedConversationID = state.conversations[1].id;
    store.save(state);
    const auto loaded = store.load();
    QVERIFY(loaded);
    QCOMPARE(*loaded, state);
    // The file holds the plain JSON form.
    const QJsonObject object = QJsonDocument::fromJson(readAll(store.stateURL())).object();
    QCOMPARE(object.value("version").toInteger(), 1);
    QCOMPARE(object.value("selectedConversationID").toString(), uuidText(state.conversations[1].id));
    QVERIFY(siblings(store).isEmpty()); // no temporary file left behind
}

void TestWorkspace::saveCreatesPrivateDirectoryAndFile()
{
    test::ScratchDir dir;
    // With a mask of 0 the system takes no permission bits away, so the modes checked below come
    // from the store alone. The mask belongs to the whole process and is restored before the
    // checks, as a failing QCOMPARE returns at once.
    const mode_t oldMask = ::umask(0);
    // Neither "missing" nor "missing/base" exists, so the save has to make three levels, its own
    // directory included, and all three must be private.
    MobileWorkspaceStore store(dir.file("missing/base"));
    store.save(stateWith({conversation(1)}));
    ::umask(oldMask);
    QCOMPARE(test::posixMode(dir.file("missing")), 0700);
    QCOMPARE(test::posixMode(dir.file("missing/base")), 0700);
    QCOMPARE(test::posixMode(store.directoryURL()), 0700);
    QCOMPARE(test::posixMode(store.stateURL()), 0600);
}

void TestWorkspace::saveKeepsModeOfExistingDirectory()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    QVERIFY(QDir().mkpath(store.directoryURL()));
    // The mode is set explicitly because the one mkpath gives depends on the process mask. 0750
    // differs from the 0700 the store uses for directories it makes, so a change by the store
    // would show.
    QVERIFY(::chmod(QFile::encodeName(store.directoryURL()).constData(), 0750) == 0);
    store.save(stateWith({conversation(1)}));
    QCOMPARE(test::posixMode(store.directoryURL()), 0750);
    QCOMPARE(test::posixMode(store.stateURL()), 0600);
}

void TestWorkspace::saveMakesExistingFilePrivate()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    store.save(stateWith({conversation(1)}));
    // Opens the file to everyone, so that a save that took over the old file's mode would be
    // caught.
    QVERIFY(::chmod(QFile::encodeName(store.stateURL()).constData(), 0666) == 0);
    const mode_t oldMask = ::umask(0);
    store.save(stateWith({conversation(2)}));
    ::umask(oldMask);
    QCOMPARE(test::posixMode(store.stateURL()), 0600);
    // Two messages instead of one prove that the second save really replaced the content and did
    // not just change the mode.
    QCOMPARE(store.load()->conversations.first().messages.size(), 2);
}

void TestWorkspace::fileOfExactlyTheLimitIsRead()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    // The limit is inclusive: a file of exactly maximumFileSize bytes loads, and the row "one byte
    // too large" below covers the other side.
    QVERIFY(writeAll(store.stateURL(), paddedWorkspace(MobileWorkspaceStore::maximumFileSize)));
    QCOMPARE(QFileInfo(store.stateURL()).size(), MobileWorkspaceStore::maximumFileSize);
    const auto loaded = store.load();
    QVERIFY(loaded);
    QCOMPARE(loaded->conversations.first().messages.size(), 2);
    QVERIFY(siblings(store).isEmpty());
}

void TestWorkspace::unusableFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Failure>("failure");
    // Starting from a valid encoded state and changing one thing keeps the rest decodable, so the
    // row fails for the version and for nothing else.
    QByteArray version2 = json::encode(stateWith({conversation(1)}));
    // The replacement needs JSON without a space after the colon. If the encoder's spacing
    // changed, nothing would be replaced, the file would load and the row would fail with "load
    // succeeded".
    version2.replace("\"version\":1", "\"version\":2");
    QJsonObject withoutVersion = QJsonDocument::fromJson(version2).object();
    withoutVersion.remove("version");
    const QByteArray noVersion = QJsonDocument(withoutVersion).toJson(QJsonDocument::Compact);
    QByteArray badRole = json::encode(stateWith({conversation(1)}));
    badRole.replace("\"role\":\"user\"", "\"role\":\"system\"");
    QTest::newRow("corrupt") << QByteArray("{\"version\":1,\"conversations\":[") << Failure::Decoding;
    QTest::newRow("version 2") << version2 << Failure::UnsupportedVersion;
    // A missing version counts as malformed data, not as an unsupported version.
    QTest::newRow("no version") << noVersion << Failure::Decoding;
    QTest::newRow("unknown role") << badRole << Failure::Decoding;
    // One byte over the limit: refused before any decoding (the bytes are no
    // JSON at all, yet the error is the size).
    QTest::newRow("one byte too large") << QByteArray(MobileWorkspaceStore::maximumFileSize + 1, 'x')
                                        << Failure::TooLarge;
}

void TestWorkspace::unusableFileIsSetAside()
{
    QFETCH(QByteArray, content);
    QFETCH(Failure, failure);
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    QVERIFY(writeAll(store.stateURL(), content));

    // load() must throw; QFAIL records the failure and returns from the test.
    try {
        store.load();
        QFAIL("load succeeded");
    } catch (const DecodingError &) {
        QCOMPARE(failure, Failure::Decoding);
    } catch (const MobileWorkspaceError &error) {
        // For a Decoding row this expression yields unsupportedVersion, so the comparison alone
        // could pass wrongly. If "corrupt" threw that kind, only the check after it would fail the
        // row.
        QCOMPARE(error.kind(), failure == Failure::TooLarge ? MobileWorkspaceError::Kind::fileTooLarge
                                                             : MobileWorkspaceError::Kind::unsupportedVersion);
        QVERIFY(failure != Failure::Decoding);
    }

    // The owner's bytes are kept beside the file, unchanged...
    const QStringList aside = siblings(store);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(aside.first().startsWith("workspace-v1.json.unreadable-"), qPrintable(aside.first()));
    const QString asidePath = store.directoryURL() + '/' + aside.first();
    // The store reports the full path, which lets a caller tell the user where the old file went.
    QCOMPARE(store.lastSetAsidePath(), asidePath);
    QVERIFY(readAll(asidePath) == content);
    QVERIFY(!QFileInfo::exists(store.stateURL()));

    // ...and survive the save that follows, byte for byte.
    store.save(stateWith({conversation(1)}));
    QVERIFY(readAll(asidePath) == content);
    QCOMPARE(store.load()->conversations.size(), 1);
    // Neither the save nor the load afterwards may count the set-aside file as a leftover copy and
    // remove it.
    QCOMPARE(siblings(store), aside);
}

void TestWorkspace::directoryInPlaceOfTheFile()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    // Creates a directory that bears the workspace file's own name. It can be neither read as a
    // file nor replaced by one, so load() must move it away before a save can work again.
    QVERIFY(QDir().mkpath(store.stateURL()));
    QVERIFY_THROWS_EXCEPTION(FileSystemError, store.load());
    QVERIFY(!QFileInfo::exists(store.stateURL()));
    QVERIFY(QFileInfo(store.lastSetAsidePath()).isDir());
    store.save(stateWith({conversation(1)}));
    QVERIFY(store.load());
}

void TestWorkspace::setAsideNeverOverwrites()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    // Three unusable files in a row, most likely within the same second.
    QSet<QString> kept;
    // Each round writes to the path that the previous load() has freed. None of the contents is
    // JSON, so each load fails in decoding and sets the file aside.
    for (const QByteArray &content : {QByteArray("first"), QByteArray("second"), QByteArray("third")}) {
        QVERIFY(writeAll(store.stateURL(), content));
        QVERIFY_THROWS_EXCEPTION(DecodingError, store.load());
        QVERIFY(!store.lastSetAsidePath().isEmpty());
        // A name built from the time to the second would repeat within this loop, and a plain
        // rename would then replace the earlier file. The set keeps all names seen, not just the
        // last one.
        QVERIFY(!kept.contains(store.lastSetAsidePath()));
        kept.insert(store.lastSetAsidePath());
        QCOMPARE(readAll(store.lastSetAsidePath()), content);
    }
    QCOMPARE(siblings(store).size(), 3);
}

void TestWorkspace::tooLargeStateIsNotWritten()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    const MobileWorkspaceState small = stateWith({conversation(1)});
    store.save(small);
    const QByteArray before = readAll(store.stateURL());
    // 2000 messages of 4000 control characters: within every normalisation
    // limit, but each character is written as a six-byte escape (~48 MB).
    MobileConversation big = conversation(0);
    // U+0001 is not white space, so trimming leaves the texts whole. 4000 characters and 2000
    // messages just reach the limits, so only the encoded size can stop the save.
    const QString text(4000, QChar(0x01));
    for (int i = 0; i < 2000; ++i)
        big.messages.append(message(text));
    try {
        store.save(stateWith({big}));
        QFAIL("save succeeded");
    } catch (const MobileWorkspaceError &error) {
        QCOMPARE(error.kind(), MobileWorkspaceError::Kind::fileTooLarge);
    }
    // The size has to be checked before the old file is touched, so the first save is still there
    // byte for byte.
    QCOMPARE(readAll(store.stateURL()), before);
    QVERIFY(siblings(store).isEmpty());
}

void TestWorkspace::failedWriteLeavesThePreviousFile_data()
{
    // An index into the `limits` array of the test, because the byte counts are known only once
    // the state is encoded.
    QTest::addColumn<int>("cut"); // where the disk fills up in the new file
    QTest::addColumn<bool>("saved");
    QTest::newRow("in the first write") << 0 << false;
    QTest::newRow("in the middle") << 1 << false;
    QTest::newRow("in the last bytes") << 2 << false;
    QTest::newRow("at the last byte") << 3 << false;
    QTest::newRow("exactly room for all") << 4 << true;
}

// A full disk, played by a file-size limit in a child process: whatever
// write fails, the save fails with one log line that says why, the previous
// file stays byte for byte and no copy is left; the next save goes through.
void TestWorkspace::failedWriteLeavesThePreviousFile()
{
    QFETCH(int, cut);
    QFETCH(bool, saved);
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    // Normalised beforehand, so that what load() returns later can be compared with it directly.
    const MobileWorkspaceState old = MobileWorkspaceStore::normalized(stateWith({conversation(20), conversation(3)}));
    store.save(old);
    const QByteArray before = readAll(store.stateURL());

    // About 3 MB: written in several pieces.
    QList<MobileConversation> many;
    // 20 conversations of 50 messages make 1000, below the budget of 2000, and the texts stay
    // below 4000 characters, so normalisation keeps everything. Each text has 1000 characters of
    // three UTF-8 bytes: 1000 × 3000 gives 3,000,000 bytes before any JSON around them.
    for (int i = 0; i < 20; ++i) {
        MobileConversation c = conversation(0);
        for (int m = 0; m < 50; ++m)
            c.messages.append(message(QString(1000, QChar(u'字')) + QString::number(m)));
        many.append(c);
    }
    const MobileWorkspaceState next = MobileWorkspaceStore::normalized(stateWith(many));
    const qint64 size = json::encode(next).size();
    QVERIFY(size > 3'000'000);
    // Ordered as the rows are: no byte fits, half fits, the last 100 bytes are missing, the last
    // byte is missing, all fits. Size − 1 and size together pin the exact edge.
    const qint64 limits[] = {0, size / 2, size - 100, size - 1, size};
    // The limit binds only the child, and so does what the child changes in memory; this process
    // sees its work through the disk. The lambda turns a FileSystemError into false, which becomes
    // the outcome Failed.
    const test::LimitedRun run = test::runWithFileSizeLimit(limits[cut], [&] {
        try {
            store.save(next);
            return true;
        } catch (const FileSystemError &) {
            return false;
        }
    });
    QCOMPARE(run.outcome, saved ? test::LimitedRun::Succeeded : test::LimitedRun::Failed);
    QVERIFY(siblings(store).isEmpty());
    if (saved) {
        QCOMPARE(store.load(), next);
        // A save that works must log nothing.
        QVERIFY(run.log.isEmpty());
        return;
    }
    QCOMPARE(readAll(store.stateURL()), before);
    QCOMPARE(store.load(), old);
    QCOMPARE(run.log.count('\n'), 1);
    // "File too large" is the system's text for EFBIG, the error of a write beyond the size limit,
    // so the log line has to carry the real cause.
    QVERIFY2(run.log.startsWith("brivel.workspace: ") && run.log.contains("File too large"), run.log.constData());
    // The same store object saves the same state here, where no limit applies, which shows that
    // the failed attempt left nothing on disk that blocks the next one.
    store.save(next);
    QCOMPARE(store.load(), next);
}

void TestWorkspace::leftoverCopiesAreRemoved_data()
{
    QTest::addColumn<bool>("bySave");
    QTest::newRow("on load") << false;
    QTest::newRow("on save") << true;
}

// A crash between the writer's link and rename leaves a full copy under a
// name of its own; the store clears its own, and nothing else.
void TestWorkspace::leftoverCopiesAreRemoved()
{
    QFETCH(bool, bySave);
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    const MobileWorkspaceState state = stateWith({conversation(1)});
    store.save(state);
    const QDir directory(store.directoryURL());
    const QByteArray copy = readAll(store.stateURL());
    // These three match the form of a leftover copy: the file name, a dot and exactly six letters
    // or digits. They must be gone afterwards.
    for (const char *name : {"workspace-v1.json.AbC123", "workspace-v1.json.zzzzzz", "workspace-v1.json.000000"})
        QVERIFY(writeAll(directory.filePath(name), copy));
    // Near misses that must stay: another base name, five characters, seven characters, a hyphen
    // among the six, and a file that was set aside.
    QStringList kept = {"other-v1.json.AbC123", "workspace-v1.json.AbC12", "workspace-v1.json.AbC1234",
                        "workspace-v1.json.AbC-12", "workspace-v1.json.unreadable-20260101T000000Z"};
    for (const QString &name : kept)
        QVERIFY(writeAll(directory.filePath(name), copy));
    // The name matches the form, but this is a directory. It is not added to `kept`, because
    // siblings() lists no directories; it has a check of its own below.
    QVERIFY(directory.mkdir("workspace-v1.json.Dir123"));
    QVERIFY(writeAll(dir.file("elsewhere"), copy));
    // This name matches too, but it is a symbolic link. Both the link and the file it points to
    // must stay.
    QVERIFY(QFile::link(dir.file("elsewhere"), directory.filePath("workspace-v1.json.Lnk123")));
    kept.append("workspace-v1.json.Lnk123");

    // Loading and saving each have to clear the copies by themselves, and the load must still
    // return the saved state.
    if (bySave)
        store.save(state);
    else
        QCOMPARE(store.load(), state);

    QStringList left = siblings(store);
    // Both lists are sorted because only the set of names matters, not the order in which they
    // were added or listed.
    left.sort();
    kept.sort();
    QCOMPARE(left, kept);
    QVERIFY(QFileInfo(directory.filePath("workspace-v1.json.Dir123")).isDir());
    QCOMPARE(readAll(dir.file("elsewhere")), copy);
}

void TestWorkspace::byteOrderMarksSurviveTheFile()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    // Many text decoders take a leading U+FEFF for an encoding mark and drop it. Here it is part
    // of the user's text, at the start, in the middle, at the end and alone; the message with
    // nothing else must not count as blank.
    const QString mark(QChar(0xFEFF));
    MobileConversation c = conversation(0, mark + "title");
    for (const QString &text : {mark + "start", "mid" + mark + "dle", "end" + mark, mark})
        c.messages.append(message(text));
    MobileWorkspaceState state = stateWith({c});
    state.customMemory = mark + "memory";
    store.save(state);
    QCOMPARE(store.load(), state);
}

void TestWorkspace::aReadAheadCountsOnlyWhileTheFileIsUnchanged_data()
{
    QTest::addColumn<QString>("change"); // what happens between the read ahead and load()
    // Where the file changes or goes away, a stale read ahead would give "一", so the expected
    // titles show whether load() noticed.
    QTest::addColumn<QString>("titles"); // of what load() gives; empty: no state
    QTest::newRow("nothing") << "nothing" << "一";
    QTest::newRow("saved again") << "save" << "一,二";
    // Same size, same file: only its times tell.
    QTest::newRow("rewritten in place") << "rewrite" << "三";
    QTest::newRow("removed") << "remove" << "";
}

void TestWorkspace::aReadAheadCountsOnlyWhileTheFileIsUnchanged()
{
    QFETCH(QString, change);
    QFETCH(QString, titles);
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    store.save(stateWith({conversation(2, QStringLiteral("一"))}));
    const MobileWorkspaceStore copy = store; // as a worker holds it
    // readAhead() is called on a const copy, which works on the same file as the original. Its
    // result is handed to load() of the original later.
    const MobileWorkspaceReadAhead ahead = copy.readAhead();
    QVERIFY(ahead.usable);
    QCOMPARE(ahead.state.conversations.size(), 1);

    if (change == QLatin1String("save")) {
        store.save(stateWith({conversation(2, QStringLiteral("一")), conversation(1, QStringLiteral("二"))}));
    } else if (change == QLatin1String("rewrite")) {
        QByteArray bytes = readAll(store.stateURL());
        const qsizetype size = bytes.size();
        // Both characters take three bytes in UTF-8, so the size stays the same. The quotes limit
        // the match to a whole JSON string, here the title.
        bytes.replace(QStringLiteral("\"一\"").toUtf8(), QStringLiteral("\"三\"").toUtf8());
        QCOMPARE(bytes.size(), size);
        // File times move in clock ticks of the kernel (a few milliseconds).
        QTest::qSleep(30);
        // ReadWrite does not truncate, so the bytes are overwritten in the same file instead of a
        // new one taking its place. The file object ends with this block, which flushes the data
        // before load() looks.
        QFile file(store.stateURL());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.write(bytes) == bytes.size());
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(store.stateURL()));
    }
    // Uses the state read ahead if the file is still as it was then, and otherwise goes by what is
    // on disk now.
    const std::optional<MobileWorkspaceState> loaded = store.load(ahead);
    if (titles.isEmpty()) {
        QCOMPARE(loaded, std::nullopt);
        return;
    }
    QVERIFY(loaded);
    QStringList shown;
    for (const MobileConversation &c : loaded->conversations)
        shown.append(c.title);
    QCOMPARE(shown.join(QLatin1Char(',')), titles);
}

void TestWorkspace::aReadAheadOfAnUnusableFileChangesNothing()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    const QByteArray corrupt("{\"version\":1,\"conversations\":[");
    QVERIFY(writeAll(store.stateURL(), corrupt));
    const MobileWorkspaceReadAhead ahead = store.readAhead();
    // The read ahead reports a bad file through this flag and does not throw; the exception is
    // left to load().
    QVERIFY(!ahead.usable);
    // Read, not handled: the file is still in its place...
    QVERIFY(readAll(store.stateURL()) == corrupt);
    QVERIFY(siblings(store).isEmpty());
    // ...until load() sets it aside as it always does.
    QVERIFY_THROWS_EXCEPTION(DecodingError, store.load(ahead));
    QCOMPARE(siblings(store).size(), 1);
    QVERIFY(!QFileInfo::exists(store.stateURL()));
    // A missing file gives the same flag as an unreadable one, so `usable` alone does not say
    // which it was. load() tells them apart.
    QVERIFY(!MobileWorkspaceStore(dir.path()).readAhead().usable); // no file
}

void TestWorkspace::backgroundSavesAreWrittenInOrder()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    QList<quint64> announced;
    // The notifier is also the context object, so the lambda runs in the notifier's thread. A
    // failing QVERIFY inside leaves only the lambda, but the test is still recorded as failed.
    QObject::connect(store.saveNotifier(), &WorkspaceSaveNotifier::finished, store.saveNotifier(),
                     [&](quint64 serial, bool saved) {
                         QVERIFY(saved);
                         announced << serial;
                     });
    // Large enough that several are handed over while one is written.
    QList<MobileConversation> list;
    QList<quint64> serials;
    // Each state holds one conversation more than the one before. The last has 20 conversations
    // and 1200 messages, within the limits of 50 and 2000, so nothing is dropped.
    for (int i = 0; i < 20; ++i) {
        list.append(conversation(60));
        serials << store.saveInBackground(stateWith(list));
    }
    store.waitForSaves();
    // Waiting ends when the writing is done; announcements queued from another thread reach the
    // lambda only when events are processed.
    QCoreApplication::processEvents();
    QCOMPARE(store.load(), MobileWorkspaceStore::normalized(stateWith(list)));
    // In order, the last always among them; a state replaced while it
    // waited is never written after a newer one.
    QVERIFY(!announced.isEmpty());
    QCOMPARE(announced.last(), serials.last());
    // Sorted and without equal neighbours means strictly rising. Gaps are allowed: serials 1, 4,
    // 20 would pass, as a state replaced while it waited need not be announced.
    QVERIFY(std::is_sorted(announced.cbegin(), announced.cend()));
    QVERIFY(std::adjacent_find(announced.cbegin(), announced.cend()) == announced.cend());
    QVERIFY(siblings(store).isEmpty());
}

void TestWorkspace::aLoadAndTheStoresEndWaitForBackgroundSaves()
{
    test::ScratchDir dir;
    // Large states make it likely that the write is still under way when load() is called or the
    // store ends.
    const MobileWorkspaceState first = stateWith({conversation(2000)});
    const MobileWorkspaceState second = stateWith({conversation(1500), conversation(3)});
    {
        MobileWorkspaceStore store(dir.path());
        store.saveInBackground(first);
        // No wait of its own: the load waits for what was handed over.
        QCOMPARE(store.load(), MobileWorkspaceStore::normalized(first));
        // Nothing waits for this save explicitly; the end of the block destroys the store, and its
        // destruction has to finish the write.
        store.saveInBackground(second);
    }
    // The last copy of the store wrote what still waited before it ended.
    const MobileWorkspaceState onDisk = json::decodeWorkspace(readAll(MobileWorkspaceStore(dir.path()).stateURL()));
    QCOMPARE(onDisk, MobileWorkspaceStore::normalized(second));
}

void TestWorkspace::aFailedBackgroundSaveIsAnnounced()
{
    test::ScratchDir dir;
    // The store's directory cannot be made while a file stands in its way.
    QVERIFY(test::writeFile(dir.file(QStringLiteral("BrivelMobile")), "in the way"));
    MobileWorkspaceStore store(dir.path());
    QSignalSpy announced(store.saveNotifier(), &WorkspaceSaveNotifier::finished);
    // The call itself does not throw; it returns a serial, and the failure comes later through the
    // signal with the same serial. Waiting must also end when a save fails.
    const quint64 serial = store.saveInBackground(stateWith({conversation(1)}));
    store.waitForSaves();
    QCoreApplication::processEvents();
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.first().at(0).toULongLong(), serial);
    QCOMPARE(announced.first().at(1).toBool(), false);
}

void TestWorkspace::conversationLimit()
{
    QList<MobileConversation> list;
    // One more than the limit of 50, so exactly the first conversation, the one at index 0, has to
    // go.
    for (int i = 0; i < 51; ++i)
        list.append(conversation(1, QString::number(i)));
    MobileWorkspaceState state = stateWith(list);
    state.selectedConversationID = list.first().id;
    const MobileWorkspaceState n = MobileWorkspaceStore::normalized(state);
    QCOMPARE(n.conversations.size(), 50);
    QCOMPARE(n.conversations.first().id, list.at(1).id);
    QCOMPARE(n.conversations.last().id, list.last().id);
    // The selected conversation was the one dropped, so the selection moves to the last in the
    // list and does not point at nothing.
    QCOMPARE(n.selectedConversationID, list.last().id);
    // A selection that is still there stays.
    state.selectedConversationID = list.at(7).id;
    // Item 7 moves to index 6, but the selection is an id and so is not affected by the shift.
    QCOMPARE(MobileWorkspaceStore::normalized(state).selectedConversationID, list.at(7).id);
}

// The budget of 2000 messages is shared by all conversations and spent from the last one
// backwards: 1500 go to the third, the remaining 500 to the second and none to the first.
void TestWorkspace::messageBudget()
{
    const MobileWorkspaceState state = stateWith({conversation(1500), conversation(1500), conversation(1500)});
    const MobileWorkspaceState n = MobileWorkspaceStore::normalized(state);
    QCOMPARE(n.conversations.size(), 3);
    // A conversation that loses all its messages to the budget stays in the list with its id and
    // dates.
    QCOMPARE(n.conversations.at(0).messages.size(), 0);
    QCOMPARE(n.conversations.at(1).messages.size(), 500);
    QCOMPARE(n.conversations.at(2).messages.size(), 1500);
    // The most recent messages are the ones kept, in their order.
    QCOMPARE(n.conversations.at(1).messages.first().id, state.conversations.at(1).messages.at(1000).id);
    // With 500 of 1500 messages kept, the first one left is the one at index 1000 and the last one
    // is unchanged.
    QCOMPARE(n.conversations.at(1).messages.last().id, state.conversations.at(1).messages.last().id);
    QCOMPARE(n.conversations.at(0).id, state.conversations.at(0).id);
    QCOMPARE(n.conversations.at(0).updatedAt, state.conversations.at(0).updatedAt);
}

void TestWorkspace::messageBudgetDropsCostNothing()
{
    // The last conversation: 1990 messages, the last 10 of them blank.
    MobileConversation last = conversation(1990);
    for (int i = 1980; i < 1990; ++i)
        last.messages[i].text = QStringLiteral(" \n\t");
    // The first: 30 messages, of which the last 5 are blank.
    MobileConversation first = conversation(30);
    for (int i = 25; i < 30; ++i)
        first.messages[i].text = QString();
    const MobileWorkspaceState n = MobileWorkspaceStore::normalized(stateWith({first, last}));
    // Blank messages are dropped and not charged: 1980 are used and 20 are left. Were the 10 blank
    // ones charged, only 10 would remain and the first conversation would keep 5 messages.
    QCOMPARE(n.conversations.at(1).messages.size(), 1980);
    // Budget 20 left: the last 20 are looked at, 5 of them dropped; earlier
    // messages do not move up into their places.
    QCOMPARE(n.conversations.at(0).messages.size(), 15);
    // The last 20 of 30 are those at index 10 to 29; 25 to 29 are blank, so 10 to 24 remain.
    QCOMPARE(n.conversations.at(0).messages.first().id, first.messages.at(10).id);
}

void TestWorkspace::messageTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: the message is dropped
    const QString a4000(4000, QLatin1Char('a'));
    QTest::newRow("plain") << "hello" << "hello";
    QTest::newRow("trimmed both ends") << " \t\r\nhi there\n " << "hi there";
    QTest::newRow("only spaces and breaks") << " \n \r\n\t" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("nel, line separator, ideographic space")
        << QStringLiteral("\u0085\u2028\u3000字\u2029\u00A0") << QStringLiteral("字");
    // U+200B is not white space in Unicode, so trimming stops at it.
    QTest::newRow("zero-width space is kept") << QStringLiteral("\u200Bx\u200B") << QStringLiteral("\u200Bx\u200B");
    QTest::newRow("4001 scalars cut to 4000") << a4000 + "b" << a4000;
    // Cutting comes before trimming: the cut at 4000 removes the "b", and the two spaces now at
    // the end are trimmed. In the other order they would stay.
    QTest::newRow("cut then trimmed") << QString(3998, 'a') + "  b" << QString(3998, 'a');
    // The cut leaves 4000 spaces, which trim to nothing, so the message is dropped although it had
    // text further on.
    QTest::newRow("4000 spaces then text") << QString(4000, ' ') + "x" << "";
    // 3999 letters and one emoji are 4000 scalars but 4001 UTF-16 units. Counting units would
    // split the first emoji's surrogate pair.
    QTest::newRow("surrogate pairs count once")
        << QString(3999, 'a') + QStringLiteral("😀😀") << QString(3999, 'a') + QStringLiteral("😀");
    // The limit counts scalars, not visible characters, so an accent can be cut from its letter.
    QTest::newRow("cut between letter and combining mark")
        << QString(3999, 'a') + QStringLiteral("e\u0301") << QString(3999, 'a') + "e";
    QTest::newRow("inner white space kept") << "a \n\n b" << "a \n\n b";
}

void TestWorkspace::messageTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    MobileConversation c = conversation(0);
    // The neighbours show that dropping the middle message leaves the others in place and in
    // order.
    c.messages = {message("before"), message(text), message("after")};
    c.messages[1].attachmentNames = QStringList{"x.png"};
    c.messages[1].role = MobileMessage::Role::assistant;
    const MobileWorkspaceState n = MobileWorkspaceStore::normalized(stateWith({c}));
    const QList<MobileMessage> &messages = n.conversations.first().messages;
    if (expected.isEmpty()) {
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(1).text, QStringLiteral("after"));
        return;
    }
    QCOMPARE(messages.size(), 3);
    MobileMessage wanted = c.messages.at(1);
    wanted.text = expected;
    QCOMPARE(messages.at(1), wanted); // id, role, date and names unchanged
}

// Titles are cut to 80 scalars but, unlike message texts, neither trimmed nor dropped when blank.
void TestWorkspace::titles_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("81 scalars") << QString(81, 'x') << QString(80, 'x');
    QTest::newRow("80 scalars") << QString(80, 'x') << QString(80, 'x');
    QTest::newRow("only spaces, untouched") << "   " << "   ";
    QTest::newRow("not trimmed") << " t " << " t ";
    QTest::newRow("emoji count once") << QString(79, 'x') + QStringLiteral("😀😀") << QString(79, 'x') + "😀";
}

void TestWorkspace::titles()
{
    QFETCH(QString, title);
    QFETCH(QString, expected);
    const MobileWorkspaceState n = MobileWorkspaceStore::normalized(stateWith({conversation(0, title)}));
    QCOMPARE(n.conversations.first().title, expected);
    QCOMPARE(n.conversations.size(), 1); // kept even with no messages
}

void TestWorkspace::emptyListBecomesNewConversation()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    MobileWorkspaceState empty = stateWith({});
    // An id that matches no conversation; it must be replaced by the id of the new one.
    empty.selectedConversationID = QUuid::createUuid();
    // Taken before the save, because the new conversation is made there and its creation date must
    // not be earlier.
    const Date before = Date::now();
    store.save(empty);
    const auto loaded = store.load();
    QVERIFY(loaded);
    QCOMPARE(loaded->conversations.size(), 1);
    const MobileConversation &fresh = loaded->conversations.first();
    QCOMPARE(fresh.title, QStringLiteral("新对话"));
    QVERIFY(fresh.messages.isEmpty());
    QVERIFY(!fresh.id.isNull());
    QCOMPARE(fresh.createdAt, fresh.updatedAt);
    QVERIFY(fresh.createdAt >= before);
    QCOMPARE(loaded->selectedConversationID, fresh.id);
}

void TestWorkspace::versionAndMemory()
{
    test::ScratchDir dir;
    MobileWorkspaceStore store(dir.path());
    MobileWorkspaceState state = stateWith({conversation(1)});
    // The version is set by the store, not taken from the caller, so 7 must be written as 1;
    // otherwise the store would refuse its own file on the next load.
    state.version = 7;
    state.memoryEnabled = false;
    // 4002 characters in all. The cut to 4000 keeps the two leading spaces and 3998 letters.
    state.customMemory = QStringLiteral("  ") + QString(4000, 'm');
    store.save(state);
    QCOMPARE(QJsonDocument::fromJson(readAll(store.stateURL())).object().value("version").toInteger(), 1);
    const auto loaded = store.load();
    QCOMPARE(loaded->version, 1);
    QCOMPARE(loaded->memoryEnabled, false);
    QCOMPARE(loaded->customMemory, QStringLiteral("  ") + QString(3998, 'm')); // clipped, not trimmed
    // The caller's state is not changed by saving.
    QCOMPARE(state.version, 7);
}

void TestWorkspace::clippedCountsScalars()
{
    QCOMPARE(MobileWorkspaceStore::clipped(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    // Each emoji is two UTF-16 units, so cutting by units at 2 would leave only one of them.
    QCOMPARE(MobileWorkspaceStore::clipped(QStringLiteral("😀😀😀"), 2), QStringLiteral("😀😀"));
    QCOMPARE(MobileWorkspaceStore::clipped(QStringLiteral("中文字"), 2), QStringLiteral("中文"));
    QCOMPARE(MobileWorkspaceStore::clipped(QStringLiteral("e\u0301"), 1), QStringLiteral("e"));
    QCOMPARE(MobileWorkspaceStore::clipped(QStringLiteral("abc"), 0), QString());
}

// Creates a QCoreApplication without a GUI, which processEvents() and queued signals need. The moc
// file is included because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestWorkspace)
#include "tst_workspace.moc"
