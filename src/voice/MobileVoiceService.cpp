#include "MobileVoiceService.h"

#include "SendOnceHttp.h"
#include "TextLimits.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace brivel {

QString MobileVoiceServiceError::message(Code code)
{
    switch (code) {
    case Code::unavailable:
        return QStringLiteral("Brivel 语音服务尚未连接，请先登录并连接账户中心。");
    case Code::invalidEndpoint:
        return QStringLiteral("Brivel 语音服务地址无效。");
    case Code::unauthorized:
        return QStringLiteral("Brivel 登录已失效，请重新登录。");
    case Code::rateLimited:
        return QStringLiteral("语音请求过于频繁，请稍后再试。");
    case Code::serverUnavailable:
        return QStringLiteral("Brivel 语音服务暂时不可用，请确认电脑端语音模型已安装。");
    case Code::invalidResponse:
        return QStringLiteral("Brivel 语音服务返回了无法识别的数据。");
    case Code::invalidAudio:
        return QStringLiteral("Brivel 语音生成成功，但音频文件无效。");
    }
    return {};
}

namespace {

using Code = MobileVoiceServiceError::Code;

[[noreturn]] void failWith(Code code) { throw MobileVoiceServiceError(code); }

bool isDecimalOctet(const QString &part, int *value)
{
    if (part.isEmpty())
        return false;
    for (QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    *value = part.toInt(&ok);
    return ok && *value <= 255;
}

bool isPrivateIPv4(const QString &host)
{
    const QStringList parts = host.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return false;
    int octets[4];
    for (int i = 0; i < 4; ++i) {
        if (!isDecimalOctet(parts[i], &octets[i]))
            return false;
    }
    if (octets[0] == 10)
        return true;
    if (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31)
        return true;
    return octets[0] == 192 && octets[1] == 168;
}

// A header value may hold visible characters, spaces and tabs; control
// characters (CR and LF among them) and DEL may not.
bool isSendableHeaderValue(const QString &value)
{
    for (QChar c : value) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7F)
            return false;
    }
    return true;
}

// Bodies beyond this cannot carry audio within the size cap (Base64 grows
// the bytes by a third); reading stops there instead of filling memory.
constexpr qint64 maximumBodyBytes = MobileVoiceService::maximumAudioBytes / 3 * 4 + 4 * 1024 * 1024;

QCoro::Task<QByteArray> runSynthesize(std::chrono::milliseconds timeout,
                                      QString text, BrivelVoicePreset voice,
                                      MobileVoiceHubConfiguration configuration, CancelToken token)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty())
        failWith(Code::invalidResponse);
    // The written text first: the URL may already be another address.
    if (!configuration.writtenBaseURL.isEmpty() && !MobileVoiceService::isAllowedHubURL(configuration.writtenBaseURL))
        failWith(Code::invalidEndpoint);
    if (!MobileVoiceService::isAllowedHubURL(configuration.baseURL))
        failWith(Code::invalidEndpoint);
    if (text::trimmedWhitespaceAndNewlines(configuration.accessToken).isEmpty())
        failWith(Code::invalidEndpoint);
    // The token goes into a header line as it stands: a line break (or any
    // other control character) in it would end that line and let the rest
    // of the token write headers of its own.
    if (!isSendableHeaderValue(configuration.accessToken))
        failWith(Code::invalidEndpoint);
    token.throwIfCancelled();

    const QUrl url = MobileVoiceService::speechURL(configuration.baseURL);
    // Checked again on the address actually asked.
    if (!MobileVoiceService::isAllowedHubURL(url))
        failWith(Code::invalidEndpoint);

    QJsonObject body;
    body.insert(QStringLiteral("text"), text::prefixCharacters(trimmed, MobileVoiceService::maximumTextCharacters));
    body.insert(QStringLiteral("voice"), hubVoice(voice));
    body.insert(QStringLiteral("language"), hubLanguage(voice));

    SendOnceRequest request;
    request.method = "POST";
    request.url = url;
    // A redirect would carry the token to an address nobody checked; the
    // send-once path returns it instead of following it.
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json"},
                       {"Authorization", "Bearer " + configuration.accessToken.toUtf8()}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.idleTimeout = timeout;
    request.maximumBodyBytes = maximumBodyBytes;

    SendOnceResponse answer;
    try {
        answer = co_await SendOnceHttp::send(std::move(request), token);
    } catch (const HttpTransportError &error) {
        // Something answered, but not in HTTP.
        if (error.networkError() == QNetworkReply::ProtocolFailure)
            failWith(Code::invalidResponse);
        throw MobileVoiceTransportError(error.networkError(), error.timedOut(),
                                        error.timedOut() ? QStringLiteral("timed out") : error.description());
    }
    // A body cut off by the cap: a success answer cannot have carried audio
    // within the limit; any other status is judged by its code as usual.
    if (answer.bodyCutOff && answer.status == 200)
        failWith(Code::invalidAudio);

    const int status = answer.status;
    if (status == 401 || status == 403)
        failWith(Code::unauthorized);
    if (status == 429)
        failWith(Code::rateLimited);
    if (status >= 500 && status <= 599)
        failWith(Code::serverUnavailable);
    if (status != 200)
        failWith(Code::invalidResponse);

    const QByteArray &data = answer.body;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        failWith(Code::invalidResponse);
    const QJsonObject object = document.object();
    const QJsonValue audioValue = object.value(QStringLiteral("audioBase64"));
    const QJsonValue formatValue = object.value(QStringLiteral("format"));
    if (!audioValue.isString() || !formatValue.isString())
        failWith(Code::invalidResponse);

    if (formatValue.toString().toLower() != QLatin1String("wav"))
        failWith(Code::invalidAudio);
    const QByteArray base64 = audioValue.toString().toUtf8();
    // A quick bound before decoding: every 4 characters give at most 3 bytes.
    if (base64.size() / 4 * 3 - 2 > MobileVoiceService::maximumAudioBytes)
        failWith(Code::invalidAudio);
    const auto audio = MobileVoiceService::decodeStrictBase64(base64);
    if (!audio || audio->size() > MobileVoiceService::maximumAudioBytes || !MobileVoiceService::isWAVAudio(*audio))
        failWith(Code::invalidAudio);
    co_return *audio;
}

} // namespace

QCoro::Task<QByteArray> MobileVoiceService::synthesize(QString text, BrivelVoicePreset voice,
                                                       MobileVoiceHubConfiguration configuration,
                                                       CancelToken token) const
{
    // The coroutine keeps copies only, so it does not outlive this object's
    // fields.
    return runSynthesize(timeout, std::move(text), voice,
                         std::move(configuration), std::move(token));
}

bool MobileVoiceService::isAllowedHubURL(const QUrl &url)
{
    return url.isValid() && isAllowedHubURL(url.toString(QUrl::FullyEncoded));
}

bool MobileVoiceService::isAllowedHubURL(const QString &typed)
{
    if (!QUrl(typed).isValid())
        return false;
    // Split by hand: QUrl rewrites a host before anyone can look at it
    // (IPv4 shorthand "192.168.1" becomes 192.168.0.1, escapes are decoded),
    // so the rule would judge another address than the one written.
    const qsizetype colon = typed.indexOf(u':');
    if (colon <= 0 || !QStringView(typed).mid(colon + 1).startsWith(u"//"))
        return false;
    const QString scheme = typed.left(colon).toLower();
    QStringView authority = QStringView(typed).mid(colon + 3);
    for (qsizetype i = 0; i < authority.size(); ++i) {
        if (authority[i] == u'/' || authority[i] == u'?' || authority[i] == u'#') {
            authority = authority.left(i);
            break;
        }
    }
    // A user name or a password, even an empty one.
    if (authority.contains(u'@'))
        return false;
    QString host;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return false;
        const QStringView after = authority.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            return false;
        host = authority.mid(1, close - 1).toString();
    } else {
        const qsizetype portColon = authority.lastIndexOf(u':');
        host = (portColon >= 0 ? authority.left(portColon) : authority).toString();
    }
    host = host.toLower();
    if (scheme.isEmpty() || host.isEmpty())
        return false;
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1"))
        return true;
    if (host.endsWith(QLatin1String(".local")))
        return true;
    return isPrivateIPv4(host);
}

bool MobileVoiceService::isWAVAudio(const QByteArray &bytes)
{
    return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WAVE";
}

QUrl MobileVoiceService::speechURL(const QUrl &baseURL)
{
    QUrl url = baseURL;
    // Worked on in its encoded form, so an escaped character of the base path
    // (a "%2F" inside one segment) stays escaped.
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("v1/speech"), QUrl::TolerantMode);
    return url;
}

std::optional<QByteArray> MobileVoiceService::decodeStrictBase64(const QByteArray &text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                              || c == '+' || c == '/';
        if (alphabet) {
            if (padding > 0)
                return std::nullopt;
            continue;
        }
        if (c == '=' && i >= text.size() - 2) {
            ++padding;
            continue;
        }
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace brivel
