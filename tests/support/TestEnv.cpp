/*
 * Gives tests parent-making file writes, permission bits and the names of this process's own
 * threads, the last read from Linux's /proc.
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

QStringList appThreadsRunning()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Each entry is a thread id. Threads sharing a name are listed once each, so repeats survive
    // the sorting.
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (name.startsWith(QLatin1String("brivel-")))
            names.append(name);
    }
    names.sort();
    return names;
}

int posixMode(const QString &path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type but keeps setuid, setgid and sticky: 0100600 gives 0600.
    return int(st.st_mode & 07777);
}

} // namespace brivel::test
