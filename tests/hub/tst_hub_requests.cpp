// The hub request procedure against a scripted loopback server: headers,
// status and body rules, error bodies, dates, redirects and time limits.
#include "HubRig.h"
#include "MobileAccountError.h"

#include <QTest>
#include <QTimeZone>

#include <QThread>

#include <chrono>
#include <cmath>

using namespace brivel;
using namespace brivel::test;

namespace {
// Calls the controller's request() and upload() against small loopback servers and checks both
// directions: what goes over the wire, and how statuses, bodies and failures come back. A call
// ends in a decoded value, a DecodingError for an unreadable body, a MobileAccountError for a
// refusal by the hub or by the controller, or a HubTransportError when no answer arrives; these
// three values name the results the emptyResponse table needs. A test starts its server before
// reading its address, and changes rig.options before make(). Where a request must not be sent or
// followed, the receiving server's record has to stay empty.
enum Outcome { Ok, Decoding, Server };
}

class TestHubRequests : public QObject {
    Q_OBJECT
private slots:
    void emptyResponse_data();
    void emptyResponse();
    void recordNeedsBody();
    void headers();
    void redirectIsNotFollowed();
    void tokenNeverGoesInTheClear();
    void tokenCannotAddHeaders();
    void timeLimit();
    void answerJustInsideTheTimeLimit();
    void transportFailure();
    void syncPageDates_data();
    void syncPageDates();
    void uploadWritesWholeSeconds();
};

// The table fixes the rules for a call that expects no content. Any status from 200 to 299
// succeeds with an empty body or any valid JSON, even a bare string, but text that is not JSON is
// a decoding error. Any other status is a server error, and "shown" is the message the user gets;
// that column is not used for other outcomes.
void TestHubRequests::emptyResponse_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("shown");
    const QString unavailable = QStringLiteral("Brivel 账户服务暂时不可用。");
    QTest::newRow("204 empty") << 204 << QByteArray() << int(Ok) << QString();
    QTest::newRow("200 object") << 200 << QByteArray("{}") << int(Ok) << QString();
    QTest::newRow("200 array") << 200 << QByteArray("[]") << int(Ok) << QString();
    QTest::newRow("200 scalar") << 200 << QByteArray("\"fine\"") << int(Ok) << QString();
    QTest::newRow("299 empty") << 299 << QByteArray() << int(Ok) << QString();
    QTest::newRow("200 plain text") << 200 << QByteArray("done") << int(Decoding) << QString();
    // 300 is the first status past the accepted range, next to the 299 row above.
    QTest::newRow("300") << 300 << QByteArray() << int(Server) << unavailable;
    // The hub's "error" text is passed on exactly as received, markup included.
    QTest::newRow("404 error body") << 404 << QByteArray(R"({"error":"没有这条记录 <b>"})") << int(Server)
                                    << QStringLiteral("没有这条记录 <b>");
    QTest::newRow("500 html") << 500 << QByteArray("<html><body>oops</body></html>") << int(Server) << unavailable;
    QTest::newRow("400 other json") << 400 << QByteArray(R"({"message":"x"})") << int(Server) << unavailable;
    // An "error" that is not a string is ignored and the general text is used, as for HTML or JSON
    // without that key.
    QTest::newRow("409 error not text") << 409 << QByteArray(R"({"error":42})") << int(Server) << unavailable;
}

void TestHubRequests::emptyResponse()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, outcome);
    QFETCH(QString, shown);
    HubRig rig;
    TestHttpServer server;
    QVERIFY(server.listen());
    // The handler captures body and status by reference; both are declared before the server, so
    // they outlive it.
    server.route("DELETE", QStringLiteral("/v1/conversations/X"),
                 [&](const HttpRequest &) { return HttpResponse::json(body, status); });
    auto &controller = rig.make();
    // Each way out compares the outcome with its own value, so a row that ends in the wrong branch
    // fails there.
    try {
        await(controller.request<hub::EmptyResponse>(QStringLiteral("/v1/conversations/X"), "DELETE",
                                                              std::nullopt, QStringLiteral("t"), server.baseUrl()));
        QCOMPARE(outcome, int(Ok));
    } catch (const DecodingError &) {
        QCOMPARE(outcome, int(Decoding));
    } catch (const MobileAccountError &error) {
        QCOMPARE(outcome, int(Server));
        QCOMPARE(error.kind(), MobileAccountError::Kind::server);
        QCOMPARE(error.localizedDescription(), shown);
    }
}

// The empty 204 that EmptyResponse accepts is a DecodingError here, since a device list cannot be
// made from no bytes.
void TestHubRequests::recordNeedsBody()
{
    HubRig rig;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", QStringLiteral("/v1/devices"), [](const HttpRequest &) { return HttpResponse::json({}, 204); });
    auto &controller = rig.make();
    QVERIFY_THROWS_EXCEPTION(DecodingError,
                             await(controller.request<hub::MobileDevicesResponse>(
                                 QStringLiteral("/v1/devices"), "GET", std::nullopt, QStringLiteral("t"),
                                 server.baseUrl())));
}

// Sends a GET with an empty token and a POST with no token at all. The two differ on the wire: an
// empty string still produces an Authorization header, while std::nullopt leaves the header out.
void TestHubRequests::headers()
{
    HubRig rig;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setFallback([](const HttpRequest &, HttpResponder responder) { responder.respond(HttpResponse::json("{}")); });
    auto &controller = rig.make();
    await(controller.request<hub::EmptyResponse>(QStringLiteral("/v1/conversations?cursor=0"), "GET",
                                                          std::nullopt, QString(), server.baseUrl()));
    await(controller.request<hub::EmptyResponse>(QStringLiteral("/v1/device-tasks"), "POST",
                                                          QJsonObject{{QStringLiteral("a"), 1}}, std::nullopt,
                                                          server.baseUrl()));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 2);
    const HttpRequest get = requests[0];
    QCOMPARE(get.path, QStringLiteral("/v1/conversations"));
    QCOMPARE(get.query.queryItemValue(QStringLiteral("cursor")), QStringLiteral("0"));
    QCOMPARE(get.header("accept"), QByteArray("application/json"));
    // The content type is announced only when there is a body, as in the POST below.
    QVERIFY(!get.headers.contains("content-type"));
    QVERIFY(get.body.isEmpty());
    // An empty token is still sent, as "Bearer " with nothing after it.
    QVERIFY(get.headers.contains("authorization"));
    // Trimmed because nothing follows "Bearer " here, so the comparison must not depend on whether
    // the trailing space survives header parsing.
    QCOMPARE(get.header("authorization").trimmed(), QByteArray("Bearer"));
    const HttpRequest post = requests[1];
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.header("content-type"), QByteArray("application/json"));
    QVERIFY(!post.headers.contains("authorization"));
    QCOMPARE(QJsonDocument::fromJson(post.body).object(), (QJsonObject{{QStringLiteral("a"), 1}}));
}

// The second server would answer with a valid device list, so following the redirect would look
// like success and reach QFAIL. Its empty request record shows that the bearer token was not
// carried to another address.
void TestHubRequests::redirectIsNotFollowed()
{
    HubRig rig;
    TestHttpServer elsewhere;
    QVERIFY(elsewhere.listen());
    elsewhere.setFallback([](const HttpRequest &, HttpResponder r) { r.respond(HttpResponse::json("{\"devices\":[]}")); });
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", QStringLiteral("/v1/devices"), [&](const HttpRequest &) {
        return HttpResponse::json({}, 307).withHeader("Location", elsewhere.url(QStringLiteral("/v1/devices")).toEncoded());
    });
    auto &controller = rig.make();
    try {
        await(controller.request<hub::MobileDevicesResponse>(QStringLiteral("/v1/devices"), "GET",
                                                                      std::nullopt, QStringLiteral("secret"),
                                                                      server.baseUrl()));
        QFAIL("a redirect counted as success");
    } catch (const MobileAccountError &error) {
        // A 307 without a body is handled like any other status outside 200 to 299, with the
        // general text.
        QCOMPARE(error.localizedDescription(), MobileAccountError::unavailableText());
    }
    QCOMPARE(elsewhere.requests().size(), 0);
}

void TestHubRequests::tokenNeverGoesInTheClear()
{
    HubRig rig;
    auto &controller = rig.make();
    // Plain HTTP to a host outside the local network (the URL type reads
    // 010.1.2.3 as 8.1.2.3): refused before anything is sent.
    for (const char *base : {"http://8.8.8.8:8766", "http://010.1.2.3:8766"}) {
        try {
            await(controller.request<hub::EmptyResponse>(QStringLiteral("/v1/devices"), "GET", std::nullopt,
                                                                  QStringLiteral("secret"), QUrl(QString::fromLatin1(base))));
            QFAIL("token sent in the clear");
        } catch (const MobileAccountError &error) {
            QCOMPARE(error.kind(), MobileAccountError::Kind::insecureAddress);
        }
    }
}

// A line break inside a token would end the Authorization header and start a new one. CR LF, a
// lone LF and the DEL character are tried; DEL is 0x7f, so a check for codes below 0x20 alone
// would let it through.
void TestHubRequests::tokenCannotAddHeaders()
{
    HubRig rig;
    auto &controller = rig.make();
    TestHttpServer server;
    QVERIFY(server.listen());
    // The route answers normally, so a token that did get sent would end in QFAIL rather than in
    // some other error.
    server.route("GET", "/v1/devices", [](const HttpRequest &) { return HttpResponse::json("{}"); });
    for (const char *token : {"tok\r\nX-Injected: 1", "tok\nX-Injected: 1", "tok\x7f"}) {
        try {
            await(controller.request<hub::EmptyResponse>(QStringLiteral("/v1/devices"), "GET", std::nullopt,
                                                         QString::fromLatin1(token), server.baseUrl()));
            QFAIL("a token with control characters was sent");
        } catch (const MobileAccountError &error) {
            QCOMPARE(error.kind(), MobileAccountError::Kind::badResponse);
        }
    }
    QCOMPARE(server.requests().size(), 0);
}

void TestHubRequests::timeLimit()
{
    HubRig rig;
    // Shortens the 12-second default so the test ends quickly.
    rig.options.requestTimeout = std::chrono::milliseconds(300);
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", QStringLiteral("/v1/devices"), [](const HttpRequest &) {
        HttpResponse silent;
        // The connection is accepted and the request read, but no reply follows, so only the time
        // limit can end the call.
        silent.neverAnswer = true;
        return silent;
    });
    auto &controller = rig.make();
    try {
        await(controller.request<hub::MobileDevicesResponse>(QStringLiteral("/v1/devices"), "GET",
                                                                      std::nullopt, QStringLiteral("t"),
                                                                      server.baseUrl()));
        QFAIL("a silent hub answered");
    } catch (const HubTransportError &error) {
        // A timeout is reported as a transport error with its own flag, which sets it apart from
        // an error status sent by the hub.
        QVERIFY(error.isTimeout());
    }
    QCOMPARE(server.requests().size(), 1); // not retried
}

// A hub that answers after 11.8 s is waited for: the 12-second limit is kept
// to the millisecond. The request starts 0.4 s into a second of the
// monotonic clock, where Qt would move a coarse 12-second timer furthest
// ahead (to the whole second 11.6 s later), so a limit kept by such a timer
// cuts this answer off.
void TestHubRequests::answerJustInsideTheTimeLimit()
{
    HubRig rig;
    // Pins the default, because the 11.8-second delay below only means something against a limit
    // of 12 seconds: it leaves a margin of 200 ms.
    QCOMPARE(rig.options.requestTimeout, std::chrono::milliseconds(12000));
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", QStringLiteral("/v1/devices"), [](const HttpRequest &) {
        HttpResponse late;
        late.body = R"({"devices":[]})";
        // This is real time, so the test takes about 12 seconds to run.
        late.delayMs = 11800;
        return late;
    });
    auto &controller = rig.make();
    for (;;) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        // Milliseconds into the current second. For example, 73912 ms gives 912, so the loop waits
        // another 488 ms, until 74400 gives 400.
        const auto fraction = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000;
        if (fraction >= 400 && fraction < 420)
            break;
        // Sampling every half millisecond or so makes the 20 ms window hard to miss; a miss costs
        // one more second of waiting.
        QThread::usleep(500);
    }
    const auto answer = await(controller.request<hub::MobileDevicesResponse>(
        QStringLiteral("/v1/devices"), "GET", std::nullopt, QStringLiteral("t"), server.baseUrl()));
    QVERIFY(answer.devices.isEmpty());
    QCOMPARE(server.requests().size(), 1);
}

void TestHubRequests::transportFailure()
{
    HubRig rig;
    // Filled from a server that listens briefly and is destroyed at the end of the block. That
    // yields a port with no listener, without betting on a fixed number that another program might
    // hold.
    quint16 closedPort = 0;
    {
        TestHttpServer gone;
        QVERIFY(gone.listen());
        closedPort = gone.port();
    }
    auto &controller = rig.make();
    // With no listener there is no HTTP status to judge, so the failure is a HubTransportError and
    // not a MobileAccountError.
    QVERIFY_THROWS_EXCEPTION(HubTransportError,
                             await(controller.request<hub::EmptyResponse>(
                                 QStringLiteral("/v1/devices"), "GET", std::nullopt, QStringLiteral("t"),
                                 QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)))));
}

// Dates in a sync page must be whole seconds with a zone. A fraction or a missing zone makes the
// whole page fail to decode, rather than being rounded or read as local time.
void TestHubRequests::syncPageDates_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("reads");
    QTest::newRow("whole seconds Z") << "2027-01-15T08:00:00Z" << true;
    QTest::newRow("fraction") << "2027-01-15T08:00:00.500Z" << false;
    QTest::newRow("no zone") << "2027-01-15T08:00:00" << false;
}

void TestHubRequests::syncPageDates()
{
    QFETCH(QString, date);
    QFETCH(bool, reads);
    // The line break inside the raw string falls between two JSON members, where whitespace is
    // allowed.
    const QByteArray body = QStringLiteral(R"({"cursor":3,"conversations":[{"id":"%1","title":"t","revision":5,
        "updatedAt":"%2","deleted":false,"messages":[]}]})")
                                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), date)
                                .toUtf8();
    HubRig rig;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", QStringLiteral("/v1/conversations"), [&](const HttpRequest &) { return HttpResponse::json(body); });
    auto &controller = rig.make();
    try {
        const auto page = await(controller.request<hub::MobileSyncResponse>(
            QStringLiteral("/v1/conversations?cursor=0"), "GET", std::nullopt, QStringLiteral("t"), server.baseUrl()));
        // Reaching this line with a date that should be refused fails the test; the catch below
        // checks the opposite case.
        QVERIFY(reads);
        QCOMPARE(page.cursor, 3);
        QCOMPARE(page.conversations.size(), 1);
    } catch (const DecodingError &) {
        QVERIFY(!reads);
    }
}

void TestHubRequests::uploadWritesWholeSeconds()
{
    HubRig rig;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setFallback([](const HttpRequest &, HttpResponder r) { r.respond(HttpResponse::json({}, 204)); });
    auto &controller = rig.make();
    MobileConversation c = conversation(0, 1);
    // The 750 ms are there to tell truncation from rounding: the upload must say 12:00:00, where
    // rounding would give 12:00:01.
    c.updatedAt = Date::fromDateTime(QDateTime(QDate(2027, 1, 15), QTime(12, 0, 0, 750), QTimeZone::utc()));
    await(controller.upload(MobileSyncConversation::fromConversation(c),
                                     QStringLiteral("/v1/conversations/") + uuidText(c.id), "PUT",
                                     QStringLiteral("t"), server.baseUrl()));
    const HttpRequest put = server.requests().value(0);
    QCOMPARE(put.header("content-type"), QByteArray("application/json"));
    const QJsonObject sent = QJsonDocument::fromJson(put.body).object();
    QCOMPARE(sent.value(QStringLiteral("updatedAt")).toString(), QStringLiteral("2027-01-15T12:00:00Z"));
    // The revision is the update time in milliseconds, rounded down, or 1 when that time is not
    // after 1970. A unixSeconds() of 1800014400.75, for example, gives 1800014400750, so the
    // revision can keep a fraction that the written date drops.
    QCOMPARE(sent.value(QStringLiteral("revision")).toInteger(), c.updatedAt.unixSeconds() * 1000 > 0
                 ? qint64(std::floor(c.updatedAt.unixSeconds() * 1000)) : 1);
}

QTEST_GUILESS_MAIN(TestHubRequests)
#include "tst_hub_requests.moc"
