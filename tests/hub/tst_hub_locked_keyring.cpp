// The keychain and the hub login when the desktop's keyring is locked and
// its unlock prompt cannot be answered (no prompter on this private bus, as
// when the owner refuses it): a locked item reads as locked, never as "no
// login"; the owner is told in Chinese; a pairing does not spend its code.
// Runs in a keyring session of its own, as it locks the default collection.
#include <libsecret/secret.h>

#include "HubRig.h"
#include "MobileKeychainStore.h"
#include "SecretBackend.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace brivel;
using namespace brivel::test;

namespace {

const QString lockedText = MobileKeychainError::unexpectedStatus(secrets::errSecInteractionNotAllowed)
                               .localizedDescription();

// Locks the default collection, as logging in again leaves it.
bool lockDefaultCollection()
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        g_clear_error(&error);
        return false;
    }
    SecretCollection *collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool locked = false;
    if (collection) {
        GList *objects = g_list_append(nullptr, collection);
        secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
        g_list_free(objects);
        locked = !error;
        g_object_unref(collection);
    }
    g_clear_error(&error);
    g_object_unref(service);
    return locked;
}

} // namespace

class TestHubLockedKeyring : public QObject {
    Q_OBJECT

private slots:
    void theMessageSaysTheKeyringIsLocked()
    {
        QVERIFY(lockedText.contains(QStringLiteral("钥匙串已锁定")));
        for (const std::int32_t status : {secrets::errSecNotAvailable, secrets::errSecParam, std::int32_t(-1)}) {
            const QString text = MobileKeychainError::unexpectedStatus(status).localizedDescription();
            QVERIFY2(!text.contains(QStringLiteral("MobileKeychainError")), qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("钥匙串")));
        }
    }

    // After logging in again: the session stored in an earlier run is in a
    // locked collection.
    void aLockedKeyringIsSaidToBeLockedAndAPairingWaitsForIt()
    {
        HubRig rig;
        rig.keychain.save(rig.storedSession(), MobileAccountController::sessionAccount);
        rig.keychain.ensureWritable(); // open: nothing to ask
        QVERIFY(lockDefaultCollection());

        for (const auto &operation : std::initializer_list<std::function<void()>>{
                 [&] { rig.keychain.load<MobileAccountSession>(MobileAccountController::sessionAccount); },
                 [&] { rig.keychain.save(rig.storedSession(), MobileAccountController::sessionAccount); },
                 [&] { rig.keychain.ensureWritable(); }}) {
            try {
                operation();
                QFAIL("a locked keyring answered as if open");
            } catch (const MobileKeychainError &error) {
                QCOMPARE(error.status(), secrets::errSecInteractionNotAllowed);
                QCOMPARE(error.localizedDescription(), lockedText);
            }
        }

        // The app starts on the login form, which says why.
        MobileAccountController &controller = rig.make();
        QVERIFY(!controller.isSignedIn());
        QCOMPARE(controller.errorMessage(), std::optional<QString>(lockedText));

        // Pairing asks for the keyring first and stops before the hub
        // spends the one-time code.
        QSignalSpy spent(&rig.hub, &HubDouble::pairingCodeSpent);
        rig.pair();
        QCOMPARE(controller.errorMessage(), std::optional<QString>(lockedText));
        QVERIFY(!controller.isSignedIn());
        QVERIFY(!controller.isWorking());
        QCOMPARE(spent.count(), 0);
        QCOMPARE(rig.hub.requestCount(HubDouble::Route::Redeem), 0);
    }
};

QTEST_GUILESS_MAIN(TestHubLockedKeyring)
#include "tst_hub_locked_keyring.moc"
