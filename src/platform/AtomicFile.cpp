/*
 * Writes new content to a copy in the target's directory and renames it over the target once it is
 * flushed and its size is checked. The order is open, write as often as needed, then commit. The
 * copy is known by its descriptor, its name or both, and cancel clears whichever is there. A
 * failed step goes through fail, which keeps the reason and drops the copy; write and commit then
 * refuse until open starts afresh.
 */
#include "AtomicFile.h"

#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivel {

namespace {

// Six letters or digits after a dot: the name a copy has on the disk between
// its link and its rename, which a store may recognise as its own leftover.
QString copyName(const QString &target)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = target + QLatin1Char('.');
    // The array's size counts the closing zero byte, so one is taken off to draw from the 62
    // letters and digits alone.
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return name;
}

} // namespace

AtomicFile::AtomicFile(QString path, Access access) : m_target(std::move(path)), m_access(access)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(m_target).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link that leads nowhere resolves to an empty path; the target then stays the link
        // itself, and a commit puts the file in the link's place.
        const QString resolved = QFileInfo(m_target).canonicalFilePath();
        if (!resolved.isEmpty())
            m_target = resolved;
    }
    // The copy is made here because neither a hard link nor a rename can cross file systems.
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
    // A copy without a name first: a crash before it is complete leaves
    // nothing behind.
    const mode_t createMode = m_access == Access::Private ? 0600 : 0666;
    m_fd = ::open(QFile::encodeName(m_directory).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
    if (m_fd < 0) {
        // File systems without unnamed files: a new name of its own.
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            const QString name = copyName(m_target);
            m_fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          createMode);
            // Only a name already taken is worth another try; other errors would come back with
            // each new name.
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
        struct stat st {};
        if (::stat(QFile::encodeName(m_target).constData(), &st) != 0)
            return true; // a new file: 0666 less the umask, as created
        mode = st.st_mode & 07777;
    }
    // Unlike the mode given to open, this one is not cut down by the umask.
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

bool AtomicFile::giveTheCopyAName()
{
    // The unnamed copy is reached through its descriptor's entry in /proc, which is a symbolic
    // link; AT_SYMLINK_FOLLOW links the file behind it and not the entry.
    const QByteArray handle = "/proc/self/fd/" + QByteArray::number(m_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = copyName(m_target);
        if (::linkat(AT_FDCWD, handle.constData(), AT_FDCWD, QFile::encodeName(name).constData(),
                     AT_SYMLINK_FOLLOW)
            == 0) {
            m_copy = name;
            return true;
        }
        // A hard link never replaces an existing file, so it cannot take the target's name
        // directly; it takes a spare name, and commit renames that.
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
