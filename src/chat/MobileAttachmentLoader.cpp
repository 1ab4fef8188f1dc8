#include "MobileAttachmentLoader.h"

#include "LegacyTextDecoding.h"
#include "TextLimits.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <optional>

#include <linux/magic.h>
#include <sys/vfs.h>

namespace brivel {

QString MobileAttachmentError::message(Kind kind)
{
    switch (kind) {
    case Kind::tooLarge:
        return QStringLiteral("文件过大，请选择 16 MB 以内的文件。");
    case Kind::unreadable:
        return QStringLiteral("无法读取这个文件的文字内容。");
    }
    return {};
}

QString MobileAttachmentLoader::photoTooLargeText()
{
    return QStringLiteral("照片过大，请选择 8 MB 以内的照片。");
}

QString MobileAttachmentLoader::unreadableFilesText(const QStringList &fileNames)
{
    return QStringLiteral("以下文件无法读取：") + fileNames.join(QStringLiteral("、"));
}

namespace {

// Whether the type or one of the types it inherits from is `name`, or, for
// a name ending in "/", lies in that top-level family.
bool conformsTo(const QMimeType &type, const QString &name)
{
    const auto matches = [&name](const QString &candidate) {
        return name.endsWith(QLatin1Char('/')) ? candidate.startsWith(name) : candidate == name;
    };
    if (matches(type.name()))
        return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(), matches);
}

} // namespace

std::optional<QString> MobileAttachmentLoader::decodeText(const QByteArray &bytes)
{
    return decodeTextFile(bytes);
}

namespace {

[[noreturn]] void failReading(const QString &fileName, const QString &description)
{
    throw MobileFileReadError(fileName, description);
}

// The kernel's own file systems: their "files" are live views of processes,
// devices and kernel state (a process's environment, a blocking log), never
// a document the owner meant to attach.
bool isKernelFileSystem(int descriptor)
{
    struct statfs facts {};
    if (::fstatfs(descriptor, &facts) != 0)
        return false;
    switch (static_cast<unsigned long>(facts.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

bool isUnderKernelFolder(const QString &canonicalPath)
{
    for (const QLatin1String folder : {QLatin1String("/proc"), QLatin1String("/sys")}) {
        if (canonicalPath == folder || canonicalPath.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

bool MobileAttachmentLoader::isPdfFileName(const QString &fileName)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() && conformsTo(type, QStringLiteral("application/pdf"));
}

MobilePendingAttachment MobileAttachmentLoader::loadPendingAttachment(const QUrl &fileURL)
{
    const QString fileName = fileURL.fileName();
    if (!fileURL.isLocalFile())
        failReading(fileName, QStringLiteral("not a local file"));
    const QString path = fileURL.toLocalFile();
    // Only a regular file has a size to judge; opening a named pipe would
    // wait for a writer for ever. Links are followed for both checks.
    const QFileInfo info(path);
    if (info.exists() && (!info.isFile() || isUnderKernelFolder(info.canonicalFilePath())))
        failReading(fileName, QStringLiteral("not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        failReading(fileName, file.errorString());
    // What was opened is judged too: the path may have changed since, and a
    // kernel file system may be mounted elsewhere.
    if (isKernelFileSystem(file.handle()))
        failReading(fileName, QStringLiteral("not a regular file"));
    // The size first: a file far beyond the limit is refused without being
    // read into memory.
    if (file.size() > maximumFileBytes)
        throw MobileAttachmentError::tooLarge();
    // One byte more than allowed is enough to tell; a file that grew since,
    // or a device without a size, cannot fill memory either.
    const QByteArray bytes = file.read(maximumFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        failReading(fileName, file.errorString());
    if (bytes.size() > maximumFileBytes)
        throw MobileAttachmentError::tooLarge();
    return attachmentFromBytes(fileName, bytes);
}

MobilePendingAttachment MobileAttachmentLoader::attachmentFromBytes(const QString &fileName, const QByteArray &bytes)
{
    MobilePendingAttachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.name = fileName;
    attachment.data = bytes;

    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    const bool typed = type.isValid() && !type.isDefault();
    if (typed && conformsTo(type, QStringLiteral("image/"))) {
        attachment.isImage = true;
        return attachment;
    }

    std::optional<QString> text;
    if (typed && conformsTo(type, QStringLiteral("application/pdf"))) {
        text = pdfText(bytes);
        if (!text || text->isEmpty())
            throw MobileAttachmentError::unreadable();
    } else {
        text = decodeText(bytes);
        if (!text)
            throw MobileAttachmentError::unreadable();
    }
    if (text::trimmedWhitespaceAndNewlines(*text).isEmpty())
        throw MobileAttachmentError::unreadable();
    attachment.extractedText = text::prefixCharacters(*text, maximumExtractedCharacters);
    return attachment;
}

} // namespace brivel
