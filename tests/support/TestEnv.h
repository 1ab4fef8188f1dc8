#pragma once
// Helpers shared by the tests.
#include <QByteArray>
#include <QString>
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

} // namespace brivel::test
