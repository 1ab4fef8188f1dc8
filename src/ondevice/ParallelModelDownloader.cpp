#include "ParallelModelDownloader.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <limits>

namespace brivel {

namespace {

// A decimal integer taken whole: an optional sign and digits, nothing else;
// nothing when it does not fit a signed 64-bit value.
std::optional<qint64> parseWholeDecimal(QByteArrayView text)
{
    bool negative = false;
    qsizetype i = 0;
    if (!text.isEmpty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate downwards so that the most negative value fits too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

struct PartGroup {
    std::array<CancelToken, ParallelModelDownloader::kPartCount> tokens;
    QList<DownloadedPart> parts;
    int finished = 0;
    bool failed = false;
    detail::OneShot settled; // first failure, or every part done
};

QCoro::Task<> runPart(ParallelModelDownloader *downloader, std::shared_ptr<PartGroup> group, QUrl url, int index,
                      ByteRange range, std::shared_ptr<MultipartProgressMeter> meter,
                      std::shared_ptr<DownloadedPartRegistry> registry)
{
    try {
        const CancelToken token = group->tokens[size_t(index)];
        DownloadedPart part = co_await downloader->downloadPart(url, index, range, meter, registry, token);
        group->parts.append(part);
    } catch (...) {
        if (!group->failed) {
            group->failed = true;
            for (const CancelToken &t : group->tokens)
                t.cancel();
            group->settled.fire();
        }
    }
    if (++group->finished == ParallelModelDownloader::kPartCount)
        group->settled.fire();
}

struct MergeOutcome {
    QString path;
};

} // namespace

MultipartProgressMeter::MultipartProgressMeter(qint64 expectedBytes, ModelDownloadProgress callback, int partCount)
    : m_parts(size_t(partCount), 0), m_expectedBytes(expectedBytes), m_callback(std::move(callback))
{
}

void MultipartProgressMeter::update(int index, qint64 written)
{
    qint64 sum = 0;
    {
        std::lock_guard lock(m_lock);
        if (index < 0 || size_t(index) >= m_parts.size())
            return;
        m_parts[size_t(index)] = written;
        for (qint64 part : m_parts)
            sum += part;
    }
    if (m_callback)
        m_callback(sum, m_expectedBytes);
}

void DownloadedPartRegistry::add(const QString &path)
{
    std::lock_guard lock(m_lock);
    m_paths.append(path);
}

void DownloadedPartRegistry::removeAll()
{
    QStringList taken;
    {
        std::lock_guard lock(m_lock);
        taken.swap(m_paths);
    }
    for (const QString &path : taken)
        QFile::remove(path);
}

QStringList DownloadedPartRegistry::paths() const
{
    std::lock_guard lock(m_lock);
    return m_paths;
}

ParallelModelDownloader::ParallelModelDownloader(ModelDownloadProgress progress, Options options)
    : m_progress(std::move(progress)), m_options(std::move(options))
{
}

QNetworkRequest ParallelModelDownloader::makeRequest(const QUrl &url, std::chrono::milliseconds) const
{
    // Protocol-default caching (Qt keeps no cache unless one is set); the
    // time limit is applied by the wait, not by the request.
    QNetworkRequest request(url);
    return request;
}

std::optional<qint64> ParallelModelDownloader::sizeFromProbe(const ResponseHead &head)
{
    if (head.status < 200 || head.status > 299)
        return std::nullopt;
    if (!head.contentRange.isEmpty()) {
        QByteArray lastPiece;
        for (const QByteArray &piece : head.contentRange.split('/')) {
            if (!piece.isEmpty())
                lastPiece = piece;
        }
        if (const auto total = parseWholeDecimal(lastPiece); total && *total >= 1)
            return total;
    }
    if (head.declaredLength >= kMinimumTwoPartBytes)
        return head.declaredLength;
    return std::nullopt;
}

std::array<ByteRange, 2> ParallelModelDownloader::partRanges(qint64 size)
{
    // size * (i + 1) / 2 would overflow for a size taken from a hostile
    // Content-Range; half of the size gives the same bounds safely.
    const qint64 half = size / 2;
    return {ByteRange{0, half - 1}, ByteRange{half, size - 1}};
}

QCoro::Task<qint64> ParallelModelDownloader::probeContentLength(QUrl url, CancelToken token)
{
    if (!m_options.sharedNetwork)
        throw ModelDownloadError(ModelDownloadError::Code::transport, QStringLiteral("no network"));
    QNetworkRequest request = makeRequest(url, m_options.limits.probeTimeout);
    request.setRawHeader("Range", "bytes=0-0");
    QNetworkReply *reply = getJudgingRedirects(m_options.sharedNetwork, request, m_options.limits.redirectRule);
    const ResponseHead head = co_await awaitResponseHead(reply, token, m_options.limits.probeTimeout);
    const auto size = sizeFromProbe(head);
    if (!size)
        throw ModelDownloadError(ModelDownloadError::Code::badServerResponse, QStringLiteral("no usable size"));
    co_return *size;
}

QCoro::Task<DownloadedPart> ParallelModelDownloader::downloadPart(QUrl url, int index, ByteRange range,
                                                                  std::shared_ptr<MultipartProgressMeter> meter,
                                                                  std::shared_ptr<DownloadedPartRegistry> registry,
                                                                  CancelToken token)
{
    QNetworkRequest request = makeRequest(url, m_options.limits.requestTimeout);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(range.first) + '-' + QByteArray::number(range.last));
    // The part's own expected count is not used: the meter reports the sum
    // of both parts against the probed total.
    ModelDownloadDelegate delegate([meter, index](qint64 written, qint64) { meter->update(index, written); },
                                   m_options.downloadDirectory, m_options.limits);
    delegate.setExpectedLength(range.length());
    const QString path = co_await delegate.download(request, token);
    registry->add(path);
    const QFileInfo info(path);
    if (!info.exists())
        throw ModelDownloadError(ModelDownloadError::Code::fileSystem, path + QStringLiteral(": gone"));
    if (info.size() == range.length())
        co_return DownloadedPart{index, path};
    QFile::remove(path);
    throw ModelDownloadError(ModelDownloadError::Code::cannotDecodeContentData,
                             QStringLiteral("part %1 has %2 bytes, not %3").arg(index).arg(info.size()).arg(range.length()));
}

QString ParallelModelDownloader::mergeParts(QList<DownloadedPart> parts, qint64 expectedSize)
{
    auto removeAll = [&parts] {
        for (const DownloadedPart &part : parts)
            QFile::remove(part.path);
    };
    if (parts.isEmpty())
        throw ModelDownloadError(ModelDownloadError::Code::cannotDecodeContentData, QStringLiteral("no parts"));
    std::sort(parts.begin(), parts.end(),
              [](const DownloadedPart &a, const DownloadedPart &b) { return a.index < b.index; });
    // The first part's file becomes the joined file: the later parts are
    // appended to it, so only they are copied (half of a two-part file).
    const QString destination = parts.first().path;
    QFile out(destination);
    if (!out.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered)
        || ::lseek(out.handle(), 0, SEEK_END) < 0) {
        const QString why = out.errorString();
        out.close();
        removeAll();
        throw ModelDownloadError(ModelDownloadError::Code::fileSystem, destination + QStringLiteral(": ") + why);
    }
    auto failAll = [&](const QString &why, ModelDownloadError::Code code) -> ModelDownloadError {
        out.close();
        removeAll();
        return ModelDownloadError(code, why);
    };

    for (const DownloadedPart &part : parts.mid(1)) {
        QFile in(part.path);
        if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw failAll(part.path + QStringLiteral(": ") + in.errorString(), ModelDownloadError::Code::fileSystem);
        // 4 MiB at a time, moved by the kernel (no trip through our memory);
        // where the file system cannot, through a 4 MiB block of our own.
        std::unique_ptr<char[]> block;
        for (;;) {
            ssize_t n = ::copy_file_range(in.handle(), nullptr, out.handle(), nullptr, size_t(kMergeChunkBytes), 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                if (!block)
                    block.reset(new char[kMergeChunkBytes]);
                n = ::read(in.handle(), block.get(), size_t(kMergeChunkBytes));
                if (n > 0 && ::write(out.handle(), block.get(), size_t(n)) != n)
                    throw failAll(QString::fromLocal8Bit(std::strerror(errno)), ModelDownloadError::Code::fileSystem);
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw failAll(QString::fromLocal8Bit(std::strerror(errno)), ModelDownloadError::Code::fileSystem);
            }
            if (n == 0)
                break;
        }
        in.close();
        QFile::remove(part.path);
    }
    if (!out.flush())
        throw failAll(out.errorString(), ModelDownloadError::Code::fileSystem);
    const qint64 joined = QFileInfo(destination).size();
    if (joined != expectedSize)
        throw failAll(QStringLiteral("joined %1 bytes, expected %2").arg(joined).arg(expectedSize),
                      ModelDownloadError::Code::cannotDecodeContentData);
    out.close();
    return destination;
}

QCoro::Task<std::optional<QString>> ParallelModelDownloader::downloadInTwoParts(
    QUrl url, qint64 size, std::shared_ptr<DownloadedPartRegistry> registry, CancelToken token)
{
    auto meter = std::make_shared<MultipartProgressMeter>(size, m_progress, kPartCount);
    auto group = std::make_shared<PartGroup>();
    const int link = token.onCancel([group] {
        for (const CancelToken &t : group->tokens)
            t.cancel();
    });
    const auto ranges = partRanges(size);

    // Both transfers run at once on the event loop; their sockets are served
    // by Qt's network thread, so the main thread only moves bytes to disk.
    std::vector<QCoro::Task<>> children;
    children.reserve(kPartCount);
    for (int i = 0; i < kPartCount; ++i)
        children.push_back(runPart(this, group, url, i, ranges[size_t(i)], meter, registry));
    co_await group->settled;
    // After the first failure the other part has been cancelled; wait until
    // it has ended before anyone cleans up.
    for (auto &child : children)
        co_await child;
    token.removeCallback(link);
    if (group->failed || group->parts.size() != kPartCount)
        co_return std::nullopt;

    // Joining 1 GB takes a moment; it runs in the pool so the screens stay
    // responsive, and it is never interrupted once started.
    const QList<DownloadedPart> parts = group->parts;
    // Named, not a temporary inside the co_await: GCC 12 destroys such
    // temporaries twice.
    std::function<MergeOutcome()> merge = [parts, size]() -> MergeOutcome {
        try {
            return MergeOutcome{mergeParts(parts, size)};
        } catch (...) {
            return MergeOutcome{};
        }
    };
    const MergeOutcome outcome = co_await runInPool<MergeOutcome>(std::move(merge));
    if (token.isCancelled()) {
        if (!outcome.path.isEmpty())
            QFile::remove(outcome.path);
        throw CancelledError{};
    }
    if (outcome.path.isEmpty())
        co_return std::nullopt;
    co_return outcome.path;
}

QCoro::Task<QString> ParallelModelDownloader::download(QUrl url, CancelToken token)
{
    std::optional<qint64> size;
    try {
        size = co_await probeContentLength(url, token);
    } catch (...) {
        // Not reported: the whole-file download below decides.
    }
    const qint64 expected = m_options.expectedSize;
    if (size && expected >= 0 && *size != expected)
        throw ModelDownloadError(ModelDownloadError::Code::cannotDecodeContentData,
                                 QStringLiteral("the mirror declares %1 bytes, the file has %2").arg(*size).arg(expected));

    if (size && *size >= kMinimumTwoPartBytes) {
        auto registry = std::make_shared<DownloadedPartRegistry>();
        std::optional<QString> joined;
        try {
            joined = co_await downloadInTwoParts(url, *size, registry, token);
        } catch (...) {
        }
        if (joined)
            co_return *joined;
        registry->removeAll();
        if (m_progress)
            m_progress(0, *size);
    }

    // The one fallback: its outcome is final.
    ModelDownloadDelegate delegate(m_progress, m_options.downloadDirectory, m_options.limits);
    if (expected >= 0)
        delegate.setExpectedLength(expected);
    QNetworkRequest request = makeRequest(url, m_options.limits.requestTimeout);
    QString path = co_await delegate.download(std::move(request), token);
    co_return path;
}

} // namespace brivel
