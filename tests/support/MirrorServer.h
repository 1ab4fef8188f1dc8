#pragma once
// A loopback model mirror for the model-store tests and the download
// benchmark: serves one file at a fixed path and can misbehave in the ways
// real mirrors do, separately for the one-byte probes ("Range: bytes=0-0"),
// the ranged part requests and the plain whole-file requests.
#include "TestHttpServer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace brivel::test {

// Writes `size` deterministic pseudo-random bytes (the same for the same
// seed) to `path`. False on any file error.
bool writeGeneratedFile(const QString &path, qint64 size, quint32 seed);
// Copies `from` to `to` with the byte at `offset` changed.
bool writeCopyWithFlippedByte(const QString &from, const QString &to, qint64 offset);
// SHA-256 (or SHA-1) of a file in lower-case hex, computed independently of
// the code under test.
QString referenceSha256(const QString &path);
QString referenceSha1(const QString &path);

class MirrorServer : public QObject {
    Q_OBJECT
public:
    enum class Kind { probe, part, whole };

    struct Behaviour {
        bool honourRange = true;       // false: 200 with the whole file
        int status = 0;                // non-zero: answer only this status
        qint64 cutAfterBytes = -1;     // close the connection after this many body bytes
        qint64 stallAfterBytes = -1;   // then send nothing more, connection open
        bool dropWithoutAnswer = false;
        bool omitContentLength = false;
        bool neverAnswer = false;
        bool hold = false;             // keep the answer until releaseHeld()
        QByteArray contentRange;       // replaces the Content-Range header when set
        qint64 declaredLength = -1;    // with neverAnswer-like heads: see headOnly
        bool headOnly = false;         // send the head (declaredLength) and stall
        qint64 bytesPerSecond = 0;     // per connection

        static Behaviour good() { return {}; }
        static Behaviour ignoringRange() { Behaviour b; b.honourRange = false; return b; }
        static Behaviour answering(int status) { Behaviour b; b.status = status; return b; }
        static Behaviour cutShort(qint64 after) { Behaviour b; b.cutAfterBytes = after; return b; }
        static Behaviour stalling(qint64 after) { Behaviour b; b.stallAfterBytes = after; return b; }
        static Behaviour dropping() { Behaviour b; b.dropWithoutAnswer = true; return b; }
        static Behaviour held() { Behaviour b; b.hold = true; return b; }
        static Behaviour silent() { Behaviour b; b.neverAnswer = true; return b; }
    };

    explicit MirrorServer(QString bodyFile, QObject *parent = nullptr);
    bool listen();

    // The file's URL: http://127.0.0.1:<port>/models/<name>.
    QUrl fileUrl() const;
    void setBodyFile(const QString &path) { m_bodyFile = path; }
    void setBehaviour(Kind kind, const Behaviour &behaviour);
    void setAll(const Behaviour &behaviour);
    // The next `count` requests of `kind` get `behaviour`; then the set one.
    void setNext(Kind kind, const Behaviour &behaviour, int count = 1);
    // Every request (of `kind` only, when given) is answered 302 with this
    // absolute Location.
    void redirectTo(const QUrl &target, std::optional<Kind> kind = std::nullopt)
    {
        m_redirect = target;
        m_redirectKind = kind;
    }

    // Answers every held request as it would have been answered.
    void releaseHeld();
    int heldCount() const { return int(m_held.size()); }

    int count(Kind kind) const;
    QList<HttpRequest> requests() const { return m_http.requests(); }
    QList<QByteArray> rangesAsked() const;
    TestHttpServer &http() { return m_http; }

    static Kind kindOf(const HttpRequest &request);

signals:
    void requestArrived(brivel::test::MirrorServer::Kind kind);

private:
    HttpResponse responseFor(const Behaviour &behaviour) const;

    TestHttpServer m_http;
    QString m_bodyFile;
    QString m_path;
    QUrl m_redirect;
    std::optional<Kind> m_redirectKind;
    Behaviour m_behaviour[3];
    QList<Behaviour> m_next[3];
    QList<std::pair<HttpResponder, HttpResponse>> m_held;
    int m_counts[3] = {0, 0, 0};
};

} // namespace brivel::test
