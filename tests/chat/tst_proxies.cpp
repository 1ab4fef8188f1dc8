// The environment's proxy settings against a loopback forward proxy: the
// online providers and the web search go through it as the variables say
// (a CONNECT for https), the hosts "no_proxy" names are reached directly,
// this machine's own addresses always are (plain http with an API key is
// allowed there only because nothing leaves the machine), and the hub never
// goes through it.
#include "../hub/HubRig.h"
#include "AwaitTask.h"
#include "EnvironmentProxy.h"
#include "ForwardProxy.h"
#include "LoopbackProviders.h"
#include "MobileAttachmentLoader.h"
#include "MobileCloudModelClient.h"

#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

using Settings = QMap<QByteArray, QByteArray>;

// Both letter cases are listed because environment names are case-sensitive on Unix, and a value
// left under the other spelling could decide a row. HTTP_PROXY is cleared too, although theRule
// expects it to be ignored.
const QList<const char *> proxyVariables = {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY",
                                            "all_proxy",  "ALL_PROXY",   "no_proxy",    "NO_PROXY"};

// Runs before and after each test row, so neither the shell's own proxy settings nor the previous
// row's reach a test. The old values are dropped, not put back.
void clearProxyVariables()
{
    for (const char *name : proxyVariables)
        qunsetenv(name);
}

// "PROXY" in a value stands for the proxy's own address.
void apply(const Settings &settings, const ForwardProxy &proxy)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        qputenv(it.key().constData(), QByteArray(it.value()).replace("PROXY", proxy.address()));
}

} // namespace

// One loopback server plays both the provider and the search page for the whole run. The rows
// differ in the environment and the address used, and the proof is in who was asked: the request
// lines the proxy saw against the answers that came from m_origin.
class TestProxies : public QObject {
    Q_OBJECT

    TestHttpServer m_origin;

private slots:
    void initTestCase()
    {
        QVERIFY(m_origin.listen());
        m_origin.route("POST", QStringLiteral("/v1/chat/completions"),
                       [](const HttpRequest &) { return HttpResponse::json(completion(QStringLiteral("好的"))); });
        // The blanks around the expected text in search() come from this page: each tag turns into
        // a space, so "<p>天气 晴</p>" reads as " 天气 晴 ". A change here must be made there as well.
        m_origin.route("GET", QStringLiteral("/html/"), [](const HttpRequest &) {
            return HttpResponse::text("<p>天气 晴</p>", 200, "text/html; charset=utf-8");
        });
    }
    // Qt Test calls init() and cleanup() around each data row, not just around each test function.
    void init() { clearProxyVariables(); }
    void cleanup()
    {
        clearProxyVariables();
        qunsetenv("BRIVEL_OPENAI_BASE_URL");
        // providers() expects exactly one request at the origin. Without this, the second loopback
        // row would count two.
        m_origin.clearRequests();
    }

    // Checks the choice alone, with no traffic: theRule() only asks environmentProxyFor() and
    // compares the URL, so the example hosts need not exist.
    void theRule_data()
    {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("proxy"); // empty: direct
        const QString proxy = QStringLiteral("http://p.example:3128");
        QTest::newRow("https_proxy") << Settings{{"https_proxy", "p.example:3128"}} << "https://a.example/x" << proxy;
        QTest::newRow("HTTPS_PROXY") << Settings{{"HTTPS_PROXY", "http://p.example:3128"}} << "https://a.example" << proxy;
        QTest::newRow("https_proxy is not for http") << Settings{{"https_proxy", "p.example:3128"}}
                                                     << "http://a.example" << "";
        QTest::newRow("all_proxy for both") << Settings{{"all_proxy", "http://p.example:3128"}}
                                            << "http://a.example" << proxy;
        // The upper-case name counts for https (see the HTTPS_PROXY row) but not for http.
        QTest::newRow("HTTP_PROXY is not read") << Settings{{"HTTP_PROXY", "http://p.example:3128"}}
                                                << "http://a.example" << "";
        QTest::newRow("no_proxy, the host") << Settings{{"https_proxy", "p.example:3128"}, {"no_proxy", "a.example"}}
                                            << "https://a.example" << "";
        // The matching entry is second in the list, after a comma and a blank, and starts with a
        // dot. It must still cover "api.a.example", two labels further down.
        QTest::newRow("no_proxy, a parent domain")
            << Settings{{"https_proxy", "p.example:3128"}, {"no_proxy", "x.org, .example"}} << "https://api.a.example"
            << "";
        // "a.notexample" ends in the letters "example" but is not below that domain. Matching goes
        // by whole labels, so the proxy stays in use.
        QTest::newRow("no_proxy, a name that only ends alike")
            << Settings{{"https_proxy", "p.example:3128"}, {"no_proxy", "example"}} << "https://a.notexample" << proxy;
        QTest::newRow("no_proxy, a subnet") << Settings{{"all_proxy", "p.example:3128"}, {"NO_PROXY", "10.0.0.0/8"}}
                                            << "https://10.2.3.4" << "";
        // The entry says port 8080 and the URL port 9, yet the host is exempt: the port in an
        // entry does not narrow it.
        QTest::newRow("no_proxy, an address with a port")
            << Settings{{"all_proxy", "p.example:3128"}, {"no_proxy", "10.1.2.3:8080"}} << "http://10.1.2.3:9" << "";
        QTest::newRow("no_proxy *") << Settings{{"all_proxy", "p.example:3128"}, {"no_proxy", "*"}}
                                    << "https://a.example" << "";
        QTest::newRow("nothing set") << Settings{} << "https://a.example" << "";
        // Whatever the variables say, this machine is reached directly.
        const Settings everyProxy{{"http_proxy", "p.example:3128"}, {"https_proxy", "p.example:3128"},
                                  {"all_proxy", "p.example:3128"}};
        QTest::newRow("loopback, 127.0.0.1") << everyProxy << "http://127.0.0.1:9/v1/chat/completions" << "";
        QTest::newRow("loopback, elsewhere in 127/8") << everyProxy << "http://127.8.9.10:9" << "";
        QTest::newRow("loopback, localhost") << everyProxy << "http://localhost:9/v1/chat/completions" << "";
        QTest::newRow("loopback, LOCALHOST over https") << everyProxy << "https://LOCALHOST" << "";
        QTest::newRow("loopback, ::1") << everyProxy << "http://[::1]:9" << "";
        QTest::newRow("loopback, IPv4-mapped") << everyProxy << "http://[::ffff:127.0.0.1]:9" << "";
        QTest::newRow("only all_proxy, localhost") << Settings{{"all_proxy", "p.example:3128"}}
                                                   << "http://localhost:9" << "";
        QTest::newRow("a name that only starts alike") << everyProxy << "http://localhost.example" << proxy;
        QTest::newRow("an address next to loopback") << everyProxy << "http://128.0.0.1" << proxy;
    }
    void theRule()
    {
        QFETCH(Settings, settings);
        QFETCH(QString, url);
        QFETCH(QString, proxy);
        // The values are set as they stand, without apply(), since no real proxy runs in this
        // test.
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            qputenv(it.key().constData(), it.value());
        const std::optional<QUrl> found = environmentProxyFor(QUrl(url));
        // No proxy is turned into an empty string, so it can be compared with the empty "proxy"
        // column.
        QCOMPARE(found ? found->toString() : QString(), proxy);
    }

    // An empty host selects the https provider, which is reached only as far as the proxy; a host
    // name selects m_origin over plain http.
    void providers_data()
    {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QString>("host"); // empty: an https provider
        QTest::addColumn<QByteArray>("line"); // empty: the proxy is not asked
        QTest::newRow("https_proxy: a CONNECT")
            << Settings{{"https_proxy", "PROXY"}} << "" << QByteArray("CONNECT provider.test:443 HTTP/1.1");
        QTest::newRow("all_proxy: a CONNECT")
            << Settings{{"all_proxy", "PROXY"}} << "" << QByteArray("CONNECT provider.test:443 HTTP/1.1");
        // The key goes in clear text over plain http: never to a proxy.
        QTest::newRow("http_proxy: a loopback provider directly")
            << Settings{{"http_proxy", "PROXY"}} << "127.0.0.1" << QByteArray();
        QTest::newRow("all_proxy: a loopback provider directly")
            << Settings{{"all_proxy", "PROXY"}} << "127.0.0.1" << QByteArray();
        QTest::newRow("http_proxy: localhost directly")
            << Settings{{"http_proxy", "PROXY"}, {"all_proxy", "PROXY"}} << "localhost" << QByteArray();
        QTest::newRow("no_proxy names the provider")
            << Settings{{"http_proxy", "PROXY"}, {"no_proxy", "localhost,127.0.0.1"}} << "127.0.0.1" << QByteArray();
    }
    // Each row makes a real chat call. Loopback rows must get the origin's reply with the proxy
    // unasked; https rows must fail with the proxy asked once.
    void providers()
    {
        QFETCH(Settings, settings);
        QFETCH(QString, host);
        QFETCH(QByteArray, line);
        const bool https = host.isEmpty();
        // A new proxy for each row, so its list of request lines starts empty.
        ForwardProxy proxy;
        apply(settings, proxy);
        QUrl origin = m_origin.baseUrl();
        origin.setHost(host);
        qputenv("BRIVEL_OPENAI_BASE_URL", https ? QByteArray("https://provider.test") : origin.toString().toUtf8());
        std::optional<QString> reply;
        std::optional<MobileCloudModelError> error;
        // The https rows are meant to fail, so the error is kept for the checks below instead of
        // ending the test.
        try {
            reply = await(MobileCloudModelClient::completeChat(MobileCloudAIProvider::openAI, QStringLiteral("sk-test"),
                                                               QStringLiteral("gpt"), QStringLiteral("你好"), {}, false));
        } catch (const MobileCloudModelError &e) {
            error = e;
        }
        line.replace("PORT", QByteArray::number(m_origin.port()));
        // The whole list is compared, so a second attempt through the proxy would fail the row
        // just as a missing one would.
        QCOMPARE(proxy.requestLines(), line.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{line});
        if (https) {
            // The proxy refused the tunnel: no provider was reached.
            QVERIFY(error);
            // A refused tunnel has to count as a network failure, not as an answer from the
            // provider.
            QCOMPARE(error->kind(), MobileCloudModelError::Kind::network);
        } else {
            QCOMPARE(reply, std::optional(QStringLiteral("好的")));
            QCOMPARE(m_origin.requests().size(), 1);
        }
    }

    void search_data()
    {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<bool>("https");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("https_proxy: a CONNECT")
            << Settings{{"https_proxy", "PROXY"}} << true << QByteArray("CONNECT search.test:443 HTTP/1.1");
        QTest::newRow("http_proxy: a loopback page directly") << Settings{{"http_proxy", "PROXY"}} << false << QByteArray();
        QTest::newRow("all_proxy: a loopback page directly") << Settings{{"all_proxy", "PROXY"}} << false << QByteArray();
        QTest::newRow("no_proxy names the page")
            << Settings{{"all_proxy", "PROXY"}, {"no_proxy", "127.0.0.1"}} << false << QByteArray();
    }
    // The same proof as providers(), for the web search. A transport error leaves `text` empty,
    // which the https row expects and a loopback row reports as a mismatch.
    void search()
    {
        QFETCH(Settings, settings);
        QFETCH(bool, https);
        QFETCH(QByteArray, line);
        ForwardProxy proxy;
        apply(settings, proxy);
        MobileWebSearch search;
        search.baseURL = https ? QUrl(QStringLiteral("https://search.test")) : m_origin.baseUrl();
        std::optional<QString> text;
        try {
            text = await(search.fetchWebSearchContext(QStringLiteral("天气")));
        } catch (const MobileWebSearchTransportError &) {
        }
        line.replace("PORT", QByteArray::number(m_origin.port()));
        QCOMPARE(proxy.requestLines(), line.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{line});
        if (https)
            QVERIFY(!text);
        else
            QCOMPARE(text, std::optional(MobileWebSearch::heading() + QStringLiteral(" 天气 晴 ")));
    }

    // Every proxy variable set, none exempting the hub: pairing and the
    // calls after it still go straight to the hub.
    void theHubNeverGoesThroughAProxy()
    {
        // The variables are in place before the rig exists, so a client that reads them when it is
        // built would be caught as well as one that reads them per request.
        ForwardProxy proxy;
        apply({{"http_proxy", "PROXY"}, {"https_proxy", "PROXY"}, {"all_proxy", "PROXY"}}, proxy);
        HubRig rig;
        rig.make();
        rig.pair();
        QVERIFY(rig.controller->isSignedIn());
        // A call made after signing in, so the check covers more than the pairing request.
        await(rig.controller->refreshDevices());
        QVERIFY(proxy.requestLines().isEmpty());
    }
};

// No window system is needed: the main function creates a QCoreApplication.
QTEST_GUILESS_MAIN(TestProxies)
#include "tst_proxies.moc"
