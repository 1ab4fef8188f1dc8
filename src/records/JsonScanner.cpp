/*
 * Reads JSON tokens straight from the bytes between m_at and m_end, moving m_at past what it
 * accepts. The value readers skip leading white space, check the token strictly and convert it;
 * skipValue() runs the same readers and drops their results. A form they do not accept ends in
 * unhandled(), which can leave m_at in the middle of a token, so a scan cannot be resumed after a
 * throw. text() decodes into m_scratch, which later calls reuse, while plain() returns a view that
 * lasts only as long as the input bytes.
 */
#include "JsonScanner.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace brivel::json {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// On a mismatch the word stays unread, so the caller can try another one. Only a prefix is
// compared: `truex` gives `true` and leaves `x` unread.
bool JsonScanner::takeWord(std::string_view word)
{
    space();
    if (m_end - m_at < qsizetype(word.size()) || std::memcmp(m_at, word.data(), word.size()) != 0)
        return false;
    m_at += word.size();
    return true;
}

void JsonScanner::expectEnd()
{
    space();
    if (m_at != m_end)
        unhandled();
}


// A string of printable ASCII without escapes (keys, identifiers, roles),
// as a view of the bytes between the quotes.
std::string_view JsonScanner::plain()
{
    expect('"');
    const char *start = m_at;
    while (m_at < m_end && *m_at != '"') {
        const unsigned char c = static_cast<unsigned char>(*m_at);
        // A backslash is refused because the view shows the raw bytes, which would then differ
        // from the string they encode.
        if (c < 0x20 || c >= 0x7F || c == '\\')
            unhandled();
        ++m_at;
    }
    if (m_at == m_end)
        unhandled();
    // The length is taken before m_at steps over the closing quote.
    return std::string_view(start, std::size_t(m_at++ - start));
}

QString JsonScanner::text()
{
    expect('"');
    // The closing quote: the first one after an even run of backslashes.
    const char *close = m_at;
    // In `a\"b` the run before the quote is one backslash, so the quote is content; in `a\\"` it
    // is two, so the quote closes the string. A quote that ends the input after an odd run leaves
    // memchr zero bytes to search, and its null is unhandled.
    for (;;) {
        close = static_cast<const char *>(std::memchr(close, '"', std::size_t(m_end - close)));
        if (!close)
            unhandled();
        const char *back = close;
        while (back > m_at && back[-1] == '\\')
            --back;
        if ((close - back) % 2 == 0)
            break;
        ++close;
    }
    // Never more UTF-16 units than bytes.
    if (m_scratch.size() < std::size_t(close - m_at))
        m_scratch.resize(std::size_t(close - m_at));
    char16_t *out = m_scratch.data();
    const auto *in = reinterpret_cast<const unsigned char *>(m_at);
    const auto *end = reinterpret_cast<const unsigned char *>(close);
    // Compares with the closing quote first, so a sequence cut short there is refused instead of
    // running on into the bytes behind it.
    const auto continuation = [&](qsizetype offset) {
        return in + offset < end && (in[offset] & 0xC0) == 0x80;
    };
    while (in < end) {
        const unsigned char b = *in;
        if (b < 0x80) {
            if (b == '\\') {
                if (end - in < 2)
                    unhandled();
                switch (in[1]) {
                case '"': *out++ = u'"'; break;
                case '\\': *out++ = u'\\'; break;
                case '/': *out++ = u'/'; break;
                case 'b': *out++ = u'\b'; break;
                case 'f': *out++ = u'\f'; break;
                case 'n': *out++ = u'\n'; break;
                case 'r': *out++ = u'\r'; break;
                case 't': *out++ = u'\t'; break;
                case 'u': {
                    if (end - in < 6)
                        unhandled();
                    int unit = 0;
                    for (int k = 2; k < 6; ++k) {
                        const int digit = hexValue(char(in[k]));
                        if (digit < 0)
                            unhandled();
                        unit = unit * 16 + digit;
                    }
                    *out++ = char16_t(unit);
                    in += 4;
                    break;
                }
                default:
                    unhandled();
                }
                in += 2;
                continue;
            }
            if (b < 0x20)
                unhandled();
            *out++ = b;
            ++in;
        } else if (b < 0xC2) {
            // 0x80 to 0xBF cannot start a sequence, and 0xC0 and 0xC1 could only start an overlong
            // form of an ASCII character.
            unhandled();
        } else if (b < 0xE0) {
            if (!continuation(1))
                unhandled();
            *out++ = char16_t(((b & 0x1F) << 6) | (in[1] & 0x3F));
            in += 2;
        } else if (b < 0xF0) {
            // After 0xE0 a second byte below 0xA0 would be an overlong form of something under
            // U+0800; after 0xED one from 0xA0 up would encode a surrogate.
            if (!continuation(1) || !continuation(2) || (b == 0xE0 && in[1] < 0xA0) || (b == 0xED && in[1] >= 0xA0))
                unhandled();
            *out++ = char16_t(((b & 0x0F) << 12) | ((in[1] & 0x3F) << 6) | (in[2] & 0x3F));
            in += 3;
        } else if (b < 0xF5) {
            // The second byte keeps the result between U+10000 and U+10FFFF, the range the
            // surrogate arithmetic below needs.
            if (!continuation(1) || !continuation(2) || !continuation(3) || (b == 0xF0 && in[1] < 0x90)
                || (b == 0xF4 && in[1] >= 0x90))
                unhandled();
            // F0 9F 98 80 gives U+1F600; less 0x10000 that is 0xF600, which splits into 0x3D and
            // 0x200, so the units are D83D and DE00.
            const char32_t scalar =
                (char32_t(b & 0x07) << 18) | (char32_t(in[1] & 0x3F) << 12) | (char32_t(in[2] & 0x3F) << 6) | (in[3] & 0x3F);
            *out++ = char16_t(0xD800 + ((scalar - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + ((scalar - 0x10000) & 0x3FF));
            in += 4;
        } else {
            unhandled();
        }
    }
    m_at = close + 1;
    // Copies the units out, so the next call may overwrite m_scratch.
    return QString(reinterpret_cast<const QChar *>(m_scratch.data()), out - m_scratch.data());
}

QUuid JsonScanner::uuid()
{
    const std::string_view text = plain();
    if (text.size() != 36)
        unhandled();
    quint8 bytes[16];
    int n = 0;
    for (std::size_t i = 0; i < 36; ++i) {
        // The groups between hyphens have even lengths, so a pair of digits never straddles a
        // hyphen and i + 1 is at most 35. The 32 digits fill exactly 16 bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                unhandled();
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            unhandled();
        bytes[n++] = quint8(high * 16 + low);
        ++i;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
}

// A JSON number as Qt reads it: a token without fraction or exponent that
// fits in 64 bits is an integer first (so "-0" is plain 0), anything else a
// correctly rounded double. Numbers Qt may judge otherwise (beyond the
// range of a double, or too small for one) are left to it.
double JsonScanner::number()
{
    space();
    const char *start = m_at;
    const auto digit = [&] { return m_at < m_end && *m_at >= '0' && *m_at <= '9'; };
    if (m_at < m_end && *m_at == '-')
        ++m_at;
    if (!digit())
        unhandled();
    // A leading zero ends the integer part: `012` reads as 0 and leaves `12` for the caller to
    // trip over.
    if (*m_at++ != '0') {
        while (digit())
            ++m_at;
    }
    bool whole = true;
    if (m_at < m_end && *m_at == '.') {
        whole = false;
        ++m_at;
        if (!digit())
            unhandled();
        while (digit())
            ++m_at;
    }
    if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
        whole = false;
        ++m_at;
        if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
            ++m_at;
        if (!digit())
            unhandled();
        while (digit())
            ++m_at;
    }
    if (whole) {
        qint64 value = 0;
        // 9223372036854775808 is one too large for qint64, so it fails here and is read as a
        // double below.
        const auto [end, error] = std::from_chars(start, m_at, value);
        if (error == std::errc() && end == m_at)
            return double(value);
    }
    double value = 0;
    // `1e400` is out of range and ends as unhandled. from_chars ignores the locale and needs no
    // terminating null.
    const auto [end, error] = std::from_chars(start, m_at, value);
    if (error != std::errc() || end != m_at || !std::isfinite(value))
        unhandled();
    return value;
}

qint64 JsonScanner::integer()
{
    space();
    const char *start = m_at;
    if (m_at < m_end && *m_at == '-')
        ++m_at;
    // Marks the place after the sign, so the leading-zero test refuses `-07` as well as `07`,
    // while `0` and `-0` pass.
    const char *digits = m_at;
    while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
        ++m_at;
    if (m_at == digits || (*digits == '0' && m_at - digits > 1))
        unhandled();
    // `1.0` and `1e3` are refused even though their values are whole.
    if (m_at < m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E'))
        unhandled();
    qint64 value = 0;
    const auto [end, error] = std::from_chars(start, m_at, value);
    if (error != std::errc() || end != m_at)
        unhandled();
    return value;
}

bool JsonScanner::boolean()
{
    if (takeWord("true"))
        return true;
    if (takeWord("false"))
        return false;
    unhandled();
}

void JsonScanner::skipValue()
{
    skipValue(0);
}

// The outermost value has depth 0, so 33 nested arrays pass when the innermost is empty; an
// element inside it would be at depth 33. The limit also bounds the recursion.
void JsonScanner::skipValue(int depth)
{
    // Deeper than any record of ours; the general coder has its own limit.
    if (depth > 32)
        unhandled();
    space();
    if (m_at == m_end)
        unhandled();
    switch (*m_at) {
    case '"':
        (void)text();
        return;
    case '{':
        ++m_at;
        if (take('}'))
            return;
        // Keys go through text(), so unlike in object() they may hold escapes or non-ASCII
        // characters, and repeats are not noticed. A trailing comma fails because another key must
        // follow it.
        do {
            space();
            (void)text();
            expect(':');
            skipValue(depth + 1);
        } while (take(','));
        expect('}');
        return;
    case '[':
        ++m_at;
        if (take(']'))
            return;
        do
            skipValue(depth + 1);
        while (take(','));
        expect(']');
        return;
    case 't':
    case 'f':
        (void)boolean();
        return;
    case 'n':
        if (!takeWord("null"))
            unhandled();
        return;
    default:
        (void)number();
        return;
    }
}

} // namespace brivel::json
