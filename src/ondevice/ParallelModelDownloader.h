#pragma once
// Fetches the file behind one mirror URL into a new private file. A file
// larger than 64 MiB is fetched as two halves at once with range requests
// and joined; anything smaller, and any failure on the two-part road, gets
// exactly one plain whole-file request.
#include "ModelDownloadDelegate.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <mutex>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace brivel {

// Adds the progress of the parts into one report (sum written, total size).
// Safe to update from any thread; the callback runs outside the lock, so
// reports may arrive out of order.
class MultipartProgressMeter {
public:
    MultipartProgressMeter(qint64 expectedBytes, ModelDownloadProgress callback, int partCount = 2);
    void update(int index, qint64 written);

private:
    std::mutex m_lock;
    std::vector<qint64> m_parts;
    qint64 m_expectedBytes;
    ModelDownloadProgress m_callback;
};

// Remembers the part files so that an abandoned two-part road can delete
// them all.
class DownloadedPartRegistry {
public:
    void add(const QString &path);
    // Deletes every recorded file (failures ignored) and forgets them.
    void removeAll();
    QStringList paths() const;

private:
    mutable std::mutex m_lock;
    QStringList m_paths;
};

struct DownloadedPart {
    int index = 0;
    QString path;
};

struct ByteRange {
    qint64 first = 0; // inclusive
    qint64 last = 0;  // inclusive
    qint64 length() const { return last - first + 1; }
};

class ParallelModelDownloader {
public:
    static constexpr qint64 kMinimumTwoPartBytes = 67'108'865; // 64 MiB + 1
    static constexpr int kPartCount = 2;
    static constexpr qint64 kMergeChunkBytes = 4'194'304;

    struct Options {
        // The shared manager for the size probe. Transfers use managers of
        // their own (one per request).
        QNetworkAccessManager *sharedNetwork = nullptr;
        // Private directory (0700) for every file this downloader makes.
        QString downloadDirectory;
        DownloadLimits limits;
        // The file's size when it is known beforehand (-1: not known). A
        // mirror that declares another fails at once, and no transfer
        // writes more than this.
        qint64 expectedSize = -1;
    };

    ParallelModelDownloader(ModelDownloadProgress progress, Options options);

    // Returns the path of a new file "Brivel-model-<UUID>.download" in the
    // download directory holding the whole file; it belongs to the caller.
    // Throws only the errors of the final whole-file download (and
    // CancelledError), and ModelDownloadError(cannotDecodeContentData) at
    // once when the probe declares a size other than the expected one;
    // other probe and two-part failures are never thrown.
    QCoro::Task<QString> download(QUrl url, CancelToken token);

    // A one-byte "Range: bytes=0-0" request; the total size from its head.
    QCoro::Task<qint64> probeContentLength(QUrl url, CancelToken token);

    // The total size a probe answer gives, or nothing when it gives none:
    // status 200-299; the last "/"-piece of Content-Range when it is a
    // decimal integer of at least 1, else a declared length of at least
    // 67,108,865.
    static std::optional<qint64> sizeFromProbe(const ResponseHead &head);

    // The two byte ranges of a file of `size` bytes: [0, size/2 - 1] and
    // [size/2, size - 1]; the second is one byte longer for an odd size.
    // Safe for any size up to the largest signed 64-bit value.
    static std::array<ByteRange, 2> partRanges(qint64 size);

    QCoro::Task<DownloadedPart> downloadPart(QUrl url, int index, ByteRange range,
                                             std::shared_ptr<MultipartProgressMeter> meter,
                                             std::shared_ptr<DownloadedPartRegistry> registry,
                                             CancelToken token);

    // Joins the parts (sorted by index) into the first part's file by
    // appending the others to it, 4 MiB at a time, deleting each once
    // copied; returns that file. Throws when the joined size is not
    // `expectedSize` (ModelDownloadError cannotDecodeContentData) or a file
    // operation fails; on failure every part file (the joined one included)
    // is deleted. Synchronous; runs to its end once started.
    static QString mergeParts(QList<DownloadedPart> parts, qint64 expectedSize);

private:
    // The joined file, or nothing when the two-part road failed.
    QCoro::Task<std::optional<QString>> downloadInTwoParts(QUrl url, qint64 size,
                                                           std::shared_ptr<DownloadedPartRegistry> registry,
                                                           CancelToken token);
    QNetworkRequest makeRequest(const QUrl &url, std::chrono::milliseconds timeout) const;

    ModelDownloadProgress m_progress;
    Options m_options;
};

} // namespace brivel
