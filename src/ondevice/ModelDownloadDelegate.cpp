#include "ModelDownloadDelegate.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace brivel {

namespace {

// Bounds what Qt buffers for one reply when the main thread is busy; the
// body goes to disk as it arrives.
constexpr qint64 kReadBufferBytes = 8 * 1024 * 1024;

QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// A status that Qt answers by following the Location header.
bool isFollowedRedirect(QNetworkReply *reply, int status)
{
    switch (status) {
    case 301: case 302: case 303: case 305: case 307: case 308:
        return !reply->rawHeader("Location").isEmpty();
    default:
        return false;
    }
}

// Aborting a reply from inside its own signal confuses Qt's bookkeeping (its
// finished signal can be lost); the abort runs on the next turn of the loop.
void abortSoon(QNetworkReply *reply)
{
    QMetaObject::invokeMethod(
        reply,
        [reply] {
            // A reply that already carries an error (an HTTP error status)
            // finishes by itself; aborting it as well upsets Qt.
            if (!reply->isFinished() && reply->error() == QNetworkReply::NoError)
                reply->abort();
        },
        Qt::QueuedConnection);
}

int httpStatus(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

// The final answer's declared body length, or -1. After a followed redirect
// Qt 6.4 may join the header values of both answers ("5, 33554432"); the
// last value is the one of the answer whose body arrives.
qint64 declaredLength(QNetworkReply *reply)
{
    const QList<QByteArray> values = reply->rawHeader("Content-Length").split(',');
    bool ok = false;
    const qint64 length = values.last().trimmed().toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

// The last value of a header that Qt may have joined across a redirect.
QByteArray lastHeaderValue(QNetworkReply *reply, const QByteArray &name)
{
    const QByteArray value = reply->rawHeader(name);
    const qsizetype comma = value.lastIndexOf(',');
    return (comma < 0 ? value : value.mid(comma + 1)).trimmed();
}

ResponseHead headOf(QNetworkReply *reply)
{
    ResponseHead head;
    head.status = httpStatus(reply);
    head.contentRange = lastHeaderValue(reply, "Content-Range");
    head.declaredLength = declaredLength(reply);
    return head;
}

// Writes all of `data` to `fd`. 0, or the errno of the write that failed:
// a write cut short (the disk filled up under it) is followed by one that
// says why.
int writeAll(int fd, const QByteArray &data)
{
    const char *at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        at += n;
        left -= n;
    }
    return 0;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

const char *const kRedirectRefusal = "brivelRedirectRefusal";

// Owns a reply without outliving it: the reply's manager may delete it first
// (a store torn down while its probe runs).
class ReplyPtr {
public:
    explicit ReplyPtr(QNetworkReply *reply) : m_reply(reply) {}
    ~ReplyPtr()
    {
        if (m_reply)
            m_reply->deleteLater();
    }
    ReplyPtr(const ReplyPtr &) = delete;
    ReplyPtr &operator=(const ReplyPtr &) = delete;

private:
    QPointer<QNetworkReply> m_reply;
};

} // namespace

ModelDownloadError::ModelDownloadError(Code code, QString detail, int systemError)
    : m_code(code), m_detail(std::move(detail)), m_systemError(systemError)
{
}

QNetworkReply *getJudgingRedirects(QNetworkAccessManager *network, QNetworkRequest request, const RedirectRule &rule)
{
    if (!rule)
        return network->get(request);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply *reply = network->get(request);
    // Where the reply is: the last place it was allowed to go.
    auto at = std::make_shared<QUrl>(request.url());
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, rule, at](const QUrl &target) {
        std::optional<QString> problem;
        // What Qt's safe policy refuses stays refused.
        if (at->scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
            && target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
            problem = QStringLiteral("from https to %1").arg(target.scheme());
        else
            problem = rule(target);
        if (!problem) {
            *at = target;
            emit reply->redirectAllowed();
            return;
        }
        // Nothing has been sent to the target: Qt waits for the allowance.
        reply->setProperty(kRedirectRefusal, QStringLiteral("to %1: %2")
                                                 .arg(target.toDisplayString(QUrl::RemoveUserInfo), *problem));
        abortSoon(reply);
    });
    return reply;
}

QString redirectRefusal(const QNetworkReply *reply)
{
    return reply ? reply->property(kRedirectRefusal).toString() : QString();
}

QString ModelDownloadError::localizedDescription() const
{
    QString name;
    switch (m_code) {
    case Code::badServerResponse: name = QStringLiteral("bad server response"); break;
    case Code::cannotDecodeContentData: name = QStringLiteral("cannot decode content data"); break;
    case Code::timedOut: name = QStringLiteral("timed out"); break;
    case Code::transport: name = QStringLiteral("transport failure"); break;
    case Code::fileSystem: name = QStringLiteral("file system failure"); break;
    case Code::redirectRefused: name = QStringLiteral("redirect refused"); break;
    case Code::cannotUnpack: name = QStringLiteral("compressed body not unpacked"); break;
    }
    return m_detail.isEmpty() ? name : name + QStringLiteral(": ") + m_detail;
}

QString createModelDownloadFile(const QString &directory)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString path = directory + QStringLiteral("/Brivel-model-") + uuidText() + QStringLiteral(".download");
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600); // exact, whatever the umask
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            throw ModelDownloadError(ModelDownloadError::Code::fileSystem,
                                     path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    throw ModelDownloadError(ModelDownloadError::Code::fileSystem, QStringLiteral("no free file name"));
}

bool preparePrivateDownloadDirectory(const QString &directory)
{
    const QString clean = QDir::cleanPath(QDir(directory).absolutePath());
    if (!paths::makePrivateDirectory(clean))
        return false;
    const QByteArray native = QFile::encodeName(clean);
    struct stat st {};
    // A symbolic link or someone else's directory could let another user
    // swap the file between its check and its move into place.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

QCoro::Task<ResponseHead> awaitResponseHead(QNetworkReply *rawReply, CancelToken token,
                                            std::chrono::milliseconds timeout)
{
    ReplyPtr owner(rawReply);
    QPointer<QNetworkReply> guard(rawReply);
    std::optional<ResponseHead> head;
    QObject context;
    auto takeHead = [&] {
        if (head || !guard)
            return;
        const int status = httpStatus(guard);
        if (status == 0 || isFollowedRedirect(guard, status))
            return;
        head = headOf(guard);
        // An error answer finishes by itself (the limit still bounds it);
        // a good one would go on to send its body.
        if (status >= 200 && status <= 399)
            abortSoon(guard);
    };
    QObject::connect(rawReply, &QNetworkReply::metaDataChanged, &context, takeHead);
    QObject::connect(rawReply, &QNetworkReply::readyRead, &context, [&] {
        takeHead();
        // Only the head counts: the body of an error answer, which is left
        // to finish by itself, is thrown away as it arrives instead of
        // piling up in memory.
        if (head && guard)
            guard->skip(guard->bytesAvailable());
    });

    const ReplyWait wait = co_await awaitReply(rawReply, token, timeout, timeout);
    if (head)
        co_return *head;
    if (!guard)
        throw ModelDownloadError(ModelDownloadError::Code::transport, QStringLiteral("reply gone"));
    if (const QString refused = redirectRefusal(guard); !refused.isEmpty())
        throw ModelDownloadError(ModelDownloadError::Code::redirectRefused, refused);
    if (wait.timedOut)
        throw ModelDownloadError(ModelDownloadError::Code::timedOut);
    if (guard->error() != QNetworkReply::NoError)
        throw ModelDownloadError(ModelDownloadError::Code::transport, guard->errorString());
    co_return headOf(guard);
}

ModelDownloadDelegate::ModelDownloadDelegate(ModelDownloadProgress progress, QString downloadDirectory,
                                             DownloadLimits limits)
    : m_progress(std::move(progress))
    , m_directory(std::move(downloadDirectory))
    , m_limits(limits)
    , m_sessionIdentifier(QString::fromLatin1(kSessionPrefix) + uuidText())
{
}

ModelDownloadDelegate::~ModelDownloadDelegate() = default;

QCoro::Task<QString> ModelDownloadDelegate::download(QNetworkRequest request, CancelToken token)
{
    if (m_used)
        throw std::logic_error("a ModelDownloadDelegate serves one request");
    m_used = true;
    token.throwIfCancelled();

    // The phone's background session settings have no counterpart here and
    // are left at Qt's behaviour: no discretionary scheduling, no launch
    // events (nothing outlives the process), no waiting for connectivity,
    // expensive and constrained networks allowed, Qt's own per-host
    // connection limit in place of 8. The request limit (idle, 60 s) and the
    // resource limit (3600 s) are enforced by the wait below.
    m_network = std::make_unique<QNetworkAccessManager>();
    m_network->setObjectName(m_sessionIdentifier);
    // Redirects follow the limits' rule, else Qt's safe policy (never from
    // https to http); a redirected request keeps its headers, "Range"
    // included.

    const QString path = createModelDownloadFile(m_directory);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
        QFile::remove(path);
        throw ModelDownloadError(ModelDownloadError::Code::fileSystem, file.errorString());
    }

    QNetworkReply *rawReply = getJudgingRedirects(m_network.get(), request, m_limits.redirectRule);
    ReplyPtr owner(rawReply);
    QPointer<QNetworkReply> guard(rawReply);
    rawReply->setReadBufferSize(kReadBufferBytes);

    int badStatus = 0;
    qint64 written = 0;
    bool wrongLength = false;
    bool tooLong = false;
    int writeError = 0;
    QObject context;
    auto checkHead = [&]() -> bool {
        if (badStatus || wrongLength || tooLong || writeError || !guard)
            return false;
        const int status = httpStatus(guard);
        if (status == 0)
            return true;
        if (isFollowedRedirect(guard, status))
            return false;
        if (status < 200 || status > 299) {
            badStatus = status;
            abortSoon(guard);
            return false;
        }
        if (m_expectedLength >= 0) {
            const qint64 length = declaredLength(guard);
            if (length >= 0 && length != m_expectedLength) {
                wrongLength = true;
                abortSoon(guard);
                return false;
            }
        }
        return true;
    };
    auto drain = [&] {
        if (!guard || !guard->isOpen())
            return;
        if (!checkHead()) {
            guard->readAll();
            return;
        }
        while (guard->bytesAvailable() > 0) {
            const QByteArray data = guard->read(kReadBufferBytes);
            if (data.isEmpty())
                break;
            if (m_expectedLength >= 0 && data.size() > m_expectedLength - written) {
                tooLong = true;
                abortSoon(guard);
                return;
            }
            if (const int error = writeAll(file.handle(), data)) {
                writeError = error;
                abortSoon(guard);
                return;
            }
            written += data.size();
        }
    };
    QObject::connect(rawReply, &QNetworkReply::metaDataChanged, &context, [&] { checkHead(); });
    QObject::connect(rawReply, &QNetworkReply::readyRead, &context, drain);
    QObject::connect(rawReply, &QNetworkReply::downloadProgress, &context, [&](qint64 received, qint64 total) {
        if (!badStatus && !wrongLength && !tooLong && !writeError && m_progress)
            m_progress(received, total);
    });

    auto fail = [&](ModelDownloadError error) -> ModelDownloadError {
        file.close();
        QFile::remove(path);
        return error;
    };

    ReplyWait wait;
    try {
        wait = co_await awaitReply(rawReply, token, m_limits.requestTimeout, m_limits.resourceTimeout);
    } catch (const CancelledError &) {
        file.close();
        QFile::remove(path);
        throw;
    }
    if (!guard)
        throw fail(ModelDownloadError(ModelDownloadError::Code::transport, QStringLiteral("reply gone")));
    if (const QString refused = redirectRefusal(guard); !refused.isEmpty())
        throw fail(ModelDownloadError(ModelDownloadError::Code::redirectRefused, refused));
    drain();
    if (badStatus)
        throw fail(ModelDownloadError(ModelDownloadError::Code::badServerResponse,
                                      QStringLiteral("HTTP %1").arg(badStatus)));
    if (wrongLength)
        throw fail(ModelDownloadError(ModelDownloadError::Code::cannotDecodeContentData,
                                      QStringLiteral("declared length differs from the one expected")));
    if (tooLong)
        throw fail(ModelDownloadError(ModelDownloadError::Code::cannotDecodeContentData,
                                      QStringLiteral("the body goes on past the %1 bytes expected").arg(m_expectedLength)));
    if (writeError)
        throw fail(ModelDownloadError(ModelDownloadError::Code::fileSystem,
                                      QStringLiteral("cannot write the download: %1").arg(errnoText(writeError)),
                                      writeError));
    if (wait.timedOut)
        throw fail(ModelDownloadError(ModelDownloadError::Code::timedOut));
    const QByteArray encoding = lastHeaderValue(guard, "Content-Encoding").toLower();
    const bool plainBody = encoding.isEmpty() || encoding == "identity";
    if (guard->error() != QNetworkReply::NoError) {
        // Qt unpacks a compressed body itself and reports a broken one
        // without the reason; what the mirror did is said here.
        if (!plainBody && guard->error() == QNetworkReply::UnknownContentError)
            throw fail(ModelDownloadError(ModelDownloadError::Code::cannotUnpack,
                                          QStringLiteral("the body came compressed (%1) and does not unpack")
                                              .arg(QString::fromLatin1(encoding))));
        throw fail(ModelDownloadError(ModelDownloadError::Code::transport, guard->errorString()));
    }
    const int status = httpStatus(guard);
    if (status != 0 && (status < 200 || status > 299))
        throw fail(ModelDownloadError(ModelDownloadError::Code::badServerResponse, QStringLiteral("HTTP %1").arg(status)));
    // Qt may resend a request whose connection closed mid-body and then
    // report the cut answer as finished without an error: only a body of
    // the declared length is a whole one. (A compressed body's declared
    // length counts the compressed bytes, which Qt unpacks.)
    const qint64 declared = declaredLength(guard);
    if (plainBody && declared >= 0 && declared != written)
        throw fail(ModelDownloadError(ModelDownloadError::Code::transport,
                                      QStringLiteral("connection closed after %1 of %2 bytes").arg(written).arg(declared)));
    file.close();
    co_return path;
}

} // namespace brivel
