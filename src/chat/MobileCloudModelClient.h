#pragma once
// The online answer sources and their client: one non-streaming
// chat-completion request per call to Kimi, DeepSeek or OpenAI with the
// owner's own API key, answered with the reply text. The client keeps
// nothing between calls and never retries; each request reaches the provider
// at most once, since a replay spends the owner's paid quota.
#include "Async.h"
#include "Errors.h"
#include "MobileModels.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace brivel {

// Where ordinary answers come from, in the order the settings picker lists.
enum class MobileCloudAIProvider { local, kimi, deepSeek, openAI };

QString rawValue(MobileCloudAIProvider provider);
// Exact, case-sensitive match against the four raw values.
std::optional<MobileCloudAIProvider> cloudAIProviderFromRawValue(const QString &raw);
// All four, in declaration order.
QList<MobileCloudAIProvider> allCloudAIProviders();
// The keychain account of the provider's key: "cloud-api-key-" + raw value.
QString keychainAccount(MobileCloudAIProvider provider);
// The label shown for the provider on the screens and in status texts.
QString displayName(MobileCloudAIProvider provider);

inline size_t qHash(MobileCloudAIProvider provider, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(provider), seed);
}

class MobileCloudModelError : public BrivelError {
public:
    enum class Kind { rejected, missingKey, invalidModel, invalidResponse, network, insecureEndpoint, invalidKey };

    // The provider answered with a status outside 200...299 (a redirect too).
    static MobileCloudModelError rejected(int status) { return MobileCloudModelError(Kind::rejected, status); }
    static MobileCloudModelError missingKey() { return MobileCloudModelError(Kind::missingKey); }
    static MobileCloudModelError invalidModel() { return MobileCloudModelError(Kind::invalidModel); }
    static MobileCloudModelError invalidResponse() { return MobileCloudModelError(Kind::invalidResponse); }
    static MobileCloudModelError network() { return MobileCloudModelError(Kind::network); }
    // The configured provider host is plain http on a non-loopback address,
    // or neither http nor https; nothing was sent.
    static MobileCloudModelError insecureEndpoint() { return MobileCloudModelError(Kind::insecureEndpoint); }
    // The stored key holds a control character (a line break, say): it
    // cannot go into a header; nothing was sent.
    static MobileCloudModelError invalidKey() { return MobileCloudModelError(Kind::invalidKey); }

    Kind kind() const { return m_kind; }
    // The HTTP status of `rejected`; 0 otherwise.
    int status() const { return m_status; }
    QString localizedDescription() const override;

    friend bool operator==(const MobileCloudModelError &a, const MobileCloudModelError &b)
    {
        return a.m_kind == b.m_kind && a.m_status == b.m_status;
    }

private:
    explicit MobileCloudModelError(Kind kind, int status = 0) : m_kind(kind), m_status(status) {}
    Kind m_kind;
    int m_status;
};

struct MobileCloudModelClient {
    static constexpr std::chrono::milliseconds timeout{90'000};
    static constexpr qint64 maximumReplyBytes = 4'194'304;
    static constexpr qsizetype maximumHistoryMessages = 12;
    static constexpr qsizetype maximumHistoryMessageCharacters = 4000;
    static constexpr qsizetype maximumPromptCharacters = 12000;
    static constexpr qsizetype maximumModelCharacters = 120;

    // Main thread. Sends `prompt` (cut to its first 12000 characters) after
    // the last 12 messages of `history` (oldest first) and returns the
    // trimmed reply. Throws MobileCloudModelError, or CancelledError when
    // `token` is cancelled (which aborts the request). The key goes into the
    // "Authorization" header of this one request and nowhere else.
    static QCoro::Task<QString> completeChat(MobileCloudAIProvider provider, QString apiKey, QString model,
                                             QString prompt, QList<MobileMessage> history, bool deepThinking,
                                             CancelToken token = {});

    // The last 12 messages as request messages ({"role", "content"}), oldest
    // first, blank ones left out.
    static QList<QJsonObject> requestHistory(const QList<MobileMessage> &history);
    // The message cut to 4000 characters and trimmed; nothing when blank.
    static std::optional<QJsonObject> requestMessage(const MobileMessage &message);
    // The compact JSON body sent to `provider` (not local). `model` is the
    // trimmed model name.
    static QByteArray requestBody(MobileCloudAIProvider provider, const QString &model, const QString &prompt,
                                  const QList<MobileMessage> &history, bool deepThinking);

    // The provider's API host: the environment variable BRIVEL_KIMI_BASE_URL,
    // BRIVEL_DEEPSEEK_BASE_URL or BRIVEL_OPENAI_BASE_URL when set and not
    // empty, else the public host. Empty for local.
    static QString baseURLText(MobileCloudAIProvider provider);
    // The chat-completions endpoint on the provider's host; invalid for local
    // or a host text that forms no URL.
    static QUrl endpoint(MobileCloudAIProvider provider);
};

} // namespace brivel
