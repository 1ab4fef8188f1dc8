// The answer source and its key, model name and connection test, and the
// preferences of the settings screens. API keys live only in the keychain
// store of the view model; no key is ever put into a status text.
#include "MobileViewModel.h"

#include "TextLimits.h"
#include "UserDefaults.h"

namespace brivel {

namespace {

// The local provider leaves the switch by its break and gets an empty name, as does a value
// outside the enumeration. The switch has no default branch, so a compiler can warn when a new
// provider is not handled here.
QString defaultModelName(MobileCloudAIProvider provider)
{
    switch (provider) {
    case MobileCloudAIProvider::kimi:
        return QStringLiteral("kimi-k2.6");
    case MobileCloudAIProvider::deepSeek:
        return QStringLiteral("deepseek-v4-flash");
    case MobileCloudAIProvider::openAI:
        return QStringLiteral("gpt-5");
    case MobileCloudAIProvider::local:
        break;
    }
    return QString();
}

} // namespace

// Each provider keeps its own name, stored under the prefix plus the provider's raw value, so
// switching back and forth does not lose an edited name. The default is used only when nothing is
// stored.
QString MobileViewModel::cloudModelName(MobileCloudAIProvider provider) const
{
    if (provider == MobileCloudAIProvider::local)
        return QString();
    // An empty stored name is a stored name.
    return m_defaults->string(cloudModelKeyPrefix + rawValue(provider)).value_or(defaultModelName(provider));
}

// Reads the account of m_cloudProvider, so that field must be set before the call. A keychain read
// that throws looks the same as a missing key, and the callers then treat the provider as having
// none.
std::optional<QString> MobileViewModel::storedCloudAPIKey() const
{
    if (m_cloudProvider == MobileCloudAIProvider::local)
        return std::nullopt;
    try {
        return m_cloudKeychain.load<QString>(keychainAccount(m_cloudProvider));
    } catch (...) {
        return std::nullopt;
    }
}

void MobileViewModel::selectCloudProvider(MobileCloudAIProvider provider)
{
    // The provider has to change first, because storedCloudAPIKey() below looks up the account of
    // m_cloudProvider.
    setCloudProvider(provider);
    setCloudModelName(cloudModelName(provider));
    // A key typed for the former provider must not be saved under the new one's account.
    setCloudAPIKeyDraft(QString());
    m_defaults->setString(cloudProviderKey, rawValue(provider));
    if (provider == MobileCloudAIProvider::local)
        setCloudAPIStatus(QStringLiteral("已切换为 iPhone 本地模型。"));
    else if (storedCloudAPIKey())
        setCloudAPIStatus(QStringLiteral("已读取这台 iPhone 钥匙串中的密钥。"));
    else
        setCloudAPIStatus(QStringLiteral("请输入 API 密钥。"));
}

void MobileViewModel::selectCloudProvider(const QString &raw)
{
    // A text that names no known provider leaves the selection and the status as they were.
    if (const auto provider = cloudAIProviderFromRawValue(raw))
        selectCloudProvider(*provider);
}

// Checks the model name, then settles the key, and writes the defaults last, so a false return
// leaves the stored provider and model name unchanged. Each failure sets the status that explains
// it.
bool MobileViewModel::saveCloudSettings()
{
    const MobileCloudAIProvider provider = m_cloudProvider;
    if (provider == MobileCloudAIProvider::local)
        return true;

    const QString model = text::trimmedWhitespaceAndNewlines(m_cloudModelName);
    const qsizetype modelLength = text::characterCount(model);
    // The length is taken after trimming: " gpt-5 " counts 5 characters and passes, while a name
    // of spaces counts 0 and is refused.
    if (modelLength < 1 || modelLength > MobileCloudModelClient::maximumModelCharacters) {
        setCloudAPIStatus(QStringLiteral("请输入有效的模型名称。"));
        return false;
    }

    const QString key = text::trimmedWhitespaceAndNewlines(m_cloudAPIKeyDraft);
    // An empty draft means that the stored key is kept, so the model name can be changed without
    // typing the key again. Removing a key is left to deleteCloudAPIKey().
    if (!key.isEmpty()) {
        try {
            m_cloudKeychain.save(key, keychainAccount(provider));
        } catch (const BrivelError &error) {
            setCloudAPIStatus(error.localizedDescription());
            return false;
        } catch (...) {
            setCloudAPIStatus(MobileKeychainError::unexpectedStatus(0).localizedDescription());
            return false;
        }
        // Reached only when the keychain took the key; after a failed save the typed text stays
        // for another try.
        setCloudAPIKeyDraft(QString());
    } else if (!storedCloudAPIKey()) {
        setCloudAPIStatus(QStringLiteral("请输入 API 密钥。"));
        return false;
    }

    m_defaults->setString(cloudProviderKey, rawValue(provider));
    m_defaults->setString(cloudModelKeyPrefix + rawValue(provider), model);
    setCloudAPIStatus(QStringLiteral("已保存到这台 iPhone 的钥匙串。"));
    return true;
}

void MobileViewModel::testCloudAPI()
{
    // Saving first puts a newly typed key into the keychain, from where it is read back below.
    // When saving fails, its status stays on the screen and no test starts.
    if (!saveCloudSettings())
        return;
    const MobileCloudAIProvider provider = m_cloudProvider;
    if (provider == MobileCloudAIProvider::local)
        return;
    const std::optional<QString> key = storedCloudAPIKey();
    if (!key)
        return;
    setIsTestingCloudAPI(true);
    setCloudAPIStatus(QStringLiteral("正在测试 ") + displayName(provider) + QStringLiteral("…"));
    // Not kept: a second test may start while this one runs, and each one's
    // end sets the status and clears the flag.
    runConnectionTest(provider, *key, m_cloudModelName);
}

// The texts are taken by value because the caller does not wait: the coroutine needs its own
// copies once testCloudAPI() has returned.
QCoro::Task<> MobileViewModel::runConnectionTest(MobileCloudAIProvider provider, QString apiKey, QString model)
{
    const QPointer<MobileViewModel> self(this);
    // Copied before the wait, since the member goes away with the view model while the call may
    // still be running.
    const CancelToken lifetime = m_lifetime;
    QString prompt = QStringLiteral("只回复：连接成功");
    QList<MobileMessage> history;
    QString status;
    try {
        auto call = MobileCloudModelClient::completeChat(provider, std::move(apiKey), std::move(model),
                                                         std::move(prompt), std::move(history), false, lifetime);
        co_await call;
        status = displayName(provider) + QStringLiteral(" 已连接，可以直接聊天。");
    } catch (const CancelledError &) {
        // Only the view model going away cancels a test.
        co_return;
    } catch (const BrivelError &error) {
        status = error.localizedDescription();
    } catch (...) {
        status = MobileCloudModelError::network().localizedDescription();
    }
    // The view model may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!self)
        co_return;
    self->setCloudAPIStatus(status);
    self->setIsTestingCloudAPI(false);
}

void MobileViewModel::deleteCloudAPIKey()
{
    if (m_cloudProvider == MobileCloudAIProvider::local)
        return;
    try {
        // The draft and the status change only after the deletion has succeeded; a failure shows
        // its reason and returns. The stored provider and model name are not touched.
        m_cloudKeychain.deleteItem(keychainAccount(m_cloudProvider));
    } catch (const BrivelError &error) {
        setCloudAPIStatus(error.localizedDescription());
        return;
    } catch (...) {
        setCloudAPIStatus(MobileKeychainError::unexpectedStatus(0).localizedDescription());
        return;
    }
    setCloudAPIKeyDraft(QString());
    setCloudAPIStatus(QStringLiteral("已从这台 iPhone 删除密钥。"));
}

void MobileViewModel::savePreferences()
{
    // The cut comes before saveWorkspace(), because the memory text is stored in the workspace and
    // not in the defaults.
    setCustomMemory(text::prefixCharacters(m_customMemory, maximumMemoryCharacters));
    m_defaults->setString(responseLanguageKey, m_responseLanguage);
    // Without a selected voice the entry is removed, so restoreSettings() finds nothing and takes
    // the default voice at the next start.
    if (m_selectedVoiceIdentifier)
        m_defaults->setString(voiceIdentifierKey, *m_selectedVoiceIdentifier);
    else
        m_defaults->remove(voiceIdentifierKey);
    m_defaults->setBool(autoReadRepliesKey, m_autoReadReplies);
    saveWorkspace();
    scheduleSync();
}

} // namespace brivel
