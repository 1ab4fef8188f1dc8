// The online chat-completion client: the provider enumeration, its error
// texts, request bodies, and whole calls against loopback servers standing
// in for the three providers.
#include "AwaitTask.h"
#include "MobileCloudModelClient.h"
#include "TestHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

using namespace brivel;
using namespace brivel::test;
using Kind = MobileCloudModelError::Kind;

// Lets the enumeration travel through the QVariant-based columns of addColumn() and QFETCH. It has
// to stand at global scope, before the first use.
Q_DECLARE_METATYPE(MobileCloudAIProvider)

namespace {

// How one call ended. After run() returns, exactly one of the three holds: a reply, a client
// error, or the cancelled flag.
struct Outcome {
    std::optional<QString> reply;
    std::optional<MobileCloudModelError> error;
    bool cancelled = false;
};

// The arguments of one call. The defaults form a call that succeeds against the server set up by
// init(), so a test changes only what it is about.
struct Call {
    MobileCloudAIProvider provider = MobileCloudAIProvider::kimi;
    QString key = QStringLiteral("sk-test");
    QString model = QStringLiteral("kimi-k2.6");
    QString prompt = QStringLiteral("你好");
    QList<MobileMessage> history;
    bool deepThinking = false;
};

// Runs a call to its end and turns its exceptions into data, so tests can compare results without
// try blocks of their own. An exception of another type is let through and fails the test. The
// default token is a fresh one that nobody cancels.
Outcome run(const Call &call, CancelToken token = {})
{
    Outcome outcome;
    try {
        outcome.reply = await(MobileCloudModelClient::completeChat(call.provider, call.key, call.model, call.prompt,
                                                                   call.history, call.deepThinking, token));
    } catch (const MobileCloudModelError &error) {
        outcome.error = error;
    } catch (const CancelledError &) {
        outcome.cancelled = true;
    }
    return outcome;
}

// Builds a history entry. The id and the date are filled in although the requests must not contain
// them; requestForm() checks that only role and text go out.
MobileMessage message(MobileMessage::Role role, const QString &text)
{
    MobileMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.text = text;
    m.createdAt = Date::fromUnixSeconds(1'700'000'000);
    return m;
}

// Builds the smallest reply the client accepts, such as
// {"choices":[{"message":{"content":"好的"}}]}. It takes a JSON value rather than a string so that
// the reply tests can also put null or a number in that place.
QByteArray completion(const QJsonValue &content)
{
    const QJsonObject body{{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"content", content}}}}}}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// One variable for each provider that has a host. The tests mostly set them all together, so a
// case need not know which one its provider reads.
const char *const hostVariables[] = {"BRIVEL_KIMI_BASE_URL", "BRIVEL_DEEPSEEK_BASE_URL", "BRIVEL_OPENAI_BASE_URL"};

} // namespace

// Each test starts with a new server, all host variables pointing at it and a good reply in place.
// A test then replaces the reply through answer() or a variable through qputenv(), makes its call
// with run(), and compares both the outcome and what the server received.
class TestCloudClient : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_server;
    QString m_path = QStringLiteral("/v1/chat/completions");

    // Every provider points at the loopback server.
    void answer(const HttpResponse &response)
    {
        // Two paths, because the DeepSeek endpoint has no /v1 in front. Tests call this again
        // after init() and count on the newer route taking over.
        for (const QString &path : {QStringLiteral("/v1/chat/completions"), QStringLiteral("/chat/completions")})
            m_server->route("POST", path, [response](const HttpRequest &) { return response; });
    }

private slots:
    void init()
    {
        // The server must be listening before its address goes into the variables, because that
        // address includes the port.
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->listen());
        for (const char *variable : hostVariables)
            qputenv(variable, m_server->baseUrl().toEncoded());
        // The reply for tests that are not about the answer itself.
        answer(HttpResponse::json(completion(QStringLiteral("好的"))));
    }
    void cleanup()
    {
        // The variables belong to the process, and after this function they would name a port
        // where nobody listens.
        for (const char *variable : hostVariables)
            qunsetenv(variable);
        m_server.reset();
    }

    void publicHostsByDefault()
    {
        // Undoes what init() set, so that the built-in addresses show.
        for (const char *variable : hostVariables)
            qunsetenv(variable);
        QCOMPARE(MobileCloudModelClient::endpoint(MobileCloudAIProvider::kimi),
                 QUrl("https://api.moonshot.cn/v1/chat/completions"));
        QCOMPARE(MobileCloudModelClient::endpoint(MobileCloudAIProvider::deepSeek),
                 QUrl("https://api.deepseek.com/chat/completions"));
        QCOMPARE(MobileCloudModelClient::endpoint(MobileCloudAIProvider::openAI),
                 QUrl("https://api.openai.com/v1/chat/completions"));
        // The local provider has no address at all, which is reported as an invalid URL and not as
        // an error.
        QVERIFY(!MobileCloudModelClient::endpoint(MobileCloudAIProvider::local).isValid());
        // A host with a path of its own keeps it.
        qputenv("BRIVEL_OPENAI_BASE_URL", "http://127.0.0.1:9/proxy/");
        // The slash at the end of the configured address and the one before v1 become a single
        // slash.
        QCOMPARE(MobileCloudModelClient::endpoint(MobileCloudAIProvider::openAI),
                 QUrl("http://127.0.0.1:9/proxy/v1/chat/completions"));
    }

    // Each provider's request: path, headers exactly, and the body field by
    // field.
    void requestForm_data()
    {
        QTest::addColumn<MobileCloudAIProvider>("provider");
        QTest::addColumn<bool>("deepThinking");
        QTest::addColumn<QString>("path");
        // Only the fields that differ between providers. The test checks model, messages and
        // stream for all of them.
        QTest::addColumn<QJsonObject>("extra");
        const QJsonObject off{{"type", "disabled"}};
        const QJsonObject on{{"type", "enabled"}};
        // Deep thinking doubles the token limit from 600 to 1200 for every provider and switches
        // the thinking object from disabled to enabled where there is one.
        QTest::newRow("kimi") << MobileCloudAIProvider::kimi << false << "/v1/chat/completions"
                              << QJsonObject{{"max_completion_tokens", 600}, {"thinking", off}};
        QTest::newRow("kimi deep") << MobileCloudAIProvider::kimi << true << "/v1/chat/completions"
                                   << QJsonObject{{"max_completion_tokens", 1200}, {"thinking", on}};
        // The only provider here with the older field name max_tokens and with a temperature.
        QTest::newRow("deepSeek") << MobileCloudAIProvider::deepSeek << false << "/chat/completions"
                                  << QJsonObject{{"max_tokens", 600}, {"temperature", 0.25}, {"thinking", off}};
        QTest::newRow("deepSeek deep") << MobileCloudAIProvider::deepSeek << true << "/chat/completions"
                                       << QJsonObject{{"max_tokens", 1200}, {"temperature", 0.6}, {"thinking", on}};
        // Gets a reasoning effort instead of a thinking object, and no temperature. A field
        // borrowed from another provider would fail the comparison of the keys.
        QTest::newRow("openAI") << MobileCloudAIProvider::openAI << false << "/v1/chat/completions"
                                << QJsonObject{{"max_completion_tokens", 600}, {"reasoning_effort", "low"}};
        QTest::newRow("openAI deep") << MobileCloudAIProvider::openAI << true << "/v1/chat/completions"
                                     << QJsonObject{{"max_completion_tokens", 1200}, {"reasoning_effort", "medium"}};
    }
    void requestForm()
    {
        QFETCH(MobileCloudAIProvider, provider);
        QFETCH(bool, deepThinking);
        QFETCH(QString, path);
        QFETCH(QJsonObject, extra);
        Call call;
        call.provider = provider;
        // White space around the key is trimmed before the key is judged, so the line break at the
        // end is accepted here, while one inside a key is refused.
        call.key = QStringLiteral("  sk-abc123\n");
        call.model = QStringLiteral(" gpt-5 \t");
        call.deepThinking = deepThinking;
        // 13 messages: the oldest is left out, a blank one dropped, a long
        // one cut to 4000 characters and trimmed.
        call.history.append(message(MobileMessage::Role::user, QStringLiteral("最早的一条")));
        call.history.append(message(MobileMessage::Role::user, QStringLiteral("  问一  ")));
        call.history.append(message(MobileMessage::Role::assistant, QStringLiteral(" \n\t ")));
        // Shows that the cut comes before the trim. The first 4000 characters are 2 spaces, 3996
        // letters and 2 of the 3 spaces, which trims to the 3996 letters. Trimming first would
        // leave room for one "b" at the end.
        call.history.append(message(MobileMessage::Role::assistant,
                                    "  " + QString(3996, u'a') + "   " + QString(1000, u'b')));
        // Nine more, with the user on even numbers, making 13. The window of 12 is taken before
        // blank entries are dropped, so 11 remain. Dropping the blank one first would leave 12,
        // and the oldest message would be sent after all.
        for (int i = 0; i < 9; ++i)
            call.history.append(message(i % 2 ? MobileMessage::Role::assistant : MobileMessage::Role::user,
                                        QStringLiteral("第 %1 条").arg(i)));
        // One space and 11999 characters fill the limit of 12000 exactly, so both characters of
        // the tail are lost.
        call.prompt = QStringLiteral(" ") + QString(11999, u'问') + QStringLiteral("尾巴");

        const Outcome outcome = run(call);
        QCOMPARE(outcome.reply, std::optional<QString>(QStringLiteral("好的")));
        QCOMPARE(m_server->requests().size(), 1);
        const HttpRequest sent = m_server->requests().first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, path);
        // The target is the request line as sent, so this also rules out a query added to the
        // path.
        QCOMPARE(sent.target, path.toUtf8());

        // The list is exact: a User-Agent, an Accept-Encoding or a cookie added by the network
        // layer would fail here.
        QCOMPARE(sent.headerNames(),
                 QList<QByteArray>({"authorization", "content-length", "content-type", "host"}));
        QCOMPARE(sent.header("authorization"), QByteArray("Bearer sk-abc123"));
        QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
        QCOMPARE(sent.header("content-length"), QByteArray::number(sent.body.size()));
        // Compact JSON.
        QVERIFY(!sent.body.contains('\n'));
        // Looks for a space after a key's colon, which indented or spaced JSON would have.
        QVERIFY(!sent.body.contains("\": "));

        const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
        // Comparing the sorted key lists finds a field too many as well as one missing; the loop
        // over extra below finds only missing or wrong ones.
        QStringList expectedKeys{"model", "messages", "stream"};
        expectedKeys += extra.keys();
        expectedKeys.sort();
        QStringList keys = body.keys();
        keys.sort();
        QCOMPARE(keys, expectedKeys);
        QCOMPARE(body.value("model"), QJsonValue("gpt-5"));
        QCOMPARE(body.value("stream"), QJsonValue(false));
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            QCOMPARE(body.value(it.key()), it.value());
        // Token limits are JSON integers.
        const QByteArray limitKey = body.contains("max_tokens") ? "\"max_tokens\":" : "\"max_completion_tokens\":";
        // Searched in the raw bytes, because after parsing, 600 and 6e2 are the same number.
        QVERIFY(sent.body.contains(limitKey + (deepThinking ? "1200" : "600")));

        const QJsonArray messages = body.value("messages").toArray();
        QCOMPARE(messages.size(), 12); // 11 kept from the history, then the prompt
        QCOMPARE(messages.at(0).toObject(), (QJsonObject{{"role", "user"}, {"content", QStringLiteral("问一")}}));
        QCOMPARE(messages.at(1).toObject(), (QJsonObject{{"role", "assistant"}, {"content", QString(3996, u'a')}}));
        // From here on, message i of the loop sits at index i + 2, so the last one, number 8, is
        // at index 10.
        QCOMPARE(messages.at(2).toObject(), (QJsonObject{{"role", "user"}, {"content", QStringLiteral("第 0 条")}}));
        QCOMPARE(messages.at(10).toObject(),
                 (QJsonObject{{"role", "user"}, {"content", QStringLiteral("第 8 条")}}));
        // The prompt is cut to 12000 characters but not trimmed.
        QCOMPARE(messages.at(11).toObject(),
                 (QJsonObject{{"role", "user"}, {"content", QStringLiteral(" ") + QString(11999, u'问')}}));
        // Ids and dates of the history stay on the device.
        for (const QJsonValue &m : messages)
            QCOMPARE(m.toObject().keys(), QStringList({"content", "role"}));
    }

    void emptyHistorySendsThePromptAlone()
    {
        // The defaults already have an empty history.
        run(Call{});
        // value(0) gives an empty request if none arrived, so the comparison fails instead of
        // reading past the end of the list.
        const QJsonObject body = QJsonDocument::fromJson(m_server->requests().value(0).body).object();
        QCOMPARE(body.value("messages").toArray(),
                 (QJsonArray{QJsonObject{{"role", "user"}, {"content", QStringLiteral("你好")}}}));
    }

    // Checks made before anything is sent.
    void refusedBeforeSending_data()
    {
        QTest::addColumn<MobileCloudAIProvider>("provider");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("model");
        // Left empty where the address is not the point; such a row keeps the loopback server from
        // init().
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("kind");
        const QString model120 = QString(120, u'm');
        // Ends like an address that cannot be parsed, in the last row: with no usable endpoint the
        // kind is invalidResponse. An address that parses but has a forbidden scheme or host is
        // insecureEndpoint instead.
        QTest::newRow("local") << MobileCloudAIProvider::local << "sk" << "m" << QByteArray() << int(Kind::invalidResponse);
        QTest::newRow("blank key") << MobileCloudAIProvider::kimi << " \n\t " << "m" << QByteArray()
                                   << int(Kind::missingKey);
        // Put into the Authorization header as it is, this key would end the line and begin a
        // header of its own.
        QTest::newRow("key with a line break") << MobileCloudAIProvider::kimi << "sk\r\nX-Other: 1" << "m"
                                               << QByteArray() << int(Kind::invalidKey);
        QTest::newRow("key with a tab inside") << MobileCloudAIProvider::openAI << "sk-\tabc" << "m" << QByteArray()
                                               << int(Kind::invalidKey);
        QTest::newRow("blank model") << MobileCloudAIProvider::deepSeek << "sk" << "  " << QByteArray()
                                     << int(Kind::invalidModel);
        // One character over the limit; modelNameLimits() covers the 120 that still pass.
        QTest::newRow("121 characters") << MobileCloudAIProvider::openAI << "sk" << model120 + "m" << QByteArray()
                                        << int(Kind::invalidModel);
        QTest::newRow("http to another machine") << MobileCloudAIProvider::openAI << "sk" << "m"
                                                 << QByteArray("http://192.168.1.20:8080") << int(Kind::insecureEndpoint);
        // Even the provider's own host is refused without TLS, as the key would cross the network
        // readable.
        QTest::newRow("http to a name") << MobileCloudAIProvider::kimi << "sk" << "m"
                                        << QByteArray("http://api.moonshot.cn") << int(Kind::insecureEndpoint);
        QTest::newRow("not a web address") << MobileCloudAIProvider::kimi << "sk" << "m"
                                           << QByteArray("ftp://127.0.0.1/") << int(Kind::insecureEndpoint);
        QTest::newRow("file address") << MobileCloudAIProvider::deepSeek << "sk" << "m"
                                      << QByteArray("file:///etc") << int(Kind::insecureEndpoint);
        QTest::newRow("no address at all") << MobileCloudAIProvider::deepSeek << "sk" << "m"
                                           << QByteArray("::not a url::") << int(Kind::invalidResponse);
    }
    void refusedBeforeSending()
    {
        QFETCH(MobileCloudAIProvider, provider);
        QFETCH(QString, key);
        QFETCH(QString, model);
        QFETCH(QByteArray, host);
        QFETCH(int, kind);
        // All three variables get the address, whichever provider the row names. cleanup() and
        // init() put them back before the next row.
        if (!host.isEmpty())
            for (const char *variable : hostVariables)
                qputenv(variable, host);
        Call call;
        call.provider = provider;
        call.key = key;
        call.model = model;
        const Outcome outcome = run(call);
        QVERIFY(outcome.error);
        // The kind travels through the table as an int, which spares the enumeration a metatype
        // declaration of its own.
        QCOMPARE(int(outcome.error->kind()), kind);
        // The refusal has to come before any traffic, or the key and the conversation would
        // already be out.
        QCOMPARE(m_server->requests().size(), 0);
    }

    void modelNameLimits()
    {
        Call call;
        // 123 characters as typed, 120 once trimmed, so the limit applies to the trimmed name. It
        // counts characters, not bytes: in UTF-8 this name takes 360.
        call.model = QStringLiteral("  ") + QString(120, u'模') + QStringLiteral("\n");
        QVERIFY(run(call).reply);
        QCOMPARE(QJsonDocument::fromJson(m_server->requests().value(0).body).object().value("model").toString(),
                 QString(120, u'模'));
    }

    // Plain http to this machine is how a local compatible server is used.
    void httpToLocalhostIsAllowed()
    {
        // Uses the host name, where the other tests use the address the server reports. Both must
        // count as this machine.
        qputenv("BRIVEL_KIMI_BASE_URL", QStringLiteral("http://localhost:%1").arg(m_server->port()).toUtf8());
        QVERIFY(run(Call{}).reply);
        QCOMPARE(m_server->requests().size(), 1);
    }

    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // 401 and 403 share one text and 429 has its own. Any other refusal, shown by 500 and 404,
        // gets the general text with its number filled in.
        QTest::newRow("401") << 401 << QStringLiteral("API 密钥无效或没有访问权限。");
        QTest::newRow("403") << 403 << QStringLiteral("API 密钥无效或没有访问权限。");
        QTest::newRow("429") << 429 << QStringLiteral("API 请求过于频繁或账户额度不足。");
        QTest::newRow("500") << 500 << QStringLiteral("在线模型暂时无法完成请求（状态码 500）。");
        QTest::newRow("404") << 404 << QStringLiteral("在线模型暂时无法完成请求（状态码 404）。");
    }
    void statuses()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        // The body of a refusal is not looked at, even a well-formed reply.
        answer(HttpResponse::json(completion(QStringLiteral("好的")), status));
        const Outcome outcome = run(Call{});
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), Kind::rejected);
        // The status is kept next to the kind, as the message is chosen by it.
        QCOMPARE(outcome.error->status(), status);
        QCOMPARE(outcome.error->localizedDescription(), message);
    }

    // A redirect would take the key to another host: it is a refusal with
    // its status, and nothing goes to the new address.
    void redirectIsARefusal()
    {
        // A 307 asks for the same method and body again, so following it would repeat the whole
        // POST.
        HttpResponse moved = HttpResponse::text("", 307);
        // Points back to this server, so that a redirect that was followed would show up among its
        // requests.
        moved.withHeader("Location", m_server->url("/elsewhere").toEncoded());
        answer(moved);
        const Outcome outcome = run(Call{});
        QVERIFY(outcome.error);
        QCOMPARE(*outcome.error, MobileCloudModelError::rejected(307));
        QCOMPARE(outcome.error->localizedDescription(), QStringLiteral("在线模型暂时无法完成请求（状态码 307）。"));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requestsTo("/elsewhere").size(), 0);
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("kind");
        // Marks rows that expect a reply. The test takes any negative kind to mean success.
        const int none = -1;
        // Only the ends are trimmed; the line break inside the answer stays.
        QTest::newRow("trimmed") << completion(QStringLiteral("\n\n  答案\n第二行 \n\n")) << "答案\n第二行" << none;
        // Later choices and unknown fields such as id are ignored.
        QTest::newRow("first of two") << QByteArray(R"({"choices":[{"message":{"content":"一"}},{"message":{"content":"二"}}],"id":"x"})")
                                      << "一" << none;
        QTest::newRow("empty choices") << QByteArray(R"({"choices":[]})") << "" << int(Kind::invalidResponse);
        // Null and a missing field both count as absent content: the reply has the right form but
        // nothing in it to show. A value of the wrong type, like the number further down, fails
        // the decoding instead and gives the network kind.
        QTest::newRow("null content") << completion(QJsonValue::Null) << "" << int(Kind::invalidResponse);
        QTest::newRow("missing content") << QByteArray(R"({"choices":[{"message":{"role":"assistant"}}]})") << ""
                                         << int(Kind::invalidResponse);
        QTest::newRow("blank content") << completion(QStringLiteral(" \n\t ")) << "" << int(Kind::invalidResponse);
        // What does not decode as a reply reads as a failed exchange.
        QTest::newRow("missing choices") << QByteArray(R"({"id":"x"})") << "" << int(Kind::network);
        QTest::newRow("choice without message") << QByteArray(R"({"choices":[{}]})") << "" << int(Kind::network);
        QTest::newRow("content not text") << completion(5) << "" << int(Kind::network);
        QTest::newRow("not JSON") << QByteArray("<html></html>") << "" << int(Kind::network);
    }
    void replies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, reply);
        QFETCH(int, kind);
        answer(HttpResponse::json(body));
        const Outcome outcome = run(Call{});
        // Success rows end here, as they have no error to look at.
        if (kind < 0) {
            QCOMPARE(outcome.reply, std::optional(reply));
            return;
        }
        QVERIFY(outcome.error);
        QCOMPARE(int(outcome.error->kind()), kind);
    }

    void replySizeCap_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        // Exactly the limit is still accepted; one more byte is not.
        QTest::newRow("4 MiB") << MobileCloudModelClient::maximumReplyBytes << true;
        QTest::newRow("4 MiB and one byte") << MobileCloudModelClient::maximumReplyBytes + 1 << false;
    }
    void replySizeCap()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        QByteArray body = completion(QStringLiteral("好的"));
        // Fills the body up to the exact size with spaces. White space after the value is valid
        // JSON, so both rows carry the same good reply and differ in length alone.
        body.append(QByteArray(size - body.size(), ' '));
        answer(HttpResponse::json(body));
        const Outcome outcome = run(Call{});
        if (accepted) {
            QCOMPARE(outcome.reply, std::optional<QString>(QStringLiteral("好的")));
            return;
        }
        QVERIFY(outcome.error);
        // The reply within the oversized body is complete and well formed, yet it is not used.
        QCOMPARE(outcome.error->kind(), Kind::invalidResponse);
    }

    // A stop is a cancellation, not a network failure, and it ends the
    // exchange at once.
    void cancelMidRequest()
    {
        HttpResponse silent;
        // Keeps the call pending, so that nothing but the stop can end it.
        silent.neverAnswer = true;
        answer(silent);
        CancelToken token;
        // Cancelling on arrival makes sure the stop falls after the request was sent and before
        // any answer. It is connected beforehand because run() does not return until the call is
        // over. The lambda's copy of the token stops the call, so copies share one state.
        connect(m_server.get(), &TestHttpServer::requestReceived, this, [token] { token.cancel(); });
        const Outcome outcome = run(Call{}, token);
        QVERIFY(outcome.cancelled);
        QVERIFY(!outcome.error);
        // The server notices the closed connection a little later than the call ends, hence the
        // retry.
        QTRY_COMPARE(m_server->openConnections(), 0);
        // The stopped request is not sent a second time.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // The provider took the request and closed the connection: a replay
    // would spend the owner's quota again.
    void closedAfterTheRequestIsSentOnce()
    {
        HttpResponse drop;
        drop.dropWithoutAnswer = true;
        answer(drop);
        const Outcome outcome = run(Call{});
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), Kind::network);
        QCOMPARE(outcome.error->localizedDescription(), QStringLiteral("无法连接在线模型，请检查网络后重试。"));
        // The count is what matters here: a silent second attempt would end in the same error and
        // the same text.
        QCOMPARE(m_server->requests().size(), 1);
    }

    void unreachable()
    {
        // Borrows a free port from the system and gives it back, so that connecting to it is
        // refused at once and the test needs no time-out.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        // Read before close(), after which the port is reported as 0.
        const QByteArray refused = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()).toUtf8();
        probe.close();
        // Setting this one is enough, as the default call goes to this provider.
        qputenv("BRIVEL_KIMI_BASE_URL", refused);
        const Outcome outcome = run(Call{});
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), Kind::network);
    }

    void providers()
    {
        const QList<MobileCloudAIProvider> all = allCloudAIProviders();
        // Checked before the loop, whose index also runs through the two lists of expected values.
        QCOMPARE(all.size(), 4);
        const QStringList raws{"local", "kimi", "deepSeek", "openAI"};
        const QStringList labels{QStringLiteral("本地"), "Kimi", "DeepSeek", "GPT"};
        for (int i = 0; i < all.size(); ++i) {
            QCOMPARE(rawValue(all[i]), raws[i]);
            QCOMPARE(displayName(all[i]), labels[i]);
            // The account name is built from the raw value, so changing a raw value would also
            // lose track of the keys saved under the old name.
            QCOMPARE(keychainAccount(all[i]), "cloud-api-key-" + raws[i]);
            // Reading a raw value back must give the same provider.
            QCOMPARE(cloudAIProviderFromRawValue(raws[i]), all[i]);
        }
        // The match is by exact spelling, capitals included. Neither the label "Kimi" nor an empty
        // text is accepted, and an unknown value gives nothing rather than falling back to the
        // local provider.
        QCOMPARE(cloudAIProviderFromRawValue("deepseek"), std::nullopt);
        QCOMPARE(cloudAIProviderFromRawValue("Kimi"), std::nullopt);
        QCOMPARE(cloudAIProviderFromRawValue(""), std::nullopt);
    }

    void errorMessages_data()
    {
        QTest::addColumn<int>("kind");
        // Has a meaning only for rejected; the other rows carry 0 and the test does not pass it
        // on.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("401") << int(Kind::rejected) << 401 << QStringLiteral("API 密钥无效或没有访问权限。");
        QTest::newRow("403") << int(Kind::rejected) << 403 << QStringLiteral("API 密钥无效或没有访问权限。");
        QTest::newRow("429") << int(Kind::rejected) << 429 << QStringLiteral("API 请求过于频繁或账户额度不足。");
        QTest::newRow("404") << int(Kind::rejected) << 404 << QStringLiteral("在线模型暂时无法完成请求（状态码 404）。");
        QTest::newRow("500") << int(Kind::rejected) << 500 << QStringLiteral("在线模型暂时无法完成请求（状态码 500）。");
        QTest::newRow("missingKey") << int(Kind::missingKey) << 0 << QStringLiteral("请先在在线 API 中保存密钥。");
        QTest::newRow("invalidModel") << int(Kind::invalidModel) << 0
                                      << QStringLiteral("模型名称无效，请检查在线 API 设置。");
        QTest::newRow("invalidResponse") << int(Kind::invalidResponse) << 0
                                         << QStringLiteral("在线模型返回了无法识别的内容。");
        QTest::newRow("network") << int(Kind::network) << 0 << QStringLiteral("无法连接在线模型，请检查网络后重试。");
        QTest::newRow("insecureEndpoint") << int(Kind::insecureEndpoint) << 0
                                          << QStringLiteral("在线模型地址必须使用 HTTPS，只有本机地址可以使用 HTTP。");
        QTest::newRow("invalidKey") << int(Kind::invalidKey) << 0
                                    << QStringLiteral("API 密钥包含无效字符，请在在线 API 中重新保存密钥。");
    }
    void errorMessages()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, message);
        // The table holds plain numbers, so the error is rebuilt through the named function for
        // its kind. Calling the lambda on the spot lets the result be const.
        const MobileCloudModelError error = [&] {
            switch (Kind(kind)) {
            case Kind::rejected:
                return MobileCloudModelError::rejected(status);
            case Kind::missingKey:
                return MobileCloudModelError::missingKey();
            case Kind::invalidModel:
                return MobileCloudModelError::invalidModel();
            case Kind::invalidResponse:
                return MobileCloudModelError::invalidResponse();
            case Kind::insecureEndpoint:
                return MobileCloudModelError::insecureEndpoint();
            case Kind::invalidKey:
                return MobileCloudModelError::invalidKey();
            // Stands for the network kind. A kind added later without a case of its own would also
            // end up here and be compared with the network text.
            default:
                return MobileCloudModelError::network();
            }
        }();
        QCOMPARE(error.localizedDescription(), message);
    }
};

// An application object without a GUI is enough: the calls need an event loop but no screen.
QTEST_GUILESS_MAIN(TestCloudClient)
#include "tst_cloudclient.moc"
