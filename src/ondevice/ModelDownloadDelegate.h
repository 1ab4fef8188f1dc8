#pragma once
// One HTTP request for a large file as one awaitable operation: the body is
// streamed into a new private file as it arrives, the byte counts go to a
// progress callback, the status is checked, and the caller receives the
// file (or the failure). Every request runs on a network manager of its own,
// so two requests for parts of one file use two connections side by side.
#include "Async.h"
#include "Errors.h"

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace brivel {

// Why a transfer may not follow a redirect to `target`; nothing: it may.
using RedirectRule = std::function<std::optional<QString>(const QUrl &target)>;

// Limits of the model download. The request limit is an idle limit (reset
// by every byte moved); the resource limit bounds a whole transfer.
struct DownloadLimits {
    std::chrono::milliseconds probeTimeout{8'000};
    std::chrono::milliseconds requestTimeout{60'000};
    std::chrono::milliseconds resourceTimeout{3'600'000};
    // Where a redirect may lead, judged hop by hop before anything is sent
    // there (see getJudgingRedirects). Unset: Qt's safe policy.
    RedirectRule redirectRule;
};

// Sends a GET for `request` on `network`. With `rule` set, every redirect is
// judged before Qt connects anywhere: one the rule refuses, or one from
// https to plain http, ends the reply with an error and redirectRefusal()
// says why. Without a rule Qt's own safe policy follows redirects (never
// from https to http).
QNetworkReply *getJudgingRedirects(QNetworkAccessManager *network, QNetworkRequest request, const RedirectRule &rule);
// Why the rule refused a redirect of `reply`; empty when none was refused.
QString redirectRefusal(const QNetworkReply *reply);

// Failures of a model transfer. They are never shown to the user (the store
// shows its own texts), so the description is technical.
class ModelDownloadError : public BrivelError {
public:
    enum class Code {
        badServerResponse,       // status outside 200-299, or no usable answer
        cannotDecodeContentData, // a body of the wrong size, or no body kept
        timedOut,                // idle or whole-transfer limit reached
        transport,               // connection, TLS, redirect or protocol failure
        fileSystem,              // the body could not be written or read back
        redirectRefused,         // a redirect the limits' rule does not allow
        cannotUnpack,            // a compressed body that does not unpack
    };
    // `systemError`: the errno of a file-system failure (0: none known).
    explicit ModelDownloadError(Code code, QString detail = {}, int systemError = 0);
    Code code() const { return m_code; }
    QString detail() const { return m_detail; }
    int systemError() const { return m_systemError; }
    QString localizedDescription() const override;

private:
    Code m_code;
    QString m_detail;
    int m_systemError = 0;
};

// (bytes written so far, bytes expected in all; -1 when unknown).
using ModelDownloadProgress = std::function<void(qint64 written, qint64 expected)>;

// Creates a new empty file "Brivel-model-<UUID>.download" in `directory`,
// exclusively and with permissions 0600. Returns its path; throws
// ModelDownloadError(fileSystem) when that fails.
QString createModelDownloadFile(const QString &directory);

// Makes `directory` (and missing parents) with permissions 0700 and checks
// that it is a real directory of this user that nobody else can enter.
bool preparePrivateDownloadDirectory(const QString &directory);

// What the head of an HTTP answer said. status 0: not an HTTP answer.
struct ResponseHead {
    int status = 0;
    QByteArray contentRange;      // empty when absent
    qint64 declaredLength = -1;   // Content-Length, -1 when absent
};

// Waits for the head of `reply`'s final answer (after any redirects Qt
// follows), then aborts the reply so that no body is read: a server that
// ignores "Range" cannot make a one-byte probe download the whole file.
// Takes ownership of `reply`. Throws CancelledError on cancel,
// ModelDownloadError(timedOut) when nothing arrives within `timeout`, and
// ModelDownloadError(transport) for a transport failure.
QCoro::Task<ResponseHead> awaitResponseHead(QNetworkReply *reply, CancelToken token,
                                            std::chrono::milliseconds timeout);

class ModelDownloadDelegate {
public:
    static constexpr const char *kSessionPrefix = "com.vumo.brivel.model-download.";

    // Files are created in `downloadDirectory`, which must be private.
    ModelDownloadDelegate(ModelDownloadProgress progress, QString downloadDirectory,
                          DownloadLimits limits = {});
    ~ModelDownloadDelegate();
    ModelDownloadDelegate(const ModelDownloadDelegate &) = delete;
    ModelDownloadDelegate &operator=(const ModelDownloadDelegate &) = delete;

    // "com.vumo.brivel.model-download." + a new UUID: names this request's
    // own network manager.
    QString sessionIdentifier() const { return m_sessionIdentifier; }

    // When set, an answer whose head declares another body length fails at
    // once with cannotDecodeContentData instead of transferring a body that
    // is bound to be rejected (a server answering a range with the whole
    // file), and so does a body that goes on past it: no more than this is
    // ever written.
    void setExpectedLength(qint64 bytes) { m_expectedLength = bytes; }

    // Runs `request` once. Returns the path of a new file holding the whole
    // body, which belongs to the caller from then on. On any failure no file
    // is left behind. Throws CancelledError when `token` is cancelled
    // (before or during the transfer) and ModelDownloadError otherwise.
    // A delegate serves one request.
    QCoro::Task<QString> download(QNetworkRequest request, CancelToken token);

private:
    ModelDownloadProgress m_progress;
    QString m_directory;
    DownloadLimits m_limits;
    QString m_sessionIdentifier;
    qint64 m_expectedLength = -1;
    bool m_used = false;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace brivel
