#include "AtomicFile.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivel {

namespace {

constexpr int linkHopLimit = 40; // as the kernel allows

// The file `path` names once every symbolic link on the way is followed,
// also when the last one points to nothing yet; empty after too many links.
// A path that is no link comes back as it was.
QString followLinks(const QString &path)
{
    QString current = path;
    for (int hop = 0; hop <= linkHopLimit; ++hop) {
        const QByteArray native = QFile::encodeName(current);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        // The link's text, read against the folder that holds it.
        QByteArray text(PATH_MAX, '\0');
        const ssize_t length = ::readlink(native.constData(), text.data(), size_t(text.size()));
        if (length <= 0 || length >= text.size())
            return current;
        text.truncate(length);
        const QString target = QFile::decodeName(text);
        const QFileInfo next(QDir::isAbsolutePath(target) ? target : QFileInfo(current).absolutePath() + u'/' + target);
        const QString folder = QFileInfo(next.absolutePath()).canonicalFilePath();
        current = folder.isEmpty() ? QDir::cleanPath(next.absoluteFilePath()) : folder + u'/' + next.fileName();
    }
    return {};
}

// The longest file name the folder takes, in bytes.
qsizetype longestName(const QString &directory)
{
    const long limit = ::pathconf(QFile::encodeName(directory).constData(), _PC_NAME_MAX);
    return limit > 0 ? qsizetype(limit) : qsizetype(NAME_MAX);
}

} // namespace

// The target's name, a dot and six letters or digits: the name a copy has
// on the disk between its link and its rename, which a store may recognise
// as its own leftover. A name too long for that is shortened first, so any
// name the folder takes can be saved.
QString AtomicFile::copyName() const
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr qsizetype suffixBytes = 7;
    QString stem = QFileInfo(m_target).fileName();
    const qsizetype room = longestName(m_directory) - suffixBytes;
    while (!stem.isEmpty() && QFile::encodeName(stem).size() > room)
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    QString name = m_directory + u'/' + stem + u'.';
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return name;
}

AtomicFile::AtomicFile(QString path, Access access, Links links) : m_target(std::move(path)), m_access(access)
{
    if (links == Links::follow) {
        const QString followed = followLinks(m_target);
        if (followed.isEmpty())
            m_pathError = QStringLiteral("too many symbolic links at %1").arg(m_target);
        else
            m_target = followed;
    }
    m_directory = QFileInfo(m_target).absolutePath();
}

AtomicFile::~AtomicFile() { cancel(); }

bool AtomicFile::fail(const QString &step, int error)
{
    return fail(step + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

bool AtomicFile::fail(const QString &reason)
{
    m_error = reason;
    m_failed = true;
    // Leaves the reason in place, so errorString still answers after the copy is gone.
    cancel();
    return false;
}

bool AtomicFile::open()
{
    cancel();
    m_failed = false;
    m_error.clear();
    m_written = 0;
    if (!m_pathError.isEmpty())
        return fail(m_pathError);
    // A copy without a name first: a crash before it is complete leaves
    // nothing behind.
    const mode_t createMode = m_access == Access::Private ? 0600 : 0666;
    m_fd = ::open(QFile::encodeName(m_directory).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
    if (m_fd >= 0 && !canNameUnnamedFiles()) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0) {
        // File systems without unnamed files, or no way to name one: a new
        // name of its own.
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            const QString name = copyName();
            m_fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          createMode);
            if (m_fd >= 0)
                m_copy = name;
            else if (errno != EEXIST)
                break;
        }
        if (m_fd < 0)
            return fail(QStringLiteral("cannot make a file in %1").arg(m_directory), errno);
    }
    // Private whatever the umask; shared as the file it replaces was.
    mode_t mode = 0600;
    if (m_access == Access::Shared) {
        // A link that is replaced has no permissions to keep.
        struct stat st {};
        if (::lstat(QFile::encodeName(m_target).constData(), &st) != 0 || S_ISLNK(st.st_mode))
            return true; // a new file: 0666 less the umask, as created
        mode = st.st_mode & 07777;
    }
    if (::fchmod(m_fd, mode) != 0)
        return fail(QStringLiteral("cannot set the file's permissions"), errno);
    return true;
}

bool AtomicFile::write(QByteArrayView bytes)
{
    if (m_failed || m_fd < 0)
        return false;
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        // At most 1 GiB per call, and the kernel may take less: 2.5 GiB needs at least three
        // rounds.
        const ssize_t n = ::write(m_fd, data, size_t(std::min<qsizetype>(left, qsizetype(1) << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(QStringLiteral("write after %1 bytes").arg(m_written), errno);
        }
        if (n == 0)
            return fail(QStringLiteral("short write after %1 bytes").arg(m_written));
        data += n;
        left -= n;
        m_written += n;
    }
    return true;
}

namespace {

QByteArray handlePath(int fd) { return "/proc/self/fd/" + QByteArray::number(fd); }

} // namespace

// An unnamed file gets its name through its handle in /proc, which a
// container or chroot may not have mounted; what is there must be this very
// file.
bool AtomicFile::canNameUnnamedFiles() const
{
    struct stat byHandle {};
    struct stat own {};
    return ::stat(handlePath(m_fd).constData(), &byHandle) == 0 && ::fstat(m_fd, &own) == 0
        && byHandle.st_dev == own.st_dev && byHandle.st_ino == own.st_ino;
}

bool AtomicFile::giveTheCopyAName()
{
    const QByteArray handle = handlePath(m_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = copyName();
        if (::linkat(AT_FDCWD, handle.constData(), AT_FDCWD, QFile::encodeName(name).constData(),
                     AT_SYMLINK_FOLLOW)
            == 0) {
            m_copy = name;
            return true;
        }
        if (errno != EEXIST)
            return fail(QStringLiteral("cannot name the file"), errno);
    }
    return fail(QStringLiteral("cannot name the file"), EEXIST);
}

bool AtomicFile::commit(Existing existing)
{
    m_exists = false;
    if (m_failed || m_fd < 0)
        return false;
    // Must come before the rename, or a power cut could leave the target's name on content that
    // never reached the disk.
    if (::fdatasync(m_fd) != 0)
        return fail(QStringLiteral("flush to the disk"), errno);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return fail(QStringLiteral("size check"), errno);
    if (qint64(st.st_size) != m_written)
        return fail(QStringLiteral("short file: %1 of %2 bytes").arg(qint64(st.st_size)).arg(m_written));
    if (m_copy.isEmpty() && !giveTheCopyAName())
        return false;
    const int fd = m_fd;
    // Forgotten before the close, as Linux frees the number even when close fails; cancel would
    // otherwise close it again and might hit a file opened since.
    m_fd = -1;
    if (::close(fd) != 0)
        return fail(QStringLiteral("close"), errno);
    const QByteArray copy = QFile::encodeName(m_copy);
    const QByteArray target = QFile::encodeName(m_target);
    if (existing == Existing::keep) {
        if (!paths::renameNoReplace(copy, target)) {
            // Read before fail runs, since the unlink in cancel may change errno.
            m_exists = errno == EEXIST;
            return fail(QStringLiteral("cannot name %1").arg(m_target), errno);
        }
    } else if (::rename(copy.constData(), target.constData()) != 0) {
        return fail(QStringLiteral("cannot replace %1").arg(m_target), errno);
    }
    // The copy's name is gone after the rename, so cancel must not try to unlink it.
    m_copy.clear();
    // The rename is a change of the directory: flushed, it survives a power
    // cut right after the save. The new content is in place already.
    if (const int error = paths::syncDirectory(m_directory)) {
        m_error = QStringLiteral("flush of %1: %2").arg(m_directory, QString::fromLocal8Bit(std::strerror(error)));
        m_failed = true;
        return false;
    }
    return true;
}

// Can be called repeatedly and in any state: each part is cleared once dealt with. Closing an
// unnamed copy is enough to make it vanish.
void AtomicFile::cancel()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_copy.isEmpty()) {
        ::unlink(QFile::encodeName(m_copy).constData());
        m_copy.clear();
    }
}

} // namespace brivel
