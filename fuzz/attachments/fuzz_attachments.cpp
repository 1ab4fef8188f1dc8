// Feeds arbitrary bytes to the attachment decoders and to the reduction of
// a web-search results page. Input that starts as a PDF document ("%PDF")
// is read whole as a PDF attachment, through the same time-bounded helper
// program the app uses; otherwise the first byte picks the decoder and the
// rest is the file or page. A decoder may only answer with an attachment or a
// MobileAttachmentError; anything else escaping, a crash, a hang past the
// bound or a broken promise of the result is a finding.
#include "MobileAttachmentLoader.h"
#include "TextLimits.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringDecoder>

#include <chrono>
#include <cstdint>
#include <cstdlib>

using namespace brivel;

namespace {

// Kept short so a document that never ends costs the fuzzer little; the app
// gives a document MobileAttachmentLoader::pdfTextTimeout.
constexpr std::chrono::milliseconds pdfBound{2'000};

void check(bool promise)
{
    if (!promise)
        std::abort();
}

void checkText(const MobilePendingAttachment &attachment, const QByteArray &bytes)
{
    check(!attachment.isImage);
    check(attachment.data == bytes);
    check(attachment.extractedText.has_value());
    const QString &text = *attachment.extractedText;
    check(!text::trimmedWhitespaceAndNewlines(text).isEmpty());
    check(text::prefixCharacters(text, MobileAttachmentLoader::maximumExtractedCharacters) == text);
}

void readPdf(const QByteArray &bytes)
{
    (void)MobileAttachmentLoader::pdfText(bytes, pdfBound);
}

void reducePage(const QByteArray &bytes)
{
    // The page as the search reads it: UTF-8 or nothing.
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString page = decoder(bytes);
    if (decoder.hasError())
        return;
    const QString text = MobileWebSearch::cleanedPageText(page);
    // No tag and no line break or run of white space is left, and the cap holds.
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression lineBreakOrRun(QStringLiteral("[\\t\\n\\f\\r]|[\\t\\n\\f\\r\\p{Z}]{2}"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
    check(!text.contains(tag));
    check(!text.contains(lineBreakOrRun));
    check(text::prefixCharacters(text, MobileWebSearch::maximumTextCharacters) == text);
}

void run(std::uint8_t selector, const QByteArray &bytes)
{
    switch (selector % 5) {
    case 0: {
        const MobilePendingAttachment attachment =
            MobileAttachmentLoader::attachmentFromBytes(QStringLiteral("notes.txt"), bytes);
        checkText(attachment, bytes);
        // Text that is UTF-8 reads as itself; with zero bytes it may also
        // be UTF-16 without its mark, which the loader may prefer.
        QStringDecoder utf8(QStringConverter::Utf8);
        const QString asUtf8 = utf8(bytes);
        if (!utf8.hasError() && !bytes.contains('\0'))
            check(asUtf8.startsWith(*attachment.extractedText));
        break;
    }
    case 1: {
        // A file without a known type is read as text too.
        const MobilePendingAttachment attachment =
            MobileAttachmentLoader::attachmentFromBytes(QStringLiteral("README"), bytes);
        checkText(attachment, bytes);
        break;
    }
    case 2: {
        const MobilePendingAttachment attachment =
            MobileAttachmentLoader::attachmentFromBytes(QStringLiteral("photo.PNG"), bytes);
        check(attachment.isImage && attachment.data == bytes && !attachment.extractedText);
        break;
    }
    case 3:
        readPdf(bytes);
        break;
    case 4:
        reducePage(bytes);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The PDF helper is a child process; Qt wants an application for that.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    try {
        const QByteArray all(reinterpret_cast<const char *>(data), qsizetype(size));
        if (all.startsWith("%PDF"))
            readPdf(all);
        else
            run(data[0], all.mid(1));
    } catch (const MobileAttachmentError &) {
    }
    return 0;
}
