/*
 * Carries one HTTP request over libcurl on the Qt event loop and turns the end of it into either
 * an answer or an exception. The coroutine checks the request, starts a transfer object and
 * suspends; socket notifiers and timers then feed libcurl, whose callbacks collect header fields
 * and body bytes. Completion, cancel and both time limits meet in one stop step, where the first
 * to arrive fixes the outcome and wakes the coroutine. The coroutine reads that outcome before the
 * libcurl result, and the transfer must outlive its cancel callback.
 */
#include "SendOnceHttp.h"

#include "CurlLibrary.h"
#include "EnvironmentProxy.h"

#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace brivel {

// `description` is moved into `m_description`, so `m_what` is built from the member and not from
// the parameter. This relies on `m_description` being declared before `m_what` in the class.
HttpTransportError::HttpTransportError(QNetworkReply::NetworkError error, bool timedOut, QString description)
    : m_error(error), m_timedOut(timedOut), m_description(std::move(description)), m_what(m_description.toUtf8())
{
}

// A field that occurs several times yields its first value here; the later ones can be read from
// `headers` only.
std::optional<QByteArray> SendOnceResponse::header(const QByteArray &name) const
{
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return std::nullopt;
}

namespace {

// Tab is the one control character let through. A CR or LF inside a value would end the header
// line early, so that "a\r\nB: c" would go out as two fields. Bytes from 0x80 up pass.
bool hasControlCharacter(const QByteArray &text)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F)
            return true;
    }
    return false;
}

// Used for the method as well as for header names. The cast to unsigned makes non-ASCII bytes
// compare as 0x80 and above, so they are refused along with space, controls and separators: "X-Id"
// passes, "X Id" and "X:" do not.
bool isToken(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == ':' || c == '(' || c == ')' || c == ',' || c == ';' || c == '"' ||
            c == '/' || c == '[' || c == ']' || c == '?' || c == '=' || c == '{' || c == '}' || c == '\\' ||
            c == '<' || c == '>' || c == '@')
            return false;
    }
    return true;
}

bool hasHeader(const HttpHeaderList &headers, const char *name)
{
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

// The error Qt itself would report for the same failure, in the owner's
// language: these texts reach the screens as they are.
HttpTransportError transportErrorFor(int curlCode, int osErrno, const QString &host)
{
    using E = QNetworkReply::NetworkError;
    switch (CURLcode(curlCode)) {
    case CURLE_COULDNT_CONNECT:
        // The error number separates a network that cannot be reached from a host that turned the
        // connection down. Every other value, 0 included, is reported as a refusal.
        if (osErrno == EHOSTUNREACH || osErrno == ENETUNREACH || osErrno == ENETDOWN || osErrno == EHOSTDOWN)
            return {E::NetworkSessionFailedError, false, QStringLiteral("无法连接服务器：网络不可达，请检查网络后重试。")};
        return {E::ConnectionRefusedError, false,
                QStringLiteral("无法连接服务器：连接被拒绝，请确认地址正确且对方服务正在运行。")};
    case CURLE_COULDNT_RESOLVE_HOST:
        return {E::HostNotFoundError, false, QStringLiteral("无法连接服务器：找不到主机“%1”。").arg(host)};
    // The one case that sets `timedOut`. `send` also passes this code when one of the transfer's
    // own timers ends the wait.
    case CURLE_OPERATION_TIMEDOUT:
        return {E::TimeoutError, true, QStringLiteral("无法连接服务器：请求超时，请检查网络后重试。")};
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return {E::RemoteHostClosedError, false, QStringLiteral("与服务器的连接已中断，请稍后重试。")};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return {E::SslHandshakeFailedError, false, QStringLiteral("无法与服务器建立安全连接（TLS 握手失败）。")};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
        return {E::ProtocolFailure, false, QStringLiteral("服务器的回答不是有效的 HTTP 响应。")};
    default:
        return {E::UnknownNetworkError, false, QStringLiteral("网络请求失败，请检查网络后重试。")};
    }
}

namespace {

// One transfer on a multi handle of its own, driven by the Qt event loop
// through socket notifiers and a timer. Everything runs on the thread that
// made it; curl is never called from inside one of its own callbacks.
class Transfer {
public:
    explicit Transfer(SendOnceRequest request) : m_curl(curlLibrary()), m_request(std::move(request))
    {
        m_curlTimer.setSingleShot(true);
        m_idleTimer.setSingleShot(true);
        m_totalTimer.setSingleShot(true);
        // A time limit is a promise to the other side: Qt's default coarse
        // timer may fire 5 % early (0.6 s of 12 s) and cut off an answer
        // that came in time.
        m_curlTimer.setTimerType(Qt::PreciseTimer);
        m_idleTimer.setTimerType(Qt::PreciseTimer);
        m_totalTimer.setTimerType(Qt::PreciseTimer);
        // CURL_SOCKET_TIMEOUT tells libcurl that its own timer ran out, as opposed to a socket
        // having become ready.
        QObject::connect(&m_curlTimer, &QTimer::timeout, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
        QObject::connect(&m_idleTimer, &QTimer::timeout, [this] { stop(Outcome::timedOut); });
        QObject::connect(&m_totalTimer, &QTimer::timeout, [this] { stop(Outcome::timedOut); });
    }

    ~Transfer()
    {
        // The order matters: the easy handle leaves the multi handle before either is freed, and
        // the header list goes after the easy handle that points to it. These calls can still run
        // `onSocket` and `onTimer`, so the notifiers are cleared last. The null checks cover a
        // `start` that threw half-way.
        if (m_multi && m_easy)
            m_curl.multiRemoveHandle(m_multi, m_easy);
        if (m_easy)
            m_curl.easyCleanup(m_easy);
        if (m_multi)
            m_curl.multiCleanup(m_multi);
        if (m_headerList)
            m_curl.slistFreeAll(m_headerList);
        m_notifiers.clear();
    }

    enum class Outcome { running, finished, cancelled, timedOut };

    void start();
    // Only the first call has an effect, so a timer or cancel that comes after completion cannot
    // change the outcome. It does not close the connection; that happens in the destructor.
    void stop(Outcome outcome)
    {
        if (m_outcome != Outcome::running)
            return;
        m_outcome = outcome;
        m_curlTimer.stop();
        m_idleTimer.stop();
        m_totalTimer.stop();
        // Disabled and not deleted, because this may run inside the signal of one of these
        // notifiers.
        for (auto &pair : m_notifiers) {
            if (pair.read)
                pair.read->setEnabled(false);
            if (pair.write)
                pair.write->setEnabled(false);
        }
        // Last, because the waiter reads the outcome once it is woken.
        m_wake.fire();
    }

    detail::OneShot &wake() { return m_wake; }
    Outcome outcome() const { return m_outcome; }
    // Meaningful only when the outcome is `finished`; after a cancel or a time-out it still holds
    // the initial CURLE_OK.
    CURLcode result() const { return m_result; }
    // The system's error number of a failed connect (0 when none).
    int osErrno() const
    {
        long number = 0;
        m_curl.easyGetinfo(m_easy, CURLINFO_OS_ERRNO, &number);
        return int(number);
    }
    bool cutOff() const { return m_cutOff; }
    SendOnceResponse takeResponse();
    const SendOnceRequest &request() const { return m_request; }

private:
    struct Notifiers {
        std::shared_ptr<QSocketNotifier> read;
        std::shared_ptr<QSocketNotifier> write;
    };

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
    {
        static_cast<Transfer *>(self)->watch(socket, what);
        return 0;
    }
    // libcurl's request to be called again after `timeoutMs`: negative drops the timer, 0 means at
    // the next pass of the event loop, never from in here. The cap of one day, 86,400,000 ms,
    // keeps the value within an int.
    static int onTimer(CURLM *, long timeoutMs, void *self)
    {
        auto *transfer = static_cast<Transfer *>(self);
        if (timeoutMs < 0)
            transfer->m_curlTimer.stop();
        else if (transfer->m_outcome == Outcome::running)
            transfer->m_curlTimer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
        return 0;
    }
    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        return static_cast<Transfer *>(self)->receiveBody(data, size * count);
    }
    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        static_cast<Transfer *>(self)->receiveHeader(QByteArray(data, qsizetype(size * count)));
        return size * count;
    }
    static int onProgress(void *self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
    {
        Q_UNUSED(dlTotal);
        Q_UNUSED(ulTotal);
        auto *transfer = static_cast<Transfer *>(self);
        // libcurl calls this even when nothing has moved, so the idle timer is restarted only when
        // a counter differs from the last call. Upload bytes count too, which keeps a slow but
        // steady upload alive.
        if (dlNow != transfer->m_downloaded || ulNow != transfer->m_uploaded) {
            transfer->m_downloaded = dlNow;
            transfer->m_uploaded = ulNow;
            transfer->bytesMoved();
        }
        return 0;
    }

    void watch(curl_socket_t socket, int what);
    void drive(curl_socket_t socket, int events);
    size_t receiveBody(const char *data, size_t length);
    void receiveHeader(const QByteArray &line);
    // Starts the full idle period again: with a limit of 10 s, a byte that arrives after 9 s moves
    // the deadline to 19 s. Once the outcome is fixed the timer stays off.
    void bytesMoved()
    {
        if (m_outcome == Outcome::running && m_request.idleTimeout)
            m_idleTimer.start(*m_request.idleTimeout);
    }

    const CurlLibrary &m_curl;
    // Owns the body bytes, which libcurl reads in place, so the body must not change once `start`
    // has handed it over.
    SendOnceRequest m_request;
    CURLM *m_multi = nullptr;
    CURL *m_easy = nullptr;
    curl_slist *m_headerList = nullptr;
    QHash<curl_socket_t, Notifiers> m_notifiers;
    QTimer m_curlTimer;
    QTimer m_idleTimer;
    QTimer m_totalTimer;
    detail::OneShot m_wake;
    Outcome m_outcome = Outcome::running;
    CURLcode m_result = CURLE_OK;
    bool m_cutOff = false;
    curl_off_t m_downloaded = 0;
    curl_off_t m_uploaded = 0;
    HttpHeaderList m_headers;
    QByteArray m_body;
    QByteArray m_urlText;
    QByteArray m_proxyText;
    QByteArray m_method;
};

void Transfer::start()
{
    m_multi = m_curl.multiInit();
    m_easy = m_curl.easyInit();
    if (!m_multi || !m_easy)
        throw std::runtime_error("libcurl could not start a transfer");

    m_curl.multiSetopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Transfer::onSocket);
    m_curl.multiSetopt(m_multi, CURLMOPT_SOCKETDATA, this);
    m_curl.multiSetopt(m_multi, CURLMOPT_TIMERFUNCTION, &Transfer::onTimer);
    m_curl.multiSetopt(m_multi, CURLMOPT_TIMERDATA, this);

    m_urlText = m_request.url.toEncoded();
    m_curl.easySetopt(m_easy, CURLOPT_URL, m_urlText.constData());
    m_curl.easySetopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // The option argument is variadic and libcurl reads it as a long, hence the cast here and the
    // L suffixes below.
    m_curl.easySetopt(m_easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    m_curl.easySetopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
    m_curl.easySetopt(m_easy, CURLOPT_FRESH_CONNECT, 1L);
    m_curl.easySetopt(m_easy, CURLOPT_FORBID_REUSE, 1L);
    m_curl.easySetopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    // The proxy is decided here, never by libcurl's own reading of the
    // environment: an empty text means a direct connection.
    const std::optional<QUrl> proxy =
        m_request.useEnvironmentProxy ? environmentProxyFor(m_request.url) : std::nullopt;
    m_proxyText = proxy ? proxy->toEncoded() : QByteArray("");
    m_curl.easySetopt(m_easy, CURLOPT_PROXY, m_proxyText.constData());
    m_curl.easySetopt(m_easy, CURLOPT_NOPROXY, "");
    // Keeps login data in the user's .netrc file from being added to the request.
    m_curl.easySetopt(m_easy, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    m_curl.easySetopt(m_easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    m_curl.easySetopt(m_easy, CURLOPT_WRITEDATA, this);
    m_curl.easySetopt(m_easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    m_curl.easySetopt(m_easy, CURLOPT_HEADERDATA, this);
    m_curl.easySetopt(m_easy, CURLOPT_NOPROGRESS, 0L);
    m_curl.easySetopt(m_easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    m_curl.easySetopt(m_easy, CURLOPT_XFERINFODATA, this);

    m_method = m_request.method;
    // A POST always carries a body, an empty one when none is given.
    if (m_method == "POST" && !m_request.body)
        m_request.body = QByteArray("");
    // Four shapes: a plain GET, a HEAD that expects no answer body, a POST with its bytes, and the
    // rest. A PUT with a body is set up as a POST whose verb is then replaced; a DELETE without
    // one is a GET with its verb replaced.
    if (m_method == "GET" && !m_request.body) {
        m_curl.easySetopt(m_easy, CURLOPT_HTTPGET, 1L);
    } else if (m_method == "HEAD" && !m_request.body) {
        m_curl.easySetopt(m_easy, CURLOPT_NOBODY, 1L);
    } else {
        if (m_request.body) {
            // With the size given, the body may contain zero bytes; otherwise libcurl would
            // measure it as a C string.
            m_curl.easySetopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body->size()));
            m_curl.easySetopt(m_easy, CURLOPT_POSTFIELDS, m_request.body->constData());
        }
        if (m_method != "POST" || !m_request.body)
            m_curl.easySetopt(m_easy, CURLOPT_CUSTOMREQUEST, m_method.constData());
    }

    for (const auto &field : m_request.headers)
        m_headerList = m_curl.slistAppend(m_headerList, (field.first + ": " + field.second).constData());
    // libcurl's own additions are taken out: only what the caller gives goes.
    if (!hasHeader(m_request.headers, "Accept"))
        m_headerList = m_curl.slistAppend(m_headerList, "Accept:");
    // A name with nothing after the colon removes libcurl's own field. With a body it would
    // otherwise declare form data.
    if (m_request.body && !hasHeader(m_request.headers, "Content-Type"))
        m_headerList = m_curl.slistAppend(m_headerList, "Content-Type:");
    // Without this libcurl may announce a larger body with "Expect: 100-continue" and hold it back
    // while it waits for the server's go-ahead.
    m_headerList = m_curl.slistAppend(m_headerList, "Expect:");
    // libcurl keeps the pointer and does not copy the list, so it is freed only in the destructor.
    m_curl.easySetopt(m_easy, CURLOPT_HTTPHEADER, m_headerList);

    // Started before the connection exists, so the idle limit covers connecting as well.
    if (m_request.idleTimeout)
        m_idleTimer.start(*m_request.idleTimeout);
    if (m_request.totalTimeout)
        m_totalTimer.start(*m_request.totalTimeout);
    // Sends nothing yet: libcurl asks for a timer through `onTimer`, and the transfer begins when
    // that timer fires in the event loop.
    if (m_curl.multiAddHandle(m_multi, m_easy) != CURLM_OK)
        throw std::runtime_error("libcurl could not start a transfer");
}

void Transfer::watch(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        // Possibly inside this notifier's own signal: let it go later.
        const Notifiers gone = m_notifiers.take(socket);
        for (const auto &notifier : {gone.read, gone.write}) {
            if (notifier)
                notifier->setEnabled(false);
        }
        // The empty lambda holds copies of the shared pointers, so the notifiers live until the
        // next pass of the event loop.
        if (gone.read || gone.write)
            QTimer::singleShot(0, [gone] {});
        return;
    }
    Notifiers &pair = m_notifiers[socket];
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !pair.read) {
        pair.read = std::make_shared<QSocketNotifier>(socket, QSocketNotifier::Read);
        QObject::connect(pair.read.get(), &QSocketNotifier::activated,
                         [this, socket] { drive(socket, CURL_CSELECT_IN); });
    }
    if (wantWrite && !pair.write) {
        pair.write = std::make_shared<QSocketNotifier>(socket, QSocketNotifier::Write);
        QObject::connect(pair.write.get(), &QSocketNotifier::activated,
                         [this, socket] { drive(socket, CURL_CSELECT_OUT); });
    }
    // A direction that is no longer wanted is switched off but kept for reuse. A write notifier
    // left on would fire again and again, since an idle socket is nearly always writable.
    if (pair.read)
        pair.read->setEnabled(wantRead && m_outcome == Outcome::running);
    if (pair.write)
        pair.write->setEnabled(wantWrite && m_outcome == Outcome::running);
}

void Transfer::drive(curl_socket_t socket, int events)
{
    // An event already under way when the transfer stopped must not move it any further.
    if (m_outcome != Outcome::running)
        return;
    int running = 0;
    m_curl.multiSocketAction(m_multi, socket, events, &running);
    int queued = 0;
    while (CURLMsg *message = m_curl.multiInfoRead(m_multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy) {
            // Stored before `stop`, which wakes the reader of it.
            m_result = message->data.result;
            stop(Outcome::finished);
        }
    }
}

size_t Transfer::receiveBody(const char *data, size_t length)
{
    // With a limit of 100 bytes, 90 held and 25 arriving, `room` is 10: ten bytes are kept, the
    // cut is marked and the error return makes libcurl end the transfer. A body of exactly 100
    // bytes is accepted whole.
    const qint64 room = m_request.maximumBodyBytes - m_body.size();
    if (qint64(length) > room) {
        m_body.append(data, qsizetype(std::max<qint64>(room, 0)));
        m_cutOff = true;
        return CURL_WRITEFUNC_ERROR;
    }
    m_body.append(data, qsizetype(length));
    bytesMoved();
    return length;
}

void Transfer::receiveHeader(const QByteArray &raw)
{
    bytesMoved();
    QByteArray line = raw;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // A proxy's answer to CONNECT is dropped the same way when the server's own status line
    // follows.
    if (line.startsWith("HTTP/")) {
        // A new answer begins (an interim 1xx came first): keep the last one.
        m_headers.clear();
        return;
    }
    if (line.isEmpty())
        return;
    // A folded line continues the field before it: "X: a" followed by "  b" becomes "a b".
    if ((line.startsWith(' ') || line.startsWith('\t')) && !m_headers.isEmpty()) {
        m_headers.last().second += ' ' + line.trimmed();
        return;
    }
    // Split at the first colon only, so "Time: 10:30" keeps "10:30" as its value. A line with no
    // colon or no name is skipped.
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return;
    m_headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
}

// Moves the headers and body out, so it is to be called once, after the transfer has stopped.
SendOnceResponse Transfer::takeResponse()
{
    SendOnceResponse response;
    long status = 0;
    m_curl.easyGetinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    response.headers = std::move(m_headers);
    response.body = std::move(m_body);
    response.bodyCutOff = m_cutOff;
    return response;
}

} // namespace

void SendOnceHttp::prepare() { loadCurlLibraryAhead(); }

QCoro::Task<SendOnceResponse> SendOnceHttp::send(SendOnceRequest request, CancelToken token)
{
    const QString scheme = request.url.scheme();
    if (!request.url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        request.url.host().isEmpty())
        throw std::invalid_argument("only http and https addresses can be sent to");
    if (!isToken(request.method))
        throw std::invalid_argument("malformed request method");
    for (const auto &field : request.headers) {
        if (!isToken(field.first) || hasControlCharacter(field.second))
            throw std::invalid_argument("a header name or value that would break the request");
    }
    token.throwIfCancelled();

    // Copied now because `request` is moved away on the next line and the error texts still need
    // the host.
    const QString host = request.url.host();
    // On the heap because libcurl and the timers hold its address. Declared before the hook, it is
    // destroyed after it, so the cancel callback is gone before the transfer is.
    auto transfer = std::make_unique<Transfer>(std::move(request));
    transfer->start();
    Transfer *raw = transfer.get();
    // Removed on every way out, so a cancel never reaches a finished transfer.
    struct CancelHook {
        CancelToken token;
        int id;
        ~CancelHook() { token.removeCallback(id); }
    } hook{token, token.onCancel([raw] { raw->stop(Transfer::Outcome::cancelled); })};
    detail::OneShot wake = transfer->wake();
    co_await wake;

    switch (transfer->outcome()) {
    case Transfer::Outcome::cancelled:
        throw CancelledError{};
    case Transfer::Outcome::timedOut:
        throw transportErrorFor(CURLE_OPERATION_TIMEDOUT, 0, host);
    case Transfer::Outcome::running:
    case Transfer::Outcome::finished:
        break;
    }
    // A body cut at the limit also ends with a libcurl error, but a deliberate one; it is returned
    // as an answer with `bodyCutOff` set.
    if (transfer->result() != CURLE_OK && !transfer->cutOff())
        throw transportErrorFor(transfer->result(), transfer->osErrno(), host);
    co_return transfer->takeResponse();
}

} // namespace brivel
