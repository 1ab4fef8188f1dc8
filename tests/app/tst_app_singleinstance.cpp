// The running app's socket: what it answers to messages that are no
// hand-over (too long, not JSON, empty), and where the socket goes when
// there is no runtime folder (the user's home first, never the root).
#include "SingleInstance.h"
#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace brivel;
using brivel::test::ScratchDir;

namespace {

// A hand-over message of exactly `size` bytes, line feed included.
QByteArray messageOfSize(qsizetype size)
{
    const QByteArray head = R"({"urls":["brivel://conversation?id=)";
    const QByteArray tail = "\"]}\n";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// Sends `bytes` as a later start would and returns what the running app
// answered before it ended the connection.
QByteArray answerTo(const QString &socketPath, const QByteArray &bytes)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    socket.write(bytes);
    QByteArray answer;
    const QDeadlineTimer patience(60'000);
    while (socket.state() != QLocalSocket::UnconnectedState && !patience.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

struct Environment {
    QList<QByteArray> names{"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME", "TMPDIR"};
    QList<std::optional<QByteArray>> saved;
    Environment()
    {
        for (const QByteArray &name : names)
            saved.append(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    ~Environment()
    {
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (saved[i])
                qputenv(names[i], *saved[i]);
            else
                qunsetenv(names[i]);
        }
    }
    static void set(const char *name, const QString &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
};

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    // Nothing is taken from a message that is no hand-over: the later start
    // hears an error, never "ok".
    void messagesThatAreNoHandOverAreRefused_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("taken");
        const qsizetype bound = SingleInstance::maximumMessageBytes;
        QTest::newRow("exactly the bound") << messageOfSize(bound) << true;
        QTest::newRow("one byte over the bound") << messageOfSize(bound + 1) << false;
        QTest::newRow("70 KB") << messageOfSize(70'000) << false;
        QTest::newRow("70 KB without a line feed") << messageOfSize(70'000).chopped(1) << false;
        QTest::newRow("not JSON") << QByteArray("hello\n") << false;
        QTest::newRow("an empty line") << QByteArray("\n") << false;
        QTest::newRow("JSON, not an object") << QByteArray("[\"brivel://voice\"]\n") << false;
        QTest::newRow("an object without urls") << QByteArray("{}\n") << false;
        QTest::newRow("urls that are no list") << QByteArray("{\"urls\":\"brivel://voice\"}\n") << false;
        QTest::newRow("a list, nothing else") << QByteArray("{\"urls\":[]}\n") << true;
    }
    void messagesThatAreNoHandOverAreRefused()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, taken);
        ScratchDir dir;
        const QString path = dir.file(QStringLiteral("app.socket"));
        SingleInstance running(path);
        QVERIFY(running.listen());
        QSignalSpy activated(&running, &SingleInstance::activated);
        const QByteArray answer = answerTo(path, message);
        if (taken) {
            QCOMPARE(answer, QByteArray("ok\n"));
            QCOMPARE(activated.size(), 1);
        } else {
            QVERIFY2(answer.startsWith("error: ") && answer.endsWith('\n') && answer.count('\n') == 1,
                     answer.left(80).constData());
            QCOMPARE(activated.size(), 0);
        }
    }

    // The later start's own side of the bound: a message it cannot send
    // whole is not sent.
    void aStartDoesNotSendAMessageOverTheBound()
    {
        ScratchDir dir;
        const QString path = dir.file(QStringLiteral("app.socket"));
        SingleInstance running(path);
        QVERIFY(running.listen());
        QList<QUrl> urls;
        for (int i = 0; i < SingleInstance::maximumURLs; ++i)
            urls.append(QUrl(QStringLiteral("brivel://conversation?id=") + QString(5000, u'a')));
        QVERIFY(!SingleInstance(path).handOver(urls));
    }

    // Without a runtime folder: the user's own cache folder (which no other
    // user can make first) when the socket's path fits there, else the
    // shared temporary folder, which is /tmp unless $TMPDIR names a usable
    // one; never the root.
    void whereTheSocketGoes_data()
    {
        QTest::addColumn<QString>("cache");  // XDG_CACHE_HOME; "LONG": too long for a socket
        QTest::addColumn<QString>("tmpdir"); // TMPDIR
        QTest::addColumn<QString>("folder"); // the socket's folder; "HOSTFOLDER" within the cache
        const QString uidFolder = QStringLiteral("brivel-mobile-%1").arg(getuid());
        QTest::newRow("the cache folder") << "SCRATCH/cache" << "SCRATCH/tmp" << "SCRATCH/cache/HOSTFOLDER";
        QTest::newRow("no cache folder named: ~/.cache") << QString() << "SCRATCH/tmp" << "SCRATCH/home/.cache/HOSTFOLDER";
        QTest::newRow("a relative cache folder: ~/.cache") << "cache" << "SCRATCH/tmp" << "SCRATCH/home/.cache/HOSTFOLDER";
        QTest::newRow("home too long: the temporary folder") << "LONG" << "SCRATCH/tmp" << "SCRATCH/tmp/" + uidFolder;
        QTest::newRow("home too long, TMPDIR missing") << "LONG" << "SCRATCH/none" << "/tmp/" + uidFolder;
        QTest::newRow("home too long, TMPDIR relative") << "LONG" << "tmp" << "/tmp/" + uidFolder;
        QTest::newRow("home too long, TMPDIR the root") << "LONG" << "/" << "/tmp/" + uidFolder;
        QTest::newRow("home too long, TMPDIR empty") << "LONG" << "" << "/tmp/" + uidFolder;
    }
    void whereTheSocketGoes()
    {
        QFETCH(QString, cache);
        QFETCH(QString, tmpdir);
        QFETCH(QString, folder);
        ScratchDir dir;
        QVERIFY(QDir().mkpath(dir.file(QStringLiteral("tmp"))));
        QVERIFY(QDir().mkpath(dir.file(QStringLiteral("home"))));
        const QString atTheRoot = QStringLiteral("/brivel-mobile-%1").arg(getuid());
        const bool rootHadIt = QFileInfo::exists(atTheRoot);
        const auto scratch = [&](QString text) { return text.replace(QLatin1String("SCRATCH"), dir.path()); };
        if (cache == QLatin1String("LONG"))
            cache = dir.file(QString(120, u'c'));
        Environment environment;
        qunsetenv("XDG_RUNTIME_DIR");
        Environment::set("HOME", dir.file(QStringLiteral("home")));
        Environment::set("XDG_CACHE_HOME", cache.isNull() ? QString() : scratch(cache));
        Environment::set("TMPDIR", scratch(tmpdir));
        // Run from the scratch folder, so a relative TMPDIR would find "tmp".
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const SingleInstance::Location location = SingleInstance::defaultLocation();
        QVERIFY(QDir::setCurrent(before));

        const QString inHome = SingleInstance::privateFolderInHome();
        if (folder.contains(QLatin1String("HOSTFOLDER")) && inHome.isEmpty())
            QSKIP("the scratch folders here are too deep for a socket in the cache folder");
        folder = scratch(folder).replace(QLatin1String("HOSTFOLDER"), QFileInfo(inHome).fileName());
        QVERIFY(!QFileInfo::exists(atTheRoot) || rootHadIt);
        if (folder.startsWith(QLatin1String("/tmp/")) && !location.error.isEmpty()) {
            // A folder of that name in the machine's own /tmp that is not
            // this user's private one: refused, and still never the root.
            QVERIFY2(location.error.contains(folder), qPrintable(location.error));
            return;
        }
        QVERIFY2(location.error.isEmpty(), qPrintable(location.error));
        QCOMPARE(location.socketPath, folder + QStringLiteral("/brivel-mobile.socket"));
        QCOMPARE(test::posixMode(folder), 0700);
    }

    // The socket's folder is judged where it really is: links on the way
    // are followed, and every folder it lies in must belong to this user or
    // root and be writable by nobody else unless sticky, or another user
    // could swap the folder for one of theirs. A cache folder that fails is
    // passed over (nothing is made there) for the temporary folder's; a
    // runtime folder that fails is refused.
    void theFoldersAboveTheSocketAreJudged_data()
    {
        // Steps on the scratch folder: "dir <path> <mode>", "link <path>
        // <target>", "owner <path> <uid>" (the uid of nobody: a real other
        // user, given by root).
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("runtime"); // XDG_RUNTIME_DIR; null: unset
        QTest::addColumn<QString>("cache");   // XDG_CACHE_HOME
        QTest::addColumn<QString>("folder");  // the socket's folder; "TMP": the temporary one; "REFUSED"
        QTest::addColumn<QString>("notMade"); // a folder that must not appear
        const QString none;
        QTest::newRow("a private cache folder")
            << QStringList{"dir cache 0700"} << none << "cache" << "cache/HOST" << none;
        QTest::newRow("cache a link to a sticky folder open to all (as /tmp)")
            << QStringList{"dir shared 1777", "link cache shared"} << none << "cache" << "shared/HOST" << none;
        QTest::newRow("cache a link to a sticky folder where another user came first")
            << QStringList{"dir shared 1777", "dir shared/HOST 0700", "owner shared/HOST 65534", "link cache shared"}
            << none << "cache" << "TMP" << none;
        QTest::newRow("cache a link to a folder open to all")
            << QStringList{"dir open 0777", "link cache open"} << none << "cache" << "TMP" << "open/HOST";
        QTest::newRow("cache of another user, open to all")
            << QStringList{"dir cache 0777", "owner cache 65534"} << none << "cache" << "TMP" << "cache/HOST";
        QTest::newRow("cache of another user, closed to others")
            << QStringList{"dir cache 0755", "owner cache 65534"} << none << "cache" << "TMP" << "cache/HOST";
        QTest::newRow("cache writable by its group")
            << QStringList{"dir cache 0770"} << none << "cache" << "TMP" << "cache/HOST";
        QTest::newRow("a folder two above the cache open to all")
            << QStringList{"dir open 0777", "dir open/cache 0700"} << none << "open/cache" << "TMP" << "open/cache/HOST";
        QTest::newRow("a folder two above the cache open to all but sticky")
            << QStringList{"dir shared 1777", "dir shared/cache 0700"} << none << "shared/cache" << "shared/cache/HOST"
            << none;
        QTest::newRow("a link above the cache into a folder open to all")
            << QStringList{"dir open 0777", "dir open/cache 0700", "link up open"} << none << "up/cache" << "TMP"
            << "open/cache/HOST";
        QTest::newRow("runtime folder reached through a link")
            << QStringList{"dir real 0755", "dir real/run 0700", "link via real"}
            << "via/run" << "cache" << "real/run" << "cache/HOST";
        QTest::newRow("runtime folder inside a folder open to all")
            << QStringList{"dir open 0777", "dir open/run 0700"} << "open/run" << "cache" << "REFUSED" << none;
        QTest::newRow("runtime folder inside another user's folder")
            << QStringList{"dir theirs 0755", "dir theirs/run 0700", "owner theirs 65534"} << "theirs/run" << "cache"
            << "REFUSED" << none;
    }
    void theFoldersAboveTheSocketAreJudged()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, runtime);
        QFETCH(QString, cache);
        QFETCH(QString, folder);
        QFETCH(QString, notMade);
        if (getuid() != 0 && steps.join(u' ').contains(QLatin1String("owner ")))
            QSKIP("only root can give a folder to another user");
        ScratchDir dir;
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        Environment environment;
        Environment::set("HOME", base + QStringLiteral("/home"));
        Environment::set("TMPDIR", base + QStringLiteral("/tmp"));
        Environment::set("XDG_CACHE_HOME", base + u'/' + cache);
        const QString host = QFileInfo(SingleInstance::privateFolderInHome()).fileName();
        if (host.isEmpty())
            QSKIP("the scratch folders here are too deep for a socket in the cache folder");
        const auto at = [&](QString path) { return base + u'/' + path.replace(QLatin1String("HOST"), host); };
        QVERIFY(QDir().mkpath(at(QStringLiteral("tmp"))));
        QVERIFY(QDir().mkpath(at(QStringLiteral("home"))));
        for (const QString &step : std::as_const(steps)) {
            const QStringList word = step.split(u' ');
            const QByteArray path = QFile::encodeName(at(word[1]));
            if (word[0] == QLatin1String("dir")) {
                QVERIFY2(::mkdir(path.constData(), 0700) == 0, qPrintable(step));
                QCOMPARE(::chmod(path.constData(), mode_t(word[2].toUInt(nullptr, 8))), 0);
            } else if (word[0] == QLatin1String("link")) {
                QVERIFY2(::symlink(QFile::encodeName(at(word[2])).constData(), path.constData()) == 0, qPrintable(step));
            } else {
                QCOMPARE(::chown(path.constData(), uid_t(word[2].toUInt()), gid_t(word[2].toUInt())), 0);
            }
        }
        Environment::set("XDG_RUNTIME_DIR", runtime.isNull() ? QString() : at(runtime));

        const SingleInstance::Location location = SingleInstance::defaultLocation();
        if (!notMade.isEmpty())
            QVERIFY2(!QFileInfo::exists(at(notMade)), qPrintable(at(notMade)));
        if (folder == QLatin1String("REFUSED")) {
            QVERIFY2(location.socketPath.isEmpty(), qPrintable(location.socketPath));
            QVERIFY2(location.error.contains(QLatin1String("open")) || location.error.contains(QLatin1String("theirs")),
                     qPrintable(location.error));
            return;
        }
        QVERIFY2(location.error.isEmpty(), qPrintable(location.error));
        const QString expected = folder == QLatin1String("TMP")
            ? at(QStringLiteral("tmp/brivel-mobile-%1").arg(getuid()))
            : at(folder);
        QCOMPARE(location.socketPath, expected + QStringLiteral("/brivel-mobile.socket"));
        QCOMPARE(test::posixMode(expected), 0700);
        QVERIFY(SingleInstance::privateFolderProblem(expected).isEmpty());
        SingleInstance running(location.socketPath);
        QVERIFY2(running.listen(), qPrintable(running.errorString()));
    }

    // Another user who made the temporary folder's "brivel-mobile-<uid>"
    // first does not stop the app: the folder in the home is used.
    void anotherUsersTemporaryFolderDoesNotStopTheStart()
    {
        if (getuid() != 0)
            QSKIP("only root can give a folder to another user");
        ScratchDir dir;
        const QString squatted = dir.file(QStringLiteral("tmp/brivel-mobile-%1").arg(getuid()));
        QVERIFY(QDir().mkpath(squatted));
        QCOMPARE(::chmod(QFile::encodeName(squatted).constData(), 0700), 0);
        QCOMPARE(::chown(QFile::encodeName(squatted).constData(), 65534, 65534), 0);
        Environment environment;
        qunsetenv("XDG_RUNTIME_DIR");
        Environment::set("XDG_CACHE_HOME", dir.file(QStringLiteral("cache")));
        Environment::set("TMPDIR", dir.file(QStringLiteral("tmp")));
        if (SingleInstance::privateFolderInHome().isEmpty())
            QSKIP("the scratch folders here are too deep for a socket in the cache folder");
        const SingleInstance::Location location = SingleInstance::defaultLocation();
        QVERIFY2(location.error.isEmpty(), qPrintable(location.error));
        QVERIFY(location.socketPath.startsWith(dir.file(QStringLiteral("cache/brivel-mobile-"))));
        SingleInstance running(location.socketPath);
        QVERIFY2(running.listen(), qPrintable(running.errorString()));
    }

    // A folder in the home that is not private (made by hand, or by root for
    // a start under sudo) is passed over for the temporary folder's.
    void aHomeFolderThatIsNotPrivateIsPassedOver()
    {
        ScratchDir dir;
        Environment environment;
        qunsetenv("XDG_RUNTIME_DIR");
        Environment::set("XDG_CACHE_HOME", dir.file(QStringLiteral("cache")));
        Environment::set("TMPDIR", dir.file(QStringLiteral("tmp")));
        QVERIFY(QDir().mkpath(dir.file(QStringLiteral("tmp"))));
        const QString inHome = SingleInstance::privateFolderInHome();
        if (inHome.isEmpty())
            QSKIP("the scratch folders here are too deep for a socket in the cache folder");
        QVERIFY(inHome.startsWith(dir.file(QStringLiteral("cache/"))));
        QVERIFY(QDir().mkpath(inHome));
        QCOMPARE(::chmod(QFile::encodeName(inHome).constData(), 0755), 0);
        const SingleInstance::Location location = SingleInstance::defaultLocation();
        QCOMPARE(location.socketPath,
                 dir.file(QStringLiteral("tmp/brivel-mobile-%1/brivel-mobile.socket").arg(getuid())));
        QCOMPARE(test::posixMode(inHome), 0755);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_app_singleinstance.moc"
