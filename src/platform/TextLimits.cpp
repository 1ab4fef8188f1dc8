/*
 * Counts, cuts and trims text. Grapheme clusters are found with Qt's boundary finder, scalars by
 * stepping over surrogate pairs by hand. Both prefix functions return the text itself when nothing
 * has to be cut.
 */
#include "TextLimits.h"

#include <QTextBoundaryFinder>

namespace brivel::text {

qsizetype characterCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at position 0, so each step ends one cluster, and -1 follows the last.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString prefixCharacters(const QString &text, qsizetype limit)
{
    if (limit <= 0)
        return {};
    // Each character takes at least one code unit.
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype position = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        position = next;
        ++count;
    }
    return position >= text.size() ? text : text.left(position);
}

qsizetype scalarCount(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A valid pair counts once, a lone surrogate also once: "a" followed by U+1F600 is three
        // code units but two scalars.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString prefixScalars(const QString &text, qsizetype limit)
{
    if (limit <= 0)
        return {};
    // A scalar takes one or two code units, so a text this short cannot exceed the limit.
    if (text.size() <= limit)
        return text;
    qsizetype count = 0;
    qsizetype i = 0;
    // With limit 2 and the text "a", U+1F600, "b", i goes from 0 to 1 to 3, and the first three
    // code units are kept.
    while (i < text.size() && count < limit) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            i += 2;
        else
            i += 1;
        ++count;
    }
    return i >= text.size() ? text : text.left(i);
}

bool isWhitespaceOrNewline(char32_t scalar)
{
    // These are control characters by category, so the separator test below would miss them.
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85)
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString trimmedWhitespaceAndNewlines(const QString &text)
{
    // All of these scalars lie in the Basic Multilingual Plane, so checking
    // single code units is exact (a surrogate is never white space).
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhitespaceOrNewline(text.at(begin).unicode()))
        ++begin;
    // Stops at begin, so a text of nothing but white space comes out empty.
    while (end > begin && isWhitespaceOrNewline(text.at(end - 1).unicode()))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

} // namespace brivel::text
