#include "TestEnv.h"

#include <QFile>

#include <sys/stat.h>

namespace brivel::test {

ScratchDir::ScratchDir() : m_dir(QDir::tempPath() + QStringLiteral("/scratch-XXXXXX")) {}

int posixMode(const QString &path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

} // namespace brivel::test
