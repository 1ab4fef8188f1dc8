#pragma once
// The pieces of the direct readers (the workspace file, the hub's sync
// pages): a forward scan over JSON bytes that builds records as it goes,
// without a JSON tree. A scanner reads only the forms it is sure the general
// coder reads the same way; anything else (an unusual number or escape, text
// that is not valid UTF-8, a null where a value belongs) throws Unhandled,
// and the caller leaves the whole text to the general coder.
#include <QList>
#include <QString>
#include <QUuid>

#include <string_view>
#include <vector>

namespace brivel::json {

struct Unhandled {};

[[noreturn]] inline void unhandled()
{
    throw Unhandled{};
}

class JsonScanner {
public:
    JsonScanner(const char *begin, const char *end) : m_at(begin), m_end(end) {}

protected:
    void space()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    bool take(char c)
    {
        space();
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    void expect(char c)
    {
        if (!take(c))
            unhandled();
    }
    bool takeWord(std::string_view word);
    // Only white space is left.
    void expectEnd();

    // Reads `{ key: value, ... }`: `field` reads the value of a key and
    // returns its bit (0 for a key it skipped). Returns the bits of the keys
    // met; a key met twice is unhandled.
    template <typename Field>
    unsigned object(Field &&field)
    {
        expect('{');
        unsigned seen = 0;
        if (take('}'))
            return seen;
        do {
            const std::string_view key = plain();
            expect(':');
            const unsigned bit = field(key);
            if (seen & bit)
                unhandled();
            seen |= bit;
        } while (take(','));
        expect('}');
        return seen;
    }
    template <typename T, typename Element>
    QList<T> list(Element &&element)
    {
        expect('[');
        QList<T> result;
        if (take(']'))
            return result;
        do
            result.append(element());
        while (take(','));
        expect(']');
        return result;
    }

    // A string of printable ASCII without escapes (keys, identifiers, roles),
    // as a view of the bytes between the quotes.
    std::string_view plain();
    QString text();
    QUuid uuid();
    // A JSON number as Qt reads it.
    double number();
    qint64 integer();
    bool boolean();
    // Steps over one value of any kind that the reader has no use for,
    // checking it as strictly as the rest.
    void skipValue();

private:
    void skipValue(int depth);

    const char *m_at;
    const char *m_end;
    std::vector<char16_t> m_scratch;
};

} // namespace brivel::json
