#include "SingleInstance.h"

#include "Paths.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

namespace brivel {

QString SingleInstance::defaultSocketPath()
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = paths::privateTemporaryDirectory();
    return QDir(dir).filePath(QStringLiteral("brivel-mobile.socket"));
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

bool SingleInstance::handOver(const QList<QUrl> &urls, std::chrono::milliseconds timeout) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(int(timeout.count())))
        return false;
    QJsonArray list;
    for (const QUrl &url : urls.mid(0, maximumURLs))
        list.append(url.toString(QUrl::FullyEncoded));
    QByteArray message = QJsonDocument(QJsonObject{{QStringLiteral("urls"), list}}).toJson(QJsonDocument::Compact);
    message.append('\n');
    if (message.size() > maximumMessageBytes)
        return false;
    socket.write(message);
    if (!socket.waitForBytesWritten(int(timeout.count())))
        return false;
    // The running app closes the connection once it has read the message.
    socket.waitForDisconnected(int(timeout.count()));
    return true;
}

bool SingleInstance::listen()
{
    if (m_server)
        return m_server->isListening();
    // Someone answering on the socket is a running app; a socket file that
    // nobody answers on was left by an app that ended without cleaning up.
    {
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(500))
            return false;
    }
    QLocalServer::removeServer(m_socketPath);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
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
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<SingleInstance> self(this);
        connect(socket, &QLocalSocket::readyRead, this, [self, socket] {
            if (!self)
                return;
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > maximumMessageBytes)
                    socket->disconnectFromServer();
                return;
            }
            const QByteArray line = socket->readLine(maximumMessageBytes + 1);
            socket->disconnectFromServer();
            if (line.size() > maximumMessageBytes)
                return;
            const QJsonArray list = QJsonDocument::fromJson(line).object().value(QLatin1String("urls")).toArray();
            QList<QUrl> urls;
            for (const QJsonValue &value : list) {
                const QUrl url(value.toString(), QUrl::StrictMode);
                if (url.isValid() && urls.size() < maximumURLs)
                    urls.append(url);
            }
            emit self->activated(urls);
        });
    }
}

} // namespace brivel
