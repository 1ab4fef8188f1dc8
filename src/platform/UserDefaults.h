#pragma once
// The app's user defaults: a typed key/value store kept as one JSON file,
// written atomically on every change and re-read when the file changed on
// disk (another process, e.g. a hand-off from outside the app, may write it).
// Keys are stored verbatim, so keys holding URLs ("//") stay intact.
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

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

    // Whether the last write reached the disk.
    bool lastWriteSucceeded() const { return m_lastWriteOk; }

private:
    void reloadIfChanged() const;
    void write();

    QString m_path;
    mutable QJsonObject m_values;
    mutable QDateTime m_loadedModified;
    mutable qint64 m_loadedSize = -1;
    mutable bool m_loaded = false;
    bool m_lastWriteOk = true;
};

} // namespace brivel
