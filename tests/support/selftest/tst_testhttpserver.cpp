// The scripted server is what every network test stands on, so its
// behaviours (ranges, cuts, stalls, holds) are checked through a real
// QNetworkAccessManager and the app's own reply wait.
#include "Async.h"
#include "TestHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using namespace brivel::test;
using namespace std::chrono_literals;

namespace {
// What one fetch ended with. The coroutine fills it in while the test polls done, so it must stay
// alive until the task has finished.
struct Outcome {
    bool done = false;
    bool cancelled = false;
    bool timedOut = false;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray contentRange;
};

// Starts a GET and returns at once; the result arrives in out as the event loop runs. nam and out
// are held by reference and must outlive the task, while request is captured by value because the
// parameter is gone once this function returns.
TaskHandle fetch(QNetworkAccessManager &nam, QNetworkRequest request, Outcome &out,
                 std::optional<std::chrono::milliseconds> idle = {})
{
    return TaskHandle::start([&nam, request, &out, idle](CancelToken token) -> QCoro::Task<> {
        QNetworkReply *reply = nam.get(request);
        try {
            const ReplyWait wait = co_await awaitReply(reply, token, idle);
            out.timedOut = wait.timedOut;
            out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            out.error = reply->error();
            out.body = reply->readAll();
            out.contentRange = reply->rawHeader("Content-Range");
        } catch (const CancelledError &) {
            // Cancellation leaves the wait by exception, so status, error and body keep their
            // initial values and only this flag and done are set.
            out.cancelled = true;
        }
        reply->deleteLater();
        // Set last, because the tests read the other fields as soon as they see it.
        out.done = true;
    });
}
} // namespace

class TestHttpServerTest : public QObject {
    Q_OBJECT
    QNetworkAccessManager nam;

private slots:
    void routesAnswerAndRecordRequests()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The handler echoes the q parameter, so the body checked below shows that the query was
        // parsed and that it played no part in matching the route.
        server.route("GET", "/v1/ping", [](const HttpRequest &r) {
            return HttpResponse::json("{\"q\":\"" + r.query.queryItemValue("q").toUtf8() + "\"}");
        });
        Outcome out;
        QNetworkRequest request(server.url("/v1/ping?q=abc"));
        request.setRawHeader("Authorization", "Bearer t");
        auto task = fetch(nam, request, out);
        QTRY_VERIFY(out.done);
        QCOMPARE(out.status, 200);
        QCOMPARE(out.body, QByteArray("{\"q\":\"abc\"}"));
        QCOMPARE(server.requestsTo("/v1/ping").size(), 1);
        // The header was sent as "Authorization" and is looked up in lower case, so the lookup
        // must not depend on case.
        QCOMPARE(server.requests().first().header("authorization"), QByteArray("Bearer t"));
    }

    // All rows ask for the same ten bytes, "0123456789". Both ends of a range are inclusive, so
    // 3-5 gives the three bytes "345", and -2 means the last two, at 8 and 9. The last valid
    // offset is 9, so a range from 10 gets 416, an empty body and only the total length in
    // Content-Range.
    void rangesAreHonouredWhenAsked_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("first byte") << QByteArray("bytes=0-0") << 206 << QByteArray("0") << QByteArray("bytes 0-0/10");
        QTest::newRow("middle") << QByteArray("bytes=3-5") << 206 << QByteArray("345") << QByteArray("bytes 3-5/10");
        QTest::newRow("open end") << QByteArray("bytes=7-") << 206 << QByteArray("789") << QByteArray("bytes 7-9/10");
        QTest::newRow("suffix") << QByteArray("bytes=-2") << 206 << QByteArray("89") << QByteArray("bytes 8-9/10");
        QTest::newRow("past end") << QByteArray("bytes=10-") << 416 << QByteArray() << QByteArray("bytes */10");
        QTest::newRow("no range") << QByteArray() << 200 << QByteArray("0123456789") << QByteArray();
    }
    void rangesAreHonouredWhenAsked()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentRange);
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpResponse file;
        file.body = "0123456789";
        file.honourRange = true;
        server.route("GET", "/model.gguf", [file](const HttpRequest &) { return file; });
        QNetworkRequest request(server.url("/model.gguf"));
        // The "no range" row must send no header at all, not an empty one.
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        Outcome out;
        auto task = fetch(nam, request, out);
        QTRY_VERIFY(out.done);
        QCOMPARE(out.status, status);
        QCOMPARE(out.body, body);
        QCOMPARE(out.contentRange, contentRange);
    }

    void queuedResponsesComeFirstThenTheRoute()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/x", [](const HttpRequest &) { return HttpResponse::text("route"); });
        // Queued after the route was registered, yet it must be served first and only once.
        server.enqueue("GET", "/x", HttpResponse::text("<html>oops</html>", 502, "text/html"));
        Outcome first, second;
        auto t1 = fetch(nam, QNetworkRequest(server.url("/x")), first);
        // The first fetch has to finish before the second starts, or it would not be certain which
        // of them takes the queued response.
        QTRY_VERIFY(first.done);
        auto t2 = fetch(nam, QNetworkRequest(server.url("/x")), second);
        QTRY_VERIFY(second.done);
        QCOMPARE(first.status, 502);
        QCOMPARE(second.body, QByteArray("route"));
    }

    // Two ways for a body to stop early. The cut drops the connection after 100 of 1000 bytes,
    // which must surface as a network error. The stall sends 10 bytes and goes silent with the
    // connection open, so it is the 300 ms idle limit that ends it.
    void aCutBodyIsAnErrorAndAStallTimesOut()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpResponse cut;
        cut.body = QByteArray(1000, 'a');
        cut.dropAfterBodyBytes = 100;
        server.route("GET", "/cut", [cut](const HttpRequest &) { return cut; });
        HttpResponse stall;
        stall.body = QByteArray(1000, 'b');
        stall.stallAfterBodyBytes = 10;
        server.route("GET", "/stall", [stall](const HttpRequest &) { return stall; });

        Outcome cutOut, stallOut;
        auto t1 = fetch(nam, QNetworkRequest(server.url("/cut")), cutOut);
        auto t2 = fetch(nam, QNetworkRequest(server.url("/stall")), stallOut, 300ms);
        QTRY_VERIFY(cutOut.done && stallOut.done);
        QVERIFY(cutOut.error != QNetworkReply::NoError);
        QVERIFY(!cutOut.timedOut);
        QVERIFY(stallOut.timedOut);
        // A time-out must be reported as such and not as a cancellation, since both end the wait
        // before the body is complete.
        QVERIFY(!stallOut.cancelled);
    }

    void aHeldResponseIsSentOnRelease()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        std::optional<HttpResponder> held;
        // The handler keeps the responder and returns without answering, so held having a value
        // also tells the test that the request has arrived.
        server.routeDeferred("POST", "/hold", [&held](const HttpRequest &, HttpResponder responder) {
            held = responder;
        });
        Outcome out;
        QNetworkRequest request(server.url("/hold"));
        // Written out here because fetch() sends only GET requests.
        auto task = TaskHandle::start([this, request, &out](CancelToken token) -> QCoro::Task<> {
            QNetworkReply *reply = nam.post(request, QByteArray("{}"));
            co_await awaitReply(reply, token);
            out.body = reply->readAll();
            reply->deleteLater();
            out.done = true;
        });
        QTRY_VERIFY(held.has_value());
        // Gives a response sent too early time to arrive; without the pause the next check would
        // pass even if the hold did not work.
        QTest::qWait(50);
        QVERIFY(!out.done);
        held->respond(HttpResponse::json("{\"ok\":true}"));
        QTRY_VERIFY(out.done);
        QCOMPARE(out.body, QByteArray("{\"ok\":true}"));
    }

    void cancellingAWaitAbortsTheReplyAndReportsCancellation()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpResponse never;
        never.neverAnswer = true;
        server.route("GET", "/never", [never](const HttpRequest &) { return never; });
        Outcome out;
        auto task = fetch(nam, QNetworkRequest(server.url("/never")), out);
        // Waits until the server has seen the request, so that the cancel meets a reply already in
        // flight and not one still to be sent.
        QTRY_COMPARE(server.requestsTo("/never").size(), 1);
        task.cancel();
        QTRY_VERIFY(out.done);
        QVERIFY(out.cancelled);
        QVERIFY(!out.timedOut);
    }

    // With no Content-Length the client learns the end of the body only from the connection
    // closing. That close must count as a normal end and not as a cut, and all 200000 bytes must
    // have arrived before it.
    void aBodyWithoutLengthEndsWithTheConnection()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpResponse r;
        r.body = QByteArray(200000, 'z');
        r.omitContentLength = true;
        server.route("GET", "/nolen", [r](const HttpRequest &) { return r; });
        Outcome out;
        auto task = fetch(nam, QNetworkRequest(server.url("/nolen")), out);
        QTRY_VERIFY(out.done);
        QCOMPARE(out.error, QNetworkReply::NoError);
        QCOMPARE(out.body.size(), 200000);
    }
};

QTEST_GUILESS_MAIN(TestHttpServerTest)
#include "tst_testhttpserver.moc"
