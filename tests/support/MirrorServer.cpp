/*
 * Serves one file from a loopback HTTP server and turns a Behaviour into the answer a request
 * gets; it also makes and hashes the files that such downloads are checked against. A request is
 * sorted by its Range header, counted and announced through requestArrived, then redirected, held
 * or answered. Its behaviour comes from the m_next queue of its kind, or from m_behaviour once
 * that queue is empty. Kind values index the three-element arrays, so a new kind needs larger
 * arrays.
 */
#include "MirrorServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace brivel::test {

bool writeGeneratedFile(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A 32-bit seed leaves the upper half of the constant untouched, so the state cannot start at
    // zero, where xorshift would stay for good.
    quint64 state = 0x9E3779B97F4A7C15ull ^ seed;
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 left = size;
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, block.size());
        auto *words = reinterpret_cast<quint64 *>(block.data());
        // Rounds up to whole words: for n = 10, two words (16 bytes) are made and 10 bytes
        // written. The block length is a multiple of 8, so the last word still fits.
        for (qint64 i = 0; i < (n + 7) / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    // QFile buffers small writes, so a write error may show only at the flush.
    return file.flush();
}

bool writeCopyWithFlippedByte(const QString &from, const QString &to, qint64 offset)
{
    // QFile::copy refuses to overwrite an existing file.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    QFile file(to);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
        return false;
    char c = 0;
    // Reading moves the position on by one, hence the second seek. An offset at or past the end
    // fails here, with the copy already on disk.
    if (!file.getChar(&c) || !file.seek(offset))
        return false;
    // XOR with a non-zero value changes whatever byte was there: 0x00 becomes 0x5a.
    return file.putChar(char(c ^ 0x5a)) && file.flush();
}

static QString referenceDigest(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(algorithm);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

QString referenceSha256(const QString &path) { return referenceDigest(path, QCryptographicHash::Sha256); }

QString referenceSha1(const QString &path) { return referenceDigest(path, QCryptographicHash::Sha1); }

MirrorServer::MirrorServer(QString bodyFile, QObject *parent)
    : QObject(parent), m_bodyFile(std::move(bodyFile))
{
    // Set once: a later setBodyFile changes what is served, not the URL.
    m_path = QStringLiteral("/models/") + QFileInfo(m_bodyFile).fileName();
    m_http.routeDeferred("GET", m_path, [this](const HttpRequest &request, HttpResponder responder) {
        const Kind kind = kindOf(request);
        const int k = int(kind);
        ++m_counts[k];
        // Emitted before the answer is chosen, so a directly connected slot can still change the
        // redirect or behaviour for this very request.
        emit requestArrived(kind);
        // A redirected request is counted but uses up nothing queued by setNext.
        if (m_redirect.isValid() && (!m_redirectKind || *m_redirectKind == kind)) {
            HttpResponse redirect = HttpResponse::text("moved", 302);
            redirect.withHeader("Location", m_redirect.toEncoded());
            responder.respond(redirect);
            return;
        }
        const Behaviour behaviour = m_next[k].isEmpty() ? m_behaviour[k] : m_next[k].takeFirst();
        // Built on arrival even when held, so a later setBehaviour does not alter an answer
        // already waiting.
        HttpResponse response = responseFor(behaviour);
        if (behaviour.hold)
            m_held.append({responder, response});
        else
            responder.respond(response);
    });
}

bool MirrorServer::listen() { return m_http.listen(); }

QUrl MirrorServer::fileUrl() const { return m_http.url(m_path); }

void MirrorServer::setBehaviour(Kind kind, const Behaviour &behaviour) { m_behaviour[int(kind)] = behaviour; }

void MirrorServer::setAll(const Behaviour &behaviour)
{
    for (auto &b : m_behaviour)
        b = behaviour;
}

void MirrorServer::setNext(Kind kind, const Behaviour &behaviour, int count)
{
    for (int i = 0; i < count; ++i)
        m_next[int(kind)].append(behaviour);
}

void MirrorServer::releaseHeld()
{
    // The list is emptied before any answer goes out, so a request held meanwhile joins a fresh
    // list and waits for the next release.
    const auto held = std::exchange(m_held, {});
    for (const auto &[responder, response] : held)
        responder.respond(response);
}

int MirrorServer::count(Kind kind) const { return m_counts[int(kind)]; }

QList<QByteArray> MirrorServer::rangesAsked() const
{
    QList<QByteArray> ranges;
    for (const HttpRequest &request : m_http.requests())
        ranges.append(request.header("range"));
    return ranges;
}

MirrorServer::Kind MirrorServer::kindOf(const HttpRequest &request)
{
    const QByteArray range = request.header("range");
    if (range.isEmpty())
        return Kind::whole;
    // Only the exact one-byte range is a probe; "bytes=0-1023" counts as a part.
    return range == "bytes=0-0" ? Kind::probe : Kind::part;
}

HttpResponse MirrorServer::responseFor(const Behaviour &behaviour) const
{
    // The first match wins: a status overrides headOnly, and headOnly overrides the remaining
    // fields. hold is dealt with by the caller and works with each of them.
    if (behaviour.status != 0)
        return HttpResponse::text("mirror says no", behaviour.status);
    HttpResponse response;
    response.status = 200;
    if (behaviour.headOnly) {
        // A head that declares a body it never sends.
        response.headers.append({"Content-Length", QByteArray::number(behaviour.declaredLength)});
        if (!behaviour.contentRange.isEmpty())
            response.headers.append({"Content-Range", behaviour.contentRange});
        response.omitContentLength = true;
        response.stallAfterBodyBytes = 0;
        response.body = QByteArray(1, 'x');
        return response;
    }
    response.bodyFile = m_bodyFile;
    response.honourRange = behaviour.honourRange;
    response.dropAfterBodyBytes = behaviour.cutAfterBytes;
    response.stallAfterBodyBytes = behaviour.stallAfterBytes;
    response.dropWithoutAnswer = behaviour.dropWithoutAnswer;
    response.omitContentLength = behaviour.omitContentLength;
    response.neverAnswer = behaviour.neverAnswer;
    response.bytesPerSecond = behaviour.bytesPerSecond;
    if (!behaviour.contentRange.isEmpty()) {
        // The chosen Content-Range goes out as it stands with a one-byte body, so range handling
        // is switched off and the file dropped. The cut, stall and silence settings above stay in
        // force.
        response.honourRange = false;
        response.status = 206;
        response.headers.append({"Content-Range", behaviour.contentRange});
        response.body = QByteArray(1, 'x');
        response.bodyFile.clear();
    }
    return response;
}

} // namespace brivel::test
