/*
 * Gives tests a scratch directory, a one-call file writer and a way to read permission bits.
 */
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace brivel::test {

ScratchDir::ScratchDir() : m_dir(QDir::tempPath() + QStringLiteral("/scratch-XXXXXX")) {}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

int posixMode(const QString &path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Drops the file type but keeps setuid, setgid and sticky: 0100644 becomes 0644.
    return int(st.st_mode & 07777);
}

} // namespace brivel::test
