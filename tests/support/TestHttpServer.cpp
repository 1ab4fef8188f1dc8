/*
 * Answers HTTP/1.1 requests over plain sockets with scripted responses, driven by the event loop.
 * Bytes read from a socket gather in its Connection until dispatchNext finds a whole request
 * there; dispatch then picks a queued response, a route or the fallback. The answer reaches send
 * through a responder; send writes the headers and pumpBody feeds the body as the socket drains. A
 * connection serves one request at a time: awaitingResponse holds back the next one until the body
 * is done, and the sequence number ties a responder to the request it was made for.
 */
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

namespace brivel::test {

namespace {
constexpr qint64 kChunk = 64 * 1024;
// pumpBody stops adding chunks once this much waits in the socket, so a large file is not read
// into memory whole; bytesWritten resumes it.
constexpr qint64 kHighWater = 512 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}
} // namespace

HttpResponse HttpResponse::json(const QByteArray &body, int status)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return r;
}

HttpResponse HttpResponse::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return r;
}

// Both ends are inclusive, and the outputs are written only on success. A list of ranges is
// refused like a malformed header, which send turns into a 416.
bool parseByteRange(const QByteArray &header, qint64 size, qint64 *first, qint64 *last)
{
    const QByteArray h = header.trimmed();
    if (!h.startsWith("bytes=") || size <= 0)
        return false;
    const QByteArray ranges = h.mid(6);
    if (ranges.contains(','))
        return false;
    const int dash = ranges.indexOf('-');
    if (dash < 0)
        return false;
    const QByteArray a = ranges.left(dash).trimmed();
    const QByteArray b = ranges.mid(dash + 1).trimmed();
    bool ok = true;
    // A suffix range counts from the end: "bytes=-200" of 1000 bytes gives 800 to 999. A suffix
    // longer than the body is cut to the whole of it.
    if (a.isEmpty()) {
        const qint64 n = b.toLongLong(&ok);
        if (!ok || n <= 0)
            return false;
        *first = std::max<qint64>(0, size - n);
        *last = size - 1;
        return true;
    }
    const qint64 start = a.toLongLong(&ok);
    if (!ok || start < 0 || start >= size)
        return false;
    // An end past the body is clamped, not refused: "bytes=900-2000" of 1000 bytes gives 900 to
    // 999. A start past the body has already failed.
    qint64 end = size - 1;
    if (!b.isEmpty()) {
        end = b.toLongLong(&ok);
        if (!ok || end < start)
            return false;
        end = std::min(end, size - 1);
    }
    *first = start;
    *last = end;
    return true;
}

// The state of one client socket. The server's list owns it through a shared pointer, while
// responders and delayed answers hold weak ones, so they lapse once the client has gone.
struct HttpResponder::Connection {
    TestHttpServer *server = nullptr;
    QPointer<QTcpSocket> socket;
    quint64 id = 0;
    QByteArray input;
    // Set by dispatch and cleared when a body has been sent in full on a connection that stays
    // open. A stalled or unanswered request leaves it set, so later requests stay in the input
    // buffer.
    bool awaitingResponse = false;
    quint64 sequence = 0;
    QByteArray pendingRangeHeader;

    // Body being sent.
    std::unique_ptr<QFile> file;
    QByteArray memory;
    qint64 position = 0;   // next byte of the source to send
    qint64 remaining = 0;  // body bytes still to send
    qint64 cutAfter = -1;  // stop after this many body bytes
    bool dropAtCut = false;
    // Counts body bytes of the current response only; both the cut and the rate limit are measured
    // against it.
    qint64 sentBody = 0;
    qint64 rate = 0;
    QElapsedTimer rateClock;
    bool closeWhenDone = false;
    bool sending = false;
    QTimer *pump = nullptr;

    // abort discards whatever the socket has not yet sent, unlike the flush and disconnectFromHost
    // used where the written bytes must still arrive.
    void close()
    {
        sending = false;
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    }

    // Sends as much as the high-water mark, the cut and the rate allow, then returns. It is
    // entered again from bytesWritten, the pump timer or unthrottleAll, so progress lives in the
    // fields, not in locals.
    void pumpBody()
    {
        if (!sending || !socket)
            return;
        while (remaining > 0 && socket->bytesToWrite() < kHighWater) {
            // Reached only while body bytes remain. A cut at or beyond the body's length therefore
            // lets the body finish the normal way below.
            if (cutAfter >= 0 && sentBody >= cutAfter) {
                sending = false;
                if (dropAtCut) {
                    socket->flush();
                    socket->disconnectFromHost();
                }
                return; // stalled: keep the connection open, send nothing
            }
            qint64 n = std::min(kChunk, remaining);
            if (cutAfter >= 0)
                n = std::min(n, cutAfter - sentBody);
            if (rate > 0) {
                // The budget is what the rate permits since the start, less what has gone out: at
                // 1000 bytes a second, after 250 ms with 200 sent, 50 more may go. With nothing
                // due, the timer tries again in 5 ms.
                const qint64 allowed = rate * rateClock.elapsed() / 1000 - sentBody;
                if (allowed <= 0) {
                    pump->start(5);
                    return;
                }
                n = std::min(n, allowed);
            }
            QByteArray chunk;
            if (file) {
                chunk = file->read(n);
                // The headers have already announced the length, so a file that yields fewer bytes
                // can only end in a broken connection.
                if (chunk.size() != n) {
                    close();
                    return;
                }
            } else {
                chunk = memory.mid(position, n);
            }
            position += n;
            remaining -= n;
            sentBody += n;
            socket->write(chunk);
        }
        // An empty body, as with a 416, skips the loop and finishes here at once.
        if (remaining == 0) {
            sending = false;
            file.reset();
            memory.clear();
            if (closeWhenDone) {
                socket->flush();
                socket->disconnectFromHost();
            } else {
                awaitingResponse = false;
                // Going through the event loop lets the current call chain unwind before a request
                // already waiting in the input is served; a direct call would nest one level per
                // pipelined request.
                QTimer::singleShot(0, socket, [this] { server->dispatchNext(this); });
            }
        }
    }
};

// Does nothing if the client has gone, if the connection has moved on to a later request, or if a
// body is already being sent. A handler can thus keep its responder for long and call it late.
void HttpResponder::respond(const HttpResponse &response) const
{
    auto connection = m_connection.lock();
    if (!connection || !connection->socket || connection->sequence != m_sequence
        || !connection->awaitingResponse || connection->sending)
        return;
    connection->server->send(connection, response);
}

bool HttpResponder::isConnected() const
{
    auto connection = m_connection.lock();
    return connection && connection->socket
        && connection->socket->state() == QAbstractSocket::ConnectedState;
}

TestHttpServer::TestHttpServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
    m_fallback = [](const HttpRequest &, HttpResponder responder) {
        responder.respond(HttpResponse::text("not found", 404));
    };
}

// The sockets' signals are cut before abort, since the disconnected handler would otherwise remove
// entries from the list this loop is walking.
TestHttpServer::~TestHttpServer()
{
    m_server.close();
    for (auto &c : m_connections) {
        if (c->socket) {
            c->socket->disconnect();
            c->socket->abort();
            delete c->socket;
        }
    }
}

bool TestHttpServer::listen(quint16 port, const QHostAddress &address)
{
    return m_server.listen(address, port);
}

quint16 TestHttpServer::port() const { return m_server.serverPort(); }

// Names the loopback address whatever address listen was given. The port is known only once listen
// has succeeded.
QUrl TestHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

// The text is appended as it stands, so it must begin with a slash.
QUrl TestHttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(baseUrl().toString() + pathAndQuery);
}

// Wraps the handler so that it answers at once; both kinds of route then share one table and
// replace each other under the same key.
void TestHttpServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    m_routes.insert({method, path}, [handler = std::move(handler)](const HttpRequest &request, HttpResponder responder) {
        responder.respond(handler(request));
    });
}

void TestHttpServer::routeDeferred(const QByteArray &method, const QString &path, DeferredHandler handler)
{
    m_routes.insert({method, path}, std::move(handler));
}

void TestHttpServer::setFallback(DeferredHandler handler) { m_fallback = std::move(handler); }

void TestHttpServer::enqueue(const QByteArray &method, const QString &path, const HttpResponse &response)
{
    m_queued[{method, path}].append(response);
}

QList<HttpRequest> TestHttpServer::requestsTo(const QString &path) const
{
    QList<HttpRequest> out;
    for (const auto &r : m_requests)
        if (r.path == path)
            out.append(r);
    return out;
}

int TestHttpServer::openConnections() const
{
    int n = 0;
    for (const auto &c : m_connections)
        if (c->socket && c->socket->state() == QAbstractSocket::ConnectedState)
            ++n;
    return n;
}

void TestHttpServer::dropAllConnections()
{
    for (auto &c : m_connections)
        c->close();
}

// Sets the rate to zero and pumps straight away instead of waiting for the timer. Connections that
// are not sending are left as they are, stalled ones included.
void TestHttpServer::unthrottleAll()
{
    for (auto &c : m_connections) {
        c->rate = 0;
        if (c->pump)
            c->pump->stop();
        c->pumpBody();
    }
}

void TestHttpServer::onNewConnection()
{
    // One newConnection signal may stand for several waiting clients, so the queue is drained.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto connection = std::make_shared<HttpResponder::Connection>();
        connection->server = this;
        connection->socket = socket;
        connection->id = m_nextConnectionId++;
        // The timer is a child of the socket and goes with it, and the socket is also the context
        // of the pump and read handlers, so they stop when it is destroyed.
        connection->pump = new QTimer(socket);
        connection->pump->setSingleShot(true);
        HttpResponder::Connection *raw = connection.get();
        connect(connection->pump, &QTimer::timeout, socket, [raw] { raw->pumpBody(); });
        connect(socket, &QTcpSocket::bytesWritten, socket, [raw] { raw->pumpBody(); });
        connect(socket, &QTcpSocket::readyRead, socket, [this, raw] {
            raw->input += raw->socket->readAll();
            dispatchNext(raw);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, raw] {
            raw->sending = false;
            if (raw->socket)
                raw->socket->deleteLater();
            for (qsizetype i = 0; i < m_connections.size(); ++i) {
                if (m_connections[i].get() == raw) {
                    m_connections.removeAt(i);
                    break;
                }
            }
        });
        m_connections.append(connection);
    }
}

// Takes one complete request off the input, or returns and leaves the bytes for the next
// readyRead. It also runs after a finished response, as a pipelined request may already be there
// in full.
void TestHttpServer::dispatchNext(HttpResponder::Connection *raw)
{
    if (raw->awaitingResponse || !raw->socket)
        return;
    const qsizetype headerEnd = raw->input.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = raw->input.left(headerEnd).split('\n');
    HttpRequest request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() < 2) {
        raw->close();
        return;
    }
    request.method = first[0];
    request.target = first[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // The body's length comes from Content-Length alone; without that header the body is empty.
    const qint64 length = request.headers.value("content-length", "0").toLongLong();
    if (raw->input.size() < headerEnd + 4 + length)
        return;
    request.body = raw->input.mid(headerEnd + 4, length);
    // Only this request's bytes go; with 40 header bytes, the 4-byte separator and a body of 10,
    // that is 54. What follows belongs to the next request.
    raw->input.remove(0, headerEnd + 4 + length);
    // The host is a filler that lets QUrl split the target. The path is decoded to match the route
    // keys, while the query stays encoded so that an escaped "&" is not taken for a separator.
    const QUrl parsed(QStringLiteral("http://host") + QString::fromLatin1(request.target));
    request.path = parsed.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(parsed.query(QUrl::FullyEncoded));
    request.connectionId = raw->id;

    // The socket callbacks carry a raw pointer; the owning one is looked up here because
    // responders need it for their weak reference.
    std::shared_ptr<HttpResponder::Connection> connection;
    for (auto &c : m_connections)
        if (c.get() == raw)
            connection = c;
    if (!connection)
        return;
    dispatch(connection, std::move(request));
}

void TestHttpServer::dispatch(const std::shared_ptr<HttpResponder::Connection> &connection, HttpRequest request)
{
    connection->awaitingResponse = true;
    connection->sequence += 1;
    connection->pendingRangeHeader = request.header("range");
    // Recorded and announced before an answer is chosen, so requests that are dropped or left
    // unanswered are listed too.
    m_requests.append(request);
    emit requestReceived(request);

    HttpResponder responder;
    responder.m_connection = connection;
    responder.m_sequence = connection->sequence;

    // Queued responses come before routes, and the exact method before "*". With one queued for
    // GET and one for "*", the first GET takes the former, the second the latter, and the third
    // falls to the routes.
    for (const QByteArray &method : {request.method, QByteArray("*")}) {
        auto queued = m_queued.find({method, request.path});
        if (queued != m_queued.end() && !queued->isEmpty()) {
            responder.respond(queued->takeFirst());
            return;
        }
    }
    for (const QByteArray &method : {request.method, QByteArray("*")}) {
        auto it = m_routes.find({method, request.path});
        if (it != m_routes.end()) {
            // Called through a copy, so a handler may replace its own route while it runs.
            auto handler = it.value();
            handler(request, responder);
            return;
        }
    }
    m_fallback(request, responder);
}

void TestHttpServer::send(const std::shared_ptr<HttpResponder::Connection> &connection, HttpResponse response)
{
    if (response.delayMs > 0) {
        // Clearing the delay before the response is captured keeps the second call to send from
        // waiting again. The connection stays marked as awaiting meanwhile, and the answer is
        // discarded if the client leaves first.
        const int delay = std::exchange(response.delayMs, 0);
        std::weak_ptr<HttpResponder::Connection> weak = connection;
        // Precise: a coarse timer may answer 5 % early.
        QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, weak, response] {
            if (auto c = weak.lock(); c && c->socket)
                send(c, response);
        });
        return;
    }
    QTcpSocket *socket = connection->socket;
    if (!socket)
        return;
    if (response.dropWithoutAnswer) {
        connection->close();
        return;
    }
    if (response.neverAnswer)
        return;

    qint64 total = response.body.size();
    if (!response.bodyFile.isEmpty()) {
        connection->file = std::make_unique<QFile>(response.bodyFile);
        if (!connection->file->open(QIODevice::ReadOnly)) {
            connection->file.reset();
            // Replaces the whole response, so the scripted range, rate and cut settings no longer
            // apply to the error.
            response = HttpResponse::text("missing body file", 500);
            total = response.body.size();
        } else {
            total = connection->file->size();
        }
    }
    if (connection->file == nullptr)
        connection->memory = response.body;

    int status = response.status;
    qint64 first = 0;
    qint64 count = total;
    QList<QPair<QByteArray, QByteArray>> headers = response.headers;
    // For 1000 bytes and "bytes=200-499", the answer is 206 with first 200, count 300 and "bytes
    // 200-499/1000". This overrides the scripted status.
    if (response.honourRange && !connection->pendingRangeHeader.isEmpty()) {
        qint64 a = 0, b = 0;
        if (parseByteRange(connection->pendingRangeHeader, total, &a, &b)) {
            status = 206;
            first = a;
            count = b - a + 1;
            headers.append(qMakePair(QByteArray("Content-Range"),
                                     "bytes " + QByteArray::number(a) + "-" + QByteArray::number(b) + "/"
                                         + QByteArray::number(total)));
        } else {
            status = 416;
            count = 0;
            connection->file.reset();
            connection->memory.clear();
            headers.append(qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(total)));
        }
    }
    if (connection->file)
        connection->file->seek(first);
    connection->position = first;
    connection->remaining = count;
    // The count and the clock restart with each response; otherwise a reused connection would
    // carry the last body's budget into this one.
    connection->sentBody = 0;
    connection->rate = response.bytesPerSecond;
    connection->rateClock.start();
    // Without Content-Length only closing the connection marks the body's end. A drop closes it
    // too, even when its limit lies beyond the body.
    connection->closeWhenDone = response.omitContentLength || response.dropAfterBodyBytes >= 0;
    // When both limits are set, the drop wins over the stall.
    connection->cutAfter = response.dropAfterBodyBytes >= 0 ? response.dropAfterBodyBytes : response.stallAfterBodyBytes;
    connection->dropAtCut = response.dropAfterBodyBytes >= 0;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    bool hasContentType = false;
    for (const auto &[name, value] : headers) {
        head += name + ": " + value + "\r\n";
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            hasContentType = true;
    }
    if (!hasContentType && count > 0)
        head += "Content-Type: application/octet-stream\r\n";
    // The length announced is that of the full body or slice even if a cut is scripted, so the
    // client can tell that bytes are missing.
    if (!response.omitContentLength)
        head += "Content-Length: " + QByteArray::number(count) + "\r\n";
    else
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    // Must be set before pumping, as pumpBody returns at once without it.
    connection->sending = true;
    connection->pumpBody();
}

} // namespace brivel::test
