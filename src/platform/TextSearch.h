#pragma once
// Containment tests for searching the user's texts.
#include <QLocale>
#include <QString>

#include <cstdint>

namespace brivel::text {

// Whether `text` contains `query`, letter case ignored by the rules of
// `locale` (Unicode case folding; Turkish and Azerbaijani keep their dotted
// and dotless i apart). Accents and character width count: both texts are
// compared in their composed form, so "e" does not find "é" and "A" does
// not find "Ａ". An empty query is contained in every text.
bool localizedCaseInsensitiveContains(const QString &text, const QString &query, const QLocale &locale = QLocale());

// The same test for one query against many texts: the query is folded once.
class CaseInsensitiveMatcher {
public:
    explicit CaseInsensitiveMatcher(const QString &query, const QLocale &locale = QLocale());
    bool matches(const QString &text) const;
    // `text` in the form the query is compared with, so that a caller that
    // searches the same texts again can keep it: `matches(text)` is
    // `matchesFolded(folded(text))`.
    QString folded(const QString &text) const;
    bool matchesFolded(const QString &foldedText) const
    {
        return m_foldedQuery.isEmpty() || foldedText.contains(m_foldedQuery);
    }
    const QString &foldedQuery() const { return m_foldedQuery; }
    // Whether two matchers fold texts alike (the same locale rules).
    bool foldsLike(const CaseInsensitiveMatcher &other) const { return m_options == other.m_options; }

private:
    uint32_t m_options;
    QString m_foldedQuery;
};

} // namespace brivel::text
