#pragma once
// Helpers shared by the tests.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace brivel::test {

// A fresh private directory for one test case; removed with the object.
class ScratchDir {
public:
    ScratchDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Writes `content` to `path`, creating missing parent directories. False
// when the file could not be written.
bool writeFile(const QString &path, const QByteArray &content);

// POSIX permission bits of a path (e.g. 0700), or -1.
int posixMode(const QString &path);

// The threads of this process that are the app's own (named "brivel-…":
// the engine's worker, the voice-call decoding, the save writer), by name.
QStringList appThreadsRunning();

} // namespace brivel::test
