// Pairs through the real address rules on the hub's own port: the hub double
// program runs on 127.0.0.1:8766 and the controller uses its stock settings.
#include "DeviceInfo.h"
#include "HubDoubleProcess.h"
#include "HubRig.h"

#include <QTest>

using namespace brivel;
using namespace brivel::test;

class TestHubRealPort : public QObject {
    Q_OBJECT
private slots:
    void pairsSyncsAndSignsOut()
    {
        // A hub double left running on the port is the likely cause of a
        // failure here, so the message says so, with the double's stderr.
        HubDoubleProcess hubProcess(QStringLiteral(BRIVEL_HUB_DOUBLE_EXE));
        QVERIFY2(hubProcess.start({QStringLiteral("--port"), QStringLiteral("8766"), QStringLiteral("--code"),
                                   QStringLiteral("24681357")}),
                 qPrintable(hubProcess.failure()));
        QCOMPARE(hubProcess.address().toString(), QStringLiteral("http://127.0.0.1:8766"));

        device::setDeviceNameOverride(QStringLiteral("端口测试手机"));
        ScratchDir dir;
        UserDefaults defaults(dir.file(QStringLiteral("defaults.json")));
        QNetworkAccessManager nam;
        MobileKeychainStore keychain(QStringLiteral("local.brivel.mobile.account.realport-")
                                     + QUuid::createUuid().toString(QUuid::Id128));
        {
            MobileAccountController controller(keychain, &nam, defaults);
            QCOMPARE(controller.options().hubPort, 8766);
            controller.setHubAddressDraft(QStringLiteral("127.0.0.1"));
            controller.setPairingCodeDraft(QStringLiteral("2468 1357"));
            await(controller.pairWithHub());
            QVERIFY2(controller.isSignedIn(), qPrintable(controller.errorMessage().value_or(QString())));
            QCOMPARE(controller.session()->baseURL.toString(), QStringLiteral("http://127.0.0.1:8766"));
            QCOMPARE(controller.agentComputers().size(), 1);
            const auto merged = await(controller.synchronize({conversation(0, 3)}));
            QCOMPARE(merged.size(), 1);
            QCOMPARE(controller.syncStatus(), QStringLiteral("已同步 · 1 个对话"));
            await(controller.signOut());
            QVERIFY(!controller.isSignedIn());
        }
    }
};

QTEST_GUILESS_MAIN(TestHubRealPort)
#include "tst_hub_realport.moc"
