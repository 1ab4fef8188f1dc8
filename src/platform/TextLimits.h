#pragma once
// Text limits the way the phone counts them: user-perceived characters
// (extended grapheme clusters) or Unicode scalars. Cuts never split a
// surrogate pair; a character cut never splits a combining sequence.
#include <QString>

namespace brivel::text {

qsizetype characterCount(const QString &text);
// The first `limit` user-perceived characters (the text itself when shorter).
QString prefixCharacters(const QString &text, qsizetype limit);

qsizetype scalarCount(const QString &text);
// The first `limit` Unicode scalars (the text itself when shorter).
QString prefixScalars(const QString &text, qsizetype limit);

// White space and line breaks: Unicode space, line and paragraph separators
// (Zs, Zl, Zp), U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar);
// Removes white space and line breaks from both ends.
QString trimmedWhitespaceAndNewlines(const QString &text);

} // namespace brivel::text
