#pragma once
// Containment tests for searching the user's texts.
#include <QLocale>
#include <QString>

namespace brivel::text {

// Whether `text` contains `query`, letter case ignored by the rules of
// `locale` (Unicode case folding; Turkish and Azerbaijani keep their dotted
// and dotless i apart). Accents and character width count: both texts are
// compared in their composed form, so "e" does not find "é" and "A" does
// not find "Ａ". An empty query is contained in every text.
bool localizedCaseInsensitiveContains(const QString &text, const QString &query, const QLocale &locale = QLocale());

} // namespace brivel::text
