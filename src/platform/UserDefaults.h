#pragma once
// The app's user defaults: a typed key/value store kept as one JSON file,
// read again on every access and written atomically on every change. Other
// processes of the user write the same file (a later start of the program
// leaves a hand-off there while the app runs), so every change is a
// read-modify-write under an exclusive lock that all of them take: the file
// is read again under the lock, changed and written back before the lock is
// let go, and no change of one process can undo another's.
// Keys are stored verbatim, so keys holding URLs ("//") stay intact.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace brivel {

class UserDefaults {
public:
    explicit UserDefaults(QString filePath);

    // The standard defaults of the app: "BrivelMobile/defaults.json" in the
    // user's configuration directory.
    static UserDefaults &standard();
    static QString standardFilePath();

    QString filePath() const { return m_path; }
    // The lock file beside the file, which every writer holds while it
    // changes the file.
    QString lockPath() const { return m_path + QStringLiteral(".lock"); }

    bool contains(const QString &key) const;
    // Undefined when absent.
    QJsonValue value(const QString &key) const;
    // Present only when stored as a text.
    std::optional<QString> string(const QString &key) const;
    // A stored flag; a stored number counts as true when not zero; anything
    // else (or nothing) is false.
    bool boolValue(const QString &key) const;
    // Present only when stored as an array of texts.
    std::optional<QStringList> stringArray(const QString &key) const;

    void set(const QString &key, const QJsonValue &value);
    void setString(const QString &key, const QString &value) { set(key, QJsonValue(value)); }
    void setBool(const QString &key, bool value) { set(key, QJsonValue(value)); }
    void setStringArray(const QString &key, const QStringList &values);
    void remove(const QString &key);

    // One locked read-modify-write: `change` gets the values as the file
    // holds them now and edits them; they are written back when they
    // changed. False when the lock or the write failed (another writer held
    // the lock for longer than `lockWait`, among others): the file then
    // stays as it was.
    // A value taken out here (read and removed in one change) is taken by
    // one process only. `change` must not change these defaults itself (the
    // lock is held, even against this process).
    bool update(const std::function<void(QJsonObject &values)> &change);

    // How long a change waits for another writer's lock before it fails.
    static constexpr std::chrono::milliseconds lockWait{2000};

    // Whether the last write reached the disk.
    bool lastWriteSucceeded() const { return m_lastWriteOk; }

private:
    void reload() const;
    bool write(const QJsonObject &values);

    QString m_path;
    mutable QJsonObject m_values;
    bool m_lastWriteOk = true;
};

} // namespace brivel
