#include "LocalModelStore.h"

#include "ModelDigest.h"
#include "ModelMirrors.h"
#include "ParallelModelDownloader.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QPointer>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivel {

namespace {

const QString kInstallFailed = QStringLiteral("模型下载失败，请检查网络后重试。");

QString cleanLocalPath(const QUrl &url) { return QDir::cleanPath(url.toLocalFile()); }

bool existsAt(const QString &path) { return !path.isEmpty() && QFileInfo::exists(path); }

// Leftovers of a run that the process did not see to its end are never
// used again; without this they would hold a gigabyte each.
void removeStaleDownloads(const QString &directory)
{
    const QDir dir(directory);
    const QStringList stale = dir.entryList({QStringLiteral("Brivel-model-*.download")}, QDir::Files | QDir::Hidden);
    for (const QString &name : stale)
        QFile::remove(dir.filePath(name));
}

// Puts the file's data on disk before it replaces the working model, so that
// a crash right after the rename cannot leave an empty model behind.
void syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

struct DigestOutcome {
    QString hex;
    bool ok = false;
};

} // namespace

QString formatByteCount(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("-") + formatByteCount(bytes == std::numeric_limits<qint64>::min()
                                                         ? std::numeric_limits<qint64>::max()
                                                         : -bytes);
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);

    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    for (;;) {
        const double scale = std::pow(10.0, decimals[unit]);
        const double rounded = std::round(value * scale) / scale;
        if (rounded < 1000.0 || unit == 5) {
            value = rounded;
            break;
        }
        value /= 1000.0;
        ++unit;
    }
    // Fixed digits in the C locale, then without trailing zeros: "1.1 MB",
    // "1 MB", "1.12 GB".
    QString digits = QString::number(value, 'f', decimals[unit]);
    if (digits.contains(QLatin1Char('.'))) {
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        if (digits.endsWith(QLatin1Char('.')))
            digits.chop(1);
    }
    return digits + QLatin1Char(' ') + QLatin1String(units[unit]);
}

const QStringList &LocalModelStore::legacyFilenames()
{
    static const QStringList names{QStringLiteral("qwen2.5-0.5b-instruct-q4_k_m.gguf")};
    return names;
}

LocalModelStore::LocalModelStore(LocalModelDescriptor descriptor, QObject *parent)
    : LocalModelStore(std::move(descriptor), Options{}, parent)
{
}

LocalModelStore::LocalModelStore(LocalModelDescriptor descriptor, Options options, QObject *parent)
    : QObject(parent), m_descriptor(std::move(descriptor)), m_options(std::move(options))
{
    QString modelsDirectory = m_options.modelsDirectory;
    if (modelsDirectory.isEmpty()) {
        QString base = paths::applicationSupportDirectory();
        if (base.isEmpty())
            base = paths::privateTemporaryDirectory();
        modelsDirectory = base + QStringLiteral("/BrivelMobile/Models");
    }
    modelsDirectory = QDir::cleanPath(QDir(modelsDirectory).absolutePath());
    // Beside the models directory, on the same file system: the verified
    // file is renamed into place, never copied.
    m_downloadDirectory = QFileInfo(modelsDirectory).absolutePath() + QStringLiteral("/ModelDownloads");

    m_network = m_options.network;
    if (!m_network)
        m_network = new QNetworkAccessManager(this);

    m_preferredModelURL = QUrl::fromLocalFile(modelsDirectory + QLatin1Char('/') + m_descriptor.filename);
    m_modelURL = chooseModelFile();
    m_state = existsAt(m_modelURL.toLocalFile()) ? LocalModelInstallState::ready() : LocalModelInstallState::missing();
}

LocalModelStore::~LocalModelStore()
{
    // A running download ends at its next await, deleting what it made.
    m_lifetime.cancel();
}

QUrl LocalModelStore::chooseModelFile() const
{
    const QString preferred = m_preferredModelURL.toLocalFile();
    if (existsAt(preferred))
        return m_preferredModelURL;
    const QString legacy = QFileInfo(preferred).absolutePath() + QLatin1Char('/') + legacyFilenames().first();
    if (existsAt(legacy))
        return QUrl::fromLocalFile(legacy);
    return m_preferredModelURL;
}

void LocalModelStore::refresh()
{
    // The files alone would say `missing` (or `ready` with the legacy file)
    // in the middle of an install and let a second one start.
    if (m_running && m_state.isDownloading())
        return;
    m_modelURL = chooseModelFile();
    setState(existsAt(m_modelURL.toLocalFile()) ? LocalModelInstallState::ready() : LocalModelInstallState::missing());
}

void LocalModelStore::applyProgress(qint64 written, qint64 expected)
{
    setDownloadedBytes(written < 0 ? 0 : written);
    setExpectedDownloadBytes(expected < 0 ? 0 : expected);
    if (expected < 1) {
        setDownloadProgress(std::nullopt);
        setDownloadStatus(QStringLiteral("已下载 ") + formatByteCount(written));
        return;
    }
    double fraction = double(written) / double(expected);
    if (std::isnan(fraction) || fraction < 0)
        fraction = 0;
    if (fraction > 1)
        fraction = 1;
    setDownloadProgress(fraction);
    setDownloadStatus(QStringLiteral("已下载 ") + formatByteCount(written) + QStringLiteral(" / ")
                      + formatByteCount(expected));
}

ModelDownloadProgress LocalModelStore::progressCallback()
{
    QPointer<LocalModelStore> weak(this);
    return [weak](qint64 written, qint64 expected) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, written, expected] {
                if (weak)
                    weak->applyProgress(written, expected);
            },
            Qt::QueuedConnection);
    };
}

QCoro::Task<QList<QUrl>> LocalModelStore::orderMirrors(QList<QUrl> mirrors)
{
    co_return co_await brivel::orderMirrors(std::move(mirrors), m_network, m_options.limits.probeTimeout, m_lifetime);
}

QCoro::Task<bool> LocalModelStore::probeMirror(QUrl url)
{
    co_return co_await brivel::probeMirror(std::move(url), m_network, m_options.limits.probeTimeout, m_lifetime);
}

QString LocalModelStore::sha256Hex(const QString &filePath) { return brivel::sha256Hex(filePath); }

QCoro::Task<> LocalModelStore::upgradeIfNeeded()
{
    if (!m_state.isReady())
        co_return;
    if (cleanLocalPath(m_modelURL) == cleanLocalPath(m_preferredModelURL))
        co_return;
    if (m_isUpgrading)
        co_return;
    co_await download(true);
}

QCoro::Task<> LocalModelStore::download(bool isUpgrade)
{
    if (m_running || m_state.isDownloading() || m_isUpgrading)
        co_return;
    m_running = true;
    QPointer<LocalModelStore> self(this);

    if (isUpgrade)
        setIsUpgrading(true);
    else
        setState(LocalModelInstallState::downloading());
    resetProgress();
    setDownloadStatus(QStringLiteral("正在连接模型下载服务…"));

    const RunOutcome outcome = co_await runInstall(isUpgrade);
    if (outcome == RunOutcome::gone || !self)
        co_return;

    if (outcome == RunOutcome::succeeded) {
        setState(LocalModelInstallState::ready());
        setDownloadStatus(isUpgrade ? QStringLiteral("新模型已启用，旧模型已自动清理")
                                    : QStringLiteral("模型下载并校验完成"));
    } else if (isUpgrade) {
        setState(LocalModelInstallState::ready());
        setDownloadStatus(QStringLiteral("新版模型升级暂时失败，继续使用现有模型。"));
    } else {
        setState(LocalModelInstallState::failed(kInstallFailed));
        setDownloadStatus(kInstallFailed);
    }
    setIsUpgrading(false);
    m_running = false;
}

QCoro::Task<LocalModelStore::RunOutcome> LocalModelStore::runInstall(bool)
{
    // The store may be dropped (sign-out) during any await: after each one
    // the run checks `self` before it touches the store again, and deletes
    // whatever file it holds.
    QPointer<LocalModelStore> self(this);
    const CancelToken lifetime = m_lifetime;
    const QString target = m_preferredModelURL.toLocalFile();
    const QString modelsDirectory = QFileInfo(target).absolutePath();
    const QString downloadDirectory = m_downloadDirectory;

    if (!paths::makePrivateDirectory(modelsDirectory) || !preparePrivateDownloadDirectory(downloadDirectory))
        co_return RunOutcome::failed;
    removeStaleDownloads(downloadDirectory);

    setDownloadStatus(QStringLiteral("正在测速下载线路…"));
    const QList<QUrl> ordered = co_await orderMirrors(m_descriptor.downloadURLs);
    if (!self)
        co_return RunOutcome::gone;

    QString verified;
    for (const QUrl &mirror : ordered) {
        resetProgress();
        setDownloadStatus(QStringLiteral("正在下载 Brivel 手机文字模型…"));

        QString file;
        try {
            ParallelModelDownloader downloader(progressCallback(),
                                               {m_network, downloadDirectory, m_options.limits});
            file = co_await downloader.download(mirror, lifetime);
        } catch (...) {
            // The try's error is dropped; the downloader left no file.
            if (!self)
                co_return RunOutcome::gone;
            continue;
        }
        if (!self) {
            QFile::remove(file);
            co_return RunOutcome::gone;
        }

        const QFileInfo info(file);
        if (!info.exists() || info.size() < kMinimumModelBytes) {
            QFile::remove(file);
            continue;
        }
        setDownloadedBytes(info.size());
        if (m_expectedDownloadBytes <= 0)
            setExpectedDownloadBytes(m_downloadedBytes);
        setDownloadProgress(1.0);
        setDownloadStatus(QStringLiteral("下载完成，正在校验模型完整性…"));

        // Named, not a temporary inside the co_await: GCC 12 destroys such
        // temporaries twice.
        // The file that passes is also flushed to disk here, off the main
        // thread (a gigabyte takes a second or more), before it may replace
        // the working model.
        std::function<DigestOutcome()> hash = [file, expected = m_descriptor.sha256]() -> DigestOutcome {
            try {
                DigestOutcome outcome{brivel::sha256Hex(file), true};
                if (outcome.hex == expected)
                    syncFile(file);
                return outcome;
            } catch (...) {
                return DigestOutcome{};
            }
        };
        const DigestOutcome digest = co_await runInPool<DigestOutcome>(std::move(hash));
        if (!self) {
            QFile::remove(file);
            co_return RunOutcome::gone;
        }
        if (digest.ok && digest.hex == m_descriptor.sha256) {
            verified = file;
            break;
        }
        QFile::remove(file);
    }
    if (verified.isEmpty())
        co_return RunOutcome::failed;

    const QUrl oldFile = m_modelURL;
    // One rename over the target: the working model stays in place until the
    // new one replaces it, and a failed move leaves it untouched.
    if (std::rename(QFile::encodeName(verified).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(verified);
        co_return RunOutcome::failed;
    }
    if (::chmod(QFile::encodeName(target).constData(), 0600) != 0
        || !fileprotection::apply(target, fileprotection::ProtectionClass::CompleteUntilFirstUserAuthentication))
        co_return RunOutcome::failed;
    m_modelURL = m_preferredModelURL;
    const QString oldPath = cleanLocalPath(oldFile);
    // The new model is in place and named: an old file that cannot be
    // deleted must not turn that into a failure.
    if (oldPath != QDir::cleanPath(target) && existsAt(oldPath))
        QFile::remove(oldPath);
    co_return RunOutcome::succeeded;
}

void LocalModelStore::resetProgress()
{
    setDownloadProgress(std::nullopt);
    setDownloadedBytes(0);
    setExpectedDownloadBytes(0);
}

void LocalModelStore::setState(LocalModelInstallState state)
{
    m_state = std::move(state);
    emit stateChanged();
}

void LocalModelStore::setDownloadProgress(std::optional<double> progress)
{
    m_downloadProgress = progress;
    emit downloadProgressChanged();
}

void LocalModelStore::setDownloadedBytes(qint64 bytes)
{
    m_downloadedBytes = bytes;
    emit downloadedBytesChanged();
}

void LocalModelStore::setExpectedDownloadBytes(qint64 bytes)
{
    m_expectedDownloadBytes = bytes;
    emit expectedDownloadBytesChanged();
}

void LocalModelStore::setDownloadStatus(QString status)
{
    m_downloadStatus = std::move(status);
    emit downloadStatusChanged();
}

void LocalModelStore::setIsUpgrading(bool upgrading)
{
    m_isUpgrading = upgrading;
    emit isUpgradingChanged();
}

} // namespace brivel
