/*
 * Turns the typed hub address into a base URL, decides which hosts may be reached over plain HTTP,
 * and picks the digits out of a typed pairing code. An address is split by a hand-written parser,
 * judged part by part, then built anew from its scheme, its host and the caller's port, so a typed
 * port, query or fragment is checked for syntax and dropped. The built URL must also pass the
 * token rule, which shares its host test with the first check. No state is kept between calls;
 * refused input ends in a thrown MobileAccountError or in false.
 */
#include "HubAddress.h"

#include "MobileAccountError.h"
#include "TextLimits.h"

#include <QHostAddress>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <array>
#include <optional>

namespace brivel::hub {

namespace {

// Plain range tests instead of QChar's letter and digit tests keep this to ASCII; any other letter
// must arrive as percent escapes.
bool isUnreserved(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.'
        || u == '_' || u == '~';
}

bool isSubDelim(QChar c) { return QStringView(u"!$&'()*+,;=").contains(c); }

bool isHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

// Every character is allowed by `extra` or is unreserved, a sub-delimiter or
// part of a well-formed percent escape.
bool wellFormed(QStringView text, QStringView extra)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            // Both digits must lie inside the text: "%4" has size 2 and is refused at i = 0, since
            // 0 + 2 >= 2, while "%41" goes on to the hex test.
            if (i + 2 >= text.size())
                return false;
            if (!isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            // Steps over the two digits; the loop's own increment then passes the percent sign.
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && !extra.contains(c))
            return false;
    }
    return true;
}

struct Components {
    QString scheme;
    // Set as soon as "//" follows the scheme, even when no host comes after it, so the host has to
    // be tested separately.
    bool hasAuthority = false;
    // Also set for a lone '@' with nothing before it.
    bool hasUserInfo = false;
    QString host; // as typed, brackets included for an IP literal
    QString path;
};

// RFC 3986 syntax, split by hand so that the host keeps its letter case and
// its typed form (QUrl would lower-case and reinterpret it).
std::optional<Components> parse(const QString &text)
{
    Components out;
    const qsizetype colon = text.indexOf(u':');
    // Refuses a missing colon (-1) and an empty scheme (0) alike, which makes reading the first
    // character below valid.
    if (colon <= 0)
        return std::nullopt;
    out.scheme = text.left(colon);
    const QChar first = out.scheme[0];
    if (!((first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z')))
        return std::nullopt;
    for (QChar c : std::as_const(out.scheme)) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '-'
              || u == '.'))
            return std::nullopt;
    }
    QString rest = text.mid(colon + 1);
    QString query;
    QString fragment;
    // The fragment is cut off before the query, because a '?' behind a '#' belongs to the
    // fragment: "a#b?c" has the fragment "b?c" and no query.
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        query = rest.mid(question + 1);
        rest.truncate(question);
    }
    if (!wellFormed(query, u":@/?") || !wellFormed(fragment, u":@/?"))
        return std::nullopt;
    if (rest.startsWith(QStringLiteral("//"))) {
        out.hasAuthority = true;
        rest = rest.mid(2);
        // Query and fragment are already gone, so only a slash can end the authority.
        const qsizetype slash = rest.indexOf(u'/');
        QString authority = slash >= 0 ? rest.left(slash) : rest;
        out.path = slash >= 0 ? rest.mid(slash) : QString();
        // The last '@' ends the user info. An earlier one then lies inside that part, where
        // wellFormed refuses it.
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0) {
            out.hasUserInfo = true;
            if (!wellFormed(QStringView(authority).left(at), u":"))
                return std::nullopt;
            authority = authority.mid(at + 1);
        }
        QString port;
        // An IP literal contains colons of its own, so its end is found by the bracket before a
        // port is looked for.
        if (authority.startsWith(u'[')) {
            const qsizetype close = authority.indexOf(u']');
            if (close < 0)
                return std::nullopt;
            out.host = authority.left(close + 1);
            const QString after = authority.mid(close + 1);
            if (!after.isEmpty()) {
                if (!after.startsWith(u':'))
                    return std::nullopt;
                port = after.mid(1);
            }
            // The brackets come off for this test only; out.host keeps them. Asking for IPv6
            // refuses an IPv4 address written in brackets.
            QHostAddress literal;
            if (!literal.setAddress(out.host.mid(1, out.host.size() - 2))
                || literal.protocol() != QAbstractSocket::IPv6Protocol)
                return std::nullopt;
        } else {
            // The last colon starts the port. In "a:b:80" the host becomes "a:b", and wellFormed
            // refuses it for the colon left inside.
            const qsizetype portColon = authority.lastIndexOf(u':');
            out.host = portColon >= 0 ? authority.left(portColon) : authority;
            port = portColon >= 0 ? authority.mid(portColon + 1) : QString();
            if (!wellFormed(out.host, u""))
                return std::nullopt;
        }
        // An empty port, as in "host:", passes. The digits are checked here but not handed on in
        // the result.
        for (QChar c : std::as_const(port))
            if (c < u'0' || c > u'9')
                return std::nullopt;
    } else {
        out.path = rest;
    }
    if (!wellFormed(out.path, u":@/"))
        return std::nullopt;
    return out;
}

// Four dot-separated parts of ASCII decimal digits, each 0 to 255 (leading
// zeros allowed and read as decimal); nothing for any other text.
std::optional<std::array<int, 4>> dottedQuad(const QString &host)
{
    const QStringList pieces = host.split(u'.', Qt::KeepEmptyParts);
    if (pieces.size() != 4)
        return std::nullopt;
    std::array<int, 4> numbers{};
    for (int i = 0; i < 4; ++i) {
        if (pieces[i].isEmpty())
            return std::nullopt;
        int value = 0;
        for (QChar c : pieces[i]) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
            // Tested after each digit, so the value never grows past 2559 (255 * 10 + 9) and a
            // long run of digits cannot overflow it.
            if (value > 255)
                return std::nullopt;
        }
        numbers[i] = value;
    }
    return numbers;
}

// A dotted quad in plain decimal ("010.1.2.3" -> "10.1.2.3"), so that no URL
// parser reads a leading 0 as octal.
QString canonicalHost(const QString &host)
{
    const auto numbers = dottedQuad(host);
    if (!numbers)
        return host;
    QStringList parts;
    for (int n : *numbers)
        parts << QString::number(n);
    return parts.join(u'.');
}

// Takes every Unicode numeric type, so full-width digits count like ASCII ones, and so do signs
// such as ½.
bool isNumericScalar(char32_t scalar) { return u_getIntPropertyValue(UChar32(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

} // namespace

QUrl normalizedHubURL(const QString &typed, int port)
{
    QString text = text::trimmedWhitespaceAndNewlines(typed);
    // Text without a scheme is read as plain HTTP, so a bare name that is not local ends in
    // insecureAddress and is not silently tried over https.
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("http://"));
    const std::optional<Components> parts = parse(text);
    if (!parts)
        throw MobileAccountError::invalidAddress();
    if (!parts->hasAuthority || parts->host.isEmpty() || parts->scheme.isEmpty())
        throw MobileAccountError::invalidAddress();
    const QString scheme = parts->scheme.toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        throw MobileAccountError::invalidAddress();
    if (parts->hasUserInfo)
        throw MobileAccountError::invalidAddress();
    if (!parts->path.isEmpty() && parts->path != QStringLiteral("/"))
        throw MobileAccountError::invalidAddress();
    // Judges the host as typed, with its letter case: "LOCALHOST" over http is refused here,
    // although QUrl would lower-case it.
    if (scheme == QStringLiteral("http") && !isLocalHost(parts->host))
        throw MobileAccountError::insecureAddress();
    // Strict mode makes QUrl refuse a malformed text where its tolerant mode would repair it.
    const QUrl url(scheme + QStringLiteral("://") + canonicalHost(parts->host) + u':' + QString::number(port),
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw MobileAccountError::invalidAddress();
    // The URL type may read a host differently from the text (escapes, number
    // forms); plain HTTP only goes out when the built URL is still local.
    if (!mayCarryToken(url))
        throw MobileAccountError::insecureAddress();
    return url;
}

bool isLocalHost(const QString &host)
{
    if (host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1"))
        return true;
    if (host.endsWith(QStringLiteral(".local")))
        return true;
    const auto numbers = dottedQuad(host);
    if (!numbers)
        return false;
    // The private IPv4 ranges: 172.16.x.x to 172.31.x.x pass and 172.32.x.x does not. Of the
    // loopback range only the exact text tested above counts as local.
    const int a = (*numbers)[0];
    const int b = (*numbers)[1];
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// Over https a host must merely be present; over http it must be local. User info is refused for
// both schemes.
bool mayCarryToken(const QUrl &baseURL)
{
    if (!baseURL.isValid() || !baseURL.userInfo().isEmpty())
        return false;
    const QString scheme = baseURL.scheme().toLower();
    if (scheme == QStringLiteral("https"))
        return !baseURL.host().isEmpty();
    if (scheme != QStringLiteral("http"))
        return false;
    // The encoded form gives isLocalHost the ASCII spelling of the host, not a decoded one.
    return isLocalHost(baseURL.host(QUrl::FullyEncoded));
}

// Walks the text by user-perceived characters and judges each by its first code point, keeping the
// whole cluster or dropping it. Separators simply fall away: "1234-5678" gives "12345678" with a
// count of 8.
QString pairingCode(const QString &typed)
{
    QString kept;
    int count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, typed);
    qsizetype start = 0;
    while (start < typed.size()) {
        qsizetype end = finder.toNextBoundary();
        // Guarantees progress should the finder report no further boundary: the rest of the text
        // is then taken as one cluster.
        if (end < 0 || end <= start)
            end = typed.size();
        const QStringView cluster = QStringView(typed).mid(start, end - start);
        // A code point above U+FFFF fills two UTF-16 units, which are joined here before its
        // numeric type is looked up.
        char32_t firstScalar = cluster[0].unicode();
        if (cluster.size() > 1 && QChar::isHighSurrogate(cluster[0].unicode())
            && QChar::isLowSurrogate(cluster[1].unicode()))
            firstScalar = QChar::surrogateToUcs4(cluster[0], cluster[1]);
        if (isNumericScalar(firstScalar)) {
            kept += cluster;
            ++count;
        }
        start = end;
    }
    // Counts clusters, not the length of the kept text, which is longer when digits take two units
    // each. More than 8 is refused just like fewer.
    if (count != 8)
        throw MobileAccountError::invalidPairingCode();
    return kept;
}

} // namespace brivel::hub
