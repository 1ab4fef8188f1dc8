// The keychain store against a real Secret Service (the private
// gnome-keyring of the test session), and its refusal to work without one.
#include <libsecret/secret.h>

#include "MobileKeychainStore.h"
#include "SecretBackend.h"
#include "TestEnv.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using namespace brivel;

namespace {

// Each test case uses a service name of its own, so parallel runs and
// earlier cases never see each other's items.
QString uniqueService()
{
    // The braces are left out so that the service name stays plain text with hyphens.
    return QStringLiteral("test.brivel.keychain.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// How many items of any schema carry these attributes.
int itemCount(const QString &service, const QString &account)
{
    // The table is made without free functions, so it owns neither keys nor values; the two byte
    // arrays below must outlive the search that reads them.
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    g_hash_table_insert(attributes, gpointer("service"), gpointer(s.constData()));
    g_hash_table_insert(attributes, gpointer("account"), gpointer(a.constData()));
    GError *error = nullptr;
    // The first null is the schema, which lets items of any schema match, and the second selects
    // the default service. Without SECRET_SEARCH_ALL the search stops at one match, and a
    // duplicate item would go unnoticed.
    GList *items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    // -1 keeps "could not ask" apart from 0, "asked and found nothing", so a caller comparing with
    // 0 also proves that the service answered.
    if (error) {
        g_clear_error(&error);
        return -1;
    }
    const int count = int(g_list_length(items));
    // The list and a reference to each item belong to the caller, so both are released here.
    g_list_free_full(items, g_object_unref);
    return count;
}

// The token holds quotes and the device name holds Chinese text, so JSON escaping and UTF-8 are
// both exercised. Each call makes new identifiers, so a test must compare against the very session
// it saved.
MobileAccountSession sampleSession(const QString &baseURL)
{
    MobileAccountSession session;
    session.baseURL = QUrl(baseURL);
    session.token = QStringLiteral("token-\"quoted\"");
    session.account = {QUuid::createUuid(), QStringLiteral("owner")};
    session.device = {QUuid::createUuid(), QStringLiteral("我的 iPhone"), QStringLiteral("ios"),
                      {QStringLiteral("chat")}, std::nullopt};
    return session;
}

QStringList filesUnder(const QString &root)
{
    QStringList files;
    // Hidden and System bring in dot files, sockets and FIFOs, which a plain file listing skips.
    // Directories are not listed, so an empty tree gives an empty result.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

// The same executable plays two roles. Normally the tests talk to the session's Secret Service,
// and withoutSecretService starts the program again with BRIVEL_KEYCHAIN_CHILD set; in that child
// the other test cases skip themselves and childWithoutSecretService does the work. A new test
// case needs the same skip at its top.
class TestKeychain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void missingItem();
    void saveReplaces();
    void textValues_data();
    void textValues();
    void sessionRoundTrip();
    void wrongTypeIsDecodingError();
    void servicesAreSeparate();
    void withoutSecretService_data();
    void withoutSecretService();
    // Run only as the child process of withoutSecretService.
    void childWithoutSecretService();

private:
    // Only the presence of the variable counts, not its value. It is read when the test object is
    // constructed, so it must be in the environment before the process starts.
    bool m_isChild = qEnvironmentVariableIsSet("BRIVEL_KEYCHAIN_CHILD");
};

void TestKeychain::initTestCase()
{
    // QtTest runs initTestCase even when a single test is named on the command line, so the child
    // passes through here too, and it has no service to probe.
    if (m_isChild)
        return;
    // Fails loudly when the suite runs outside scripts/with-test-session.
    QVERIFY2(itemCount(uniqueService(), QStringLiteral("probe")) == 0,
             "no Secret Service: run the tests through scripts/with-test-session");
}

void TestKeychain::missingItem()
{
    if (m_isChild)
        QSKIP("child run");
    const MobileKeychainStore store(uniqueService());
    QCOMPARE(store.load<QString>(QStringLiteral("never-saved")), std::nullopt);
    // Deleting what does not exist must pass silently; an exception here would fail the test.
    store.deleteItem(QStringLiteral("never-saved"));
    // The lower-level update, unlike save, must not create the item: it reports "not found", and
    // the count below confirms that nothing was added.
    QCOMPARE(secrets::update(store.service(), QStringLiteral("never-saved"), "x"), secrets::errSecItemNotFound);
    QCOMPARE(itemCount(store.service(), QStringLiteral("never-saved")), 0);
}

void TestKeychain::saveReplaces()
{
    if (m_isChild)
        QSKIP("child run");
    const MobileKeychainStore store(uniqueService());
    const QString account = QStringLiteral("cloud-api-key-kimi");
    store.save(QStringLiteral("first"), account);
    store.save(QStringLiteral("second"), account);
    QCOMPARE(store.load<QString>(account), QStringLiteral("second"));
    // Loading alone could not tell a replaced item from two items of which the newer one is found,
    // hence the count.
    QCOMPARE(itemCount(store.service(), account), 1);
    store.deleteItem(account);
    QCOMPARE(store.load<QString>(account), std::nullopt);
    QCOMPARE(itemCount(store.service(), account), 0);
    store.deleteItem(account);
}

void TestKeychain::textValues_data()
{
    QTest::addColumn<QString>("text");
    // The exact bytes expected in the keychain: the text as a JSON string with its quotes, so
    // "abc" takes five bytes and an empty text takes two.
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("three letters") << "abc" << QByteArray("\"abc\"");
    QTest::newRow("quote and backslash") << "sk-\"a\\b" << QByteArray(R"("sk-\"a\\b")");
    QTest::newRow("empty") << "" << QByteArray("\"\"");
    QTest::newRow("chinese") << QStringLiteral("密钥") << QStringLiteral("\"密钥\"").toUtf8();
    QTest::newRow("U+FEFF at the start") << QStringLiteral("\uFEFFsk") << QByteArray(R"("\ufeffsk")");
}

void TestKeychain::textValues()
{
    if (m_isChild)
        QSKIP("child run");
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    const MobileKeychainStore store(uniqueService());
    store.save(text, QStringLiteral("key"));
    QCOMPARE(store.load<QString>(QStringLiteral("key")), text);
    QByteArray bytes;
    // This reads past the store's own decoding. A change of stored format that save and load both
    // follow would pass the check above but fail on these bytes.
    QCOMPARE(secrets::copyMatching(store.service(), QStringLiteral("key"), &bytes), secrets::errSecSuccess);
    QCOMPARE(bytes, stored);
    store.deleteItem(QStringLiteral("key"));
}

void TestKeychain::sessionRoundTrip()
{
    if (m_isChild)
        QSKIP("child run");
    const MobileKeychainStore store(uniqueService());
    const QString account = QStringLiteral("brivel-account-session-v1");
    const MobileAccountSession session = sampleSession(QStringLiteral("http://192.168.1.20:8766/hub/path"));
    store.save(session, account);
    const auto loaded = store.load<MobileAccountSession>(account);
    QVERIFY(loaded);
    QCOMPARE(*loaded, session);
    QCOMPARE(loaded->baseURL.toString(), QStringLiteral("http://192.168.1.20:8766/hub/path"));
    QByteArray bytes;
    QCOMPARE(secrets::copyMatching(store.service(), account, &bytes), secrets::errSecSuccess);
    // The address is looked up in the stored JSON as well, so its port and path are known to be
    // written under the key baseURL and not merely restored by load.
    QCOMPARE(QJsonDocument::fromJson(bytes).object().value("baseURL").toString(),
             QStringLiteral("http://192.168.1.20:8766/hub/path"));
    store.deleteItem(account);
}

// Two kinds of damage give the same error: valid JSON of another type (an object where a text is
// wanted), then bytes that are not JSON at all.
void TestKeychain::wrongTypeIsDecodingError()
{
    if (m_isChild)
        QSKIP("child run");
    const MobileKeychainStore store(uniqueService());
    store.save(sampleSession(QStringLiteral("https://hub.example.com:8766")), QStringLiteral("item"));
    // Each load fails again: the damaged item is neither repaired nor removed.
    for (int i = 0; i < 2; ++i)
        QVERIFY_THROWS_EXCEPTION(DecodingError, store.load<QString>(QStringLiteral("item")));
    QCOMPARE(itemCount(store.service(), QStringLiteral("item")), 1);
    // saveData writes the bytes as given, without JSON encoding, under the same account.
    store.saveData("not json", QStringLiteral("item"));
    QVERIFY_THROWS_EXCEPTION(DecodingError, store.load<MobileAccountSession>(QStringLiteral("item")));
    store.deleteItem(QStringLiteral("item"));
}

void TestKeychain::servicesAreSeparate()
{
    if (m_isChild)
        QSKIP("child run");
    const MobileKeychainStore first(uniqueService());
    const MobileKeychainStore second(uniqueService());
    first.save(QStringLiteral("one"), QStringLiteral("same-account"));
    // A lookup must match the service as well as the account, otherwise "one" would be found here.
    QCOMPARE(second.load<QString>(QStringLiteral("same-account")), std::nullopt);
    second.save(QStringLiteral("two"), QStringLiteral("same-account"));
    // A delete that matched by account alone would remove the first store's item too, which the
    // next load would reveal.
    second.deleteItem(QStringLiteral("same-account"));
    QCOMPARE(first.load<QString>(QStringLiteral("same-account")), QStringLiteral("one"));
    first.deleteItem(QStringLiteral("same-account"));
}

void TestKeychain::withoutSecretService_data()
{
    QTest::addColumn<QString>("busKind");
    QTest::newRow("dead bus address") << "dead";
    QTest::newRow("no bus address") << "unset";
    QTest::newRow("bus without a secret service") << "empty";
}

// The order matters: make the directories, redirect the environment, start a bus if the row needs
// one, run the child, stop the bus, and only then judge the output and search the scratch tree for
// files.
void TestKeychain::withoutSecretService()
{
    if (m_isChild)
        QSKIP("child run");
    QFETCH(QString, busKind);
    test::ScratchDir scratch;
    for (const char *dir : {"home", "data", "config", "cache", "runtime", "tmp"})
        QVERIFY(QDir().mkpath(scratch.file(QString::fromLatin1(dir))));

    // The child inherits the rest of the parent's environment; only places where it could find a
    // bus or write a file are replaced.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BRIVEL_KEYCHAIN_CHILD", "1");
    env.insert("HOME", scratch.file("home"));
    env.insert("XDG_DATA_HOME", scratch.file("data"));
    env.insert("XDG_CONFIG_HOME", scratch.file("config"));
    env.insert("XDG_CACHE_HOME", scratch.file("cache"));
    // The user's bus socket usually lives in this directory, so an empty one keeps the child from
    // finding the real bus when the address variable is removed.
    env.insert("XDG_RUNTIME_DIR", scratch.file("runtime"));
    env.insert("TMPDIR", scratch.file("tmp"));
    // Without a display, D-Bus cannot start a session bus of its own through X11.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");

    QProcess bus;
    QTemporaryDir busDir; // outside the scratch tree that is checked below
    if (busKind == QLatin1String("dead")) {
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + scratch.file("runtime/no-such-bus"));
    } else if (busKind == QLatin1String("unset")) {
        env.remove("DBUS_SESSION_BUS_ADDRESS");
    } else {
        // A live session bus that knows no services and can start none.
        QFile config(busDir.filePath("bus.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // No service directory is configured, so nothing can be started on demand, while the
        // policy allows everything. The failure therefore comes from the absent service and not
        // from a denied permission.
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir="
                     + QFile::encodeName(busDir.path())
                     + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n");
        // Closing flushes the text, so the daemon reads a complete file.
        config.close();
        // With --nofork the daemon stays this process's direct child and can be terminated through
        // QProcess. The socket name is chosen by the daemon inside busDir, so the address has to
        // be read from its output.
        bus.start("dbus-daemon", {"--nofork", "--print-address=1", "--config-file=" + config.fileName()});
        QVERIFY2(bus.waitForStarted(), "dbus-daemon is not installed");
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address));
    }

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Naming the test on the command line makes QtTest run that one only, besides the init and
    // cleanup slots.
    child.start(QCoreApplication::applicationFilePath(), {"childWithoutSecretService"});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    // The bus runs only for the "empty" row. It must outlive the child, and it is stopped before
    // the checks that may leave the function early.
    if (bus.state() != QProcess::NotRunning) {
        bus.terminate();
        bus.waitForFinished(5000);
    }
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    // A skipped test also exits with code 0, so the exit code alone would not prove that the child
    // ran its checks.
    QVERIFY2(output.contains("PASS   : TestKeychain::childWithoutSecretService()"), output.constData());
    // Nothing fell back to a file anywhere the child could write.
    QCOMPARE(filesUnder(scratch.path()), QStringList());
}

void TestKeychain::childWithoutSecretService()
{
    if (!m_isChild)
        QSKIP("runs as a child process of withoutSecretService");
    const MobileKeychainStore store(uniqueService());
    // QCOMPARE and QFAIL return from this lambda only: a failure is recorded, and the remaining
    // keychain calls are still tried.
    const auto expectUnavailable = [](auto &&call) {
        try {
            call();
        } catch (const MobileKeychainError &error) {
            QCOMPARE(error.kind(), MobileKeychainError::Kind::unexpectedStatus);
            QCOMPARE(error.status(), secrets::errSecNotAvailable);
            QVERIFY(!error.localizedDescription().isEmpty());
            // Leaving here is what marks the expected outcome; a call that returns normally falls
            // through to QFAIL.
            return;
        }
        QFAIL("the keychain call did not fail");
    };
    expectUnavailable([&] { store.save(QStringLiteral("secret"), QStringLiteral("a")); });
    // With a working service a lookup of an unknown account gives no value and a delete is silent.
    // Without one both must throw, so that "unavailable" is never taken for "not there".
    expectUnavailable([&] { (void)store.load<QString>(QStringLiteral("a")); });
    expectUnavailable([&] { store.deleteItem(QStringLiteral("a")); });
}

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
