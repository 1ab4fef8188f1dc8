#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivel::paths {

QString applicationSupportDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString privateTemporaryDirectory()
{
    const QString path = QDir::tempPath() + QStringLiteral("/brivel-mobile-") + QString::number(getuid());
    makePrivateDirectory(path);
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    // Refuse a directory someone else made in a shared temporary folder.
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return {};
    if ((st.st_mode & 0077) != 0)
        chmod(native.constData(), 0700);
    return path;
}

QString configDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/BrivelMobile");
}

bool makePrivateDirectory(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !makePrivateDirectory(parent))
        return false;
    const QByteArray native = QFile::encodeName(clean);
    if (mkdir(native.constData(), 0700) != 0)
        return QFileInfo(clean).isDir();
    // mkdir's mode is masked by the umask; set it exactly.
    chmod(native.constData(), 0700);
    return syncDirectory(parent) == 0;
}

int syncDirectory(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error == EINVAL ? 0 : error;
}

} // namespace brivel::paths

namespace brivel::fileprotection {

bool apply(const QString &, ProtectionClass) { return true; }

} // namespace brivel::fileprotection
