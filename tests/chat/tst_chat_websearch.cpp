// The web search against a loopback results page: what is asked, how the
// page is reduced to text, which answers give the no-result text, and the
// failures that are thrown (time-out on a manual clock, a dropped or cut-off
// answer, a stop while waiting, an address that may not be used).
#include "AwaitTask.h"
#include "MobileAttachmentLoader.h"
#include "TestHttpServer.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTimer>
#include <QStringEncoder>
#include <QTest>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace brivel;
using brivel::test::HttpRequest;
using brivel::test::HttpResponse;
using brivel::test::TestHttpServer;

namespace {

// What a coroutine started by runInto() leaves behind. A test holds it through a shared pointer,
// as the coroutine does, so whichever of the two ends last can still use it. Once done is true,
// either text or error is set.
struct Outcome {
    bool done = false;
    std::optional<QString> text;
    std::exception_ptr error;
};

// Starts the task without blocking, so a test can move a clock or cancel a token while the fetch
// is still running. Both parameters are taken by value because a coroutine keeps copies of those
// in its own frame, while a reference could dangle after the first suspension.
QCoro::Task<> runInto(QCoro::Task<QString> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->text = co_await std::move(task);
    } catch (...) {
        // Kept as a pointer to the original exception, so that rethrowing it in the test still
        // matches the concrete type.
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// A results page the way a search engine sends it: markup over many lines,
// entities, runs of spaces and tabs, and a full-width space.
const QByteArray resultsPage = QByteArrayLiteral(
    "<!DOCTYPE html>\n<html><head><title>Brivel &amp; search</title>\n"
    "<style>body { color: red; }</style></head>\n"
    "<body>\n  <div class=\"result\">\n\t<a href=\"https://example.org/?a=1&amp;b=2\"\n"
    "      rel=\"nofollow\">Tom &amp;amp; Jerry</a>\n"
    "    <p>1 &lt; 2\xE3\x80\x80" "and    \xE5\xA4\xA9\xE6\xB0\x94</p>\r\n  </div>\n</body></html>\n");
// Worked out by hand from the page above. Tags go together with the addresses inside them, but the
// text between style tags stays. "&amp;amp;" loses one level and becomes "&amp;", "&lt;" is left
// alone, and the full-width space before "and" turns into a plain one. The text is not trimmed:
// the space at each end comes from the outermost tags.
const QString resultsText = QStringLiteral(
    " Brivel & search body { color: red; } Tom &amp; Jerry 1 &lt; 2 and 天气 ");

// Answers one request with a results page that never ends, written as fast
// as the connection takes it from a thread of its own (so the client's
// event loop does not pace it), and counts what the connection took until
// the client closed it.
class EndlessPage {
public:
    EndlessPage()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one at bind().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order matters: getsockname() can report the chosen port only after bind(), and
        // length is an input here as well as an output.
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("cannot listen");
        m_port = ntohs(address.sin_port);
        // Started last, when every member is initialised and the socket listens. A client that
        // connects before the thread reaches accept() waits in the backlog.
        m_thread = std::thread([this] { serve(); });
    }
    ~EndlessPage()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        // The shutdown before this wakes a thread still blocked in accept(). If a client is
        // connected, the join lasts until that client has closed, since only the listener was shut
        // down. The descriptor is closed after the join, so the thread cannot be using it by then.
        m_thread.join();
        ::close(m_listener);
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    // May be read while the thread is still writing. The number is final once closed() is true.
    qint64 sent() const { return m_sent; }
    bool closed() const { return m_closed; }

private:
    void serve()
    {
        // One connection is served and then the thread ends. A negative result is the way out when
        // the destructor shuts the listener down before a client came.
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0)
            return;
        QByteArray request;
        char buffer[4096];
        // The request head may arrive in several pieces, so the search for the blank line runs
        // over everything collected so far, not over the last piece.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, got);
        }
        // No Content-Length is sent, so the body lasts until the connection closes. The client
        // cannot refuse the page by its announced size and has to count while it reads.
        const QByteArray head("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
        ::send(connection, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        const QByteArray chunk(64 * 1024, 'x');
        for (;;) {
            // Blocks while the socket buffers are full, so the count follows what the client
            // takes. MSG_NOSIGNAL turns writing to a closed connection into an error return;
            // otherwise SIGPIPE would end the test program.
            const ssize_t put = ::send(connection, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            if (put <= 0)
                break;
            // A send may take less than the whole chunk. The next one starts at the front again,
            // which makes no difference as all bytes are the same.
            m_sent += put;
        }
        // Set after the last addition to m_sent, so whoever sees true also reads the full count.
        m_closed = true;
        ::close(connection);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    // This and m_closed are written by the serving thread and read by the test's thread, hence
    // atomic.
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_closed{false};
};

} // namespace

class WebSearchTest : public QObject {
    Q_OBJECT

    TestHttpServer *m_server = nullptr;

    // Callable only between init() and cleanup(), as the address comes from the running server.
    // Tests that move time by hand pass a clock; the others pass none.
    MobileWebSearch search(Clock *clock = nullptr) const
    {
        MobileWebSearch search;
        search.baseURL = m_server->baseUrl();
        search.clock = clock;
        return search;
    }

    // The page is asked for but never answered.
    void routeSilentPage()
    {
        // The connection stays open without an answer, so the fetch can end only by its time-out
        // or by a stop.
        m_server->route("GET", QStringLiteral("/html/"), [](const HttpRequest &) {
            HttpResponse response;
            response.neverAnswer = true;
            return response;
        });
    }

private slots:
    void init()
    {
        // A new server for each row, so that routes and recorded requests of one row cannot
        // satisfy the checks of the next.
        m_server = new TestHttpServer(this);
        QVERIFY(m_server->listen());
    }
    void cleanup()
    {
        // The parent lives through the whole run, so without this delete every row would leave a
        // listening server behind.
        delete m_server;
        m_server = nullptr;
    }

    void fixedTexts()
    {
        // The other tests compare with these functions rather than with the literals, so a change
        // in the wording shows up only here.
        QCOMPARE(MobileWebSearch::heading(), QStringLiteral("以下是联网搜索页面内容，请总结并核对来源：\n"));
        QCOMPARE(MobileWebSearch::noResultText(), QStringLiteral("联网搜索没有找到可读取的结果。"));
        QCOMPARE(MobileWebSearch::fallbackText(),
                 QStringLiteral("联网搜索暂时超时。请基于本地知识继续回答，并明确说明没有取得实时搜索结果。"));
    }

    void asksAndCleansTheResultsPage()
    {
        m_server->route("GET", QStringLiteral("/html/"), [](const HttpRequest &) {
            return HttpResponse::text(resultsPage, 200, "text/html; charset=utf-8")
                .withHeader("Set-Cookie", "session=abc; Path=/");
        });
        const QString query = QStringLiteral("C++ & Qt = 100% #1 今天 天气?");
        const QString first = brivel::test::await(search().fetchWebSearchContext(query));
        QCOMPARE(first, MobileWebSearch::heading() + resultsText);
        brivel::test::await(search().fetchWebSearchContext(query));

        const QList<HttpRequest> requests = m_server->requestsTo(QStringLiteral("/html/"));
        QCOMPARE(requests.size(), 2);
        for (const HttpRequest &request : requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.query.queryItems(QUrl::FullyDecoded).size(), 1);
            QCOMPARE(request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), query);
            QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla/5.0 (iPhone; Brivel)"));
            QVERIFY(request.body.isEmpty());
        }
        // A cookie the page set is not sent back.
        QVERIFY(!requests[1].headers.contains("cookie"));
        // The search's own session is not left to the application's
        // children: those are deleted after the application has let go of
        // itself, while the session's network thread may still deliver an
        // event, a crash at the program's end.
        QVERIFY(QCoreApplication::instance()->findChildren<QNetworkAccessManager *>().isEmpty());
    }

    void cleaning_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("cleaned");
        // Each tag becomes one space: first " a  b ", then the double space shrinks to one.
        QTest::newRow("tags become spaces that run together") << QStringLiteral("<b>a</b><i>b</i>")
                                                             << QStringLiteral(" a b ");
        QTest::newRow("a tag over lines") << QStringLiteral("x<a\nhref=\"y\"\n>z") << QStringLiteral("x z");
        // A second pass would turn "&amp;lt;" into "<" by way of "&lt;", and text quoted on the
        // page would look like markup.
        QTest::newRow("one pass over &amp;") << QStringLiteral("&amp;amp; &amp;lt;") << QStringLiteral("&amp; &lt;");
        QTest::newRow("no other entity") << QStringLiteral("&lt;&gt;&quot;&#39;&nbsp;")
                                         << QStringLiteral("&lt;&gt;&quot;&#39;&nbsp;");
        // No-break space, full-width space and line separator count as white space, not just the
        // ASCII characters.
        QTest::newRow("white-space runs") << QStringLiteral("a \t\r\n\f b\u00A0\u3000c\u2028d")
                                          << QStringLiteral("a b c d");
        QTest::newRow("a lone bracket is no tag") << QStringLiteral("1 < 2") << QStringLiteral("1 < 2");
        // Everything from "<" to the next ">" is taken as one tag, so "< 2 and 3 >" goes and the
        // spaces left around it become one.
        QTest::newRow("brackets around text are a tag") << QStringLiteral("1 < 2 and 3 > 2") << QStringLiteral("1 2");
        QTest::newRow("empty tag pair is no tag") << QStringLiteral("a<>b") << QStringLiteral("a<>b");
    }
    void cleaning()
    {
        QFETCH(QString, page);
        QFETCH(QString, cleaned);
        QCOMPARE(MobileWebSearch::cleanedPageText(page), cleaned);
    }

    // The cut counts characters of the cleaned text; the heading comes on top.
    void longPageIsCutAfterCleaning()
    {
        // Cleaning gives 15,001 characters, enough to be cut at 12,000. Cutting the raw page first
        // would leave 800 spans, as each is 15 characters long, and counting UTF-16 units would
        // leave 3,000 repeats instead of 4,000.
        QByteArray page;
        for (int i = 0; i < 5'000; ++i)
            page += "<span>天😀</span>";
        m_server->route("GET", QStringLiteral("/html/"),
                        [page](const HttpRequest &) { return HttpResponse::text(page, 200, "text/html"); });
        const QString text = brivel::test::await(search().fetchWebSearchContext(QStringLiteral("q")));
        QVERIFY(text.startsWith(MobileWebSearch::heading() + QStringLiteral(" 天😀 天😀 ")));
        const QString body = text.mid(MobileWebSearch::heading().size());
        // The spaces between two spans run together, so " 天😀" repeats: 3
        // characters, 4 UTF-16 units; 4,000 of them make the 12,000.
        QCOMPARE(body.size(), 4'000 * 4);
        // The cut falls behind a whole emoji and does not split its surrogate pair.
        QVERIFY(body.endsWith(QStringLiteral(" 天😀")));
    }

    void answersWithoutUsableText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The three rows with a readable page show that the status alone decides. 202 is refused
        // too, although it is in the success range.
        QTest::newRow("202") << 202 << resultsPage;
        QTest::newRow("404") << 404 << resultsPage;
        QTest::newRow("500") << 500 << resultsPage;
        QTest::newRow("302 without a target") << 302 << QByteArray();
        QStringEncoder gb18030("GB18030");
        // The bytes are not valid UTF-8 and the header names no charset. The page is given up
        // rather than passed on as garbled text.
        QTest::newRow("legacy Chinese encoding")
            << 200 << QByteArray(gb18030(QStringLiteral("<p>今天天气很好</p>")));
        // One byte over 4 MiB. The page is dropped as a whole, not cut to the limit.
        QTest::newRow("larger than the page cap") << 200 << QByteArray(4 * 1024 * 1024 + 1, 'x');
    }
    void answersWithoutUsableText()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_server->route("GET", QStringLiteral("/html/"), [status, body](const HttpRequest &) {
            return HttpResponse::text(body, status, "text/html");
        });
        QCOMPARE(brivel::test::await(search().fetchWebSearchContext(QStringLiteral("天气"))),
                 MobileWebSearch::noResultText());
    }

    // The cap bounds what is taken from the connection, not only what is
    // kept: reading stops there and the connection is closed.
    void endlessPageStopsAtTheCap()
    {
        EndlessPage page;
        MobileWebSearch endless;
        endless.baseURL = page.baseUrl();
        // Long enough that the cap ends the fetch. A time-out would throw and never reach the
        // comparison.
        endless.timeout = std::chrono::minutes(2);
        // A busy screen: the main thread is often away, so the page's end is
        // noticed late, as on a phone drawing its screen.
        QTimer busy;
        QObject::connect(&busy, &QTimer::timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        // With an interval of 0 the timer fires on every turn of the event loop, so the main
        // thread sleeps 20 ms between any two rounds of network events.
        busy.start(0);
        QCOMPARE(brivel::test::await(endless.fetchWebSearchContext(QStringLiteral("天气"))),
                 MobileWebSearch::noResultText());
        // The fetch may return before the serving thread notices the close, and the byte count is
        // final only afterwards.
        QTRY_VERIFY(page.closed());
        qInfo("the endless page sent %lld bytes", page.sent());
        // The cap, plus what the two ends' socket buffers hold on loopback
        // (a few MiB each as the kernel tunes them); a reader that goes on
        // taking the page while its abort waits takes tens of MiB here.
        QVERIFY2(page.sent() < 6 * MobileWebSearch::maximumPageBytes, qPrintable(QString::number(page.sent())));
    }

    void redirects_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("followed");
        QTest::newRow("same loopback server") << QStringLiteral("/moved") << true;
        // A refused target gives the no-result text and does not throw, unlike the same kind of
        // address used as the base.
        QTest::newRow("plain http outside this machine") << QStringLiteral("http://192.0.2.1/html/") << false;
    }
    void redirects()
    {
        QFETCH(QString, target);
        QFETCH(bool, followed);
        // The data function runs before init(), so a row cannot know the server's port. A path is
        // made into a full address here; the other target is sent as it stands.
        const QByteArray location = target.startsWith(QLatin1Char('/')) ? m_server->url(target).toEncoded()
                                                                        : target.toUtf8();
        m_server->route("GET", QStringLiteral("/html/"), [location](const HttpRequest &) {
            return HttpResponse::text({}, 302).withHeader("Location", location);
        });
        m_server->route("GET", QStringLiteral("/moved"),
                        [](const HttpRequest &) { return HttpResponse::text("<p>moved</p>", 200, "text/html"); });
        QCOMPARE(brivel::test::await(search().fetchWebSearchContext(QStringLiteral("x"))),
                 followed ? MobileWebSearch::heading() + QStringLiteral(" moved ") : MobileWebSearch::noResultText());
    }

    void emptyPageGivesTheHeadingAlone()
    {
        m_server->route("GET", QStringLiteral("/html/"),
                        [](const HttpRequest &) { return HttpResponse::text({}, 200, "text/html"); });
        // An empty page with status 200 still counts as an answer, so the result is the heading
        // with nothing after it, not the no-result text.
        QCOMPARE(brivel::test::await(search().fetchWebSearchContext(QStringLiteral("x"))), MobileWebSearch::heading());
    }

    void transportFailuresAreThrown_data()
    {
        QTest::addColumn<bool>("dropAtOnce");
        QTest::newRow("closed without an answer") << true;
        QTest::newRow("closed in the middle of the page") << false;
    }
    void transportFailuresAreThrown()
    {
        QFETCH(bool, dropAtOnce);
        HttpResponse response = HttpResponse::text(resultsPage, 200, "text/html");
        if (dropAtOnce)
            response.dropWithoutAnswer = true;
        else
            response.dropAfterBodyBytes = 40;
        m_server->route("GET", QStringLiteral("/html/"), [response](const HttpRequest &) { return response; });
        try {
            brivel::test::await(search().fetchWebSearchContext(QStringLiteral("x")));
            QFAIL("no failure");
        } catch (const MobileWebSearchTransportError &error) {
            // The same error type also reports time-outs, so the flag is what tells the two apart.
            QVERIFY(!error.timedOut());
        }
    }

    void timesOutOnTheClock()
    {
        routeSilentPage();
        ManualClock clock;
        // Created before the fetch starts, so the arrival cannot be missed.
        QSignalSpy arrived(m_server, &TestHttpServer::requestReceived);
        auto outcome = std::make_shared<Outcome>();
        auto running = runInto(search(&clock).fetchWebSearchContext(QStringLiteral("x")), outcome);
        QVERIFY(arrived.wait());
        // Together with the single millisecond below this pins the default limit at exactly 6,000
        // ms: still waiting at 5,999, ended at 6,000.
        clock.advance(std::chrono::milliseconds(5'999));
        QVERIFY(!outcome->done);
        clock.advance(std::chrono::milliseconds(1));
        QTRY_VERIFY(outcome->done);
        try {
            std::rethrow_exception(outcome->error);
        } catch (const MobileWebSearchTransportError &error) {
            QVERIFY(error.timedOut());
            QCOMPARE(error.networkError(), QNetworkReply::TimeoutError);
        }
    }

    // A stop while the page is awaited aborts the request and ends as a
    // cancellation, not as a failure the caller would replace with its
    // fallback text.
    void stopWhileWaiting()
    {
        routeSilentPage();
        ManualClock clock;
        CancelToken token;
        QSignalSpy arrived(m_server, &TestHttpServer::requestReceived);
        auto outcome = std::make_shared<Outcome>();
        auto running = runInto(search(&clock).fetchWebSearchContext(QStringLiteral("x"), token), outcome);
        QVERIFY(arrived.wait());
        // Without this the later wait for 0 connections would prove nothing.
        QCOMPARE(m_server->openConnections(), 1);
        token.cancel();
        QTRY_VERIFY(outcome->done);
        QVERIFY_THROWS_EXCEPTION(CancelledError, std::rethrow_exception(outcome->error));
        QTRY_COMPARE(m_server->openConnections(), 0);
        // The sleep behind the time-out has to end with the request, or it would stay on the clock
        // after the fetch is over.
        QCOMPARE(clock.pendingSleepers(), 0);
    }

    void stoppedBeforeSendingSendsNothing()
    {
        CancelToken token;
        token.cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 brivel::test::await(search().fetchWebSearchContext(QStringLiteral("x"), token)));
        QVERIFY(m_server->requests().isEmpty());
    }

    void addressRules_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << QStringLiteral("https://search.example") << true;
        QTest::newRow("https with port and slash") << QStringLiteral("https://search.example:8443/") << true;
        QTest::newRow("http loopback") << QStringLiteral("http://127.0.0.1:8080") << true;
        QTest::newRow("http loopback elsewhere in 127/8") << QStringLiteral("http://127.8.9.10") << true;
        QTest::newRow("http localhost") << QStringLiteral("http://localhost:9000") << true;
        QTest::newRow("http IPv6 loopback") << QStringLiteral("http://[::1]:9000") << true;
        QTest::newRow("http outside") << QStringLiteral("http://search.example") << false;
        QTest::newRow("http private network") << QStringLiteral("http://192.168.1.5") << false;
        QTest::newRow("http octal for 8.0.0.1") << QStringLiteral("http://010.0.0.1") << false;
        // A check that only looks at how the host begins would let this name through.
        QTest::newRow("http name ending like loopback") << QStringLiteral("http://127.0.0.1.example") << false;
        QTest::newRow("user info") << QStringLiteral("https://me:pw@search.example") << false;
        // The search adds its own path and query to the base, so a base may carry neither. A lone
        // slash is accepted.
        QTest::newRow("a path") << QStringLiteral("https://search.example/elsewhere") << false;
        QTest::newRow("a query") << QStringLiteral("https://search.example?x=1") << false;
        QTest::newRow("another scheme") << QStringLiteral("ftp://127.0.0.1") << false;
        QTest::newRow("no host") << QStringLiteral("https://") << false;
        QTest::newRow("not an address") << QStringLiteral("search engine") << false;
    }
    void addressRules()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        // Strict parsing makes a malformed text an invalid address; the tolerant default would try
        // to repair it first.
        QCOMPARE(MobileWebSearch::isAllowedBaseURL(QUrl(address, QUrl::StrictMode)), allowed);
    }

    void refusedAddressSendsNothing()
    {
        MobileWebSearch refused;
        // Has the port of the running server, so the host is the only thing wrong with it.
        refused.baseURL = QUrl(QStringLiteral("http://192.0.2.1:%1").arg(m_server->port()));
        QVERIFY_THROWS_EXCEPTION(MobileWebSearchTransportError,
                                 brivel::test::await(refused.fetchWebSearchContext(QStringLiteral("x"))));
    }

    void configuredAddress()
    {
        // The variable may be set in the environment the tests are started from.
        qunsetenv(MobileWebSearch::baseURLVariable);
        QCOMPARE(MobileWebSearch::configuredBaseURL(), QUrl(QStringLiteral("https://html.duckduckgo.com")));
        // The plus sign must be sent as %2B, because form decoding reads a bare "+" as a space.
        QCOMPARE(MobileWebSearch::searchURL(MobileWebSearch::configuredBaseURL(), QStringLiteral("a b+c"))
                     .toString(QUrl::FullyEncoded),
                 QStringLiteral("https://html.duckduckgo.com/html/?q=a%20b%2Bc"));

        // The free function takes its address from the variable at each call: the value set here
        // and the one set further down both take effect without a restart.
        qputenv(MobileWebSearch::baseURLVariable, m_server->baseUrl().toString().toUtf8());
        m_server->route("GET", QStringLiteral("/html/"),
                        [](const HttpRequest &) { return HttpResponse::text("<p>ok</p>", 200, "text/html"); });
        QCOMPARE(brivel::test::await(fetchWebSearchContext(QStringLiteral("x"))),
                 MobileWebSearch::heading() + QStringLiteral(" ok "));

        // A value that is no usable address is refused, not replaced by the
        // public host.
        qputenv(MobileWebSearch::baseURLVariable, "http://search.example");
        QVERIFY_THROWS_EXCEPTION(MobileWebSearchTransportError,
                                 brivel::test::await(fetchWebSearchContext(QStringLiteral("x"))));
        // The environment belongs to the whole process and would carry over into later tests.
        qunsetenv(MobileWebSearch::baseURLVariable);
    }
};

// Supplies main() and the application object whose event loop the network code needs. The moc
// include below is required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(WebSearchTest)
#include "tst_chat_websearch.moc"
