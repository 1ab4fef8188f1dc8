#pragma once
// The phone-action router of the agent mode: reading a message as a phone
// command (an action token), the table of other apps it can open, and the
// openers that ask the system to open an app, Xiaohongshu, a Shortcut or
// this app's settings page. Keeps no state.
#include "Errors.h"
#include "MobileModels.h"
#include "UrlOpener.h"

#include <QCoroTask>
#include <QString>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace brivel {

// Action tokens.
namespace phonetoken {
inline const QString openExternalPrefix = QStringLiteral("open_external|");
inline const QString openXiaohongshu = QStringLiteral("open_xiaohongshu");
inline const QString runShortcutPrefix = QStringLiteral("run_shortcut|");
inline const QString openBrivelSettings = QStringLiteral("open_brivel_settings");
inline const QString openSystemSettings = QStringLiteral("open_system_settings");
inline const QString startVoice = QStringLiteral("start_voice");
inline const QString newChat = QStringLiteral("new_chat");
} // namespace phonetoken

// The web pages the router opens over https: the browser maker's home page
// for "safari" and the Xiaohongshu home page when its app is missing.
struct AgentWebAddresses {
    QUrl safariHomePage{QStringLiteral("https://www.apple.com")};
    QUrl xiaohongshuHomePage{QStringLiteral("https://www.xiaohongshu.com")};
};

struct ExternalApp {
    QString id;
    QStringList aliases; // matched in the lower-cased text, in this order
    QString displayName;
    QStringList urls; // tried in this order
};
// The apps in matching order.
QList<ExternalApp> externalApps(const AgentWebAddresses &addresses = {});

// The message text as an action token, or nothing when it is no phone
// command (the message then goes to a model).
std::optional<QString> localPhoneCommand(const QString &text);
// "open_xiaohongshu", "open_external|" + an app id, or nothing.
std::optional<QString> externalAppCommand(const QString &text);
// The app's display name; an unknown id is returned unchanged.
QString externalAppDisplayName(const QString &appID);

// The Shortcuts app's URL that runs the named Shortcut:
// shortcuts://run-shortcut?name=<the name, percent-encoded>. Nothing when no
// URL can be formed.
std::optional<QUrl> shortcutRunURL(const QString &name);

// The openers. Each answers whether the system opened something.
QCoro::Task<bool> open(UrlOpener &opener, QUrl url, UrlOpener::InAppHandler inApp = {});
QCoro::Task<bool> openExternalApp(UrlOpener &opener, QString appID, AgentWebAddresses addresses = {});
QCoro::Task<bool> openXiaohongshu(UrlOpener &opener, AgentWebAddresses addresses = {});
// The name is trimmed; an empty name or one longer than 80 Unicode scalars
// opens nothing. Nothing is handed to the Shortcut as input.
QCoro::Task<bool> runShortcut(UrlOpener &opener, QString name);
QCoro::Task<bool> openAppSettings(UrlOpener &opener);

inline constexpr qsizetype shortcutNameScalarLimit = 80;


// ---- device tasks from the paired computer ---------------------------------

// Why a device task was not carried out; each case has its fixed message.
class MobileAgentError : public BrivelError {
public:
    enum class Kind { unsupportedAction, invalidPayload, executionFailed };

    static MobileAgentError unsupportedAction() { return MobileAgentError(Kind::unsupportedAction); }
    static MobileAgentError invalidPayload() { return MobileAgentError(Kind::invalidPayload); }
    static MobileAgentError executionFailed() { return MobileAgentError(Kind::executionFailed); }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;

private:
    explicit MobileAgentError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
};

// Device-task statuses.
namespace taskstatus {
inline const QString pendingConfirmation = QStringLiteral("pending_confirmation");
inline const QString confirmed = QStringLiteral("confirmed");
inline const QString executing = QStringLiteral("executing");
inline const QString completed = QStringLiteral("completed");
inline const QString failed = QStringLiteral("failed");
inline const QString rejected = QStringLiteral("rejected");
} // namespace taskstatus

// The only actions a computer may ask of the phone.
const QSet<QString> &allowedDeviceTaskActions();

inline constexpr qsizetype deviceTaskPromptScalarLimit = 4000;

// The text trimmed of white space and line breaks when that is not empty and
// holds at most `limit` Unicode scalars; otherwise nothing.
std::optional<QString> boundedTrimmed(const std::optional<QString> &text, qsizetype limit);

// A Shortcut name a computer may ask for: letters, digits, blanks, "_", "."
// and "-" only (already trimmed and bounded).
bool isAcceptableShortcutName(const QString &name);

// The one-paragraph description the confirmation sheet shows; payload values
// appear as they are.
QString deviceTaskSummary(const MobileDeviceTask &task);

} // namespace brivel
