// Hub calls reach the hub at most once: against a hub that carries a
// request out and then closes the connection without answering, exactly one
// request arrives and the caller sees the transport failure. Answers above
// the size bound are refused.
#include "HubRig.h"
#include "MobileAccountError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace brivel;
using namespace brivel::test;

class TestHubSendOnce : public QObject {
    Q_OBJECT

private slots:
    void everyRouteIsSentOnce_data()
    {
        QTest::addColumn<int>("route");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        const QString someId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QTest::newRow("redeem") << int(Route::Redeem) << QByteArray("POST")
                                << QStringLiteral("/v1/pairing-codes/redeem") << QByteArray("{\"code\":\"1\"}");
        QTest::newRow("session delete") << int(Route::SessionDelete) << QByteArray("DELETE")
                                        << QStringLiteral("/v1/accounts/session") << QByteArray();
        QTest::newRow("device list") << int(Route::DeviceList) << QByteArray("GET") << QStringLiteral("/v1/devices")
                                     << QByteArray();
        QTest::newRow("conversation put") << int(Route::ConversationPut) << QByteArray("PUT")
                                          << "/v1/conversations/" + someId << QByteArray("{}");
        QTest::newRow("task update") << int(Route::TaskUpdate) << QByteArray("PATCH") << "/v1/device-tasks/" + someId
                                     << QByteArray("{\"status\":\"confirmed\"}");
        QTest::newRow("task create") << int(Route::TaskCreate) << QByteArray("POST")
                                     << QStringLiteral("/v1/device-tasks") << QByteArray("{}");
    }
    void everyRouteIsSentOnce()
    {
        QFETCH(int, route);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        HubRig rig;
        auto &c = rig.make();
        rig.hub.actThenDropNext(Route(route));
        std::optional<QJsonObject> object;
        if (!body.isEmpty())
            object = QJsonDocument::fromJson(body).object();
        try {
            await(c.request<hub::EmptyResponse>(path, method, object, rig.hub.issueToken(rig.phone.id),
                                                rig.storedSession().baseURL));
            QFAIL("a dropped connection answered");
        } catch (const HubTransportError &error) {
            QCOMPARE(error.code(), QNetworkReply::RemoteHostClosedError);
            QCOMPARE(error.localizedDescription(), QStringLiteral("与服务器的连接已中断，请稍后重试。"));
        }
        QCOMPARE(rig.hub.requestCount(Route(route)), 1);
    }

    // The code was redeemed and a device made, but no answer came: the phone
    // shows the transport failure, not a replay's "invalid code", and the
    // hub holds one new device, not two.
    void pairingDroppedAfterRedeem()
    {
        HubRig rig;
        auto &c = rig.make();
        const int devicesBefore = int(rig.hub.devices().size());
        rig.hub.actThenDropNext(Route::Redeem);
        rig.pair();
        QCOMPARE(rig.hub.requestCount(Route::Redeem), 1);
        QCOMPARE(int(rig.hub.devices().size()), devicesBefore + 1);
        QVERIFY(!c.isSignedIn());
        QCOMPARE(c.errorMessage(), std::optional<QString>(QStringLiteral("与服务器的连接已中断，请稍后重试。")));
        QVERIFY(!c.isWorking());
    }

    // One task for the Mac, however the connection ends.
    void taskForAMacDroppedAfterCreating()
    {
        HubRig rig;
        auto &c = rig.make();
        rig.pair();
        QVERIFY2(c.selectedComputerID(), qPrintable(c.errorMessage().value_or(QString())));
        const int tasksBefore = int(rig.hub.tasks().size());
        rig.hub.actThenDropNext(Route::TaskCreate);
        c.setComputerApplicationDraft(QStringLiteral("Safari"));
        await(c.sendOpenApplication());
        QCOMPARE(rig.hub.requestCount(Route::TaskCreate), 1);
        QCOMPARE(int(rig.hub.tasks().size()), tasksBefore + 1);
        QCOMPARE(c.errorMessage(), std::optional<QString>(QStringLiteral("与服务器的连接已中断，请稍后重试。")));
    }

    void answerSizeBound_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the bound") << MobileAccountController::maximumAnswerBytes << true;
        QTest::newRow("one byte over") << MobileAccountController::maximumAnswerBytes + 1 << false;
    }
    void answerSizeBound()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        HubRig rig;
        TestHttpServer server;
        QVERIFY(server.listen());
        // A valid device list padded with white space to the size.
        QByteArray body("{\"devices\":[]}");
        body.append(QByteArray(size - body.size(), ' '));
        server.enqueue("GET", "/v1/devices", HttpResponse::json(body));
        auto &c = rig.make();
        auto call = c.request<hub::MobileDevicesResponse>(QStringLiteral("/v1/devices"), "GET", std::nullopt,
                                                          QStringLiteral("t"), server.baseUrl());
        if (accepted) {
            QVERIFY(await(std::move(call)).devices.isEmpty());
            return;
        }
        try {
            await(std::move(call));
            QFAIL("an oversized answer was read");
        } catch (const MobileAccountError &error) {
            QCOMPARE(error.kind(), MobileAccountError::Kind::badResponse);
        }
    }
};

QTEST_GUILESS_MAIN(TestHubSendOnce)
#include "tst_hub_sendonce.moc"
