/*
 * Chooses the proxy for a request from the environment variables, read anew on each query, and
 * puts it in Qt's terms. environmentProxyFor picks the setting by URL scheme and drops it for
 * loopback and exempt hosts; queryProxy turns the URL that is left into a QNetworkProxy. With no
 * URL the connection is direct, while a proxy scheme Qt lacks yields a dead address, so the
 * request fails instead of going around the proxy.
 */
#include "EnvironmentProxy.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QRegularExpression>

namespace brivel {

namespace {

// The lower-case name wins; a value of blanks counts as unset, so the upper-case one is then
// tried.
QString variable(const char *lower, const char *upper = nullptr)
{
    QString value = qEnvironmentVariable(lower).trimmed();
    if (value.isEmpty() && upper)
        value = qEnvironmentVariable(upper).trimmed();
    return value;
}

// "[::1]:8080" -> "::1"; "host:8080" -> "host"; an address without brackets
// that holds more than one colon is IPv6 and kept whole.
QString withoutPort(QString entry)
{
    if (entry.startsWith(QLatin1Char('['))) {
        const qsizetype close = entry.indexOf(QLatin1Char(']'));
        return close > 0 ? entry.mid(1, close - 1) : entry;
    }
    if (entry.count(QLatin1Char(':')) == 1)
        entry.truncate(entry.indexOf(QLatin1Char(':')));
    return entry;
}

} // namespace

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool isExemptFromProxy(const QString &host, const QString &noProxyList)
{
    const QString name = host.toLower();
    QHostAddress hostAddress;
    const bool hostIsAddress = hostAddress.setAddress(withoutPort(name));
    const QStringList entries = noProxyList.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (QString entry : entries) {
        entry = entry.toLower();
        if (entry == QLatin1String("*"))
            return true;
        if (entry.contains(QLatin1Char('/'))) {
            const auto subnet = QHostAddress::parseSubnet(entry);
            if (hostIsAddress && subnet.second >= 0 && hostAddress.isInSubnet(subnet))
                return true;
            continue;
        }
        entry = withoutPort(entry);
        QHostAddress entryAddress;
        if (entryAddress.setAddress(entry)) {
            if (hostIsAddress && entryAddress.isEqual(hostAddress))
                return true;
            continue;
        }
        if (entry.startsWith(QLatin1String("*.")))
            entry.remove(0, 2);
        else if (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        // "*.example.com", ".example.com" and "example.com" are all "example.com" by now. Each
        // matches that name and a.example.com; the dot put in front keeps out badexample.com.
        if (!entry.isEmpty() && (name == entry || name.endsWith(QLatin1Char('.') + entry)))
            return true;
    }
    return false;
}

std::optional<QUrl> environmentProxyFor(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    QString setting;
    // For http only the lower-case name is read: under CGI, HTTP_PROXY holds a request's Proxy
    // header.
    if (scheme == QLatin1String("https"))
        setting = variable("https_proxy", "HTTPS_PROXY");
    else if (scheme == QLatin1String("http"))
        setting = variable("http_proxy");
    else
        return std::nullopt;
    if (setting.isEmpty())
        setting = variable("all_proxy", "ALL_PROXY");
    if (setting.isEmpty() || isLoopbackHost(url.host()) || isExemptFromProxy(url.host(), variable("no_proxy", "NO_PROXY")))
        return std::nullopt;
    // Without this, "proxy:8080" would be parsed with "proxy" as its scheme and no host.
    if (!setting.contains(QLatin1String("://")))
        setting.prepend(QLatin1String("http://"));
    const QUrl proxy(setting, QUrl::StrictMode);
    if (!proxy.isValid() || proxy.host().isEmpty())
        return std::nullopt;
    return proxy;
}

QList<QNetworkProxy> EnvironmentProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const std::optional<QUrl> proxy = environmentProxyFor(query.url());
    if (!proxy)
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    const QString scheme = proxy->scheme().toLower();
    QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
    int defaultPort = 80;
    if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        type = QNetworkProxy::Socks5Proxy;
        defaultPort = 1080;
    } else if (scheme != QLatin1String("http")) {
        // Qt cannot speak to this kind of proxy; going direct would pass it by.
        qWarning("proxy scheme %s is not supported; no connection is made", qPrintable(scheme));
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("0.0.0.0"), 1)};
    }
    // The port falls back to 80 or 1080 when the URL names none. Credentials are decoded, so a
    // password written p%40ss reaches Qt as p@ss.
    return {QNetworkProxy(type, proxy->host(), quint16(proxy->port(defaultPort)), proxy->userName(QUrl::FullyDecoded),
                          proxy->password(QUrl::FullyDecoded))};
}

} // namespace brivel
