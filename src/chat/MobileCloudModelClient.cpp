/*
 * Asks an online provider for one chat answer and holds the table from which provider names, key
 * accounts and addresses derive. completeChat checks the address, key and model before anything is
 * sent, then has requestBody assemble the JSON from the trimmed history and the prompt. The answer
 * passes a status check, a size check and decodeFirstContent before its text is returned. Failures
 * on this path become MobileCloudModelError, while a cancellation passes through unchanged. No
 * state is kept here, but the base address is read from the environment each time it is needed.
 */
#include "MobileCloudModelClient.h"

#include "EnvironmentProxy.h"
#include "SendOnceHttp.h"
#include "TextLimits.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace brivel {

namespace {

// One row per provider. The last three fields are null for local, and baseURLText and endpoint
// test for that before building a string from them.
struct ProviderInfo {
    MobileCloudAIProvider provider;
    // Also forms the keychain account and the hash, so changing one changes the account under
    // which that provider's key is looked up.
    const char *raw;
    // UTF-8, unlike the other texts, which are read as Latin-1.
    const char *label;
    const char *environmentVariable;
    const char *defaultBaseURL;
    const char *path;
};

// local must stay first, because info falls back to row 0, and the rows must follow the enum's
// order, because allCloudAIProviders returns them as they stand here.
constexpr ProviderInfo providerTable[] = {
    {MobileCloudAIProvider::local, "local", "本地", nullptr, nullptr, nullptr},
    {MobileCloudAIProvider::kimi, "kimi", "Kimi", "BRIVEL_KIMI_BASE_URL", "https://api.moonshot.cn",
     "/v1/chat/completions"},
    {MobileCloudAIProvider::deepSeek, "deepSeek", "DeepSeek", "BRIVEL_DEEPSEEK_BASE_URL", "https://api.deepseek.com",
     "/chat/completions"},
    {MobileCloudAIProvider::openAI, "openAI", "GPT", "BRIVEL_OPENAI_BASE_URL", "https://api.openai.com",
     "/v1/chat/completions"},
};

// The reference points into the constant table, so callers may keep it. A value without a row gets
// the local entry, which has no address and so leads to no request.
const ProviderInfo &info(MobileCloudAIProvider provider)
{
    for (const auto &entry : providerTable) {
        if (entry.provider == provider)
            return entry;
    }
    return providerTable[0];
}

} // namespace

QString rawValue(MobileCloudAIProvider provider) { return QString::fromLatin1(info(provider).raw); }

std::optional<MobileCloudAIProvider> cloudAIProviderFromRawValue(const QString &raw)
{
    for (const auto &entry : providerTable) {
        if (raw == QLatin1String(entry.raw))
            return entry.provider;
    }
    return std::nullopt;
}

QList<MobileCloudAIProvider> allCloudAIProviders()
{
    QList<MobileCloudAIProvider> all;
    for (const auto &entry : providerTable)
        all.append(entry.provider);
    return all;
}

QString keychainAccount(MobileCloudAIProvider provider)
{
    return QStringLiteral("cloud-api-key-") + rawValue(provider);
}

QString displayName(MobileCloudAIProvider provider) { return QString::fromUtf8(info(provider).label); }

QString MobileCloudModelError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::rejected:
        // These statuses have texts of their own; any other, such as 302 or 500, is shown as a
        // number.
        if (m_status == 401 || m_status == 403)
            return QStringLiteral("API 密钥无效或没有访问权限。");
        if (m_status == 429)
            return QStringLiteral("API 请求过于频繁或账户额度不足。");
        return QStringLiteral("在线模型暂时无法完成请求（状态码 %1）。").arg(m_status);
    case Kind::missingKey:
        return QStringLiteral("请先在在线 API 中保存密钥。");
    case Kind::invalidModel:
        return QStringLiteral("模型名称无效，请检查在线 API 设置。");
    case Kind::invalidResponse:
        return QStringLiteral("在线模型返回了无法识别的内容。");
    case Kind::network:
        return QStringLiteral("无法连接在线模型，请检查网络后重试。");
    case Kind::insecureEndpoint:
        return QStringLiteral("在线模型地址必须使用 HTTPS，只有本机地址可以使用 HTTP。");
    case Kind::invalidKey:
        return QStringLiteral("API 密钥包含无效字符，请在在线 API 中重新保存密钥。");
    }
    // Reached only when m_kind holds no listed value. Without a default case, the compiler can
    // warn when a new kind lacks a text.
    return {};
}

QString MobileCloudModelClient::baseURLText(MobileCloudAIProvider provider)
{
    const ProviderInfo &entry = info(provider);
    if (!entry.environmentVariable)
        return {};
    // The configured text is returned unchecked; endpoint decides whether it is usable.
    const QString configured = qEnvironmentVariable(entry.environmentVariable);
    return configured.isEmpty() ? QString::fromLatin1(entry.defaultBaseURL) : configured;
}

QUrl MobileCloudModelClient::endpoint(MobileCloudAIProvider provider)
{
    const ProviderInfo &entry = info(provider);
    if (!entry.path)
        return {};
    QUrl url(baseURLText(provider), QUrl::StrictMode);
    const QString scheme = url.scheme();
    // User info, a query or a fragment would survive setPath below and end up in the endpoint, so
    // a base address with any of them is refused. Plain http passes here; completeChat limits it
    // to loopback hosts.
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    QString path = url.path();
    // The table's paths begin with a slash, so trailing ones go first: "/proxy//" becomes
    // "/proxy", and Kimi's endpoint path "/proxy/v1/chat/completions". A base that already ends in
    // "/v1" would get that part twice.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String(entry.path));
    return url;
}

std::optional<QJsonObject> MobileCloudModelClient::requestMessage(const MobileMessage &message)
{
    // The cut comes before the trim, so a text that opens with 4000 blanks counts as blank even if
    // words follow.
    const QString content =
        text::trimmedWhitespaceAndNewlines(text::prefixCharacters(message.text, maximumHistoryMessageCharacters));
    if (content.isEmpty())
        return std::nullopt;
    return QJsonObject{{QStringLiteral("role"), rawValue(message.role)}, {QStringLiteral("content"), content}};
}

QList<QJsonObject> MobileCloudModelClient::requestHistory(const QList<MobileMessage> &history)
{
    QList<QJsonObject> messages;
    // The window is chosen before blank messages are dropped: of 20 messages, indexes 8 to 19 are
    // looked at, and if two are blank, 10 are sent. With 5 messages the difference is -7, and the
    // maximum makes it 0.
    const qsizetype first = std::max<qsizetype>(0, history.size() - maximumHistoryMessages);
    for (qsizetype i = first; i < history.size(); ++i) {
        if (auto message = requestMessage(history.at(i)))
            messages.append(*message);
    }
    return messages;
}

QByteArray MobileCloudModelClient::requestBody(MobileCloudAIProvider provider, const QString &model,
                                               const QString &prompt, const QList<MobileMessage> &history,
                                               bool deepThinking)
{
    QJsonArray messages;
    for (const QJsonObject &message : requestHistory(history))
        messages.append(message);
    // The prompt goes last, as the message to be answered, so at most 13 messages are sent. Unlike
    // the history it is neither trimmed nor left out when blank.
    messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                {QStringLiteral("content"), text::prefixCharacters(prompt, maximumPromptCharacters)}});

    const int tokenLimit = deepThinking ? 1200 : 600;
    const QJsonObject thinking{
        {QStringLiteral("type"), deepThinking ? QStringLiteral("enabled") : QStringLiteral("disabled")}};
    // Streaming must stay off: decodeFirstContent expects the whole reply as a single JSON object,
    // not a series of events.
    QJsonObject body{{QStringLiteral("model"), model},
                     {QStringLiteral("messages"), messages},
                     {QStringLiteral("stream"), false}};
    // The providers differ in field names: the token limit is "max_tokens" for DeepSeek and
    // "max_completion_tokens" for the other two. OpenAI takes the thinking switch as an effort
    // level instead of an object, and only DeepSeek is given a temperature.
    switch (provider) {
    case MobileCloudAIProvider::kimi:
        body.insert(QStringLiteral("max_completion_tokens"), tokenLimit);
        body.insert(QStringLiteral("thinking"), thinking);
        break;
    case MobileCloudAIProvider::deepSeek:
        body.insert(QStringLiteral("max_tokens"), tokenLimit);
        body.insert(QStringLiteral("temperature"), deepThinking ? 0.6 : 0.25);
        body.insert(QStringLiteral("thinking"), thinking);
        break;
    case MobileCloudAIProvider::openAI:
        body.insert(QStringLiteral("max_completion_tokens"), tokenLimit);
        body.insert(QStringLiteral("reasoning_effort"), deepThinking ? QStringLiteral("medium") : QStringLiteral("low"));
        break;
    // completeChat refuses local before it builds a body.
    case MobileCloudAIProvider::local:
        break;
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

namespace {

// The reply record: "choices" is required, each choice's "message" too, and
// "content" is text or absent. Anything else does not decode.
std::optional<std::optional<QString>> decodeFirstContent(const QByteArray &body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue choices = document.object().value(QStringLiteral("choices"));
    if (!choices.isArray())
        return std::nullopt;
    // Two levels of absence: an empty outer value means the body did not decode, an empty inner
    // one that it decoded but the first choice has no text, or there are no choices.
    std::optional<QString> first;
    bool isFirst = true;
    // Every choice is checked although only the first one's text is kept, so a malformed second
    // choice rejects the whole reply.
    for (const QJsonValue &choice : choices.toArray()) {
        if (!choice.isObject())
            return std::nullopt;
        const QJsonValue message = choice.toObject().value(QStringLiteral("message"));
        if (!message.isObject())
            return std::nullopt;
        const QJsonValue content = message.toObject().value(QStringLiteral("content"));
        // Undefined means the key is missing; that and null are accepted, while a number or an
        // object is not.
        if (!content.isString() && !content.isNull() && !content.isUndefined())
            return std::nullopt;
        if (isFirst && content.isString())
            first = content.toString();
        // Cleared even when the first choice had no text: with contents null and "hi" the result
        // is empty, not "hi".
        isFirst = false;
    }
    return first;
}

} // namespace

// The arguments are taken by value because the coroutine outlives the call expression; references
// could dangle after the first suspension. The order of the checks decides which error is reported
// when several things are wrong: address, missing key, model name, then characters in the key.
QCoro::Task<QString> MobileCloudModelClient::completeChat(MobileCloudAIProvider provider, QString apiKey,
                                                          QString model, QString prompt,
                                                          QList<MobileMessage> history, bool deepThinking,
                                                          CancelToken token)
{
    if (provider == MobileCloudAIProvider::local)
        throw MobileCloudModelError::invalidResponse();
    const QUrl url = endpoint(provider);
    if (!url.isValid()) {
        // An address of another scheme (ftp://...) is a wrong address, said
        // as such; only text that forms no usable URL is unrecognisable.
        const QUrl configured(baseURLText(provider), QUrl::StrictMode);
        const QString scheme = configured.scheme().toLower();
        if (configured.isValid() && !scheme.isEmpty() && scheme != QLatin1String("https")
            && scheme != QLatin1String("http"))
            throw MobileCloudModelError::insecureEndpoint();
        // An https address that endpoint refuses, for example one with a query, ends here too.
        throw MobileCloudModelError::invalidResponse();
    }
    // The key goes only over https, or over http to this machine itself
    // (never through a proxy then).
    if (url.scheme() == QLatin1String("http") && !isLoopbackHost(url.host()))
        throw MobileCloudModelError::insecureEndpoint();
    // Trimming first forgives a line break pasted at the end of the key; one in the middle is
    // caught below.
    const QString key = text::trimmedWhitespaceAndNewlines(apiKey);
    if (key.isEmpty())
        throw MobileCloudModelError::missingKey();
    const QString trimmedModel = text::trimmedWhitespaceAndNewlines(model);
    const qsizetype modelLength = text::characterCount(trimmedModel);
    // A name of 120 characters passes, one of 121 does not.
    if (modelLength < 1 || modelLength > maximumModelCharacters)
        throw MobileCloudModelError::invalidModel();
    // A line break or other control character in the key would end the
    // header line and write headers of its own; no key holds one.
    for (QChar c : key) {
        // Covers 0x00 to 0x1F, tab included, and 0x7F. Characters beyond ASCII pass and are sent
        // as UTF-8.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw MobileCloudModelError::invalidKey();
    }

    SendOnceRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key.toUtf8()}};
    request.body = requestBody(provider, trimmedModel, prompt, history, deepThinking);
    request.idleTimeout = timeout;
    request.maximumBodyBytes = maximumReplyBytes;
    // The providers are on the internet: a proxy the environment requires
    // is used.
    request.useEnvironmentProxy = true;

    SendOnceResponse answer;
    try {
        answer = co_await SendOnceHttp::send(std::move(request), token);
    } catch (const CancelledError &) {
        // This handler must precede the general one, or a cancelled request would be reported as a
        // network failure.
        throw;
    } catch (...) {
        // No connection, a closed connection, a time-out, an answer that is
        // not HTTP: the provider could not be reached.
        throw MobileCloudModelError::network();
    }
    // A redirect is not followed (it would carry the key elsewhere): like
    // every status outside 200...299 it is a refusal with that status.
    if (answer.status < 200 || answer.status > 299)
        throw MobileCloudModelError::rejected(answer.status);
    // Checked after the status, so an oversized error page still reports its status, and before
    // decoding, since a truncated body is not complete JSON.
    if (answer.bodyCutOff)
        throw MobileCloudModelError::invalidResponse();
    const auto content = decodeFirstContent(answer.body);
    if (!content)
        throw MobileCloudModelError::network();
    // Absent text becomes an empty string here, so a missing, null or blank content gives the same
    // error.
    const QString reply = text::trimmedWhitespaceAndNewlines(content->value_or(QString()));
    if (reply.isEmpty())
        throw MobileCloudModelError::invalidResponse();
    co_return reply;
}

} // namespace brivel
