// The app started where the keyring cannot be reached (a session bus
// address that leads nowhere): the login form says so instead of showing a
// plain signed-out form, and a pairing comes back with the keyring's text
// and the form ready again.
#include "MobileAccountController.h"
#include "MobileKeychainStore.h"
#include "ScreenRig.h"
#include "SecretBackend.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

class TestAppKeyringUnreachable : public QObject {
    Q_OBJECT

private slots:
    void theLoginFormSaysWhy()
    {
        ScreenRig rig;
        rig.start();
        rig.passLaunch();
        rig.waitForItem(QStringLiteral("loginGate"));
        QQuickItem *line = rig.waitForItem(QStringLiteral("accountErrorText"));
        QCOMPARE(line->property("text").toString(), MobileAccountController::keyringUnreachableText);
        QCOMPARE(line->property("textFormat").toInt(), int(Qt::PlainText));
        if (qEnvironmentVariableIsSet("BRIVEL_SHOT"))
            rig.saveScreenshot(qEnvironmentVariable("BRIVEL_SHOT"));

        rig.typeInto(QStringLiteral("hubAddressField"), QStringLiteral("127.0.0.1"));
        rig.typeInto(QStringLiteral("pairingCodeField"), QStringLiteral("1234-5678"));
        rig.click(QStringLiteral("pairButton"));
        const QString unavailable =
            MobileKeychainError::unexpectedStatus(secrets::errSecNotAvailable).localizedDescription();
        QTRY_COMPARE(line->property("text").toString(), unavailable);
        QVERIFY(rig.isShown(QStringLiteral("loginGate")));
        QTRY_VERIFY(rig.item(QStringLiteral("pairButton"))->isEnabled());
    }
};

int main(int argc, char **argv)
{
    // Before anything asks the keyring: no bus listens there.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brivel-no-bus");
    QGuiApplication app(argc, argv);
    TestAppKeyringUnreachable test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_app_keyring_unreachable.moc"
