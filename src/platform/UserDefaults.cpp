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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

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

void logNotSaved(const QString &path, const QString &reason)
{
    qCWarning(defaultsLog, "settings not saved, the previous file stays: %s: %s", qUtf8Printable(path),
              qUtf8Printable(reason));
}

// The exclusive lock of the writers of one file, held while it lives. A
// lock file of its own, since the defaults file itself is replaced by every
// write; the kernel lets go of it however the holder ends. A change takes a
// read and a write of a small file, so a writer that holds the lock longer
// than the wait is stopped (suspended, in a debugger, frozen): the change
// then fails as a failed write does, instead of holding its caller (the
// screen, or a start that hands over a question) for as long as that lasts.
class WriterLock {
public:
    WriterLock(const QString &path, std::chrono::milliseconds wait)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_error = QStringLiteral("cannot open the lock %1: %2").arg(path, errnoText());
            return;
        }
        // flock has no time-out of its own: asked again with a growing
        // pause until the wait is over.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::chrono::microseconds pause{200};
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                m_error = QStringLiteral("cannot take the lock %1: %2").arg(path, errnoText());
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                m_error = QStringLiteral("another process has held the lock %1 for over %2 ms")
                              .arg(path)
                              .arg(wait.count());
                break;
            }
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::microseconds(20000));
        }
        ::close(m_fd);
        m_fd = -1;
    }
    ~WriterLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;

    bool isHeld() const { return m_fd >= 0; }
    QString error() const { return m_error; }

private:
    static QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

    int m_fd = -1;
    QString m_error;
};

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

void UserDefaults::reload() const
{
    // Read again on every access: another writer can replace the file with
    // one of the same size within the time stamp's granularity (and the
    // freed inode number can come back), so nothing short of the bytes
    // tells the versions apart. The file is small.
    QJsonObject values;
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonDocument doc = QJsonDocument::fromJson(escapeByteOrderMarks(file.readAll()));
        if (doc.isObject())
            values = doc.object();
    }
    m_values = values;
}

bool UserDefaults::contains(const QString &key) const
{
    reload();
    return m_values.contains(key);
}

QJsonValue UserDefaults::value(const QString &key) const
{
    reload();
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
    update([&](QJsonObject &values) {
        if (value.isUndefined())
            values.remove(key);
        else
            values.insert(key, value);
    });
}

void UserDefaults::setStringArray(const QString &key, const QStringList &values)
{
    set(key, QJsonArray::fromStringList(values));
}

void UserDefaults::remove(const QString &key)
{
    update([&](QJsonObject &values) { values.remove(key); });
}

bool UserDefaults::update(const std::function<void(QJsonObject &values)> &change)
{
    m_lastWriteOk = false;
    const QString directory = QFileInfo(m_path).absolutePath();
    if (!paths::makePrivateDirectory(directory)) {
        logNotSaved(m_path, QStringLiteral("cannot create the directory"));
        return false;
    }
    const WriterLock lock(lockPath(), lockWait);
    if (!lock.isHeld()) {
        logNotSaved(m_path, lock.error());
        return false;
    }
    // No other writer is between naming its copy and renaming it now: a
    // copy there was left by a writer that died in between.
    paths::removeLeftoverCopies(m_path);
    reload();
    QJsonObject values = m_values;
    change(values);
    if (values == m_values) {
        m_lastWriteOk = true;
        return true;
    }
    return write(values);
}

bool UserDefaults::write(const QJsonObject &values)
{
    // The whole file every time; any failure leaves the previous file as it
    // was, and the next change writes everything again.
    AtomicFile file(m_path);
    const QByteArray bytes = escapeByteOrderMarks(QJsonDocument(values).toJson(QJsonDocument::Compact));
    if (!file.open() || !file.write(bytes) || !file.commit()) {
        logNotSaved(m_path, file.errorString());
        return false;
    }
    m_lastWriteOk = true;
    m_values = values;
    return true;
}

} // namespace brivel
