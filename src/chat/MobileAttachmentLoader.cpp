#include "MobileAttachmentLoader.h"

#include "TextLimits.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QStringDecoder>
#include <QUuid>

#include <optional>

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

std::optional<QString> decodeStrictly(QStringConverter::Encoding encoding, const QByteArray &bytes)
{
    QStringDecoder decoder(encoding);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Qt's UTF-16 decoder lets unpaired surrogates through; well-formed UTF-16
// has none, and binary data read as UTF-16 nearly always does.
bool hasUnpairedSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// UTF-8 first; then UTF-16 in the order its byte-order mark gives, or
// big-endian when it has none (the order unmarked UTF-16 is read in). Both
// strictly: ill-formed input is no text of that encoding.
std::optional<QString> decodeText(const QByteArray &bytes)
{
    if (auto text = decodeStrictly(QStringConverter::Utf8, bytes))
        return text;
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    const bool littleEndian = bytes.startsWith("\xFF\xFE");
    auto text = decodeStrictly(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, bytes);
    if (!text || hasUnpairedSurrogate(*text))
        return std::nullopt;
    return text;
}

// The text of every page, pages joined by a line feed; nullopt when the bytes
// are no PDF document the reader can open.
std::optional<QString> pdfText(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready)
        return std::nullopt;
    QStringList pages;
    for (int page = 0; page < document.pageCount(); ++page)
        pages.append(document.getAllText(page).text());
    return pages.join(QLatin1Char('\n'));
}

[[noreturn]] void failReading(const QString &fileName, const QString &description)
{
    throw MobileFileReadError(fileName, description);
}

} // namespace

MobilePendingAttachment MobileAttachmentLoader::loadPendingAttachment(const QUrl &fileURL)
{
    const QString fileName = fileURL.fileName();
    if (!fileURL.isLocalFile())
        failReading(fileName, QStringLiteral("not a local file"));
    const QString path = fileURL.toLocalFile();
    // Only a regular file has a size to judge; opening a named pipe would
    // wait for a writer for ever.
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile())
        failReading(fileName, QStringLiteral("not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        failReading(fileName, file.errorString());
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
