#pragma once
// One running app per user. Which start becomes the app is decided by an
// exclusive lock (flock) on a file in a private folder, taken before the
// socket is made; the kernel lets go of it when its holder ends however it
// ends, so the lock of a dead app is simply taken by the next start. The
// holder then listens on a local socket beside the lock; a later start hands
// its URLs (possibly none: then it only asks to be raised) to that one and
// ends once the running app confirmed it took them.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

class QLocalServer;
class QLocalSocket;

namespace brivel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Where the socket goes: "brivel-mobile.socket" in $XDG_RUNTIME_DIR.
    // When that is unset or not absolute: in privateFolderInHome(), made
    // 0700 when missing, if that can be made and is private; else in
    // "brivel-mobile-<uid>" of the shared temporary folder (/tmp when
    // $TMPDIR names no usable folder; never the root), made 0700 when
    // missing. The folder must be a directory (not a link) owned by this
    // user with mode 0700, and every folder it really lies in (links on the
    // way resolved; the socket's path is the resolved one) must belong to
    // this user or root and be writable by nobody else unless sticky: a
    // cache folder that fails this is passed over for the temporary one;
    // otherwise `error` says why in one line and `socketPath` is empty.
    struct Location {
        QString socketPath;
        QString error;
    };
    static Location defaultLocation();
    // "brivel-mobile-<host name>" in the user's cache folder ($XDG_CACHE_HOME,
    // else ~/.cache), where no other user can make it first; empty when the
    // socket's path there would be too long for a local socket.
    static QString privateFolderInHome();
    // defaultLocation()'s socket path; empty when the folder is refused.
    static QString defaultSocketPath();
    // Why `folder` is not a private folder of this user, by the rules of
    // defaultLocation() (empty when it is).
    static QString privateFolderProblem(const QString &folder);

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    QString socketPath() const { return m_socketPath; }
    // The lock file beside the socket.
    QString lockPath() const;

    // Hands `urls` to a running app. True only when one confirmed it took
    // them; `connectTimeout` bounds the wait for a connection, a connected
    // app gets up to `answerTimeout` to answer.
    bool handOver(const QList<QUrl> &urls, std::chrono::milliseconds connectTimeout = std::chrono::milliseconds(2000),
                  std::chrono::milliseconds answerTimeout = std::chrono::milliseconds(15000)) const;

    // Takes the lock without waiting. False when another start holds it (or
    // the lock file cannot be opened). Held until this object goes.
    bool tryLock();
    bool holdsLock() const { return m_lockFd >= 0; }

    // What a start that found nobody answering does: until `patience` is
    // over, either takes the lock (claimed) or hands over to the start that
    // holds it once that one listens (handedOver). noAnswer: the holder never
    // answered in time.
    enum class Claim { claimed, handedOver, noAnswer };
    Claim claimOrHandOver(const QList<QUrl> &urls,
                          std::chrono::milliseconds patience = std::chrono::milliseconds(20000));

    // Takes the lock when not yet held, removes a socket file left by an
    // app that ended, and listens. False when another app holds the lock or
    // the socket cannot be made (errorString() says why).
    bool listen();
    bool isListening() const;
    QString errorString() const { return m_error; }

    // Caps on what one later start may hand over: a longer message, or one
    // that is no {"urls": [...]} object, is answered with an error line
    // and nothing is taken.
    static constexpr qsizetype maximumMessageBytes = 64 * 1024;
    static constexpr qsizetype maximumURLs = 16;
    // Hand-over connections held at once, and how long one may stay silent;
    // connections beyond the cap are closed at once (their start tries again).
    static constexpr int maximumConnections = 8;
    static constexpr std::chrono::milliseconds idleTimeout{3000};
    int connectionCount() const { return m_connections; }

signals:
    // A later start asked for the window; `urls` in the order given. The
    // start is told the hand-over succeeded once the receivers returned.
    void activated(const QList<QUrl> &urls);

private:
    void acceptPending();
    void readMessage(QLocalSocket *socket);
    // Sends `reply` and ends the connection.
    void answer(QLocalSocket *socket, const QByteArray &reply);

    QString m_socketPath;
    QString m_error;
    int m_lockFd = -1;
    int m_connections = 0;
    QLocalServer *m_server = nullptr;
};

} // namespace brivel
