#include "SingleInstance.h"

#include "Paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace brivel {

namespace {

const QString socketName = QStringLiteral("brivel-mobile.socket");
// What the running app answers once it has taken a hand-over.
const QByteArray confirmation = QByteArrayLiteral("ok\n");
// What it answers to anything else; nothing is taken then.
const QByteArray tooLongAnswer = QByteArrayLiteral("error: the message is too long\n");
const QByteArray notAHandOverAnswer = QByteArrayLiteral("error: not a hand-over message\n");

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

namespace {

// Why another user could replace `folder`, or anything in it, by renaming
// or removing what it holds: a folder that is not ours or root's, or one
// others may write to without the sticky bit (which keeps each entry to its
// owner). Empty when nobody else can. `folder` has no links left in it.
QString sharedFolderProblem(const QString &folder)
{
    struct stat st {};
    if (lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("the folder %1 cannot be read: %2").arg(folder, errnoText());
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (st.st_uid != getuid() && st.st_uid != 0)
        return QStringLiteral("the folder %1 belongs to user %2, neither this user (%3) nor root")
            .arg(folder)
            .arg(st.st_uid)
            .arg(getuid());
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return QStringLiteral("the folder %1 has mode %2: other users can change what it holds")
            .arg(folder, QStringLiteral("0%1").arg(st.st_mode & 07777, 3, 8, QLatin1Char('0')));
    return {};
}

// `folder` with every link on its way resolved, when each folder it lies in
// (up to the root) is safe from other users; else the problem.
struct RealFolder {
    QString path;
    QString problem;
};

RealFolder realFolder(const QString &folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return {{}, QStringLiteral("the folder \"%1\" is not an absolute path").arg(folder)};
    const QString clean = QDir::cleanPath(folder);
    const QFileInfo info(clean);
    if (info.fileName().isEmpty())
        return {{}, QStringLiteral("the folder %1 is the root").arg(clean)};
    // The folder's own name is judged as it is (a link there is refused);
    // only the folders it lies in are followed to where they really are.
    char *resolved = ::realpath(QFile::encodeName(info.path()).constData(), nullptr);
    if (!resolved)
        return {{}, QStringLiteral("the folder %1 cannot be read: %2").arg(info.path(), errnoText())};
    const QString parent = QFile::decodeName(resolved);
    std::free(resolved);
    for (QString above = parent;; above = QFileInfo(above).path()) {
        const QString problem = sharedFolderProblem(above);
        if (!problem.isEmpty())
            return {{}, problem};
        if (above == QLatin1String("/"))
            break;
    }
    return {QDir(parent).filePath(info.fileName()), {}};
}

} // namespace

QString SingleInstance::privateFolderProblem(const QString &folder)
{
    const RealFolder real = realFolder(folder);
    if (!real.problem.isEmpty())
        return real.problem;
    struct stat st {};
    const QByteArray native = QFile::encodeName(real.path);
    if (lstat(native.constData(), &st) != 0)
        return QStringLiteral("the folder %1 cannot be read: %2").arg(real.path, errnoText());
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("the folder %1 is a symbolic link").arg(real.path);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(real.path);
    if (st.st_uid != getuid())
        return QStringLiteral("the folder %1 belongs to user %2, not to this user (%3)")
            .arg(real.path)
            .arg(st.st_uid)
            .arg(getuid());
    if ((st.st_mode & 07777) != 0700)
        return QStringLiteral("the folder %1 has mode %2, not 0700")
            .arg(real.path, QStringLiteral("0%1").arg(st.st_mode & 07777, 3, 8, QLatin1Char('0')));
    return {};
}

namespace {

// The longest socket path the kernel takes (sun_path less its final zero).
constexpr qsizetype longestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

bool socketFits(const QString &folder)
{
    return QFile::encodeName(QDir(folder).filePath(socketName)).size() <= longestSocketPath;
}

// The machine's name as one safe path component: homes shared between
// machines keep one app per machine.
QString hostComponent()
{
    QString host = QSysInfo::machineHostName();
    for (QChar &c : host) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-' && c != u'.' && c != u'_')
            c = u'_';
    }
    return host.isEmpty() || host.startsWith(u'.') ? QStringLiteral("localhost") : host;
}

} // namespace

QString SingleInstance::privateFolderInHome()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home))
            return {};
        cache = home + QStringLiteral("/.cache");
    }
    const QString folder = QDir::cleanPath(cache + QStringLiteral("/brivel-mobile-") + hostComponent());
    return socketFits(folder) ? folder : QString();
}

SingleInstance::Location SingleInstance::defaultLocation()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative runtime folder is ignored, as if unset.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        // Nobody else can make a folder in the user's home first; the shared
        // temporary folder is only the last resort. A cache folder that
        // leads (through a link) somewhere others can change is passed
        // over before anything is made there.
        const QString inHome = privateFolderInHome();
        if (!inHome.isEmpty() && paths::makePrivateDirectory(QFileInfo(inHome).path())) {
            const RealFolder real = realFolder(inHome);
            if (real.problem.isEmpty() && socketFits(real.path) && paths::makePrivateDirectory(real.path)
                && privateFolderProblem(real.path).isEmpty())
                return {QDir(real.path).filePath(socketName), {}};
        }
        folder = paths::sharedTemporaryDirectory() + QStringLiteral("/brivel-mobile-") + QString::number(getuid());
        // Made private; one that exists already is checked like any other.
        if (mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return {{}, QStringLiteral("the folder %1 cannot be made: %2").arg(folder, errnoText())};
    }
    const QString problem = privateFolderProblem(folder);
    if (!problem.isEmpty())
        return {{}, problem};
    // The socket goes where the folder really is: the place just judged.
    const QString real = realFolder(folder).path;
    if (!socketFits(real))
        return {{}, QStringLiteral("the folder %1 is too deep for a local socket").arg(real)};
    return {QDir(real).filePath(socketName), {}};
}

QString SingleInstance::defaultSocketPath() { return defaultLocation().socketPath; }

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    // The server closes before the lock is released. The other way round, a new owner could
    // already have its socket at this path when the close removes it.
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::lockPath() const
{
    // "brivel-mobile.socket" gets "brivel-mobile.lock" beside it.
    const QFileInfo socket(m_socketPath);
    return socket.dir().filePath(socket.completeBaseName() + QStringLiteral(".lock"));
}

// True only when the confirmation came back. URLs past maximumURLs are not sent; an empty list is
// still sent, as a start without URLs.
bool SingleInstance::handOver(const QList<QUrl> &urls, std::chrono::milliseconds connectTimeout,
                              std::chrono::milliseconds answerTimeout) const
{
    if (m_socketPath.isEmpty())
        return false;
    QJsonArray list;
    for (const QUrl &url : urls.mid(0, maximumURLs))
        list.append(url.toString(QUrl::FullyEncoded));
    QByteArray message = QJsonDocument(QJsonObject{{QStringLiteral("urls"), list}}).toJson(QJsonDocument::Compact);
    // The newline ends the message for the reader's canReadLine(). Compact JSON contains no raw
    // newline, so there is just this one.
    message.append('\n');
    // The reader applies the same limit, newline included, and would cut the connection.
    if (message.size() > maximumMessageBytes)
        return false;

    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(int(connectTimeout.count())))
        return false;
    socket.write(message);
    // One deadline covers writing and waiting: if writing takes 200 of 1000 ms, 800 ms are left
    // for the answer.
    const QDeadlineTimer deadline(answerTimeout);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    // The running app answers once it has taken the hand-over; a closed
    // connection without that answer (an app over its cap of connections,
    // or one that is ending) took nothing.
    while (!socket.canReadLine()) {
        // Checked only when no full line is there, so an answer that arrived just before the
        // connection closed still counts.
        if (socket.state() != QLocalSocket::ConnectedState || deadline.hasExpired())
            return false;
        socket.waitForReadyRead(int(deadline.remainingTime()));
    }
    return socket.readLine(confirmation.size() + 1) == confirmation;
}

bool SingleInstance::tryLock()
{
    // A second flock through a newly opened descriptor would conflict with the lock this object
    // already holds.
    if (m_lockFd >= 0)
        return true;
    if (m_socketPath.isEmpty()) {
        m_error = QStringLiteral("no folder for the socket");
        return false;
    }
    const QByteArray native = QFile::encodeName(lockPath());
    // O_NOFOLLOW refuses a link in the lock's place. O_CLOEXEC keeps started programs from
    // inheriting the descriptor, which would hold the lock after the app has ended.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = QStringLiteral("the lock %1 cannot be opened: %2").arg(lockPath(), errnoText());
        return false;
    }
    // Does not wait when another process holds the lock. The kernel drops the lock when its holder
    // ends, even by a crash, so a leftover file blocks nobody.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = errno == EWOULDBLOCK ? QStringLiteral("another start of the app holds %1").arg(lockPath())
                                       : QStringLiteral("the lock %1 cannot be taken: %2").arg(lockPath(), errnoText());
        ::close(fd);
        return false;
    }
    // The holder's process id, for whoever looks; the lock itself is the flock.
    const QByteArray pid = QByteArray::number(qint64(getpid())) + '\n';
    // Emptied only once the lock is held, so a losing start leaves the holder's id alone. Without
    // it, writing 99 over 12345 would leave old digits behind.
    if (ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), size_t(pid.size())) < 0) {
        // Only informative: the lock holds without it.
    }
    m_lockFd = fd;
    return true;
}

SingleInstance::Claim SingleInstance::claimOrHandOver(const QList<QUrl> &urls, std::chrono::milliseconds patience)
{
    // Both ways are tried at least once, even with no patience at all, because the deadline is
    // checked only after them.
    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (tryLock())
            return Claim::claimed;
        // The holder may not listen yet (it is still starting), or may have
        // ended just now (then the lock is free on the next turn).
        if (handOver(urls, std::chrono::milliseconds(500),
                     std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()))))
            return Claim::handedOver;
        if (deadline.hasExpired())
            return Claim::noAnswer;
        QThread::msleep(50);
    }
}

bool SingleInstance::listen()
{
    // A repeated call only reports the state of the server that exists.
    if (m_server)
        return m_server->isListening();
    if (!tryLock())
        return false;
    // Whoever holds the lock owns the socket: one still there was left by an
    // app that ended without cleaning up.
    QLocalServer::removeServer(m_socketPath);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        m_error = QStringLiteral("cannot listen on %1: %2").arg(m_socketPath, server->errorString());
        // m_server stays null after a failure, so a later call can try again; the lock is kept.
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptPending);
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::acceptPending()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (m_connections >= maximumConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        // A connection counts until its socket is destroyed, not just disconnected. Refused
        // sockets never get here, so they do not lower the count.
        connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A start hands over at once; one that stays silent is cut off.
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Arriving bytes do not restart the timer, so this limits the whole connection. As a child
        // of the socket it goes away with it.
        idle->start(idleTimeout);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        // Bytes that came before readyRead was connected might bring no further signal.
        if (socket->bytesAvailable() > 0)
            readMessage(socket);
    }
}

void SingleInstance::answer(QLocalSocket *socket, const QByteArray &reply)
{
    // One message per connection: later bytes are not read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->write(reply);
    socket->flush();
    socket->disconnectFromServer();
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maximumMessageBytes)
            answer(socket, tooLongAnswer);
        return;
    }
    // readLine(n) gives at most n - 1 bytes: a line longer than the bound
    // comes back cut, without its line feed.
    const QByteArray line = socket->readLine(maximumMessageBytes + 1);
    if (line.size() > maximumMessageBytes || !line.endsWith('\n')) {
        answer(socket, tooLongAnswer);
        return;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    const QJsonValue listValue = document.object().value(QLatin1String("urls"));
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !listValue.isArray()) {
        answer(socket, notAHandOverAnswer);
        return;
    }
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    QList<QUrl> urls;
    for (const QJsonValue &value : listValue.toArray()) {
        const QUrl url(value.toString(), QUrl::StrictMode);
        if (url.isValid() && urls.size() < maximumURLs)
            urls.append(url);
    }
    QPointer<QLocalSocket> guard(socket);
    emit activated(urls);
    if (!guard)
        return;
    answer(socket, confirmation);
}

} // namespace brivel
