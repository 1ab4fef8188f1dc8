#include "MobileAttachmentLoader.h"

#include "EnvironmentProxy.h"
#include "TextLimits.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>

#include <memory>

namespace brivel {

QString MobileWebSearch::heading()
{
    return QStringLiteral("以下是联网搜索页面内容，请总结并核对来源：\n");
}

QString MobileWebSearch::noResultText()
{
    return QStringLiteral("联网搜索没有找到可读取的结果。");
}

QString MobileWebSearch::fallbackText()
{
    return QStringLiteral("联网搜索暂时超时。请基于本地知识继续回答，并明确说明没有取得实时搜索结果。");
}

QString MobileWebSearch::cleanedPageText(const QString &page)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    // Tab, line feed, form feed, carriage return and every Unicode space
    // separator: what the pattern "\s" means in the regular-expression
    // dialect the page cleaning was first written for.
    static const QRegularExpression whiteSpace(QStringLiteral("[\\t\\n\\f\\r\\p{Z}]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString text = page;
    text.replace(tag, QStringLiteral(" "));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(whiteSpace, QStringLiteral(" "));
    return text::prefixCharacters(text, maximumTextCharacters);
}

QUrl MobileWebSearch::configuredBaseURL()
{
    const QString configured = qEnvironmentVariable(baseURLVariable);
    if (configured.isEmpty())
        return QUrl(QStringLiteral("https://html.duckduckgo.com"));
    // An unusable value is kept as it is, so the search refuses it instead of
    // quietly going to the public host.
    return QUrl(configured, QUrl::StrictMode);
}

namespace {

// https to any host, plain http only to a loopback address, no user info.
bool isAllowedPlace(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // QUrl has already rewritten shorthand and octal IPv4 forms into the
    // address Qt will connect to, so the check judges that address.
    return scheme == QLatin1String("http") && isLoopbackHost(url.host().toLower());
}

} // namespace

bool MobileWebSearch::isAllowedBaseURL(const QUrl &baseURL)
{
    if (baseURL.hasQuery() || baseURL.hasFragment())
        return false;
    if (!baseURL.path().isEmpty() && baseURL.path() != QLatin1String("/"))
        return false;
    return isAllowedPlace(baseURL);
}

QUrl MobileWebSearch::searchURL(const QUrl &baseURL, const QString &query)
{
    QUrl url = baseURL;
    url.setPath(QStringLiteral("/html/"));
    // Every reserved character is escaped, "+" too: a server reads a bare
    // "+" in a query as a space.
    url.setQuery(QStringLiteral("q=") + QString::fromLatin1(QUrl::toPercentEncoding(query)), QUrl::StrictMode);
    return url;
}

namespace {

// Connection and proxy failures; HTTP error statuses are judged by their
// status code instead.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    const int value = int(error);
    return value >= 1 && value <= 199;
}

// Qt 6.4 can report a body cut off by a closed connection as complete; the
// declared length tells. A compressed body is decoded by Qt and no longer
// has its declared length, so it cannot be judged this way.
bool isCutShort(QNetworkReply *reply, qint64 received)
{
    if (!reply->rawHeader("Content-Encoding").trimmed().isEmpty())
        return false;
    bool ok = false;
    const qint64 declared = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    return ok && declared != received;
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QNetworkAccessManager *g_ownSession = nullptr;

// The session is deleted among the application's first steps of ending, not
// left to it as a child: children are deleted after the application has let
// go of itself, and the session's network thread can still deliver an event
// then, which ends the program with a crash on its way out.
void deleteOwnSession()
{
    delete g_ownSession;
    g_ownSession = nullptr;
}

QNetworkAccessManager *ownSession()
{
    if (!g_ownSession) {
        g_ownSession = new QNetworkAccessManager;
        // The search page is on the internet: a proxy the environment
        // requires is used.
        g_ownSession->setProxyFactory(new EnvironmentProxyFactory);
        qAddPostRoutine(deleteOwnSession);
    }
    return g_ownSession;
}

// What Qt may hold of the page beyond what has been taken out of the reply.
constexpr qint64 readAheadBytes = 256 * 1024;

struct TimeLimit {
    bool expired = false;
};

QCoro::Task<QString> runSearch(QNetworkAccessManager *session, Clock *clock, std::chrono::milliseconds timeout,
                               QUrl baseURL, QString query, CancelToken token)
{
    token.throwIfCancelled();
    if (!MobileWebSearch::isAllowedBaseURL(baseURL))
        throw MobileWebSearchTransportError(QNetworkReply::ProtocolUnknownError, false,
                                            QStringLiteral("the search address may not be used"));

    QNetworkRequest request(MobileWebSearch::searchURL(baseURL, query));
    request.setRawHeader("User-Agent", "Mozilla/5.0 (iPhone; Brivel)");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // A redirect is followed only to a place the search address itself could
    // be: never to plain http outside this machine.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(session->get(request), [](QNetworkReply *r) {
        r->disconnect();
        r->deleteLater();
    });
    QPointer<QNetworkReply> guard(reply.get());

    bool refusedRedirect = false;
    QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(),
                     [&refusedRedirect, r = reply.get()](const QUrl &target) {
                         if (isAllowedPlace(target)) {
                             r->redirectAllowed();
                             return;
                         }
                         refusedRedirect = true;
                         QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
                     });
    // The page is taken out of the reply as it comes, up to one byte past
    // the cap; from there nothing more is taken, and since Qt stops reading
    // the connection while this much waits unread, an endless page cannot
    // grow in memory while the abort below is on its way.
    reply->setReadBufferSize(readAheadBytes);
    QByteArray body;
    bool oversized = false;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&body, &oversized, r = reply.get()] {
        if (oversized)
            return;
        body += r->read(MobileWebSearch::maximumPageBytes + 1 - body.size());
        if (body.size() > MobileWebSearch::maximumPageBytes) {
            oversized = true;
            // Not from inside the reply's own signal: Qt would not report
            // the end then.
            QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    });

    auto limit = std::make_shared<TimeLimit>();
    auto expire = [clock, timeout, limit, guard](CancelToken timerToken) -> QCoro::Task<> {
        co_await clock->sleep(timeout, timerToken);
        limit->expired = true;
        if (guard)
            guard->abort();
    };
    TaskHandle timer = TaskHandle::start(std::move(expire));

    co_await awaitReply(reply.get(), token);
    timer.cancel();

    if (limit->expired)
        throw MobileWebSearchTransportError(QNetworkReply::TimeoutError, true, QStringLiteral("timed out"));
    if (oversized || refusedRedirect)
        co_return MobileWebSearch::noResultText();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportFailure(reply->error()))
        throw MobileWebSearchTransportError(reply->error(), false, reply->errorString());
    if (!status.isValid() || status.toInt() != 200)
        co_return MobileWebSearch::noResultText();

    if (!oversized)
        body += reply->read(MobileWebSearch::maximumPageBytes + 1 - body.size());
    if (body.size() > MobileWebSearch::maximumPageBytes)
        co_return MobileWebSearch::noResultText();
    if (isCutShort(reply.get(), body.size()))
        throw MobileWebSearchTransportError(QNetworkReply::RemoteHostClosedError, false,
                                            QStringLiteral("the page ended before its declared length"));
    const auto page = decodeUtf8(body);
    if (!page)
        co_return MobileWebSearch::noResultText();
    co_return MobileWebSearch::heading() + MobileWebSearch::cleanedPageText(*page);
}

} // namespace

QCoro::Task<QString> MobileWebSearch::fetchWebSearchContext(QString query, CancelToken token) const
{
    // The coroutine keeps copies only, so it may outlive this object.
    return runSearch(session ? session : ownSession(), clock ? clock : Clock::system(), timeout, baseURL,
                     std::move(query), std::move(token));
}

QCoro::Task<QString> fetchWebSearchContext(QString query, CancelToken token)
{
    return MobileWebSearch{}.fetchWebSearchContext(std::move(query), std::move(token));
}

} // namespace brivel
