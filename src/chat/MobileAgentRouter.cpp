/*
 * Reads chat text as phone commands and carries out openings through a UrlOpener passed in by the
 * caller. The parsing half only returns a token string; it opens nothing itself. The opening half
 * consists of coroutines that try one or more URLs and report whether one was taken. The rest
 * supports device tasks: the permitted action names, checks on their text values and the summary
 * shown for a task.
 */
#include "MobileAgentRouter.h"

#include "TextLimits.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace brivel {

namespace {

// Compared with lower-cased text, so entries must be lower case. The blank after the English verbs
// keeps "opening" from matching.
const QStringList openVerbs = {QStringLiteral("打开"), QStringLiteral("启动"), QStringLiteral("open "),
                               QStringLiteral("launch ")};
const QStringList inAppQualifiers = {QStringLiteral("brivel 里"), QStringLiteral("brivel里"), QStringLiteral("应用内"),
                                     QStringLiteral("这个软件里")};
const QStringList xiaohongshuKeywords = {QStringLiteral("小红书"), QStringLiteral("rednote")};
const QStringList shortcutPrefixes = {QStringLiteral("运行快捷指令"), QStringLiteral("执行快捷指令")};
const QStringList ownSettingsPhrases = {QStringLiteral("打开 Brivel 设置"), QStringLiteral("打开Brivel设置"),
                                        QStringLiteral("打开应用设置")};
const QStringList systemSettingsPhrases = {QStringLiteral("打开设置"), QStringLiteral("打开系统设置")};
const QStringList voicePhrases = {QStringLiteral("开始语音"), QStringLiteral("语音通话")};
const QStringList newChatPhrases = {QStringLiteral("新建对话"), QStringLiteral("创建新对话")};

const QString xiaohongshuAppURL = QStringLiteral("xhsdiscover://");

bool containsAny(const QString &text, const QStringList &phrases)
{
    for (const QString &phrase : phrases)
        if (text.contains(phrase))
            return true;
    return false;
}

} // namespace

// Aliases must be lower case because they are sought in lower-cased text. Only the "safari" entry
// depends on the addresses; the others use app schemes.
QList<ExternalApp> externalApps(const AgentWebAddresses &addresses)
{
    return {
        {QStringLiteral("codex"), {QStringLiteral("codex"), QStringLiteral("codex++")}, QStringLiteral("Codex"),
         {QStringLiteral("codex://")}},
        {QStringLiteral("chatgpt"), {QStringLiteral("chatgpt")}, QStringLiteral("ChatGPT"),
         {QStringLiteral("chatgpt://")}},
        {QStringLiteral("doubao"), {QStringLiteral("豆包"), QStringLiteral("doubao")}, QStringLiteral("豆包"),
         {QStringLiteral("doubao://")}},
        {QStringLiteral("wechat"), {QStringLiteral("微信"), QStringLiteral("wechat")}, QStringLiteral("微信"),
         {QStringLiteral("weixin://")}},
        {QStringLiteral("safari"), {QStringLiteral("safari"), QStringLiteral("浏览器")}, QStringLiteral("Safari"),
         {addresses.safariHomePage.toString(QUrl::FullyEncoded)}},
    };
}

std::optional<QString> externalAppCommand(const QString &text)
{
    const QString lowered = text.toLower();
    // A verb alone is not enough, and a qualifier that places the request inside this app cancels
    // the match even when another app is named.
    if (!containsAny(lowered, openVerbs) || containsAny(lowered, inAppQualifiers))
        return std::nullopt;
    // Tested before the table because it has a token of its own, whose opener can fall back to a
    // web page.
    if (containsAny(lowered, xiaohongshuKeywords))
        return phonetoken::openXiaohongshu;
    // The first entry with a matching alias wins: "打开 ChatGPT" is lowered to "打开 chatgpt" and
    // gives "open_external|chatgpt", while a text naming both Codex and ChatGPT gives codex.
    for (const ExternalApp &app : externalApps())
        if (containsAny(lowered, app.aliases))
            return phonetoken::openExternalPrefix + app.id;
    return std::nullopt;
}

std::optional<QString> localPhoneCommand(const QString &text)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(text);
    if (auto token = externalAppCommand(trimmed))
        return token;
    for (const QString &prefix : shortcutPrefixes) {
        if (!trimmed.startsWith(prefix))
            continue;
        // "运行快捷指令 早安" gives "run_shortcut|早安". A prefix with nothing after it gives no token here,
        // and the text goes on to the phrase checks.
        const QString name = text::trimmedWhitespaceAndNewlines(trimmed.mid(prefix.size()));
        if (!name.isEmpty())
            return phonetoken::runShortcutPrefix + name;
    }
    if (containsAny(trimmed, ownSettingsPhrases))
        return phonetoken::openBrivelSettings;
    if (containsAny(trimmed, systemSettingsPhrases))
        return phonetoken::openSystemSettings;
    if (containsAny(trimmed, voicePhrases))
        return phonetoken::startVoice;
    // The whole text must equal the phrase, unlike the checks above, so a longer sentence that
    // merely mentions a new chat is not taken as a command.
    if (newChatPhrases.contains(trimmed))
        return phonetoken::newChat;
    return std::nullopt;
}

QString externalAppDisplayName(const QString &appID)
{
    for (const ExternalApp &app : externalApps())
        if (app.id == appID)
            return app.displayName;
    return appID;
}

std::optional<QUrl> shortcutRunURL(const QString &name)
{
    QUrl url;
    url.setScheme(QStringLiteral("shortcuts"));
    url.setHost(QStringLiteral("run-shortcut"));
    QUrlQuery query;
    // Added as a query item so that a "&" in the name stays part of it instead of starting another
    // parameter.
    query.addQueryItem(QStringLiteral("name"), name);
    url.setQuery(query);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QCoro::Task<bool> open(UrlOpener &opener, QUrl url, UrlOpener::InAppHandler inApp)
{
    co_return co_await opener.open(std::move(url), std::move(inApp));
}

// The id and addresses are taken by value, so they live in the coroutine while it is suspended.
// The opener is only referenced and must outlive the task.
QCoro::Task<bool> openExternalApp(UrlOpener &opener, QString appID, AgentWebAddresses addresses)
{
    const QList<ExternalApp> apps = externalApps(addresses);
    for (const ExternalApp &app : apps) {
        if (app.id != appID)
            continue;
        for (const QString &text : app.urls) {
            const QUrl url(text, QUrl::StrictMode);
            // An entry that does not parse strictly or has no scheme is skipped, and the next one
            // is tried.
            if (!url.isValid() || url.scheme().isEmpty())
                continue;
            if (co_await opener.open(url))
                co_return true;
        }
        // The id was found but none of its URLs opened; no other app is tried in its place.
        co_return false;
    }
    co_return false;
}

QCoro::Task<bool> openXiaohongshu(UrlOpener &opener, AgentWebAddresses addresses)
{
    const QUrl app(xiaohongshuAppURL);
    if (co_await opener.open(app))
        co_return true;
    const QUrl web = addresses.xiaohongshuHomePage;
    // Reached only when the app's own URL was not opened, so the result is then that of the web
    // page.
    co_return co_await opener.open(web);
}

QCoro::Task<bool> runShortcut(UrlOpener &opener, QString name)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(name);
    // The limit applies to the trimmed name, and a name that is too long is refused, not
    // shortened.
    if (trimmed.isEmpty() || text::scalarCount(trimmed) > shortcutNameScalarLimit)
        co_return false;
    const std::optional<QUrl> formed = shortcutRunURL(trimmed);
    if (!formed)
        co_return false;
    const QUrl url = *formed;
    co_return co_await opener.open(url);
}

QCoro::Task<bool> openAppSettings(UrlOpener &opener)
{
    const std::optional<QUrl> page = opener.appSettingsURL();
    if (!page || !page->isValid())
        co_return false;
    const QUrl url = *page;
    co_return co_await opener.open(url);
}

// ---- device tasks -------------------------------------------------------------

QString MobileAgentError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::unsupportedAction:
        return QStringLiteral("这个手机任务不在 Brivel 的安全能力范围内。");
    case Kind::invalidPayload:
        return QStringLiteral("这个手机任务缺少必要信息，已拒绝执行。");
    // Leaves the switch for the closing return, which gives this kind its message.
    case Kind::executionFailed:
        break;
    }
    return QStringLiteral("手机没有完成这个操作，任务未标记为完成。");
}

// Each name here has its own branch in deviceTaskSummary; one added without a branch would be
// described as unsupported.
const QSet<QString> &allowedDeviceTaskActions()
{
    static const QSet<QString> actions{
        QStringLiteral("new_chat"),   QStringLiteral("open_conversation"), QStringLiteral("set_mode"),
        QStringLiteral("send_prompt"), QStringLiteral("start_voice"),      QStringLiteral("open_brivel_url"),
        QStringLiteral("run_shortcut"),
    };
    return actions;
}

std::optional<QString> boundedTrimmed(const std::optional<QString> &text, qsizetype limit)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text::trimmedWhitespaceAndNewlines(*text);
    // Text over the limit is refused, not cut: with a limit of 4, "  abcd " gives "abcd" and
    // "abcde" gives nothing.
    if (trimmed.isEmpty() || text::scalarCount(trimmed) > limit)
        return std::nullopt;
    return trimmed;
}

bool isAcceptableShortcutName(const QString &name)
{
    // Anchored so that the whole name must fit; otherwise one permitted character anywhere would
    // be enough. "早安 2.0" passes, "a/b" and an empty name do not.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[\\p{L}\\p{N} _.-]+")));
    return pattern.match(name).hasMatch();
}

QString deviceTaskSummary(const MobileDeviceTask &task)
{
    const QString &action = task.action;
    // The substitute is used only when the key is absent; a value that is present but empty is
    // shown empty.
    const auto value = [&task](const QString &key, const QString &missing) {
        return task.payload.contains(key) ? task.payload.value(key) : missing;
    };
    if (action == QLatin1String("new_chat"))
        return QStringLiteral("在手机上的 Brivel 新建对话");
    if (action == QLatin1String("open_conversation"))
        return QStringLiteral("在手机上打开对话：") + value(QStringLiteral("conversationID"), QStringLiteral("未知对话"));
    if (action == QLatin1String("set_mode"))
        return QStringLiteral("把手机回答模式切换为：") + value(QStringLiteral("mode"), QStringLiteral("未知模式"));
    // Only the first 500 characters are shown; the task's own prompt stays whole.
    if (action == QLatin1String("send_prompt"))
        return QStringLiteral("在手机聊天中发送：\n") + text::prefixCharacters(value(QStringLiteral("prompt"), {}), 500);
    if (action == QLatin1String("start_voice"))
        return QStringLiteral("打开手机语音通话；进入后会使用麦克风，需要你每次确认");
    if (action == QLatin1String("open_brivel_url"))
        return QStringLiteral("打开 Brivel 链接：") + value(QStringLiteral("url"), QStringLiteral("未知链接"));
    if (action == QLatin1String("run_shortcut")) {
        QString summary = QStringLiteral("运行快捷指令：") + value(QStringLiteral("name"), QStringLiteral("未命名"));
        if (task.payload.contains(QStringLiteral("input")))
            summary += QStringLiteral("\n输入：") + task.payload.value(QStringLiteral("input"));
        return summary;
    }
    return QStringLiteral("不支持的手机任务");
}

} // namespace brivel
