// Pairing on a desktop whose keyring was never made (a first login): the
// keyring is made, through the Secret Service's own password prompt, before
// the hub is asked to spend the one-time code, and a prompt that is refused
// (here it cannot show: no prompter on this private bus) ends the pairing
// with a true text and the code still good.
// Runs in a keyring session of its own, started with no keyring made.
#include "HubRig.h"
#include "MobileKeychainStore.h"
#include "SecretBackend.h"

#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

class TestHubFirstKeyring : public QObject {
    Q_OBJECT

private slots:
    void aRefusedFirstKeyringLeavesThePairingCodeUnspent()
    {
        const QString notMadeText =
            MobileKeychainError::unexpectedStatus(secrets::errSecUserCanceled).localizedDescription();
        QVERIFY(notMadeText.contains(QStringLiteral("还没有建立")));
        QVERIFY(!notMadeText.contains(QStringLiteral("正在运行")));

        HubRig rig;
        MobileAccountController &controller = rig.make();
        // Nothing stored yet: a plain signed-out form.
        QCOMPARE(controller.errorMessage(), std::nullopt);

        rig.pairWithTheCodeUnspent(notMadeText);
        if (QTest::currentTestFailed())
            return;

        // Asked again, the keyring is asked again: it is never taken as made.
        try {
            rig.keychain.ensureWritable();
            QFAIL("a keyring that was never made counted as writable");
        } catch (const MobileKeychainError &error) {
            QCOMPARE(error.status(), secrets::errSecUserCanceled);
        }
    }
};

QTEST_GUILESS_MAIN(TestHubFirstKeyring)
#include "tst_hub_first_keyring.moc"
