/*
 * Sends a URL either to a handler inside the app or out to the desktop, and reads the desktop's
 * configuration to learn whether an installed application takes its scheme. open() sorts out
 * invalid and in-app URLs and leaves the rest to openOutside(), which each opener supplies: the
 * desktop one asks its registry before launching, the scripted one records the URL and gives a
 * prepared answer. The registry stores only directories and desktop names and reads the files on
 * each query, so a newly installed application is found without a restart.
 */
#include "UrlOpener.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

namespace brivel {

UrlOpener::~UrlOpener() = default;

// The parameters are taken by value because the coroutine's frame keeps them; a reference could
// dangle after a suspension.
QCoro::Task<bool> UrlOpener::open(QUrl url, InAppHandler inApp)
{
    if (!url.isValid() || url.scheme().isEmpty())
        co_return false;
    if (url.scheme().toLower() == appScheme) {
        // The app's own scheme never goes outside, even when there is no handler. True means that
        // the handler was called, not that it could use the URL.
        if (!inApp)
            co_return false;
        inApp(url);
        co_return true;
    }
    co_return co_await openOutside(std::move(url));
}

UrlOpener *UrlOpener::system()
{
    static DesktopUrlOpener opener;
    return &opener;
}

// ---- scheme handlers ------------------------------------------------------

namespace {

// An empty variable counts as unset. Relative entries are dropped, and if nothing else was set the
// list is empty; the fallback does not step in then.
QStringList envDirs(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    QStringList dirs;
    for (const QString &dir : (value.isEmpty() ? fallback : value).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            dirs << dir;
    return dirs;
}

QString envDir(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    // An empty value is not an absolute path either, so an unset variable also gives the fallback.
    return QDir::isAbsolutePath(value) ? value : fallback;
}

// The groups of a desktop-entry style file: group -> key -> value. Later
// duplicates of a key are ignored, as the format asks.
using KeyFile = QHash<QString, QHash<QString, QString>>;

// A file that cannot be opened gives no groups, so hasHandler() can try every possible list
// without testing which ones exist.
KeyFile readKeyFile(const QString &path)
{
    KeyFile groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return groups;
    QTextStream in(&file);
    QString group;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Drops lines without a key or an equals sign, and those before the first group. Only the
        // first equals sign splits, so "Exec=app --x=1" keeps "app --x=1" as its value.
        if (eq <= 0 || group.isEmpty())
            continue;
        const QString key = line.left(eq).trimmed();
        auto &values = groups[group];
        if (!values.contains(key))
            values.insert(key, line.mid(eq + 1).trimmed());
    }
    return groups;
}

// Lists usually end in a semicolon: "a.desktop;b.desktop;" gives two ids and no empty third. A
// missing key gives an empty list.
QStringList listValue(const QHash<QString, QString> &group, const QString &key)
{
    return group.value(key).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

struct DesktopEntry {
    bool hidden = false;
    QStringList mimeTypes;
};

// Installed desktop entries by id; an id found in an earlier directory hides
// the same id further down.
QHash<QString, DesktopEntry> installedEntries(const QStringList &dataDirs)
{
    QHash<QString, DesktopEntry> entries;
    for (const QString &dataDir : dataDirs) {
        const QString root = QDir(dataDir).filePath(QStringLiteral("applications"));
        QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QString id = QDir(root).relativeFilePath(path);
            // An entry in a subdirectory gets the directory into its id:
            // "applications/kde/foo.desktop" is "kde-foo.desktop", the form association files use.
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (entries.contains(id))
                continue;
            const KeyFile file = readKeyFile(path);
            const auto group = file.value(QStringLiteral("Desktop Entry"));
            DesktopEntry entry;
            entry.hidden = group.value(QStringLiteral("Hidden")) == QLatin1String("true");
            entry.mimeTypes = listValue(group, QStringLiteral("MimeType"));
            // Hidden entries are stored as well. If they were skipped here, an entry of the same
            // id in a later directory would show through.
            entries.insert(id, entry);
        }
    }
    return entries;
}

} // namespace

SchemeHandlerRegistry::SchemeHandlerRegistry()
{
    // The user's own directories go in before the system's; both the precedence of the association
    // files and the masking of entries rest on this order.
    const QString home = QDir::homePath();
    m_configDirs << envDir("XDG_CONFIG_HOME", home + QStringLiteral("/.config"))
                 << envDirs("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    m_dataDirs << envDir("XDG_DATA_HOME", home + QStringLiteral("/.local/share"))
               << envDirs("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    // Lower case because the names become file name prefixes: "ubuntu:GNOME" leads to
    // "ubuntu-mimeapps.list" and "gnome-mimeapps.list".
    for (const QString &name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        m_desktopNames << name.toLower();
}

SchemeHandlerRegistry::SchemeHandlerRegistry(QStringList configDirs, QStringList dataDirs, QStringList desktopNames)
    : m_configDirs(std::move(configDirs)), m_dataDirs(std::move(dataDirs)), m_desktopNames(std::move(desktopNames))
{
}

bool SchemeHandlerRegistry::isValidScheme(const QString &scheme)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    return form.match(scheme).hasMatch();
}

bool SchemeHandlerRegistry::hasHandler(const QString &scheme) const
{
    if (!isValidScheme(scheme))
        return false;
    const QString mimeType = QStringLiteral("x-scheme-handler/") + scheme.toLower();
    const QHash<QString, DesktopEntry> entries = installedEntries(m_dataDirs);
    // An association may name an application that is no longer there, so an id counts only with an
    // entry that exists and is not hidden.
    auto installed = [&](const QString &id) {
        const auto it = entries.constFind(id);
        return it != entries.cend() && !it->hidden;
    };

    // The association files in the order of their precedence; a removal
    // holds for every file after the one that names it.
    QStringList lists;
    auto addLists = [&](const QString &dir) {
        // Within one directory the desktop's own lists come before the general one.
        for (const QString &desktop : m_desktopNames)
            lists << QDir(dir).filePath(desktop + QStringLiteral("-mimeapps.list"));
        lists << QDir(dir).filePath(QStringLiteral("mimeapps.list"));
    };
    for (const QString &dir : m_configDirs)
        addLists(dir);
    for (const QString &dir : m_dataDirs)
        addLists(QDir(dir).filePath(QStringLiteral("applications")));

    QSet<QString> removed;
    for (const QString &path : lists) {
        const KeyFile file = readKeyFile(path);
        // Defaults are not held against the removals; an installed default settles the question at
        // once.
        for (const QString &id : listValue(file.value(QStringLiteral("Default Applications")), mimeType))
            if (installed(id))
                return true;
        for (const QString &id : listValue(file.value(QStringLiteral("Added Associations")), mimeType))
            if (!removed.contains(id) && installed(id))
                return true;
        // Added after this file's own associations were tested, so its removals affect only later
        // files and the entries' own claims below.
        for (const QString &id : listValue(file.value(QStringLiteral("Removed Associations")), mimeType))
            removed.insert(id);
    }
    // Last come the types the entries claim for themselves. This must wait until all lists are
    // read, because only then is the set of removals complete.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (!it->hidden && !removed.contains(it.key()) && it->mimeTypes.contains(mimeType, Qt::CaseInsensitive))
            return true;
    return false;
}

// ---- openers ------------------------------------------------------------

DesktopUrlOpener::DesktopUrlOpener()
    : m_launcher([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
}

DesktopUrlOpener::DesktopUrlOpener(SchemeHandlerRegistry registry, Launcher launcher)
    : m_registry(std::move(registry)), m_launcher(std::move(launcher))
{
}

QCoro::Task<bool> DesktopUrlOpener::openOutside(QUrl url)
{
    const QString scheme = url.scheme().toLower();
    // https goes to the launcher without a registry lookup; every other scheme, http included,
    // needs a handler, so "tel" gives false where no application takes it.
    if (scheme != QLatin1String("https") && !m_registry.hasHandler(scheme))
        co_return false;
    co_return m_launcher(url);
}

QCoro::Task<bool> ScriptedUrlOpener::openOutside(QUrl url)
{
    // Recorded before the answer is chosen, so URLs that are refused appear in the list too. A
    // scheme without an answer of its own gets the default.
    openedURLs << url;
    co_return answerByScheme.value(url.scheme().toLower(), defaultAnswer);
}

} // namespace brivel
