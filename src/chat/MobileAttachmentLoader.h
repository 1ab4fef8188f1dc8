#pragma once
// Two small services of the chat pipeline. The attachment loader turns a file
// the owner picked into a pending attachment (images stay bytes, PDF and
// text files contribute their text). The web search fetches a search
// engine's HTML results page for a question and reduces it to plain text
// that goes with the question as web context.
#include "Async.h"
#include "Errors.h"
#include "MobileModels.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace brivel {

class MobileAttachmentError : public BrivelError {
public:
    enum class Kind { tooLarge, unreadable };

    explicit MobileAttachmentError(Kind kind) : m_kind(kind) {}
    static MobileAttachmentError tooLarge() { return MobileAttachmentError(Kind::tooLarge); }
    static MobileAttachmentError unreadable() { return MobileAttachmentError(Kind::unreadable); }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override { return message(m_kind); }
    static QString message(Kind kind);

private:
    Kind m_kind;
};

// The file could not be opened or read. Keeps the file system's own
// description.
class MobileFileReadError : public BrivelError {
public:
    MobileFileReadError(QString fileName, QString description)
        : m_fileName(std::move(fileName)), m_description(std::move(description))
    {
    }
    QString fileName() const { return m_fileName; }
    QString localizedDescription() const override { return m_description; }

private:
    QString m_fileName;
    QString m_description;
};

struct MobileAttachmentLoader {
    // Files above this are refused; exactly this many bytes are accepted.
    static constexpr qint64 maximumFileBytes = 16'777'216;
    // User-perceived characters of extracted text kept, from the start.
    static constexpr qsizetype maximumExtractedCharacters = 24'000;
    // Photos above this are refused; exactly this many bytes are accepted.
    static constexpr qint64 maximumPhotoBytes = 8'388'608;

    // The longest a PDF's text may take to read; a document still being read
    // then is unreadable.
    static constexpr std::chrono::milliseconds pdfTextTimeout{5'000};

    // Synchronous, any thread. Reads a local file into an attachment with a
    // new random id and the file's name. Throws MobileFileReadError when the
    // file cannot be opened or read or is no regular file (a device, a pipe,
    // a file of /proc or /sys, also through a link),
    // MobileAttachmentError::tooLarge (judged from the file's size before
    // anything is read) or ::unreadable. A PDF blocks the calling thread for
    // up to pdfTextTimeout: the main thread hands such files to a worker
    // (isPdfFileName tells).
    static MobilePendingAttachment loadPendingAttachment(const QUrl &fileURL);

    // The decoding half of loadPendingAttachment, for bytes already read:
    // the type from the name's extension, then image bytes, PDF text or
    // plain text. Throws MobileAttachmentError.
    static MobilePendingAttachment attachmentFromBytes(const QString &fileName, const QByteArray &bytes);
    // Whether the name's extension makes the file a PDF document.
    static bool isPdfFileName(const QString &fileName);
    // The text of every page, pages joined by a line feed, read by the helper
    // program brivel-pdf-text within `timeout` (it is killed after that);
    // nullopt when the bytes are no document the reader can open, the time
    // ran out, the helper went past its other bounds (a minimal environment,
    // its address space, what it writes: MobileAttachmentLoaderPdf.h) or
    // could not run. Blocks the calling thread.
    static std::optional<QString> pdfText(const QByteArray &bytes,
                                          std::chrono::milliseconds timeout = pdfTextTimeout);
    // Text files: UTF-8, else UTF-16, else a legacy encoding (see
    // decodeTextFile); nullopt for bytes that are no text.
    static std::optional<QString> decodeText(const QByteArray &bytes);

    // Whether a photo's bytes are within the photo limit.
    static bool isAcceptablePhoto(const QByteArray &photo) { return photo.size() <= maximumPhotoBytes; }
    // "照片过大，请选择 8 MB 以内的照片。"
    static QString photoTooLargeText();
    // "以下文件无法读取：" followed by the names joined with "、".
    static QString unreadableFilesText(const QStringList &fileNames);
};

// The search request got no answer: no connection, a dropped connection, a
// TLS failure, the time-out, or a search address that may not be used.
class MobileWebSearchTransportError : public BrivelError {
public:
    MobileWebSearchTransportError(QNetworkReply::NetworkError error, bool timedOut, QString description)
        : m_error(error), m_timedOut(timedOut), m_description(std::move(description))
    {
    }
    QNetworkReply::NetworkError networkError() const { return m_error; }
    bool timedOut() const { return m_timedOut; }
    QString localizedDescription() const override { return m_description; }

private:
    QNetworkReply::NetworkError m_error;
    bool m_timedOut;
    QString m_description;
};

struct MobileWebSearch {
    static constexpr std::chrono::milliseconds defaultTimeout{6'000};
    // User-perceived characters of cleaned page text kept.
    static constexpr qsizetype maximumTextCharacters = 12'000;
    // Pages above this are not read further and give the no-result text.
    static constexpr qint64 maximumPageBytes = 4 * 1024 * 1024;
    // Environment variable that overrides the search host.
    static constexpr const char *baseURLVariable = "BRIVEL_SEARCH_BASE_URL";

    // The search host (scheme, host, optional port); the results page is
    // "/html/" on it.
    QUrl baseURL = configuredBaseURL();
    // Bounds the whole exchange, from sending to the last byte.
    std::chrono::milliseconds timeout = defaultTimeout;
    // nullptr: Clock::system().
    Clock *clock = nullptr;
    // nullptr: the search's own session (no cache, no cookies kept).
    QNetworkAccessManager *session = nullptr;

    // Main thread. Returns heading() + the cleaned page, or noResultText()
    // for an answer other than 200, a page that is not UTF-8 or one above
    // the page cap. Throws MobileWebSearchTransportError when no answer came
    // (time-out included) or the search address may not be used, and
    // CancelledError when `token` is cancelled (the request is aborted).
    QCoro::Task<QString> fetchWebSearchContext(QString query, CancelToken token = {}) const;

    // "以下是联网搜索页面内容，请总结并核对来源：\n"
    static QString heading();
    // "联网搜索没有找到可读取的结果。"
    static QString noResultText();
    // What the answer task uses in place of the search text when the search
    // failed: "联网搜索暂时超时。请基于本地知识继续回答，并明确说明没有取得实时搜索结果。"
    static QString fallbackText();

    // Tags become one space, "&amp;" becomes "&" (one pass, no other
    // entity), runs of white space become one space, then the first
    // maximumTextCharacters characters are kept. Not trimmed.
    static QString cleanedPageText(const QString &page);

    // The environment override when set, else "https://html.duckduckgo.com".
    static QUrl configuredBaseURL();
    // https to any host; plain http only to a loopback address; no user
    // info, query or fragment.
    static bool isAllowedBaseURL(const QUrl &baseURL);
    // "/html/" on the base URL's host with the single query item `q`.
    static QUrl searchURL(const QUrl &baseURL, const QString &query);
};

// The search with its default configuration.
QCoro::Task<QString> fetchWebSearchContext(QString query, CancelToken token = {});

} // namespace brivel
