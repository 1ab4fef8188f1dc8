// The send-once request path against scripted loopback servers: one arrival
// whatever the server does, the answer as it came (redirects included), the
// body cap, cancellation, time limits and refused headers.
#include "AwaitTask.h"
#include "SendOnceHttp.h"
#include "TestHttpServer.h"

#include <QTcpServer>

#include <curl/curl.h>

#include <cerrno>
#include <QTest>

#include <stdexcept>

using namespace brivel;
using namespace brivel::test;
using namespace std::chrono_literals;

namespace {

// The usual request of these cases; callers change single fields afterwards. The default body is 7
// bytes long, which the Content-Length check relies on, and the idle limit keeps a case from
// hanging when a server stays silent.
SendOnceRequest post(const QUrl &url, const QByteArray &body = "{\"a\":1}")
{
    SendOnceRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
    request.body = body;
    request.idleTimeout = 10s;
    return request;
}

} // namespace

// Each case that needs a server starts its own on the loopback, scripts its answer by path, and
// runs one transfer to its end with await(), which hands back the response or throws. The server's
// record of requests is then the evidence: it tells how often a request arrived and in what form,
// independently of what the client reports. Failures come as HttpTransportError, cancellation as
// CancelledError, and a malformed request as std::invalid_argument. The mapping from curl codes to
// errors is tested directly, without a server.
class TestSendOnce : public QObject {
    Q_OBJECT

private slots:
    // The server reads the request and closes the connection: Qt would send
    // it again on a new connection; here it arrives once and fails.
    void closedBeforeAnswerIsSentOnce_data()
    {
        // PUT, DELETE and GET are idempotent by the HTTP standard, so clients may repeat them on
        // their own; they must arrive once just like POST and PATCH.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("withBody");
        QTest::newRow("POST") << QByteArray("POST") << true;
        QTest::newRow("PUT") << QByteArray("PUT") << true;
        QTest::newRow("PATCH") << QByteArray("PATCH") << true;
        QTest::newRow("DELETE") << QByteArray("DELETE") << false;
        QTest::newRow("GET") << QByteArray("GET") << false;
    }
    void closedBeforeAnswerIsSentOnce()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, withBody);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("*", "/v1/x", [](const HttpRequest &) {
            HttpResponse drop;
            drop.dropWithoutAnswer = true;
            return drop;
        });
        SendOnceRequest request = post(server.url("/v1/x"));
        request.method = method;
        // No body at all, which is not the same as an empty one.
        if (!withBody)
            request.body.reset();
        // Caught by hand because the error's details are checked, not just its type.
        try {
            await(SendOnceHttp::send(request));
            QFAIL("a dropped connection answered");
        } catch (const HttpTransportError &error) {
            QCOMPARE(error.networkError(), QNetworkReply::RemoteHostClosedError);
            QVERIFY(!error.timedOut());
        }
        // A re-send would have been made before the failure was reported.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().method, method);
    }

    // A body cut short by a closed connection is a failure, never a success.
    void cutBodyIsATransportFailure()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpResponse cut = HttpResponse::json(QByteArray(1000, 'x'));
        // Only 10 of 1000 bytes arrive before the connection closes. The status line was fine by
        // then, so the client has to notice the short body itself.
        cut.dropAfterBodyBytes = 10;
        server.enqueue("GET", "/v1/cut", cut);
        // The method is left at its default, which must be GET to meet the answer queued above.
        SendOnceRequest request;
        request.url = server.url("/v1/cut");
        QVERIFY_THROWS_EXCEPTION(HttpTransportError, await(SendOnceHttp::send(request)));
        QCOMPARE(server.requests().size(), 1);
    }

    // Exactly the caller's headers go out (with Host and Content-Length), and
    // the answer comes back as it came.
    void requestAndAnswerAsGiven()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("POST", "/v1/echo", [](const HttpRequest &) {
            return HttpResponse::json("{\"ok\":true}", 201).withHeader("X-One", "1").withHeader("X-Two", "b");
        });
        // The route is given without the query, but the query must still reach the server in the
        // target.
        const SendOnceResponse answer = await(SendOnceHttp::send(post(server.url("/v1/echo?q=1"))));
        QCOMPARE(answer.status, 201);
        QCOMPARE(answer.body, QByteArray("{\"ok\":true}"));
        // Header lookup ignores case, and a header that is absent gives nullopt rather than an
        // empty value.
        QCOMPARE(answer.header("x-one"), std::optional<QByteArray>("1"));
        QCOMPARE(answer.header("X-TWO"), std::optional<QByteArray>("b"));
        QCOMPARE(answer.header("X-Three"), std::nullopt);
        QVERIFY(!answer.bodyCutOff);

        QCOMPARE(server.requests().size(), 1);
        const HttpRequest sent = server.requests().first();
        QCOMPARE(sent.target, QByteArray("/v1/echo?q=1"));
        QCOMPARE(sent.body, QByteArray("{\"a\":1}"));
        // The whole list is compared, so an extra header fails the case, such as the Accept that
        // libcurl adds by default.
        QCOMPARE(sent.headerNames(),
                 QList<QByteArray>({"authorization", "content-length", "content-type", "host"}));
        QCOMPARE(sent.header("authorization"), QByteArray("Bearer t"));
        QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
        QCOMPARE(sent.header("content-length"), QByteArray("7"));
    }

    void redirectIsReturnedNotFollowed()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("POST", "/v1/moved", [&server](const HttpRequest &) {
            // A 307 asks for the same method and body at the new address, so following it would
            // send the POST a second time.
            HttpResponse moved = HttpResponse::text("", 307);
            moved.withHeader("Location", server.url("/v1/elsewhere").toEncoded());
            return moved;
        });
        const SendOnceResponse answer = await(SendOnceHttp::send(post(server.url("/v1/moved"))));
        QCOMPARE(answer.status, 307);
        QCOMPARE(answer.header("Location"), std::optional(server.url("/v1/elsewhere").toEncoded()));
        QCOMPARE(server.requests().size(), 1);
        // Together with the count above: the one request went to the first address, and none to
        // the Location.
        QCOMPARE(server.requestsTo("/v1/elsewhere").size(), 0);
    }

    void bodyCap_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("cutOff");
        // The cap itself is still allowed: 100,000 bytes are complete, and 100,001 give the first
        // 100,000 with bodyCutOff set.
        QTest::newRow("at the cap") << qint64(100'000) << false << false;
        QTest::newRow("one byte over") << qint64(100'001) << false << true;
        // Without a Content-Length the size is not known beforehand, so the bytes have to be
        // counted as they come in.
        QTest::newRow("far over, no length") << qint64(5'000'000) << true << true;
    }
    void bodyCap()
    {
        QFETCH(qint64, size);
        QFETCH(bool, chunked);
        QFETCH(bool, cutOff);
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpResponse big = HttpResponse::json(QByteArray(size, 'a'));
        big.omitContentLength = chunked;
        server.enqueue("GET", "/v1/big", big);
        SendOnceRequest request;
        request.url = server.url("/v1/big");
        request.maximumBodyBytes = 100'000;
        const SendOnceResponse answer = await(SendOnceHttp::send(request));
        // Going over the cap is not an error: the status and the first part of the body are still
        // returned.
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.bodyCutOff, cutOff);
        QCOMPARE(answer.body.size(), std::min<qint64>(size, 100'000));
    }

    void cancelAbortsTheTransfer()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("POST", "/v1/slow", [](const HttpRequest &) {
            HttpResponse silent;
            silent.neverAnswer = true;
            return silent;
        });
        CancelToken token;
        // The cancel comes only once the server has the request, so the transfer is under way. The
        // lambda holds a copy of the token, and cancelling the copy must reach the one given to
        // send().
        connect(&server, &TestHttpServer::requestReceived, this, [token] { token.cancel(); });
        QVERIFY_THROWS_EXCEPTION(CancelledError, await(SendOnceHttp::send(post(server.url("/v1/slow")), token)));
        // The server learns of the closed connection through the event loop, a little later, so
        // this waits instead of checking once.
        QTRY_COMPARE(server.openConnections(), 0);
        QCOMPARE(server.requests().size(), 1);

        // Cancelled before: nothing is sent.
        QVERIFY_THROWS_EXCEPTION(CancelledError, await(SendOnceHttp::send(post(server.url("/v1/slow")), token)));
        QCOMPARE(server.requests().size(), 1);
    }

    void timeLimits_data()
    {
        QTest::addColumn<bool>("idle");
        QTest::newRow("idle") << true;
        QTest::newRow("total") << false;
    }
    void timeLimits()
    {
        QFETCH(bool, idle);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/v1/silent", [](const HttpRequest &) {
            HttpResponse silent;
            silent.neverAnswer = true;
            return silent;
        });
        SendOnceRequest request;
        request.url = server.url("/v1/silent");
        // Each row sets just one of the two limits, so it is that limit which ends the wait. Both
        // are reported alike, as a time-out.
        if (idle)
            request.idleTimeout = 200ms;
        else
            request.totalTimeout = 200ms;
        try {
            await(SendOnceHttp::send(request));
            QFAIL("a silent server answered");
        } catch (const HttpTransportError &error) {
            QVERIFY(error.timedOut());
            QCOMPARE(error.networkError(), QNetworkReply::TimeoutError);
        }
        QCOMPARE(server.requests().size(), 1);
    }

    void refusedConnection()
    {
        QTcpServer probe;
        // Port 0 lets the system pick a free port; once the probe is closed nothing listens there,
        // and connecting is refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/v1/x").arg(probe.serverPort()));
        probe.close();
        try {
            await(SendOnceHttp::send(post(url)));
            QFAIL("a closed port answered");
        } catch (const HttpTransportError &error) {
            QCOMPARE(error.networkError(), QNetworkReply::ConnectionRefusedError);
            QCOMPARE(error.description(), QStringLiteral("无法连接服务器：连接被拒绝，请确认地址正确且对方服务正在运行。"));
        }
    }

    // Each way a transfer fails has its own text, in Chinese: the screens
    // show it as it is.
    void transportFailuresAreTold_data()
    {
        QTest::addColumn<int>("curlCode");
        QTest::addColumn<int>("osErrno");
        QTest::addColumn<int>("networkError");
        QTest::addColumn<bool>("timedOut");
        using E = QNetworkReply::NetworkError;
        // curl gives the same code for a refused connection and an unreachable host or network;
        // only the errno tells them apart, and with it the error reported.
        QTest::newRow("refused") << int(CURLE_COULDNT_CONNECT) << ECONNREFUSED << int(E::ConnectionRefusedError) << false;
        QTest::newRow("host unreachable") << int(CURLE_COULDNT_CONNECT) << EHOSTUNREACH
                                          << int(E::NetworkSessionFailedError) << false;
        QTest::newRow("network unreachable") << int(CURLE_COULDNT_CONNECT) << ENETUNREACH
                                             << int(E::NetworkSessionFailedError) << false;
        QTest::newRow("name not found") << int(CURLE_COULDNT_RESOLVE_HOST) << 0 << int(E::HostNotFoundError) << false;
        QTest::newRow("time-out") << int(CURLE_OPERATION_TIMEDOUT) << 0 << int(E::TimeoutError) << true;
        QTest::newRow("reset while receiving") << int(CURLE_RECV_ERROR) << ECONNRESET << int(E::RemoteHostClosedError)
                                               << false;
        QTest::newRow("closed before answering") << int(CURLE_GOT_NOTHING) << 0 << int(E::RemoteHostClosedError)
                                                 << false;
        QTest::newRow("TLS handshake") << int(CURLE_SSL_CONNECT_ERROR) << 0 << int(E::SslHandshakeFailedError) << false;
        QTest::newRow("certificate") << int(CURLE_PEER_FAILED_VERIFICATION) << 0 << int(E::SslHandshakeFailedError)
                                     << false;
        QTest::newRow("not HTTP") << int(CURLE_WEIRD_SERVER_REPLY) << 0 << int(E::ProtocolFailure) << false;
        QTest::newRow("anything else") << int(CURLE_OUT_OF_MEMORY) << 0 << int(E::UnknownNetworkError) << false;
    }
    void transportFailuresAreTold()
    {
        QFETCH(int, curlCode);
        QFETCH(int, osErrno);
        QFETCH(int, networkError);
        QFETCH(bool, timedOut);
        // Called with the codes directly, so failures that are hard to provoke, such as running
        // out of memory, can be covered too.
        const HttpTransportError error = transportErrorFor(curlCode, osErrno, QStringLiteral("hub.example"));
        QCOMPARE(int(error.networkError()), networkError);
        QCOMPARE(error.timedOut(), timedOut);
        const QString text = error.description();
        // One character from the main block of Chinese ideographs (U+4E00 to U+9FFF) is enough; a
        // bare English curl message has none and fails.
        QVERIFY2(std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }),
                 qPrintable(text));
        // what() must carry the same text in UTF-8, for code that catches it as a plain
        // std::exception.
        QCOMPARE(QString::fromUtf8(error.what()), text);
        if (networkError == int(QNetworkReply::HostNotFoundError))
            QVERIFY(text.contains(QStringLiteral("hub.example")));
    }

    // Nothing that would break the request line or a header goes out.
    void malformedRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        // Empty means the address of the test server, which is not known while the rows are built.
        QTest::addColumn<QString>("url");
        // Sent as it is, the line break would end the header and X-Evil would arrive as a header
        // of its own.
        QTest::newRow("line break in value") << QByteArray("POST") << QByteArray("Authorization")
                                             << QByteArray("Bearer t\r\nX-Evil: 1") << "";
        // The length is given because the array would otherwise end at the NUL and the value would
        // be a harmless "a".
        QTest::newRow("NUL in value") << QByteArray("POST") << QByteArray("A") << QByteArray("a\0b", 3) << "";
        // On the wire this would read "A:B: v", which a server takes as header A with the value
        // "B: v".
        QTest::newRow("colon in name") << QByteArray("POST") << QByteArray("A:B") << QByteArray("v") << "";
        // The request line is split at spaces, so the method would end after PO.
        QTest::newRow("space in method") << QByteArray("PO ST") << QByteArray("A") << QByteArray("v") << "";
        // libcurl can read local files through this scheme, so it has to be turned down by name
        // and not left to the transfer.
        QTest::newRow("file scheme") << QByteArray("GET") << QByteArray("A") << QByteArray("v") << "file:///etc/passwd";
    }
    void malformedRequestsAreRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QString, url);
        TestHttpServer server;
        QVERIFY(server.listen());
        SendOnceRequest request = post(url.isEmpty() ? server.url("/v1/x") : QUrl(url));
        request.method = method;
        // Replaces the headers from post(), so the row's pair is the only one given.
        request.headers = {{name, value}};
        // A different type from the transport errors: the request itself is wrong, and sending it
        // again could not help.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, await(SendOnceHttp::send(request)));
        QCOMPARE(server.requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSendOnce)
#include "tst_sendonce.moc"
