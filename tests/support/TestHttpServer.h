#pragma once
// A scripted HTTP/1.1 server on loopback that stands in for the hub, the
// online providers, the web-search page and the model mirrors in tests.
// Routes answer with scripted responses; a response can be delayed, rate
// limited, cut short, stalled, dropped or never sent, and bodies (in memory
// or streamed from a file) honour "Range" when asked to.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpSocket;

namespace brivel::test {

struct HttpRequest {
    QByteArray method;
    QByteArray target; // as sent: path plus query
    QString path;      // decoded path without the query
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
    quint64 connectionId = 0;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    // The lower-cased names of the headers sent, sorted.
    QList<QByteArray> headerNames() const { return headers.keys(); }
};

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Streams the body from this file instead of `body` (for large files).
    QString bodyFile;
    // Answer a "Range: bytes=..." request with 206 and the slice (416 when
    // unsatisfiable). When false the whole body is sent with `status`.
    bool honourRange = false;
    // Wait this long before sending anything.
    int delayMs = 0;
    // Close the connection without sending a byte.
    bool dropWithoutAnswer = false;
    // Keep the connection open and send nothing, ever.
    bool neverAnswer = false;
    // Send the headers and this many body bytes, then close the connection.
    qint64 dropAfterBodyBytes = -1;
    // Send the headers and this many body bytes, then send nothing more
    // while keeping the connection open.
    qint64 stallAfterBodyBytes = -1;
    // Leave out Content-Length; the body then ends when the connection closes.
    bool omitContentLength = false;
    // Limit the body's rate on this connection (0: as fast as possible).
    qint64 bytesPerSecond = 0;

    static HttpResponse json(const QByteArray &body, int status = 200);
    static HttpResponse text(const QByteArray &body, int status = 200,
                             const QByteArray &contentType = "text/plain; charset=utf-8");
    HttpResponse &withHeader(const QByteArray &name, const QByteArray &value)
    {
        headers.append(qMakePair(name, value));
        return *this;
    }
};

// Answers one request, now or later (hold a response until released).
class HttpResponder {
public:
    void respond(const HttpResponse &response) const;
    // False once the client has gone.
    bool isConnected() const;

    struct Connection;

private:
    friend class TestHttpServer;
    std::weak_ptr<Connection> m_connection;
    quint64 m_sequence = 0;
};

class TestHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    using DeferredHandler = std::function<void(const HttpRequest &, HttpResponder)>;

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    // Listens on 127.0.0.1 at `port` (0: any free port).
    bool listen(quint16 port = 0, const QHostAddress &address = QHostAddress::LocalHost);
    // Why the last listen failed (AddressInUseError: the port is taken).
    QAbstractSocket::SocketError listenError() const { return m_server.serverError(); }
    QString listenErrorString() const { return m_server.errorString(); }
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QUrl baseUrl() const;
    QUrl url(const QString &pathAndQuery) const;

    // A route answers every request whose method and path match exactly
    // (method "*" matches any). Later routes for the same key replace earlier.
    void route(const QByteArray &method, const QString &path, Handler handler);
    void routeDeferred(const QByteArray &method, const QString &path, DeferredHandler handler);
    // A handler for every request no route matches (default: 404).
    void setFallback(DeferredHandler handler);
    // One-shot responses, used before the route for the next matching request.
    void enqueue(const QByteArray &method, const QString &path, const HttpResponse &response);

    QList<HttpRequest> requests() const { return m_requests; }
    QList<HttpRequest> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }
    int openConnections() const;
    // Closes every client connection at once.
    void dropAllConnections();
    // Lifts the rate limit of every body being sent: the rest goes out as
    // fast as the sockets take it. With a slow rate a test can hold a
    // transfer open until it has seen what it waits for mid-body, then
    // finish it, whatever the machine's speed.
    void unthrottleAll();

signals:
    void requestReceived(const brivel::test::HttpRequest &request);

private:
    friend struct HttpResponder::Connection;
    friend class HttpResponder;
    void onNewConnection();
    void dispatchNext(HttpResponder::Connection *connection);
    void send(const std::shared_ptr<HttpResponder::Connection> &connection, HttpResponse response);
    void dispatch(const std::shared_ptr<HttpResponder::Connection> &connection, HttpRequest request);

    QTcpServer m_server;
    QMap<QPair<QByteArray, QString>, DeferredHandler> m_routes;
    QMap<QPair<QByteArray, QString>, QList<HttpResponse>> m_queued;
    DeferredHandler m_fallback;
    QList<HttpRequest> m_requests;
    QList<std::shared_ptr<HttpResponder::Connection>> m_connections;
    quint64 m_nextConnectionId = 1;
};

// Parses "bytes=a-b", "bytes=a-" and "bytes=-n" against a body of `size`
// bytes; false when the header is absent, malformed or unsatisfiable.
bool parseByteRange(const QByteArray &header, qint64 size, qint64 *first, qint64 *last);

} // namespace brivel::test
