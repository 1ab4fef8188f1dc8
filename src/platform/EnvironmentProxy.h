#pragma once
// The proxy settings of the environment, the way command-line tools read
// them: "https_proxy" (or "HTTPS_PROXY") for https addresses, "http_proxy"
// for http ones (lower case only: a web server may set HTTP_PROXY from a
// request header), "all_proxy" (or "ALL_PROXY") for both when those are not
// set; "no_proxy" (or "NO_PROXY") lists hosts reached directly. Only the
// requests that go out to the internet (the online providers, the web
// search) follow them; the hub is on the local network and never does. An
// address of this machine itself is never sent through a proxy, whatever
// the variables say: plain http is allowed there because nothing leaves the
// machine, and a proxy would carry it (and an API key with it) away.
#include <QNetworkProxyFactory>
#include <QString>
#include <QUrl>

#include <optional>

namespace brivel {

// "localhost" or a loopback address (127.0.0.0/8, ::1, also IPv4-mapped).
bool isLoopbackHost(const QString &host);

// The proxy for `url`; nothing when none is set, the host is a loopback
// host or exempt, or the setting does not form a proxy address (a bare
// "host:port" reads as http).
std::optional<QUrl> environmentProxyFor(const QUrl &url);

// Whether the "no_proxy" list exempts `host`: "*" exempts every host; a name
// exempts itself and its subdomains (a leading "." or "*." is ignored); an
// address, or a subnet written as address/length, exempts the addresses in
// it. Ports in the list are ignored.
bool isExemptFromProxy(const QString &host, const QString &noProxyList);

// A proxy factory over environmentProxyFor, for Qt's network sessions.
class EnvironmentProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;
};

} // namespace brivel
