#pragma once
// The request path for calls the other side may act on (the hub, its speech
// service, the online chat providers): each request reaches the server at
// most once. Qt's HTTP layer re-sends a request by itself, whatever its
// method, when the connection closes before the answer, and offers no switch
// to stop it; this path runs on libcurl instead, on a fresh connection that
// is never reused, so libcurl's own retry on a dead reused connection cannot
// happen either. Redirects are returned, never followed; nothing is cached
// and no cookies are kept; the environment's proxy settings are followed
// only when a request asks for it (see EnvironmentProxy.h).
#include "Async.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <optional>

namespace brivel {

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

struct SendOnceRequest {
    QByteArray method = "GET";
    QUrl url;
    // Sent as given, in this order. Nothing else is added but "Host" and, with
    // a body, "Content-Length".
    HttpHeaderList headers;
    std::optional<QByteArray> body;
    // The longest wait for the connection and for each further byte moved.
    std::optional<std::chrono::milliseconds> idleTimeout;
    // The longest the whole exchange may take.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // Reading stops once the body would grow past this.
    qint64 maximumBodyBytes = 64 * 1024 * 1024;
    // Goes through the proxy the environment names for the URL (requests to
    // the internet); false: always a direct connection (the hub, on the
    // local network).
    bool useEnvironmentProxy = false;
};

struct SendOnceResponse {
    int status = 0;
    // The answer's header fields in the order received.
    HttpHeaderList headers;
    // At most maximumBodyBytes bytes.
    QByteArray body;
    // True when the body ran past maximumBodyBytes: reading stopped there,
    // the connection was closed and `body` holds the first bytes only.
    bool bodyCutOff = false;

    // The first field of that name (case-insensitive); nothing when absent.
    std::optional<QByteArray> header(const QByteArray &name) const;
};

// No answer came: no connection, a connection closed before or during the
// answer, a TLS failure, an answer that is not HTTP, or a time-out. The
// request may or may not have been acted on; it was not sent again.
class HttpTransportError : public std::exception {
public:
    HttpTransportError(QNetworkReply::NetworkError error, bool timedOut, QString description);
    QNetworkReply::NetworkError networkError() const { return m_error; }
    bool timedOut() const { return m_timedOut; }
    // What went wrong, in Chinese (shown to the owner as it is).
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QNetworkReply::NetworkError m_error;
    bool m_timedOut;
    QString m_description;
    QByteArray m_what;
};

// The transport error of a curl result code and the system's error number
// of a failed connect, about `host`.
HttpTransportError transportErrorFor(int curlCode, int osErrno, const QString &host);

struct SendOnceHttp {
    // Main thread. Sends `request` once and returns the answer, whatever its
    // status. Throws HttpTransportError, CancelledError when `token` is
    // cancelled (which aborts the transfer), or std::invalid_argument for a
    // URL that is not http(s) or a header with a control character in it.
    static QCoro::Task<SendOnceResponse> send(SendOnceRequest request, CancelToken token = {});
    // Starts loading libcurl (which is not linked, to keep it off the start
    // of every run) on a worker thread, so that the first request does
    // not wait for it on the main thread. A failure is left for that request
    // to report.
    static void prepare();
};

} // namespace brivel
