/*
 * Resolves the app's directories from Qt's standard locations and the environment, and uses direct
 * POSIX calls where the errno, the exact mode or a flush to disk matters.
 * privateTemporaryDirectory builds on sharedTemporaryDirectory and makePrivateDirectory; the
 * latter recurses up to the first existing parent and flushes each new entry with syncDirectory.
 * No state is kept between calls.
 */
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivel::paths {

namespace {

bool isLeftoverCopyName(const QString &name, const QString &fileName)
{
    const qsizetype prefix = fileName.size() + 1;
    // For "a.json" the prefix is 7 long, so a match such as "a.json.Ab12Cd" has exactly 13
    // characters.
    if (name.size() != prefix + 6 || !name.startsWith(fileName) || name.at(fileName.size()) != u'.')
        return false;
    for (qsizetype i = prefix; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            return false;
    }
    return true;
}

} // namespace

void removeLeftoverCopies(const QString &filePath)
{
    const QFileInfo file(filePath);
    const QString fileName = file.fileName();
    const QDir dir = file.absoluteDir();
    // The pattern only narrows the listing: "?" takes any character, and a "*" or "[" in the
    // file's own name acts as a wildcard. Each name is therefore checked again exactly.
    const QStringList names =
        dir.entryList({fileName + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!isLeftoverCopyName(name, fileName))
            continue;
        const QByteArray native = QFile::encodeName(dir.filePath(name));
        struct stat st {};
        // Regular files only, never what a link points to.
        if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(native.constData());
    }
}

bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These two mean that the file system or the kernel lacks the call, so the hard link is tried.
    // Other errors, EEXIST among them, are final and stay in errno.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // File systems without RENAME_NOREPLACE: a hard link fails on an
    // existing name, then the old name goes.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;
    struct stat st {};
    // lstat does not follow links, so even a dangling link counts as an existing name.
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

QString applicationSupportDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString sharedTemporaryDirectory()
{
    // QDir::tempPath() is empty for a missing folder and follows a relative
    // one from wherever the program was started.
    const QString named = qEnvironmentVariable("TMPDIR");
    // Cleaning comes first so that "/tmp/.." is recognised as the root and turned down.
    const QString clean = named.isEmpty() ? QString() : QDir::cleanPath(named);
    if (QDir::isAbsolutePath(clean) && clean != QLatin1String("/") && QFileInfo(clean).isDir())
        return clean;
    return QStringLiteral("/tmp");
}

QString privateTemporaryDirectory()
{
    const QString path = sharedTemporaryDirectory() + QStringLiteral("/brivel-mobile-") + QString::number(getuid());
    // The result is not needed: an existing directory is accepted there whatever its owner or
    // mode, so the checks below decide. With lstat, a symbolic link fails S_ISDIR too.
    makePrivateDirectory(path);
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    // Refuse a directory someone else made in a shared temporary folder.
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return {};
    // A mode of 0755 leaves 0055 under this mask, so group and others lose their access.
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
    // The root is its own parent, which ends the recursion.
    if (parent != clean && !makePrivateDirectory(parent))
        return false;
    const QByteArray native = QFile::encodeName(clean);
    // mkdir also fails when another process made the directory since the check above; that still
    // counts as success.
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
    // errno is saved before close() can overwrite it.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error == EINVAL ? 0 : error;
}

} // namespace brivel::paths

namespace brivel::fileprotection {

bool apply(const QString &, ProtectionClass) { return true; }

} // namespace brivel::fileprotection
