#pragma once
// A forward HTTP proxy on loopback for the proxy tests. It records the
// first line of every request it is given. A request in absolute form
// ("POST http://127.0.0.1:<port>/path HTTP/1.1") is sent on in origin form
// to that loopback port and the answer passed back; a CONNECT (what a client
// sends for an https address) is refused with 502, since no test server here
// speaks TLS: the line it leaves is the proof that the request came this way.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace brivel::test {

class ForwardProxy {
public:
    ForwardProxy()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("the proxy cannot listen");
    }
    // "http://127.0.0.1:<port>", the form the proxy variables take.
    QByteArray address() const { return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()); }
    const QList<QByteArray> &requestLines() const { return m_lines; }

private:
    struct Link {
        QByteArray head;
        QTcpSocket *upstream = nullptr;
        QByteArray pending;
        bool connected = false;
    };

    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            auto link = std::make_shared<Link>();
            QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, link] { onClient(client, link); });
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    }

    void onClient(QTcpSocket *client, const std::shared_ptr<Link> &link)
    {
        if (link->upstream) {
            const QByteArray data = client->readAll();
            if (link->connected)
                link->upstream->write(data);
            else
                link->pending += data;
            return;
        }
        link->head += client->readAll();
        const qsizetype lineEnd = link->head.indexOf("\r\n");
        if (lineEnd < 0 || !link->head.contains("\r\n\r\n"))
            return;
        const QByteArray line = link->head.left(lineEnd);
        m_lines.append(line);
        const QList<QByteArray> parts = line.split(' ');
        const QUrl target(QString::fromLatin1(parts.value(1)));
        if (parts.size() != 3 || parts[0] == "CONNECT" || target.scheme() != QLatin1String("http")) {
            client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        // Only ever on to this machine.
        link->pending = parts[0] + ' ' + target.path(QUrl::FullyEncoded).toLatin1()
            + (target.hasQuery() ? '?' + target.query(QUrl::FullyEncoded).toLatin1() : QByteArray()) + ' '
            + parts[2] + link->head.mid(lineEnd);
        link->upstream = new QTcpSocket(client);
        QTcpSocket *upstream = link->upstream;
        QObject::connect(upstream, &QTcpSocket::connected, upstream, [link, upstream] {
            link->connected = true;
            upstream->write(link->pending);
            link->pending.clear();
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, upstream, [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        upstream->connectToHost(QHostAddress::LocalHost, quint16(target.port(80)));
    }

    QTcpServer m_server;
    QList<QByteArray> m_lines;
};

} // namespace brivel::test
