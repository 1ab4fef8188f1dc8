// Text files that are not UTF-8: UTF-16 when it is marked or plainly looks
// like it (by its zero bytes, or for CJK text by what it decodes to), else a legacy encoding found by ICU's charset detector, with our
// own fallbacks for the short texts it cannot judge. A guess is kept only
// when it decodes without error into something that reads as text.
#include "LegacyTextDecoding.h"

#include <QList>
#include <QStringDecoder>

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <memory>

namespace brivel {

namespace {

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

// No control character but the usual white space, no replacement character
// and no private-use character (legacy tables map unassigned codes there):
// what a decoded binary file nearly always shows.
bool readsAsText(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\v' && u != u'\f' && u != u'\r') || u == 0x7F)
            return false;
        if ((u >= 0x80 && u <= 0x9F) || u == 0xFFFD || (u >= 0xE000 && u <= 0xF8FF))
            return false;
    }
    return true;
}

// The bytes in `charset` through ICU, refusing any byte sequence the
// charset does not define.
std::optional<QString> decodeCharset(const char *charset, const QByteArray &bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter *)> converter(ucnv_open(charset, &status), ucnv_close);
    if (U_FAILURE(status))
        return std::nullopt;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    QString text(bytes.size() + 1, Qt::Uninitialized); // never more UTF-16 units than bytes, plus one
    const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(text.data()),
                                         int32_t(text.size()), bytes.constData(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status) || length > text.size())
        return std::nullopt;
    text.truncate(length);
    if (!readsAsText(text))
        return std::nullopt;
    return text;
}

// The encodings ICU may name that are taken; others (EBCDIC, the Arabic
// and Hebrew visual orders) are too rare in files to risk.
bool isAcceptedCharset(const QByteArray &name)
{
    static const QList<QByteArray> accepted = {
        "GB18030",      "Big5",         "Shift_JIS",    "EUC-JP",       "EUC-KR",       "windows-1250",
        "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255", "windows-1256",
        "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-5",   "ISO-8859-7",   "ISO-8859-9",   "KOI8-R"};
    return accepted.contains(name);
}

// What ICU names with confidence (it then has enough text to judge).
constexpr int32_t confidentMatch = 50;
// ICU judges a single-byte page by letter pairs and is less sure of short
// texts; a non-Latin page it names at this level is taken when every
// character it gives is a letter, a sign or white space.
constexpr int32_t likelySingleByteMatch = 30;

bool isNonLatinSingleByte(const QByteArray &name)
{
    static const QList<QByteArray> pages = {"windows-1251", "windows-1253", "windows-1255", "windows-1256",
                                            "ISO-8859-5",   "ISO-8859-7",   "KOI8-R"};
    return pages.contains(name);
}

bool isLettersAndSigns(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80 && !c.isLetter() && !c.isMark() && !c.isPunct() && !c.isSpace()
            && c.category() != QChar::Symbol_Currency)
            return false;
    }
    return true;
}

bool isMultiByteCjk(const QByteArray &name)
{
    static const QList<QByteArray> charsets = {"GB18030", "Big5", "Shift_JIS", "EUC-JP", "EUC-KR"};
    return charsets.contains(name);
}

// What ICU's detector names. Its CJK judgements weigh how common the
// characters are, so text in another encoding rarely passes them; with
// `multiByteOnly` only those are taken.
std::optional<QString> detectedByIcu(const QByteArray &bytes, bool multiByteOnly)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector *)> detector(ucsdet_open(&status), ucsdet_close);
    if (U_FAILURE(status))
        return std::nullopt;
    ucsdet_setText(detector.get(), bytes.constData(), int32_t(bytes.size()), &status);
    int32_t count = 0;
    const UCharsetMatch **matches = ucsdet_detectAll(detector.get(), &count, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t confidence = ucsdet_getConfidence(matches[i], &status);
        const QByteArray name = ucsdet_getName(matches[i], &status);
        if (U_FAILURE(status) || confidence < likelySingleByteMatch)
            break;
        if (!isAcceptedCharset(name) || (multiByteOnly && !isMultiByteCjk(name)))
            continue;
        const bool confident = confidence >= confidentMatch;
        if (!confident && !isNonLatinSingleByte(name))
            continue;
        // Latin-1 text is read as its Windows superset, as files are written.
        const QByteArray charset = name == "ISO-8859-1" ? QByteArray("windows-1252") : name;
        if (auto text = decodeCharset(charset.constData(), bytes); text && (confident || isLettersAndSigns(*text)))
            return text;
    }
    return std::nullopt;
}

bool hasCjk(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3040 && u <= 0x30FF) || (u >= 0x3000 && u <= 0x303F)
            || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// Western text in a Windows code page: mostly ASCII, and what is not is a
// letter or a common sign (a CJK file read this way is mostly high bytes).
bool readsAsWesternText(const QString &text)
{
    qsizetype ascii = 0;
    for (const QChar c : text)
        ascii += c.unicode() < 0x80;
    return isLettersAndSigns(text) && ascii * 10 >= text.size() * 7;
}

// Short texts give ICU too little to judge. Chinese first (GBK: the two-byte
// forms, as files are written), then the other two CJK encodings, then the
// Western Windows code page.
std::optional<QString> fallbackLegacy(const QByteArray &bytes)
{
    for (const char *charset : {"GBK", "Big5", "Shift_JIS"}) {
        if (auto text = decodeCharset(charset, bytes); text && hasCjk(*text))
            return text;
    }
    if (auto text = decodeCharset("windows-1252", bytes); text && readsAsWesternText(*text))
        return text;
    return std::nullopt;
}

// Unmarked UTF-16 is plausible when the zero bytes of ASCII characters sit
// at one side of the code units: big-endian when at the first byte.
std::optional<QStringConverter::Encoding> plausibleUtf16Order(const QByteArray &bytes)
{
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return std::nullopt;
    qsizetype zeroFirst = 0;
    qsizetype zeroSecond = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        zeroFirst += bytes.at(i) == 0;
        zeroSecond += bytes.at(i + 1) == 0;
    }
    // CJK characters such as U+4E00 put a zero at the other side now and
    // then: one side must clearly dominate.
    const qsizetype units = bytes.size() / 2;
    if (zeroFirst * 5 >= units && zeroSecond * 4 <= zeroFirst)
        return QStringConverter::Utf16BE;
    if (zeroSecond * 5 >= units && zeroFirst * 4 <= zeroSecond)
        return QStringConverter::Utf16LE;
    return std::nullopt;
}

std::optional<QString> decodeUtf16(QStringConverter::Encoding order, const QByteArray &bytes)
{
    auto text = decodeStrictly(order, bytes);
    if (!text || hasUnpairedSurrogate(*text))
        return std::nullopt;
    return text;
}

// Ideographs, kana, CJK punctuation and full-width forms: what Chinese and
// Japanese text is made of. Hangul and the rare ideograph extensions stay
// out: GBK and Big5 bytes read as UTF-16 fall there.
bool isCjkUnit(char16_t u)
{
    return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x30FF) || (u >= 0xFF00 && u <= 0xFFEF);
}

// What such text holds beside them: ASCII, general punctuation, and
// characters beyond the first plane (emoji) as pairs.
bool isCommonUnit(char16_t u)
{
    return (u >= 0x20 && u < 0x7F) || u == u'\t' || u == u'\n' || u == u'\r' || (u >= 0x2000 && u <= 0x206F)
        || (u >= 0xD800 && u <= 0xDFFF);
}

// How many code units read as CJK text when `text` is UTF-16 of Chinese or
// Japanese, which has too few zero bytes to show its byte order; 0 when it
// does not read so: at least three in four units are CJK and the rest are
// common.
qsizetype cjkUnitsOfUtf16(const QString &text)
{
    qsizetype cjk = 0;
    qsizetype common = 0;
    for (const QChar c : text) {
        cjk += isCjkUnit(c.unicode());
        common += isCommonUnit(c.unicode());
    }
    const qsizetype units = text.size();
    if (units == 0 || cjk * 4 < units * 3 || (cjk + common) * 20 < units * 19)
        return 0;
    return cjk;
}

// Unmarked UTF-16 of CJK text in the byte order that reads as such text.
std::optional<QString> decodeCjkUtf16(const QByteArray &bytes)
{
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return std::nullopt;
    std::optional<QString> best;
    qsizetype bestUnits = 0;
    for (const auto order : {QStringConverter::Utf16LE, QStringConverter::Utf16BE}) {
        auto text = decodeUtf16(order, bytes);
        if (!text || !readsAsText(*text))
            continue;
        if (const qsizetype units = cjkUnitsOfUtf16(*text); units > bestUnits) {
            bestUnits = units;
            best = std::move(text);
        }
    }
    return best;
}

} // namespace

std::optional<QString> decodeUtf8Strictly(const QByteArray &bytes)
{
    return decodeStrictly(QStringConverter::Utf8, bytes);
}

std::optional<QString> decodeTextFile(const QByteArray &bytes)
{
    // A byte-order mark decides; such a file is nothing else (FF and FE
    // never occur in UTF-8).
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        if (bytes.size() % 2 != 0)
            return std::nullopt;
        return decodeUtf16(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                           bytes);
    }
    // ASCII in UTF-16 is also valid UTF-8, zero bytes and all: when the zero
    // bytes plainly sit at one side of the code units it is UTF-16.
    if (const auto order = plausibleUtf16Order(bytes)) {
        if (auto text = decodeUtf16(*order, bytes); text && readsAsText(*text))
            return text;
    }
    // Anything else that is valid UTF-8 is read so, a stray NUL or not.
    if (auto text = decodeStrictly(QStringConverter::Utf8, bytes))
        return text;
    // A CJK encoding ICU is sure of, then UTF-16 of CJK text (which the
    // single-byte and short-text guesses below would all take), then those.
    if (auto text = detectedByIcu(bytes, true))
        return text;
    if (auto text = decodeCjkUtf16(bytes))
        return text;
    if (auto text = detectedByIcu(bytes, false))
        return text;
    return fallbackLegacy(bytes);
}

} // namespace brivel
