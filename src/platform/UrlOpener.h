#pragma once
// Opening a URL the way the phone's shared application does: the caller
// learns only whether something took the URL. A URL of the app's own scheme
// ("brivel") is handled inside the app and never handed to the desktop.
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace brivel {

class UrlOpener {
public:
    using InAppHandler = std::function<void(const QUrl &)>;

    virtual ~UrlOpener();

    // The app's own URL scheme, compared in lower case.
    static inline const QString appScheme = QStringLiteral("brivel");

    // True when the URL was taken. An own-scheme URL goes to `inApp` (false
    // when none is given); every other URL goes to openOutside.
    QCoro::Task<bool> open(QUrl url, InAppHandler inApp = {});

    // The address of this app's page in the system settings, when the
    // system has one.
    virtual std::optional<QUrl> appSettingsURL() const { return std::nullopt; }

    // The desktop opener the app uses.
    static UrlOpener *system();

protected:
    virtual QCoro::Task<bool> openOutside(QUrl url) = 0;
};

// Which programs the desktop has registered for URL schemes, read the
// freedesktop way: the "x-scheme-handler/<scheme>" associations of the
// mimeapps.list files and the MimeType lists of the installed desktop
// entries. Nothing is run; the scheme is only compared with file contents.
class SchemeHandlerRegistry {
public:
    // From XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_HOME and XDG_DATA_DIRS
    // (with their standard defaults) and XDG_CURRENT_DESKTOP.
    SchemeHandlerRegistry();
    // Explicit directories, most important first. `dataDirs` are the
    // parents of the "applications" directories.
    SchemeHandlerRegistry(QStringList configDirs, QStringList dataDirs, QStringList desktopNames = {});

    // A scheme in the RFC 3986 form (letter, then letters, digits, "+", "-",
    // "."); anything else is never looked up.
    static bool isValidScheme(const QString &scheme);
    // True when an installed desktop entry handles the scheme and the user's
    // associations do not remove it.
    bool hasHandler(const QString &scheme) const;

private:
    QStringList m_configDirs;
    QStringList m_dataDirs;
    QStringList m_desktopNames;
};

// The desktop's opener: "https" goes to the desktop's browser; any other
// scheme opens only when the desktop has a handler registered for it, else
// the answer is false. The launch itself is QDesktopServices::openUrl unless
// a test gives its own.
class DesktopUrlOpener final : public UrlOpener {
public:
    using Launcher = std::function<bool(const QUrl &)>;

    DesktopUrlOpener();
    DesktopUrlOpener(SchemeHandlerRegistry registry, Launcher launcher);

protected:
    QCoro::Task<bool> openOutside(QUrl url) override;

private:
    SchemeHandlerRegistry m_registry;
    Launcher m_launcher;
};

// An opener for tests and demonstrations: records every URL handed to it
// and answers from a script (per scheme, else a default).
class ScriptedUrlOpener final : public UrlOpener {
public:
    QList<QUrl> openedURLs; // every outside URL asked for, in order
    bool defaultAnswer = false;
    QMap<QString, bool> answerByScheme; // lower-case scheme -> answer
    std::optional<QUrl> settingsURL;

    std::optional<QUrl> appSettingsURL() const override { return settingsURL; }

protected:
    QCoro::Task<bool> openOutside(QUrl url) override;
};

} // namespace brivel
