#include "WorkspaceCoder.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace brivel::json {

namespace {

// For each ASCII character: 0 when it is written as it is, else the letter
// after the backslash ('u' for the six-character \u00XX form).
constexpr auto asciiEscapes = [] {
    std::array<char, 128> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

constexpr char lowerHex[] = "0123456789abcdef";
constexpr char upperHex[] = "0123456789ABCDEF";

// "\uXXXX" in lower-case hexadecimal, as the general coder writes it.
char *unicodeEscape(char *out, char16_t unit)
{
    *out++ = '\\';
    *out++ = 'u';
    *out++ = lowerHex[(unit >> 12) & 0xF];
    *out++ = lowerHex[(unit >> 8) & 0xF];
    *out++ = lowerHex[(unit >> 4) & 0xF];
    *out++ = lowerHex[unit & 0xF];
    return out;
}

// Writes into one buffer: the whole document, or with a sink pieces of it
// that go to the sink whenever the buffer is full (a small buffer, reused,
// stays in the processor's cache and needs no fresh memory from the system).
// The three UTF-8 bytes of a unit from U+0800 up. Written as one word where
// the order of bytes allows: the fourth byte is overwritten by what comes
// next, and the room asked for is always larger.
char *putThreeBytes(char *out, char16_t c)
{
    const std::uint32_t first = 0xE0u | (c >> 12);
    const std::uint32_t second = 0x80u | ((c >> 6) & 0x3Fu);
    const std::uint32_t third = 0x80u | (c & 0x3Fu);
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint32_t word = first | (second << 8) | (third << 16);
        std::memcpy(out, &word, 4);
    } else {
        out[0] = char(first);
        out[1] = char(second);
        out[2] = char(third);
    }
    return out + 3;
}

#ifdef __SSE2__
// Eight units at once: all written as they are (ASCII from U+0020, no quote,
// no backslash)...
bool allPlainAscii(__m128i block)
{
    const __m128i low = _mm_cmplt_epi16(block, _mm_set1_epi16(0x20));
    const __m128i high = _mm_cmpgt_epi16(block, _mm_set1_epi16(0x7F));
    const __m128i quote = _mm_cmpeq_epi16(block, _mm_set1_epi16('"'));
    const __m128i backslash = _mm_cmpeq_epi16(block, _mm_set1_epi16('\\'));
    // Signed comparisons: units from 0x8000 count as below 0x20.
    const __m128i refused = _mm_or_si128(_mm_or_si128(low, high), _mm_or_si128(quote, backslash));
    return _mm_movemask_epi8(refused) == 0;
}

// ... or all from U+0800 to U+D7FF, three bytes each.
bool allThreeBytes(__m128i block)
{
    // (unit - 0x800) < 0xD000 unsigned, as a signed comparison.
    const __m128i shifted = _mm_xor_si128(_mm_sub_epi16(block, _mm_set1_epi16(0x800)),
                                          _mm_set1_epi16(short(0x8000)));
    const __m128i inside = _mm_cmplt_epi16(shifted, _mm_set1_epi16(short(0xD000 ^ 0x8000)));
    return _mm_movemask_epi8(inside) == 0xFFFF;
}

// Where output byte `position` of eight three-byte units comes from: the
// first and second bytes of unit k stand at k and 8 + k of one register,
// the third bytes at k of another (-1: zero, taken from the other one).
constexpr std::array<std::int8_t, 16> shuffleFor(int from, bool thirds)
{
    std::array<std::int8_t, 16> mask{};
    for (int i = 0; i < 16; ++i) {
        const int position = from + i;
        const int unit = position / 3;
        const int byte = position % 3;
        if (position >= 24 || (byte == 2) != thirds)
            mask[i] = -1;
        else
            mask[i] = std::int8_t(byte == 1 ? 8 + unit : unit);
    }
    return mask;
}

constexpr auto firstSecondLow = shuffleFor(0, false);
constexpr auto thirdLow = shuffleFor(0, true);
constexpr auto firstSecondHigh = shuffleFor(16, false);
constexpr auto thirdHigh = shuffleFor(16, true);

__m128i loadMask(const std::array<std::int8_t, 16> &mask)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask.data()));
}

// The 24 bytes of eight units from U+0800 to U+D7FF, with byte shuffles
// where the processor has them.
__attribute__((target("ssse3"))) char *putThreeByteBlock(char *out, __m128i block)
{
    const __m128i first = _mm_or_si128(_mm_srli_epi16(block, 12), _mm_set1_epi16(0xE0));
    const __m128i second =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi16(block, 6), _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    const __m128i third = _mm_or_si128(_mm_and_si128(block, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    const __m128i firstSecond = _mm_packus_epi16(first, second);
    const __m128i thirds = _mm_packus_epi16(third, third);
    const __m128i low = _mm_or_si128(_mm_shuffle_epi8(firstSecond, loadMask(firstSecondLow)),
                                     _mm_shuffle_epi8(thirds, loadMask(thirdLow)));
    const __m128i high = _mm_or_si128(_mm_shuffle_epi8(firstSecond, loadMask(firstSecondHigh)),
                                      _mm_shuffle_epi8(thirds, loadMask(thirdHigh)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), low);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16), high);
    return out + 24;
}

bool hasByteShuffles()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}
#endif

class Writer {
public:
    Writer(qsizetype capacity, const WorkspaceSink *sink) : m_sink(sink)
    {
        m_buffer.resize(std::max<qsizetype>(capacity, 256));
        m_data = m_buffer.data();
    }

    // Room for `count` more bytes; returns where they go.
    char *room(qsizetype count)
    {
        if (m_buffer.size() - m_used < count) {
            if (m_sink && m_used > 0) {
                (*m_sink)(QByteArrayView(m_data, m_used));
                m_used = 0;
            }
            if (m_buffer.size() - m_used < count) {
                m_buffer.resize(std::max(m_buffer.size() * 2, m_used + count));
                m_data = m_buffer.data();
            }
        }
        return m_data + m_used;
    }
    void wrote(const char *end) { m_used = end - m_data; }

    template <std::size_t N>
    void literal(const char (&text)[N])
    {
        char *out = room(N - 1);
        std::memcpy(out, text, N - 1);
        wrote(out + N - 1);
    }

    void text(const QString &value);
    void uuid(const QUuid &id);
    void integer(qint64 value);
    void date(const Date &date);

    QByteArray take()
    {
        m_buffer.resize(m_used);
        return std::move(m_buffer);
    }
    void flush()
    {
        if (m_used > 0)
            (*m_sink)(QByteArrayView(m_data, m_used));
        m_used = 0;
    }

private:
    const WorkspaceSink *m_sink;
    QByteArray m_buffer;
    char *m_data = nullptr;
    qsizetype m_used = 0;
};

void Writer::text(const QString &value)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(value.constData());
    const qsizetype count = value.size();
    char *out = room(1);
    *out++ = '"';
    wrote(out);
    // In slices, so that the room asked for (six bytes a unit at most) stays
    // small whatever the length of the text.
    constexpr qsizetype slice = 1024;
#ifdef __SSE2__
    const bool shuffles = hasByteShuffles();
#endif
    qsizetype i = 0;
    while (i < count) {
        const qsizetype end = std::min(count, i + slice);
        out = room((end - i) * 6);
        while (i < end) {
#ifdef __SSE2__
            if (end - i >= 8) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
                if (allPlainAscii(block)) {
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(block, block));
                    out += 8;
                    i += 8;
                    continue;
                }
                if (allThreeBytes(block)) {
                    if (shuffles) {
                        out = putThreeByteBlock(out, block);
                    } else {
                        for (int k = 0; k < 8; ++k)
                            out = putThreeBytes(out, units[i + k]);
                    }
                    i += 8;
                    continue;
                }
            }
#endif
            const char16_t c = units[i++];
            // Most characters of a CJK text, then plain ASCII, first.
            if (c >= 0x800 && (c < 0xD800 || (c >= 0xE000 && c != 0xFEFF))) {
                out = putThreeBytes(out, c);
                continue;
            }
            if (c < 0x80 && !asciiEscapes[c]) {
                *out++ = char(c);
                continue;
            }
            if (c < 0x80) {
                const char escape = asciiEscapes[c];
                if (!escape) {
                    *out++ = char(c);
                } else if (escape == 'u') {
                    out = unicodeEscape(out, c);
                } else {
                    *out++ = '\\';
                    *out++ = escape;
                }
            } else if (c < 0x800) {
                *out++ = char(0xC0 | (c >> 6));
                *out++ = char(0x80 | (c & 0x3F));
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                if (c <= 0xDBFF && i < count && units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
                    const char32_t scalar = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(units[i++]) - 0xDC00);
                    *out++ = char(0xF0 | (scalar >> 18));
                    *out++ = char(0x80 | ((scalar >> 12) & 0x3F));
                    *out++ = char(0x80 | ((scalar >> 6) & 0x3F));
                    *out++ = char(0x80 | (scalar & 0x3F));
                } else {
                    // A lone surrogate has no UTF-8 form.
                    out = unicodeEscape(out, c);
                }
            } else {
                // U+FEFF: Qt's reader drops its bytes at the start of a
                // string.
                out = unicodeEscape(out, c);
            }
        }
        wrote(out);
    }
    out = room(1);
    *out++ = '"';
    wrote(out);
}

void Writer::uuid(const QUuid &id)
{
    char *out = room(38);
    *out++ = '"';
    const auto hex = [&out](quint64 value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *out++ = upperHex[(value >> shift) & 0xF];
    };
    hex(id.data1, 8);
    *out++ = '-';
    hex(id.data2, 4);
    *out++ = '-';
    hex(id.data3, 4);
    *out++ = '-';
    hex((quint64(id.data4[0]) << 8) | id.data4[1], 4);
    *out++ = '-';
    for (int i = 2; i < 8; ++i)
        hex(id.data4[i], 2);
    *out++ = '"';
    wrote(out);
}

void Writer::integer(qint64 value)
{
    char *out = room(24);
    wrote(std::to_chars(out, out + 24, value).ptr);
}

void Writer::date(const Date &date)
{
    const double seconds = date.secondsSinceReference;
    if (!std::isfinite(seconds))
        throw EncodingError(QStringLiteral("a point in time is not a finite number"));
    // Qt keeps a whole number of at most 2^53 as an integer and writes it
    // without fraction or exponent; any other number in the shortest form
    // that reads back exactly.
    if (std::floor(seconds) == seconds && std::fabs(seconds) <= 9007199254740992.0) {
        integer(qint64(seconds));
        return;
    }
    const QByteArray text = QByteArray::number(seconds, 'g', QLocale::FloatingPointShortest);
    char *out = room(text.size());
    std::memcpy(out, text.constData(), std::size_t(text.size()));
    wrote(out + text.size());
}

// Enough for the whole file unless many characters need escapes: at most
// three bytes for each UTF-16 unit of a text, plus the keys and numbers.
qsizetype expectedSize(const MobileWorkspaceState &state)
{
    qsizetype size = 256 + state.customMemory.size() * 3;
    for (const MobileConversation &conversation : state.conversations) {
        size += 192 + conversation.title.size() * 3;
        for (const MobileMessage &message : conversation.messages) {
            size += 160 + message.text.size() * 3;
            if (message.attachmentNames) {
                for (const QString &name : *message.attachmentNames)
                    size += 4 + name.size() * 3;
            }
        }
    }
    return size;
}

void write(Writer &w, const MobileWorkspaceState &state)
{
    // Keys in the order the general coder writes them (sorted).
    w.literal("{\"conversations\":[");
    bool firstConversation = true;
    for (const MobileConversation &conversation : state.conversations) {
        if (!firstConversation)
            w.literal(",");
        firstConversation = false;
        w.literal("{\"createdAt\":");
        w.date(conversation.createdAt);
        w.literal(",\"id\":");
        w.uuid(conversation.id);
        w.literal(",\"messages\":[");
        bool firstMessage = true;
        for (const MobileMessage &message : conversation.messages) {
            if (firstMessage)
                w.literal("{");
            else
                w.literal(",{");
            firstMessage = false;
            if (message.attachmentNames) {
                w.literal("\"attachmentNames\":[");
                bool firstName = true;
                for (const QString &name : *message.attachmentNames) {
                    if (!firstName)
                        w.literal(",");
                    firstName = false;
                    w.text(name);
                }
                w.literal("],");
            }
            w.literal("\"createdAt\":");
            w.date(message.createdAt);
            w.literal(",\"id\":");
            w.uuid(message.id);
            if (message.role == MobileMessage::Role::assistant)
                w.literal(",\"role\":\"assistant\",\"text\":");
            else
                w.literal(",\"role\":\"user\",\"text\":");
            w.text(message.text);
            w.literal("}");
        }
        w.literal("],\"title\":");
        w.text(conversation.title);
        w.literal(",\"updatedAt\":");
        w.date(conversation.updatedAt);
        w.literal("}");
    }
    w.literal("],\"customMemory\":");
    w.text(state.customMemory);
    if (state.memoryEnabled)
        w.literal(",\"memoryEnabled\":true,\"selectedConversationID\":");
    else
        w.literal(",\"memoryEnabled\":false,\"selectedConversationID\":");
    w.uuid(state.selectedConversationID);
    w.literal(",\"version\":");
    w.integer(state.version);
    w.literal("}");
}

} // namespace

QByteArray encodeWorkspace(const MobileWorkspaceState &state)
{
    Writer w(expectedSize(state), nullptr);
    write(w, state);
    return w.take();
}

void encodeWorkspace(const MobileWorkspaceState &state, const WorkspaceSink &sink)
{
    // A point in time that cannot be written stops the writing before the
    // first piece goes out.
    const auto finite = [](const Date &date) { return std::isfinite(date.secondsSinceReference); };
    for (const MobileConversation &conversation : state.conversations) {
        bool ok = finite(conversation.createdAt) && finite(conversation.updatedAt);
        for (const MobileMessage &message : conversation.messages)
            ok = ok && finite(message.createdAt);
        if (!ok)
            throw EncodingError(QStringLiteral("a point in time is not a finite number"));
    }
    constexpr qsizetype pieceSize = 1 << 20;
    Writer w(pieceSize, &sink);
    write(w, state);
    w.flush();
}

} // namespace brivel::json
