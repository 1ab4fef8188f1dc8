#pragma once
// The rules that turn what the owner types into the hub's base URL and the
// pairing code. Pure functions: they read nothing but their argument.
#include <QString>
#include <QUrl>

namespace brivel::hub {

inline constexpr int hubPort = 8766;

// The typed address as the hub's base URL (scheme, host, port `port`, empty
// path). Throws MobileAccountError invalidAddress or insecureAddress.
QUrl normalizedHubURL(const QString &typed, int port = hubPort);

// Whether plain HTTP may be used for `host` (exact, case-sensitive).
bool isLocalHost(const QString &host);

// Whether a base URL may carry the access token: https, or http to a local
// host. Applied to every stored session before its token goes out.
bool mayCarryToken(const QUrl &baseURL);

// The characters of the typed code that count as digits, unchanged; exactly
// 8 of them or MobileAccountError invalidPairingCode.
QString pairingCode(const QString &typed);

} // namespace brivel::hub
