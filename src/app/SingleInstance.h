#pragma once
// One running app per user session. The first start listens on a local
// socket in the user's private runtime directory; a later start hands its
// URLs (possibly none: then it only asks to be raised) to that one and ends.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

class QLocalServer;

namespace brivel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // "brivel-mobile.socket" in $XDG_RUNTIME_DIR, else in the private
    // per-user temporary directory; each user (and each test's own runtime
    // directory) gets a socket of its own.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    QString socketPath() const { return m_socketPath; }

    // Hands `urls` to a running app. True when one took them.
    bool handOver(const QList<QUrl> &urls, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const;

    // Starts listening; a socket file that nobody answers on is removed
    // first. False when another app is already listening or the socket
    // cannot be made.
    bool listen();
    bool isListening() const;

    // Caps on what one later start may hand over.
    static constexpr qsizetype maximumMessageBytes = 64 * 1024;
    static constexpr qsizetype maximumURLs = 16;

signals:
    // A later start asked for the window; `urls` in the order given.
    void activated(const QList<QUrl> &urls);

private:
    void acceptPending();

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};

} // namespace brivel
