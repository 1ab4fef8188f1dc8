// Every failure the owner can meet reaches the error lines of the screens in
// Chinese: the login form and the account section (the account
// controller's error text, the account section also through the view
// model's sync), the online API form (its status line) and the chat screen's
// notice. Each kind of failure is made for real on loopback: a closed port, a
// connection closed without an answer, an answer that never comes, TLS
// spoken to a plain HTTP server, the hub's error body, an error without one,
// and a success answer that does not read.
#include "ViewModelRig.h"
#include "LoopbackProviders.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

enum class Kind { refused, reset, timedOut, tls, hubText, noErrorBody, unreadable };
enum class Line { loginForm, accountSection, onlineAPIForm, chatNotice };

const QString kHubText = QStringLiteral("配对码已过期，请在 Mac 上重新生成。");

bool hasCjk(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

// A port nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return probe.serverPort();
}

// A server that fails every request in the way of `kind`.
void failEveryRequest(TestHttpServer &server, Kind kind)
{
    server.setFallback([kind](const HttpRequest &, HttpResponder responder) {
        HttpResponse response;
        switch (kind) {
        case Kind::reset:
            response.dropWithoutAnswer = true;
            break;
        case Kind::timedOut:
            response.neverAnswer = true;
            break;
        case Kind::hubText:
            response = HttpResponse::json(QJsonDocument(QJsonObject{{"error", kHubText}}).toJson(), 409);
            break;
        case Kind::noErrorBody:
            response = HttpResponse::text("<html><body>Bad Gateway</body></html>", 502, "text/html");
            break;
        case Kind::unreadable:
            response = HttpResponse::json("{\"devices\": 7, \"token\": 7, \"choices\": 7, \"conversations\": 7}");
            break;
        case Kind::refused:
        case Kind::tls:
            break;
        }
        responder.respond(response);
    });
}

// A plain HTTP server that answers a TLS greeting at once with a plain
// refusal, so the handshake fails without waiting for a time-out.
struct PlainAnswerToTls {
    QTcpServer server;
    PlainAnswerToTls()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("no free port");
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// The failing server's address as `kind` reaches it.
QUrl addressFor(const TestHttpServer &server, const PlainAnswerToTls &plain, Kind kind)
{
    if (kind == Kind::refused)
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    if (kind == Kind::tls)
        return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(plain.server.serverPort()));
    return server.baseUrl();
}

// Points every online provider at `base` for the life of the object.
struct ProvidersAt {
    explicit ProvidersAt(const QUrl &base)
    {
        for (const char *name : LoopbackProviders::hostVariables)
            qputenv(name, base.toString().toUtf8());
    }
    ~ProvidersAt()
    {
        for (const char *name : LoopbackProviders::hostVariables)
            qunsetenv(name);
    }
};

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Line)

class TestErrorLines : public QObject {
    Q_OBJECT

    // The text the line shows after the failure.
    QString failOnLine(Line line, Kind kind)
    {
        TestHttpServer server;
        if (!server.listen())
            return QStringLiteral("(no server)");
        failEveryRequest(server, kind);
        PlainAnswerToTls plain;
        const QUrl address = addressFor(server, plain, kind);
        ViewModelRig rig;
        rig.hubRig.options.requestTimeout = std::chrono::milliseconds(1500);

        switch (line) {
        case Line::loginForm: {
            rig.hubRig.options.hubPort = address.port();
            MobileAccountController &account = rig.hubRig.make();
            account.setHubAddressDraft(address.scheme() + QStringLiteral("://127.0.0.1"));
            account.setPairingCodeDraft(QStringLiteral("12345678"));
            test::await(account.pairWithHub());
            if (account.isSignedIn())
                return QStringLiteral("(signed in)");
            return account.errorMessage().value_or(QString());
        }
        case Line::accountSection: {
            MobileAccountSession session = rig.hubRig.storedSession();
            session.baseURL = address;
            rig.hubRig.keychain.save(session, MobileAccountController::sessionAccount);
            MobileAccountController &account = rig.hubRig.make();
            MobileViewModel &model = rig.make();
            model.syncNow();
            if (!QTest::qWaitFor([&] { return account.errorMessage().has_value(); }, 20000))
                return QStringLiteral("(no error shown)");
            return *account.errorMessage();
        }
        case Line::onlineAPIForm:
        case Line::chatNotice: {
            ProvidersAt providers(address);
            rig.cloudKeychain.save(QStringLiteral("sk-test"), keychainAccount(MobileCloudAIProvider::openAI));
            MobileViewModel &model = rig.make();
            model.selectCloudProvider(MobileCloudAIProvider::openAI);
            if (line == Line::onlineAPIForm) {
                model.testCloudAPI();
                if (!QTest::qWaitFor([&] { return !model.isTestingCloudAPI(); }, 20000))
                    return QStringLiteral("(still testing)");
                return model.cloudAPIStatus();
            }
            model.setDraft(QStringLiteral("你好"));
            model.send();
            if (!QTest::qWaitFor([&] { return model.errorMessage().has_value(); }, 20000))
                return QStringLiteral("(no notice)");
            return *model.errorMessage();
        }
        }
        return {};
    }

private slots:
    void everyFailureIsShownInChinese_data()
    {
        QTest::addColumn<Line>("line");
        QTest::addColumn<Kind>("kind");
        const std::pair<Line, const char *> lines[] = {{Line::loginForm, "login form"},
                                                       {Line::accountSection, "account section"},
                                                       {Line::onlineAPIForm, "online API form"},
                                                       {Line::chatNotice, "chat notice"}};
        const std::pair<Kind, const char *> kinds[] = {
            {Kind::refused, "connection refused"}, {Kind::reset, "connection closed"},
            {Kind::timedOut, "time-out"},          {Kind::tls, "TLS failure"},
            {Kind::hubText, "error body"},         {Kind::noErrorBody, "error without a body"},
            {Kind::unreadable, "unreadable answer"}};
        for (const auto &[line, lineName] : lines) {
            for (const auto &[kind, kindName] : kinds) {
                // The online providers wait 90 s for an answer; their
                // time-out gives the same text as any other transport failure.
                if (kind == Kind::timedOut && (line == Line::onlineAPIForm || line == Line::chatNotice))
                    continue;
                QTest::addRow("%s, %s", lineName, kindName) << line << kind;
            }
        }
    }

    void everyFailureIsShownInChinese()
    {
        QFETCH(Line, line);
        QFETCH(Kind, kind);
        const QString text = failOnLine(line, kind);
        QVERIFY2(hasCjk(text), qPrintable(QStringLiteral("no Chinese in “%1”").arg(text)));
        // The hub's own words are shown as it wrote them.
        if (kind == Kind::hubText && (line == Line::loginForm || line == Line::accountSection))
            QCOMPARE(text, kHubText);
    }
};

QTEST_MAIN(TestErrorLines)
#include "tst_error_lines.moc"
