/*
 * Brings the model file at the target path to the expected SHA-1, downloading it only when the
 * file in place does not already match. install() runs in a fixed order: check the present file,
 * judge the mirrors, prepare the folders, order the mirrors, then download and verify from one
 * mirror at a time until a file passes and is renamed over the target. Hashing runs on a pool
 * thread through digestOf(), while the coroutine waits. Failures are returned in the result, as a
 * technical detail and a sentence for the owner.
 */
#include "SpeechModelInstaller.h"

#include "ModelDigest.h"
#include "ModelMirrors.h"
#include "ParallelModelDownloader.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace brivel {

namespace {

// `ok` separates a file that could not be read from one that was read but has the wrong digest;
// install() reports the two differently.
struct Digest {
    QString hex;
    bool ok = false;
};

// The digest, and the file's data on disk when it is the right one: a
// crash right after the rename must not leave an empty model behind.
QCoro::Task<Digest> digestOf(QString path, QString expected)
{
    // The captures are copies, so the pool thread never reads strings held by the coroutine.
    std::function<Digest()> work = [path, expected]() -> Digest {
        try {
            Digest d{sha1Hex(path), true};
            // An exact, case-sensitive comparison: the descriptor's digest must use the letter
            // case sha1Hex() produces, or a correct file counts as wrong.
            if (d.hex == expected) {
                const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    ::fsync(fd);
                    ::close(fd);
                }
            }
            return d;
        } catch (...) {
            // runInPool() is the variant for work that does not throw, so a read failure leaves as
            // ok == false.
            return Digest{};
        }
    };
    auto running = runInPool<Digest>(std::move(work));
    co_return co_await running;
}

// What a failed transfer means to the owner.
QString reasonFor(const ModelDownloadError &error)
{
    using Code = ModelDownloadError::Code;
    switch (error.code()) {
    case Code::redirectRefused:
        return QStringLiteral("下载地址把请求转去了不安全的地址（只接受 https，或本机的 http），已拒绝。");
    case Code::cannotUnpack:
        return QStringLiteral("下载线路发来的压缩数据无法解开。");
    case Code::cannotDecodeContentData:
        return QStringLiteral("下载线路发来的文件大小与模型不符。");
    case Code::badServerResponse:
        return QStringLiteral("下载线路回答出错（%1）。").arg(error.detail());
    case Code::timedOut:
        return QStringLiteral("下载线路长时间没有回应。");
    case Code::transport:
        return QStringLiteral("网络连接失败（%1）。").arg(error.detail());
    case Code::fileSystem:
        // The system error picks the sentence: ENOSPC and EDQUOT both read as a full disk, while
        // EACCES, for example, takes the default with the error's own detail.
        switch (error.systemError()) {
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("磁盘空间不足，模型写不下。");
        case EFBIG:
            return QStringLiteral("文件超出了系统允许的大小，模型写不下。");
        default:
            return QStringLiteral("无法写入下载的文件（%1）。").arg(error.detail());
        }
    }
    return QStringLiteral("下载失败。");
}

// The pattern matches the names ParallelModelDownloader gives its finished files, so it must run
// before this run's first download, never during one.
void removeLeftovers(const QString &directory)
{
    const QDir dir(directory);
    for (const QString &name : dir.entryList({QStringLiteral("Brivel-model-*.download")}, QDir::Files | QDir::Hidden))
        QFile::remove(dir.filePath(name));
}

} // namespace

// Any redirect rule the caller put into the limits is replaced here.
SpeechModelInstaller::SpeechModelInstaller(SpeechModelDescriptor descriptor, Options options)
    : m_descriptor(std::move(descriptor)), m_options(std::move(options))
{
    if (m_options.targetPath.isEmpty())
        m_options.targetPath = speechmodel::installedPath(m_descriptor);
    // A redirect is a mirror too: it meets the same rule, hop by hop.
    m_options.limits.redirectRule = [](const QUrl &target) { return speechmodel::mirrorProblem(target); };
}

void SpeechModelInstaller::say(const QString &text) const
{
    if (m_options.status)
        m_options.status(text);
}

QCoro::Task<SpeechModelInstallResult> SpeechModelInstaller::install(CancelToken token)
{
    using Outcome = SpeechModelInstallResult::Outcome;
    const QString target = QDir::cleanPath(QFileInfo(m_options.targetPath).absoluteFilePath());
    // The outcome starts as failed, so the early returns below fill in only the detail and the
    // reason.
    SpeechModelInstallResult result;
    result.path = target;

    // Declared outside the branch so that an own manager lives in the coroutine frame until
    // install() ends, across every await that uses it.
    std::unique_ptr<QNetworkAccessManager> ownNetwork;
    QNetworkAccessManager *network = m_options.network;
    if (!network) {
        ownNetwork = std::make_unique<QNetworkAccessManager>();
        network = ownNetwork.get();
    }

    // A file with another digest is left in place and the download goes ahead. Because this comes
    // before the mirror check, a valid installed model succeeds even with a bad mirror list.
    if (QFileInfo(target).isFile()) {
        say(QStringLiteral("checking the installed model"));
        // Tasks are made in statements of their own: GCC 12 destroys the
        // temporaries of a co_await expression twice.
        auto checking = digestOf(target, m_descriptor.sha1);
        const Digest present = co_await checking;
        if (present.ok && present.hex == m_descriptor.sha1) {
            result.outcome = Outcome::alreadyInstalled;
            co_return result;
        }
    }

    // Every mirror is judged before any is asked: a list with a wrong one
    // in it is a mistake to say, not to work around.
    for (const QUrl &mirror : m_descriptor.downloadURLs) {
        if (const auto problem = speechmodel::mirrorProblem(mirror)) {
            result.detail = QStringLiteral("refusing the mirror %1: %2").arg(mirror.toDisplayString(), *problem);
            result.reason = QStringLiteral("下载地址不安全（只接受 https，或本机的 http）：%1").arg(mirror.toDisplayString());
            co_return result;
        }
    }

    // The download folder is a sibling of the models folder: for /a/models/x.bin it is
    // /a/SpeechModelDownloads. The final rename needs both on one filesystem.
    const QString modelsDirectory = QFileInfo(target).absolutePath();
    // A folder of its own: the phone model's install clears leftovers in
    // its folder, and may be running in the app at the same time.
    const QString downloadDirectory =
        QFileInfo(modelsDirectory).absolutePath() + QStringLiteral("/SpeechModelDownloads");
    if (!paths::makePrivateDirectory(modelsDirectory) || !preparePrivateDownloadDirectory(downloadDirectory)) {
        result.detail = QStringLiteral("cannot create %1").arg(downloadDirectory);
        result.reason = QStringLiteral("无法建立下载文件夹 %1。").arg(downloadDirectory);
        co_return result;
    }
    removeLeftovers(downloadDirectory);

    say(QStringLiteral("choosing a mirror"));
    auto ordering = orderMirrors(m_descriptor.downloadURLs, network, m_options.limits.probeTimeout, token,
                                 m_options.limits.redirectRule);
    const QList<QUrl> ordered = co_await ordering;
    if (ordered.isEmpty()) {
        result.detail = QStringLiteral("no mirror configured");
        result.reason = QStringLiteral("没有设置下载地址。");
    }

    for (const QUrl &mirror : ordered) {
        // A cancelled transfer arrives here too: its CancelledError lands in the catch-all below,
        // which continues the loop.
        if (token.isCancelled())
            break;
        say(QStringLiteral("downloading %1").arg(mirror.toDisplayString()));
        QString file;
        try {
            // The descriptor's size goes along, so a mirror that declares another size fails
            // before the transfer.
            ParallelModelDownloader downloader(m_options.progress,
                                               {network, downloadDirectory, m_options.limits, m_descriptor.size});
            auto downloading = downloader.download(mirror, token);
            // From here the file belongs to this function, and each path below must rename or
            // remove it. When download() throws, `file` is still empty.
            file = co_await downloading;
        } catch (const ModelDownloadError &error) {
            result.detail = QStringLiteral("%1: %2").arg(mirror.toDisplayString(), error.localizedDescription());
            result.reason = reasonFor(error);
            continue;
        } catch (const BrivelError &error) {
            result.detail = QStringLiteral("%1: %2").arg(mirror.toDisplayString(), error.localizedDescription());
            result.reason = QStringLiteral("下载失败。");
            continue;
        } catch (...) {
            result.detail = QStringLiteral("%1: download failed").arg(mirror.toDisplayString());
            result.reason = QStringLiteral("下载失败。");
            continue;
        }
        say(QStringLiteral("checking the download"));
        auto verifying = digestOf(file, m_descriptor.sha1);
        const Digest digest = co_await verifying;
        // The token is checked again because a cancel may come during hashing; even a correct file
        // is then deleted instead of installed.
        if (!digest.ok || digest.hex != m_descriptor.sha1 || token.isCancelled()) {
            QFile::remove(file);
            result.detail = digest.ok ? QStringLiteral("%1: wrong file (SHA-1 %2, expected %3)")
                                            .arg(mirror.toDisplayString(), digest.hex, m_descriptor.sha1)
                                      : QStringLiteral("%1: the download cannot be read").arg(mirror.toDisplayString());
            result.reason = digest.ok ? QStringLiteral("下载到的文件校验不符，已删除。")
                                      : QStringLiteral("下载到的文件无法读取，已删除。");
            continue;
        }
        // One rename over the target: a model in place stays until the
        // new one replaces it.
        if (::chmod(QFile::encodeName(file).constData(), 0600) != 0
            || std::rename(QFile::encodeName(file).constData(), QFile::encodeName(target).constData()) != 0) {
            // A failed chmod or rename ends the install, since a file from another mirror would
            // have to go to the same target.
            QFile::remove(file);
            result.detail = QStringLiteral("cannot move the model to %1").arg(target);
            result.reason = QStringLiteral("无法把模型放到 %1。").arg(target);
            co_return result;
        }
        result.outcome = Outcome::installed;
        // Clears what an earlier mirror's failure may have left, for instance when the first
        // failed and the second succeeded.
        result.detail.clear();
        result.reason.clear();
        co_return result;
    }
    // Overwrites whatever the interrupted step recorded, such as a "wrong file" text for a good
    // file. Without a cancel, the last mirror's failure stands.
    if (token.isCancelled()) {
        result.detail = QStringLiteral("cancelled");
        result.reason = QStringLiteral("已取消。");
    }
    co_return result;
}

} // namespace brivel
