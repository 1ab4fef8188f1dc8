// The hub login when the keyring cannot be reached at all: no session bus
// (none is launched for the app), a bus address that leads nowhere, and a
// bus that was stopped (it takes the connection and never answers). Every
// keyring call comes back (a stopped bus is waited for within the bound),
// the login form says that the keyring could not be reached rather than
// showing itself as if signed out, and a pairing stops before the hub
// spends its code.
#include "HubRig.h"
#include "MobileKeychainStore.h"
#include "SecretBackend.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <functional>
#include <future>

using namespace brivel;
using namespace brivel::test;

namespace {

// A session bus of our own, stopped once it listens.
struct StoppedBus {
    QProcess daemon;
    QString address;
    explicit StoppedBus(const QString &socketPath)
    {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                      QStringLiteral("--address=unix:path=") + socketPath, QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(30000))
            return;
        while (!daemon.canReadLine() && daemon.waitForReadyRead(30000)) {
        }
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        if (!address.isEmpty())
            ::kill(pid_t(daemon.processId()), SIGSTOP);
    }
    ~StoppedBus()
    {
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            ::kill(pid_t(daemon.processId()), SIGCONT);
            daemon.waitForFinished(30000);
        }
    }
};

// Runs `call` on a thread and fails loudly instead of hanging when it never
// comes back; the limit is far beyond the backend's own bound.
bool cameBack(const std::function<void()> &call)
{
    auto running = std::async(std::launch::async, call);
    if (running.wait_for(std::chrono::seconds(90)) != std::future_status::ready)
        qFatal("a keyring call never came back");
    running.get();
    return true;
}

} // namespace

class TestHubKeyringReach : public QObject {
    Q_OBJECT

    QByteArray m_address;
    QByteArray m_runtime;

private slots:
    void initTestCase()
    {
        m_address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        m_runtime = qgetenv("XDG_RUNTIME_DIR");
    }
    void cleanup()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
        qputenv("XDG_RUNTIME_DIR", m_runtime);
    }

    void theLoginFormSaysTheKeyringCannotBeReached_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::newRow("no session bus") << QStringLiteral("none");
        QTest::newRow("an address that leads nowhere") << QStringLiteral("dead");
        QTest::newRow("a stopped bus") << QStringLiteral("stopped");
    }

    void theLoginFormSaysTheKeyringCannotBeReached()
    {
        QFETCH(QString, bus);
        ScratchDir dir;
        std::unique_ptr<StoppedBus> stopped;
        if (bus == QStringLiteral("none")) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            // A runtime folder with no bus in it; an X display to launch one
            // for would not be used either.
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        } else if (bus == QStringLiteral("dead")) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.file(QStringLiteral("gone"))));
        } else {
            stopped = std::make_unique<StoppedBus>(dir.file(QStringLiteral("bus")));
            QVERIFY2(!stopped->address.isEmpty(), "the bus daemon did not start");
            qputenv("DBUS_SESSION_BUS_ADDRESS", stopped->address.toUtf8());
        }

        const QString unavailable =
            MobileKeychainError::unexpectedStatus(secrets::errSecNotAvailable).localizedDescription();
        HubRig rig;
        // Each call comes back, and says the keyring is not available.
        for (const auto &operation : std::initializer_list<std::function<void()>>{
                 [&] { rig.keychain.load<MobileAccountSession>(MobileAccountController::sessionAccount); },
                 [&] { rig.keychain.save(rig.storedSession(), MobileAccountController::sessionAccount); },
                 [&] { rig.keychain.deleteItem(MobileAccountController::sessionAccount); },
                 [&] { rig.keychain.ensureWritable(); }}) {
            std::int32_t status = secrets::errSecSuccess;
            QVERIFY(cameBack([&] {
                try {
                    operation();
                } catch (const MobileKeychainError &error) {
                    status = error.status();
                }
            }));
            QCOMPARE(status, secrets::errSecNotAvailable);
        }

        // The app starts on the login form, which says why.
        MobileAccountController &controller = rig.make();
        QVERIFY(!controller.isSignedIn());
        QCOMPARE(controller.errorMessage(), std::optional<QString>(MobileAccountController::keyringUnreachableText));
        QVERIFY(MobileAccountController::keyringUnreachableText.startsWith(QStringLiteral("无法连接系统钥匙串")));

        rig.pairWithTheCodeUnspent(unavailable);
        if (QTest::currentTestFailed())
            return;
    }
};

QTEST_GUILESS_MAIN(TestHubKeyringReach)
#include "tst_hub_keyring_reach.moc"
