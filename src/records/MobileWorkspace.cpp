#include "MobileWorkspace.h"

#include "AtomicFile.h"
#include "Paths.h"
#include "TextLimits.h"
#include "WorkspaceCoder.h"
#include "WorkspaceSaveQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivel {

namespace {

Q_LOGGING_CATEGORY(workspaceLog, "brivel.workspace")

const QString kDirectoryName = QStringLiteral("BrivelMobile");
const QString kFileName = QStringLiteral("workspace-v1.json");

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString MobileWorkspaceError::localizedDescription() const
{
    return QStringLiteral("无法完成操作（聊天记录文件错误 %1）。").arg(int(m_kind));
}

QString FileSystemError::localizedDescription() const
{
    const QString name = QFileInfo(m_path).fileName();
    return m_operation == Operation::read
               ? QStringLiteral("无法打开文件“%1”。").arg(name)
               : QStringLiteral("无法保存文件“%1”。").arg(name);
}

MobileWorkspaceStore &MobileWorkspaceStore::shared()
{
    // Made once, even when first asked for from two places.
    static MobileWorkspaceStore store([] {
        const QString support = paths::applicationSupportDirectory();
        return support.isEmpty() ? paths::privateTemporaryDirectory() : support;
    }());
    return store;
}

MobileWorkspaceStore::MobileWorkspaceStore(const QString &baseDirectory)
{
    // No base directory at all (not even a private temporary one): the store
    // refuses to read or write instead of using a relative path.
    if (!baseDirectory.isEmpty()) {
        m_directoryPath = QDir::cleanPath(QDir(baseDirectory).absoluteFilePath(kDirectoryName));
        m_statePath = m_directoryPath + QLatin1Char('/') + kFileName;
    }
    m_saves = std::make_shared<WorkspaceSaveQueue>(
        [directory = m_directoryPath, path = m_statePath](const MobileWorkspaceState &state) {
            saveLogged(directory, path, state);
        });
}

quint64 MobileWorkspaceStore::saveInBackground(MobileWorkspaceState state) const
{
    return m_saves->submit(std::move(state));
}

void MobileWorkspaceStore::waitForSaves() const { m_saves->wait(); }

void MobileWorkspaceStore::finishSaves() const { m_saves->finish(); }

WorkspaceSaveNotifier *MobileWorkspaceStore::saveNotifier() const { return m_saves->notifier(); }

std::optional<MobileWorkspaceState> MobileWorkspaceStore::load() const
{
    waitForSaves();
    m_lastSetAside.clear();
    if (m_statePath.isEmpty())
        throw FileSystemError(FileSystemError::Operation::read, kFileName, QStringLiteral("no private directory"));
    // A crash between naming the writer's copy and renaming it leaves a
    // full copy behind, one more with every such crash.
    paths::removeLeftoverCopies(m_statePath);
    const QByteArray native = QFile::encodeName(m_statePath);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw FileSystemError(FileSystemError::Operation::read, m_statePath, errnoText(errno));
    }
    try {
        return loadUnguarded();
    } catch (...) {
        // The file is there but cannot be used: keep it under another name
        // before the error reaches the caller, whose next save would
        // otherwise replace the owner's only copy.
        m_lastSetAside = setAside();
        throw;
    }
}

std::optional<MobileWorkspaceState> MobileWorkspaceStore::loadUnguarded() const
{
    const QByteArray native = QFile::encodeName(m_statePath);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        throw FileSystemError(FileSystemError::Operation::read, m_statePath, errnoText(errno));
    // Only a regular file is opened: a directory or a pipe at this name
    // would fail late or block the main thread.
    if (!S_ISREG(st.st_mode))
        throw FileSystemError(FileSystemError::Operation::read, m_statePath, QStringLiteral("not a regular file"));
    // Checked on the size before anything is read.
    if (qint64(st.st_size) > maximumFileSize)
        throw MobileWorkspaceError::fileTooLarge();

    QFile file(m_statePath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(FileSystemError::Operation::read, m_statePath, file.errorString());
    // Never more than the limit, even if the file grew after the check.
    const QByteArray bytes = file.read(maximumFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(FileSystemError::Operation::read, m_statePath, file.errorString());
    if (bytes.size() > maximumFileSize)
        throw MobileWorkspaceError::fileTooLarge();

    return decodeFile(bytes);
}

MobileWorkspaceState MobileWorkspaceStore::decodeFile(const QByteArray &bytes)
{
    const MobileWorkspaceState state = json::decodeWorkspace(bytes);
    if (state.version != 1)
        throw MobileWorkspaceError::unsupportedVersion();
    return normalized(state);
}

namespace {

MobileWorkspaceFileStamp stampOf(const struct stat &st)
{
    MobileWorkspaceFileStamp stamp;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

} // namespace

MobileWorkspaceReadAhead MobileWorkspaceStore::readAhead() const
{
    MobileWorkspaceReadAhead ahead;
    if (m_statePath.isEmpty())
        return ahead;
    waitForSaves();
    QFile file(m_statePath);
    // The same checks as load(), on the open file itself.
    struct stat before {};
    if (!file.open(QIODevice::ReadOnly) || ::fstat(file.handle(), &before) != 0
        || !S_ISREG(before.st_mode) || qint64(before.st_size) > maximumFileSize)
        return ahead;
    const QByteArray bytes = file.read(maximumFileSize + 1);
    struct stat after {};
    if (file.error() != QFileDevice::NoError || bytes.size() > maximumFileSize || ::fstat(file.handle(), &after) != 0)
        return ahead;
    // Written to while it was read: what was read may be half of each.
    if (!(stampOf(before) == stampOf(after)) || qint64(bytes.size()) != qint64(after.st_size))
        return ahead;
    try {
        ahead.state = decodeFile(bytes);
    } catch (...) {
        return ahead;
    }
    ahead.stamp = stampOf(after);
    ahead.usable = true;
    return ahead;
}

std::optional<MobileWorkspaceState> MobileWorkspaceStore::load(const MobileWorkspaceReadAhead &ahead) const
{
    if (!ahead.usable || m_statePath.isEmpty())
        return load();
    // A save handed over after the read ahead changes the stamp.
    waitForSaves();
    struct stat st {};
    // Not a link or anything else that load() would refuse, and still the
    // file that was read.
    if (::lstat(QFile::encodeName(m_statePath).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || !(stampOf(st) == ahead.stamp))
        return load();
    m_lastSetAside.clear();
    paths::removeLeftoverCopies(m_statePath);
    return ahead.state;
}

QString MobileWorkspaceStore::setAside() const
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = m_statePath + QStringLiteral(".unreadable-") + stamp;
    const QByteArray from = QFile::encodeName(m_statePath);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString target = attempt == 0 ? base : base + QLatin1Char('-') + QString::number(attempt);
        if (paths::renameNoReplace(from, QFile::encodeName(target)))
            return target;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

void MobileWorkspaceStore::save(const MobileWorkspaceState &state) const
{
    // After what was handed over before: never older content over newer.
    waitForSaves();
    saveLogged(m_directoryPath, m_statePath, state);
}

void MobileWorkspaceStore::saveLogged(const QString &directoryPath, const QString &statePath,
                                      const MobileWorkspaceState &state)
{
    try {
        saveUnguarded(directoryPath, statePath, state);
    } catch (const FileSystemError &error) {
        qCWarning(workspaceLog, "workspace not saved, the previous file stays: %s: %s", qUtf8Printable(error.path()),
                  qUtf8Printable(error.reason()));
        throw;
    } catch (const MobileWorkspaceError &error) {
        if (error.kind() == MobileWorkspaceError::Kind::fileTooLarge)
            qCWarning(workspaceLog, "workspace not saved, the previous file stays: larger than %lld bytes",
                      maximumFileSize);
        throw;
    } catch (const json::EncodingError &error) {
        qCWarning(workspaceLog, "workspace not saved, the previous file stays: %s", qUtf8Printable(error.detail()));
        throw;
    }
}

void MobileWorkspaceStore::saveUnguarded(const QString &directoryPath, const QString &statePath,
                                         const MobileWorkspaceState &state)
{
    if (directoryPath.isEmpty())
        throw FileSystemError(FileSystemError::Operation::write, kFileName, QStringLiteral("no private directory"));
    if (!paths::makePrivateDirectory(directoryPath))
        throw FileSystemError(FileSystemError::Operation::write, directoryPath,
                              QStringLiteral("cannot create the directory"));

    const MobileWorkspaceState normal = normalized(state);
    paths::removeLeftoverCopies(statePath);

    // A private copy beside the target replaces it in one rename, so a
    // reader never sees half a file, and a copy that did not reach the disk
    // whole never replaces it.
    AtomicFile file(statePath);
    if (!file.open())
        throw FileSystemError(FileSystemError::Operation::write, statePath, file.errorString());
    // Written as it is encoded: the largest file never has to be held in
    // memory whole. Too large or not encodable, the copy is thrown away
    // and the old file stays.
    qint64 written = 0;
    const json::WorkspaceSink sink = [&](QByteArrayView piece) {
        written += piece.size();
        if (written > maximumFileSize)
            throw MobileWorkspaceError::fileTooLarge();
        if (!file.write(piece))
            throw FileSystemError(FileSystemError::Operation::write, statePath, file.errorString());
    };
    json::encodeWorkspace(normal, sink);
    if (!file.commit())
        throw FileSystemError(FileSystemError::Operation::write, statePath, file.errorString());

    if (!fileprotection::apply(statePath, fileprotection::ProtectionClass::CompleteUntilFirstUserAuthentication))
        throw FileSystemError(FileSystemError::Operation::write, statePath,
                              QStringLiteral("cannot set the file protection"));
}

QString MobileWorkspaceStore::clipped(const QString &text, qsizetype limit)
{
    return text::prefixScalars(text, limit);
}

MobileWorkspaceState MobileWorkspaceStore::normalized(const MobileWorkspaceState &state)
{
    MobileWorkspaceState result;
    const qsizetype count = state.conversations.size();
    const qsizetype first = count > maximumConversations ? count - maximumConversations : 0;
    result.conversations = state.conversations.mid(first);

    // The budget is spent from the end of the list backwards: the most
    // recent conversations keep their history first.
    qsizetype budget = maximumMessages;
    for (qsizetype i = result.conversations.size() - 1; i >= 0; --i) {
        MobileConversation &conversation = result.conversations[i];
        const qsizetype messageCount = conversation.messages.size();
        const qsizetype take = std::min(messageCount, budget);
        QList<MobileMessage> kept;
        kept.reserve(take);
        for (qsizetype m = messageCount - take; m < messageCount; ++m) {
            MobileMessage message = conversation.messages.at(m);
            message.text = text::trimmedWhitespaceAndNewlines(clipped(message.text, maximumMessageScalars));
            if (message.text.isEmpty())
                continue;
            kept.append(std::move(message));
        }
        budget -= kept.size();
        conversation.messages = std::move(kept);
        conversation.title = clipped(conversation.title, maximumTitleScalars);
    }

    if (result.conversations.isEmpty()) {
        MobileConversation fresh;
        fresh.id = QUuid::createUuid();
        fresh.title = QStringLiteral("新对话");
        fresh.createdAt = Date::now();
        fresh.updatedAt = fresh.createdAt;
        result.conversations.append(fresh);
    }

    const bool selectionExists = std::any_of(result.conversations.cbegin(), result.conversations.cend(),
                                             [&](const MobileConversation &c) {
                                                 return c.id == state.selectedConversationID;
                                             });
    result.selectedConversationID =
        selectionExists ? state.selectedConversationID : result.conversations.last().id;
    result.version = 1;
    result.memoryEnabled = state.memoryEnabled;
    result.customMemory = clipped(state.customMemory, maximumMemoryScalars);
    return result;
}

} // namespace brivel
