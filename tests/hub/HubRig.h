#pragma once
// A controller wired to a hub double on loopback, with its own defaults file
// and keychain service, for the hub-link tests.
#include "AwaitTask.h"
#include "HubDouble.h"
#include "MobileAccountController.h"
#include "MobileKeychainStore.h"
#include "TestEnv.h"
#include "UserDefaults.h"

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <type_traits>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>

namespace brivel::test {

using Route = HubDouble::Route;

struct HubRig {
    ScratchDir dir;
    UserDefaults defaults{dir.file(QStringLiteral("defaults.json"))};
    QNetworkAccessManager nam;
    HubDouble hub;
    QString service = QStringLiteral("local.brivel.mobile.account.test-") + QUuid::createUuid().toString(QUuid::Id128);
    MobileKeychainStore keychain{service};
    HubLinkOptions options;
    HubDouble::Device phone;
    std::unique_ptr<MobileAccountController> controller;

    HubRig()
    {
        if (!hub.listen(0))
            qFatal("hub double cannot listen");
        // The port is known only after listening; typed addresses carry just the host, so the
        // controller gets the port from here.
        options.hubPort = hub.port();
        phone = hub.addDevice(QStringLiteral("测试 iPhone"), QStringLiteral("iphone"), MobileAccountController::capabilityList());
    }
    ~HubRig()
    {
        // The controller goes before the held answers are released, so none of them is handled by
        // a live controller during teardown.
        controller.reset();
        hub.releaseAll();
        QCoreApplication::processEvents();
        // An exception leaving a destructor would end the whole run, so a keychain that refuses
        // the delete is ignored.
        try {
            keychain.deleteItem(MobileAccountController::sessionAccount);
        } catch (...) {
        }
    }

    MobileAccountController &make(Clock *clock = Clock::system())
    {
        controller = std::make_unique<MobileAccountController>(keychain, &nam, defaults, clock, options);
        return *controller;
    }

    // A session this phone already holds (as if paired in an earlier run).
    MobileAccountSession storedSession()
    {
        MobileAccountSession s;
        s.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(hub.port()));
        s.token = hub.issueToken(phone.id);
        s.account = {hub.accountId(), hub.username()};
        s.device = {phone.id, phone.name, phone.kind, phone.capabilities, std::nullopt};
        return s;
    }
    MobileAccountController &makeSignedIn(Clock *clock = Clock::system())
    {
        keychain.save(storedSession(), MobileAccountController::sessionAccount);
        return make(clock);
    }

    // Pairs through the form fields; the code is issued by the double.
    void pair()
    {
        controller->setHubAddressDraft(QStringLiteral("127.0.0.1"));
        controller->setPairingCodeDraft(hub.issuePairingCode());
        await(controller->pairWithHub());
    }

    // Pairs while the keyring cannot store: the pairing stops with `error`
    // on the form before the hub spends the code. Check
    // QTest::currentTestFailed() after it.
    void pairWithTheCodeUnspent(const QString &error)
    {
        QSignalSpy spent(&hub, &HubDouble::pairingCodeSpent);
        pair();
        QCOMPARE(controller->errorMessage(), std::optional<QString>(error));
        QVERIFY(!controller->isSignedIn());
        QVERIFY(!controller->isWorking());
        QCOMPARE(spent.count(), 0);
        QCOMPARE(hub.requestCount(HubDouble::Route::Redeem), 0);
    }
};

// Waits (event loop running) until `route` holds a request.
inline bool waitHeld(HubDouble &hub, Route route, int count = 1)
{
    // Gives up after 10 seconds and returns false, so callers wrap it in QVERIFY.
    return QTest::qWaitFor([&] { return hub.heldCount(route) >= count; }, 10000);
}

// With seconds 0 and 3 messages, the messages fall at offsets 0, 1 and 2 with roles user,
// assistant, user, and updatedAt is offset 3, one second after the last message.
inline MobileConversation conversation(int seconds, int messages = 1, const QString &title = QStringLiteral("对话"))
{
    MobileConversation c;
    c.id = QUuid::createUuid();
    c.title = title;
    c.createdAt = Date::fromUnixSeconds(1'700'000'000 + seconds);
    c.updatedAt = Date::fromUnixSeconds(1'700'000'000 + seconds + messages);
    for (int i = 0; i < messages; ++i) {
        MobileMessage m;
        m.id = QUuid::createUuid();
        m.role = i % 2 ? MobileMessage::Role::assistant : MobileMessage::Role::user;
        m.text = QStringLiteral("消息 %1").arg(i);
        m.createdAt = Date::fromUnixSeconds(1'700'000'000 + seconds + i);
        c.messages.append(m);
    }
    return c;
}

} // namespace brivel::test
