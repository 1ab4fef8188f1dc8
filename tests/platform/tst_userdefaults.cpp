// The JSON-file user defaults, on real files.
#include "FileSizeLimit.h"
#include "StoppedLockHolder.h"
#include "TestEnv.h"
#include "UserDefaults.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <future>

using namespace brivel;

namespace {

// The test program run as another writer of the same file:
//   --set-keys <file> <prefix> <count> <ready file> <other ready file>
//     sets <prefix>0 ... <prefix><count - 1>, one change each, then "<prefix>done";
//   --take-keys <file> <prefix> <ready file> <other ready file>
//     takes every key beginning with <prefix> until it took "<prefix>done",
//     and prints the keys it took, one a line.
// Both start their changes once the other one is ready too, so they overlap.
constexpr const char *setKeysFlag = "--set-keys";
constexpr const char *takeKeysFlag = "--take-keys";

void waitForEachOther(const QString &ready, const QString &otherReady)
{
    QFile mark(ready);
    if (mark.open(QIODevice::WriteOnly))
        mark.close();
    // Bounded, so a partner that died does not keep this one for ever.
    for (int i = 0; i < 30000 && !QFile::exists(otherReady); ++i)
        QThread::msleep(1);
}

int setKeys(const QStringList &args)
{
    if (args.size() != 6)
        return 2;
    UserDefaults defaults(args[1]);
    const QString prefix = args[2];
    waitForEachOther(args[4], args[5]);
    bool allWritten = true;
    for (int i = 0; i < args[3].toInt(); ++i) {
        defaults.set(prefix + QString::number(i), i);
        allWritten = allWritten && defaults.lastWriteSucceeded();
    }
    defaults.setBool(prefix + QStringLiteral("done"), true);
    return allWritten && defaults.lastWriteSucceeded() ? 0 : 1;
}

int takeKeys(const QStringList &args)
{
    if (args.size() != 5)
        return 2;
    UserDefaults defaults(args[1]);
    const QString prefix = args[2];
    waitForEachOther(args[3], args[4]);
    QStringList taken;
    while (!taken.contains(prefix + QStringLiteral("done"))) {
        if (!defaults.update([&](QJsonObject &values) {
                for (const QString &key : values.keys()) {
                    if (key.startsWith(prefix)) {
                        values.remove(key);
                        taken.append(key);
                    }
                }
            }))
            return 1;
    }
    std::fputs(taken.join(QLatin1Char('\n')).toUtf8().constData(), stdout);
    return 0;
}

QStringList numberedKeys(const QString &prefix, int count)
{
    QStringList keys;
    for (int i = 0; i < count; ++i)
        keys.append(prefix + QString::number(i));
    keys.append(prefix + QStringLiteral("done"));
    return keys;
}

std::unique_ptr<QProcess> startWriter(const QStringList &args)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QCoreApplication::applicationFilePath(), args);
    return process;
}

bool finishedWell(QProcess &process)
{
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestUserDefaults : public QObject {
    Q_OBJECT

private slots:
    void valuesSurviveARoundTrip_data();
    void valuesSurviveARoundTrip();
    void typedReaders();
    void keysAreKeptVerbatim_data();
    void keysAreKeptVerbatim();
    void otherWritersAreSeen();
    void writesAreAtomicAndPrivate();
    void failedWriteLeavesThePreviousFile_data();
    void failedWriteLeavesThePreviousFile();
    void byteOrderMarkAtTheStartOfATextIsKept_data();
    void byteOrderMarkAtTheStartOfATextIsKept();
    void standardLocation();
    void twoProcessesChangingOtherKeysLoseNothing();
    void aTakeAndAWriteOfAnotherProcessLoseNothing();
    void leftoverCopiesAreRemoved();
    void updateWritesOnlyAChange();
    void aStoppedHolderOfTheLockFailsTheChange_data();
    void aStoppedHolderOfTheLockFailsTheChange();
};

void TestUserDefaults::valuesSurviveARoundTrip_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("text") << QJsonValue(QStringLiteral("中文 ✓"));
    // An empty text is still a string and must not come back as null or as a missing key.
    QTest::newRow("empty text") << QJsonValue(QString());
    QTest::newRow("true") << QJsonValue(true);
    QTest::newRow("false") << QJsonValue(false);
    // This is 2^53 + 1, which a double cannot hold: passed through one it would come back as
    // 9007199254740992. The qint64 keeps it an integer in QJsonValue.
    QTest::newRow("integer") << QJsonValue(qint64(9007199254740993LL));
    QTest::newRow("double") << QJsonValue(0.85);
    QTest::newRow("array") << QJsonValue(QJsonArray{"a", "b"});
    QTest::newRow("object") << QJsonValue(QJsonObject{{"k", 1}});
}

void TestUserDefaults::valuesSurviveARoundTrip()
{
    QFETCH(QJsonValue, value);
    test::ScratchDir dir;
    const QString path = dir.file("defaults.json");
    {
        // The writer is gone before the reader opens the file, so the value can only come from
        // disk.
        UserDefaults writer(path);
        writer.set("brivel.key", value);
        QVERIFY(writer.lastWriteSucceeded());
        QCOMPARE(writer.value("brivel.key"), value);
    }
    UserDefaults reader(path);
    QVERIFY(reader.contains("brivel.key"));
    QCOMPARE(reader.value("brivel.key"), value);
    QCOMPARE(reader.value("brivel.key").type(), value.type());
    // The removal has to reach the file as well, so two new instances check it. A missing key
    // reads as Undefined, which differs from a stored null.
    reader.remove("brivel.key");
    QVERIFY(!UserDefaults(path).contains("brivel.key"));
    QVERIFY(UserDefaults(path).value("brivel.key").isUndefined());
}

void TestUserDefaults::typedReaders()
{
    test::ScratchDir dir;
    UserDefaults d(dir.file("defaults.json"));
    d.setString("s", "x");
    d.setBool("b", true);
    d.set("n0", 0);
    d.set("n2", 2);
    d.setStringArray("list", {"a", "b"});
    d.set("mixed", QJsonArray{"a", 1});
    QCOMPARE(d.string("s"), QStringLiteral("x"));
    // The typed readers do not convert to text: a stored true is no string, so the answer is
    // nullopt and not "true".
    QCOMPARE(d.string("b"), std::nullopt);
    QCOMPARE(d.boolValue("b"), true);
    // Numbers do count as booleans: 0 is false and 2 is true. A text such as "x" and an absent key
    // are both false.
    QCOMPARE(d.boolValue("n0"), false);
    QCOMPARE(d.boolValue("n2"), true);
    QCOMPARE(d.boolValue("s"), false);
    QCOMPARE(d.boolValue("absent"), false);
    QCOMPARE(d.stringArray("list"), (QStringList{"a", "b"}));
    // One item that is no string spoils the whole list. The reader gives nullopt rather than the
    // shorter list {"a"}.
    QCOMPARE(d.stringArray("mixed"), std::nullopt);
    QCOMPARE(d.stringArray("s"), std::nullopt);
    // Setting Undefined works as a removal, so the key is gone and not stored as null.
    d.set("s", QJsonValue(QJsonValue::Undefined));
    QVERIFY(!d.contains("s"));
}

void TestUserDefaults::keysAreKeptVerbatim_data()
{
    QTest::addColumn<QString>("key");
    // A key is one flat name. Were slashes taken as group separators or tidied up, "brivel.a//b"
    // could turn into "brivel.a/b" and the lookup would miss.
    QTest::newRow("double slash") << "brivel.a//b";
    QTest::newRow("hub url") << "brivel.agent.trustedDeviceIDs.6f9619ff-8b86-d011-b42d-00c04fc964ff."
                                "http://192.168.1.20:8766";
    QTest::newRow("dots and slashes") << "brivel.x./../y";
    QTest::newRow("unicode") << QStringLiteral("brivel.键");
}

void TestUserDefaults::keysAreKeptVerbatim()
{
    QFETCH(QString, key);
    test::ScratchDir dir;
    // The temporary writer is destroyed at the end of this statement, before the reader exists.
    UserDefaults(dir.file("defaults.json")).setStringArray(key, {"id"});
    const UserDefaults reader(dir.file("defaults.json"));
    QCOMPARE(reader.stringArray(key), QStringList{"id"});
}

void TestUserDefaults::otherWritersAreSeen()
{
    test::ScratchDir dir;
    const QString path = dir.file("defaults.json");
    UserDefaults app(path);
    UserDefaults other(path); // another instance or process on the same file
    // Reads once while there is no file, so that app has already seen the empty state and must
    // notice the file when it appears.
    QCOMPARE(app.string("k"), std::nullopt);
    // Values of one length written in quick succession: neither the size nor
    // a coarse time stamp tells the versions apart.
    for (int i = 0; i < 200; ++i) {
        // The remainder keeps the number to one digit: round 17 writes "a7" and "b7", two
        // characters each, as in the other rounds.
        const QString mine = QStringLiteral("a%1").arg(i % 10);
        const QString theirs = QStringLiteral("b%1").arg(i % 10);
        other.setString("k", theirs);
        QCOMPARE(app.string("k"), theirs);
        app.setString("k", mine);
        QCOMPARE(other.string("k"), mine);
        // A write keeps what the other instance wrote under another key.
        other.setString("other", theirs);
        // This write must start from what is in the file now. If app saved an older copy of its
        // own, round 1 would bring "other" back from "b1" to "b0".
        app.setString("k", theirs);
        QCOMPARE(app.string("other"), theirs);
        QCOMPARE(other.string("other"), theirs);
    }
    // A file removed from outside reads as empty.
    QVERIFY(QFile::remove(path));
    // Asks the instance that has just read and written "k", so a copy kept in memory must not
    // outlive the file.
    QVERIFY(!app.contains("k"));
}

void TestUserDefaults::writesAreAtomicAndPrivate()
{
    test::ScratchDir dir;
    const QString path = dir.file("nested/dir/defaults.json");
    UserDefaults d(path);
    for (int i = 0; i < 20; ++i)
        d.set(QStringLiteral("k%1").arg(i), i);
    QCOMPARE(QDir(dir.file("nested/dir")).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"defaults.json", "defaults.json.lock"}));
    QCOMPARE(test::posixMode(dir.file("nested/dir/defaults.json.lock")), 0600);
    QCOMPARE(test::posixMode(path), 0600);
    QCOMPARE(test::posixMode(dir.file("nested")), 0700);
    QCOMPARE(test::posixMode(dir.file("nested/dir")), 0700);
    // A damaged file reads as empty instead of failing.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{not json");
    file.close();
    QVERIFY(!UserDefaults(path).contains("k1"));
}

void TestUserDefaults::failedWriteLeavesThePreviousFile_data()
{
    // Negative values are codes, because the size is only known once the test has built the new
    // content.
    QTest::addColumn<int>("room"); // bytes the new file may take, from its whole size
    QTest::addColumn<bool>("saved");
    QTest::newRow("the first write fails") << -1 << false; // no room at all
    QTest::newRow("cut in the middle") << -2 << false;     // room for half
    QTest::newRow("the last byte is missing") << -3 << false;
    QTest::newRow("exactly room for all") << 0 << true;
}

// A full disk, played by a file-size limit in a child process: a failed write
// keeps the previous file byte for byte, the write reports the failure with
// one log line, and the next change writes everything again.
void TestUserDefaults::failedWriteLeavesThePreviousFile()
{
    QFETCH(int, room);
    QFETCH(bool, saved);
    test::ScratchDir dir;
    const QString path = dir.file("defaults.json");
    UserDefaults defaults(path);
    defaults.setString("brivel.draft", "草稿");
    defaults.setStringArray("brivel.pins", {"a", "b"});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    const QString big(70000, QChar(u'长'));
    QJsonObject after = QJsonDocument::fromJson(before).object();
    after.insert("brivel.memory", big);
    const qint64 size = QJsonDocument(after).toJson(QJsonDocument::Compact).size();
    const qint64 limit = room == -1 ? 0 : room == -2 ? size / 2 : room == -3 ? size - 1 : size;
    const test::LimitedRun run = test::runWithFileSizeLimit(limit, [&] {
        defaults.setString("brivel.memory", big);
        return defaults.lastWriteSucceeded();
    });
    QCOMPARE(run.outcome, saved ? test::LimitedRun::Succeeded : test::LimitedRun::Failed);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray now = file.readAll();
    file.close();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"defaults.json", "defaults.json.lock"}));
    if (saved) {
        QCOMPARE(UserDefaults(path).string("brivel.memory"), big);
        QVERIFY(run.log.isEmpty());
        return;
    }
    QCOMPARE(now, before);
    QCOMPARE(UserDefaults(path).string("brivel.draft"), QStringLiteral("草稿"));
    QCOMPARE(UserDefaults(path).stringArray("brivel.pins"), (QStringList{"a", "b"}));
    QCOMPARE(run.log.count('\n'), 1);
    QVERIFY2(run.log.startsWith("brivel.defaults: ") && run.log.contains("File too large"), run.log.constData());
    // The next change writes everything again.
    defaults.setString("brivel.memory", big);
    QVERIFY(defaults.lastWriteSucceeded());
    QCOMPARE(UserDefaults(path).string("brivel.memory"), big);
    QCOMPARE(UserDefaults(path).string("brivel.draft"), QStringLiteral("草稿"));
}

void TestUserDefaults::byteOrderMarkAtTheStartOfATextIsKept_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    // U+FEFF is the byte order mark. Qt's UTF-8 decoding drops it at the start of a text, which
    // would turn the mark followed by "ab" into plain "ab".
    const QString mark(QChar(0xFEFF));
    QTest::newRow("at the start") << "brivel.draft" << QJsonValue(mark + "ab");
    QTest::newRow("alone") << "brivel.draft" << QJsonValue(mark);
    // Dropping just one mark would still leave a text that starts with one, so this row needs an
    // exact comparison.
    QTest::newRow("two at the start") << "brivel.draft" << QJsonValue(mark + mark + "x");
    QTest::newRow("in the middle and at the end") << "brivel.draft" << QJsonValue("a" + mark + "b" + mark);
    QTest::newRow("items of a list") << "brivel.pins" << QJsonValue(QJsonArray{mark + "x", mark, "y"});
    // Here the key starts with the mark too; losing it on reading would store the value under
    // another name.
    QTest::newRow("in a key") << mark + "brivel.key" << QJsonValue(mark);
}

void TestUserDefaults::byteOrderMarkAtTheStartOfATextIsKept()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    test::ScratchDir dir;
    const QString path = dir.file("defaults.json");
    UserDefaults(path).set(key, value);
    QCOMPARE(UserDefaults(path).value(key), value);
    // A file an older version wrote, with the mark's bytes as they are.
    QVERIFY(test::writeFile(path, QJsonDocument(QJsonObject{{key, value}}).toJson(QJsonDocument::Compact)));
    QCOMPARE(UserDefaults(path).value(key), value);
}

void TestUserDefaults::standardLocation()
{
    QCOMPARE(UserDefaults::standardFilePath(),
             QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                 + "/BrivelMobile/defaults.json");
    // Compares addresses: both calls must return the same object, not two equal ones.
    QCOMPARE(&UserDefaults::standard(), &UserDefaults::standard());
}

// Two processes, each changing keys of its own many times at once: every
// change re-reads the file under the writers' lock, so none undoes the
// other's.
void TestUserDefaults::twoProcessesChangingOtherKeysLoseNothing()
{
    constexpr int rounds = 30;
    constexpr int keys = 20;
    for (int round = 0; round < rounds; ++round) {
        test::ScratchDir dir;
        const QString path = dir.file("defaults.json");
        UserDefaults(path).setString("brivel.before", "kept");
        const QString readyA = dir.file("a.ready");
        const QString readyB = dir.file("b.ready");
        auto a = startWriter({setKeysFlag, path, "a", QString::number(keys), readyA, readyB});
        auto b = startWriter({setKeysFlag, path, "b", QString::number(keys), readyB, readyA});
        QVERIFY(finishedWell(*a));
        QVERIFY(finishedWell(*b));
        const UserDefaults reader(path);
        QStringList missing;
        for (const QString &key : numberedKeys("a", keys) + numberedKeys("b", keys))
            if (!reader.contains(key))
                missing.append(key);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("round %1 lost %2").arg(round).arg(missing.join(' '))));
        QCOMPARE(reader.string("brivel.before"), QStringLiteral("kept"));
        QCOMPARE(reader.value("a7"), QJsonValue(7));
    }
}

// One process writes keys while another takes them (reads and removes them
// in one change), as the app takes the hand-offs that later starts write:
// each key is taken exactly once.
void TestUserDefaults::aTakeAndAWriteOfAnotherProcessLoseNothing()
{
    constexpr int keys = 200;
    test::ScratchDir dir;
    const QString path = dir.file("defaults.json");
    const QString readyWriter = dir.file("writer.ready");
    const QString readyTaker = dir.file("taker.ready");
    auto writer = startWriter({setKeysFlag, path, "q", QString::number(keys), readyWriter, readyTaker});
    auto taker = startWriter({takeKeysFlag, path, "q", readyTaker, readyWriter});
    QVERIFY(finishedWell(*writer));
    QVERIFY(finishedWell(*taker));
    QStringList taken = QString::fromUtf8(taker->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QStringList expected = numberedKeys("q", keys);
    taken.sort();
    expected.sort();
    QCOMPARE(taken, expected);
    QVERIFY(UserDefaults(path).update([](QJsonObject &values) { QVERIFY(values.isEmpty()); }));
}

// A writer killed between naming its copy and renaming it leaves the copy;
// the next change removes such copies, and nothing else.
void TestUserDefaults::leftoverCopiesAreRemoved()
{
    test::ScratchDir dir;
    const QString path = dir.file("defaults.json");
    UserDefaults defaults(path);
    defaults.setString("brivel.draft", "草稿");
    const QStringList leftovers{"defaults.json.Ab3xY9", "defaults.json.zzzzzz", "defaults.json.000000"};
    const QStringList others{"defaults.json.abc", "defaults.json.ab-12x", "defaults.json.abcdefg",
                             "defaults.jsonXabcdef", "other.json.Ab3xY9"};
    for (const QString &name : leftovers + others)
        QVERIFY(test::writeFile(dir.file(name), "{\"brivel.draft\":\"old\"}"));
    // A link of that form is left alone, and so is what it points to.
    QVERIFY(test::writeFile(dir.file("elsewhere/target"), "keep"));
    QVERIFY(QFile::link(dir.file("elsewhere/target"), dir.file("defaults.json.Link01")));

    defaults.setString("brivel.other", "x");
    QVERIFY(defaults.lastWriteSucceeded());
    QStringList expected = others + QStringList{"defaults.json", "defaults.json.lock", "defaults.json.Link01"};
    expected.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
    QFile target(dir.file("elsewhere/target"));
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("keep"));
    QCOMPARE(UserDefaults(path).string("brivel.draft"), QStringLiteral("草稿"));

    // A change that changes nothing removes them too.
    QVERIFY(test::writeFile(dir.file(leftovers.first()), "{}"));
    defaults.remove("brivel.absent");
    QVERIFY(!QFile::exists(dir.file(leftovers.first())));
}

void TestUserDefaults::updateWritesOnlyAChange()
{
    test::ScratchDir dir;
    const QString path = dir.file("defaults.json");
    UserDefaults defaults(path);
    QVERIFY(defaults.update([](QJsonObject &values) { values.insert("k", 1); }));
    // Seen by the change as the file holds it now, not as this instance
    // last read it.
    UserDefaults(path).setString("other", "x");
    QVERIFY(defaults.update([](QJsonObject &values) {
        QCOMPARE(values.value("other"), QJsonValue("x"));
        values.remove("k");
    }));
    QCOMPARE(UserDefaults(path).value("k"), QJsonValue(QJsonValue::Undefined));
    // Nothing changed: the file is not written again.
    QVERIFY(test::writeFile(path, "{\"other\": \"x\"}"));
    QVERIFY(defaults.update([](QJsonObject &) {}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("{\"other\": \"x\"}"));
}

void TestUserDefaults::aStoppedHolderOfTheLockFailsTheChange_data()
{
    QTest::addColumn<std::function<bool(UserDefaults &)>>("change");
    QTest::newRow("set") << std::function<bool(UserDefaults &)>([](UserDefaults &d) {
        d.setString("draft", "new");
        return d.lastWriteSucceeded();
    });
    QTest::newRow("remove") << std::function<bool(UserDefaults &)>([](UserDefaults &d) {
        d.remove("draft");
        return d.lastWriteSucceeded();
    });
    QTest::newRow("update") << std::function<bool(UserDefaults &)>(
        [](UserDefaults &d) { return d.update([](QJsonObject &values) { values.insert("draft", "new"); }); });
}

// A writer stopped while it holds the lock (a start suspended with Ctrl-Z):
// a change gives up after a bounded wait, as a failed write does, and the
// next one after the holder went succeeds.
void TestUserDefaults::aStoppedHolderOfTheLockFailsTheChange()
{
    QFETCH(std::function<bool(UserDefaults &)>, change);
    test::ScratchDir dir;
    const QString path = dir.file("defaults.json");
    UserDefaults defaults(path);
    defaults.setString("draft", "old");
    QVERIFY(defaults.lastWriteSucceeded());
    QFile before(path);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();

    test::StoppedLockHolder holder(defaults.lockPath());
    QVERIFY(holder.isHolding());
    // On a thread, so a change that waits for ever fails here instead of
    // hanging the test: the limit is far beyond the change's own.
    auto attempt = std::async(std::launch::async, [&] { return change(defaults); });
    if (attempt.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        holder.release();
        attempt.wait();
        QFAIL("a change waited for the stopped holder of the lock");
    }
    QVERIFY(!attempt.get());
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), bytes);
    // Reading takes no lock.
    QCOMPARE(defaults.string("draft"), std::optional<QString>("old"));

    holder.release();
    QVERIFY(change(defaults));
    QCOMPARE(UserDefaults(path).string("draft") == std::optional<QString>("old"), false);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (!args.isEmpty() && args.first() == QLatin1String(setKeysFlag))
        return setKeys(args);
    if (!args.isEmpty() && args.first() == QLatin1String(takeKeysFlag))
        return takeKeys(args);
    TestUserDefaults test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_userdefaults.moc"
