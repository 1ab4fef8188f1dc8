#include "UserDefaults.h"

#include "AtomicFile.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardPaths>

namespace brivel {

namespace {

Q_LOGGING_CATEGORY(defaultsLog, "brivel.defaults")

// U+FEFF in UTF-8.
constexpr char byteOrderMark[] = "\xEF\xBB\xBF";
constexpr char byteOrderMarkEscape[] = "\\ufeff";

// Qt's JSON reader drops U+FEFF at the start of every string (a value, a key
// or an item of a list), while its writer writes the character as it is.
// Escaped, it reads back exactly; in valid JSON its bytes can only stand
// inside a string, where the escape means the same character. A mark at the
// very start of the file is left to the reader.
QByteArray escapeByteOrderMarks(QByteArray json)
{
    const qsizetype from = json.startsWith(byteOrderMark) ? 3 : 0;
    if (json.indexOf(byteOrderMark, from) < 0)
        return json;
    return json.left(from) + json.mid(from).replace(byteOrderMark, byteOrderMarkEscape);
}

} // namespace

UserDefaults::UserDefaults(QString filePath) : m_path(std::move(filePath)) {}

QString UserDefaults::standardFilePath()
{
    return paths::configDirectory() + QStringLiteral("/defaults.json");
}

UserDefaults &UserDefaults::standard()
{
    static UserDefaults defaults(standardFilePath());
    return defaults;
}

void UserDefaults::reloadIfChanged() const
{
    const QFileInfo info(m_path);
    if (!info.exists()) {
        if (m_loaded && m_loadedSize == -1)
            return;
        m_values = {};
        m_loaded = true;
        m_loadedSize = -1;
        return;
    }
    // Read again on every access: another writer can replace the file with
    // one of the same size within the time stamp's granularity, so neither
    // tells the versions apart. The file is small.
    const QDateTime modified = info.lastModified();
    QFile file(m_path);
    QJsonObject values;
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonDocument doc = QJsonDocument::fromJson(escapeByteOrderMarks(file.readAll()));
        if (doc.isObject())
            values = doc.object();
    }
    m_values = values;
    m_loaded = true;
    m_loadedModified = modified;
    m_loadedSize = info.size();
}

bool UserDefaults::contains(const QString &key) const
{
    reloadIfChanged();
    return m_values.contains(key);
}

QJsonValue UserDefaults::value(const QString &key) const
{
    reloadIfChanged();
    return m_values.value(key);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QJsonValue v = value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

bool UserDefaults::boolValue(const QString &key) const
{
    const QJsonValue v = value(key);
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0.0;
    return false;
}

std::optional<QStringList> UserDefaults::stringArray(const QString &key) const
{
    const QJsonValue v = value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

void UserDefaults::set(const QString &key, const QJsonValue &value)
{
    reloadIfChanged();
    if (value.isUndefined())
        m_values.remove(key);
    else
        m_values.insert(key, value);
    write();
}

void UserDefaults::setStringArray(const QString &key, const QStringList &values)
{
    set(key, QJsonArray::fromStringList(values));
}

void UserDefaults::remove(const QString &key)
{
    reloadIfChanged();
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    write();
}

void UserDefaults::write()
{
    m_lastWriteOk = false;
    const QFileInfo info(m_path);
    // The whole file every time; any failure leaves the previous file as it
    // was, and the next change writes everything again.
    const auto failed = [&](const QString &reason) {
        qCWarning(defaultsLog, "settings not saved, the previous file stays: %s: %s", qUtf8Printable(m_path),
                  qUtf8Printable(reason));
    };
    if (!paths::makePrivateDirectory(info.absolutePath()))
        return failed(QStringLiteral("cannot create the directory"));
    AtomicFile file(m_path);
    const QByteArray bytes = escapeByteOrderMarks(QJsonDocument(m_values).toJson(QJsonDocument::Compact));
    if (!file.open() || !file.write(bytes) || !file.commit())
        return failed(file.errorString());
    m_lastWriteOk = true;
    const QFileInfo written(m_path);
    m_loadedModified = written.lastModified();
    m_loadedSize = written.size();
    m_loaded = true;
}

} // namespace brivel
