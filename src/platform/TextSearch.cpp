#include "TextSearch.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace brivel::text {

namespace {

// Characters that case folding leaves alone and that never compose with a
// neighbour: ASCII other than capitals, CJK punctuation, kana (but the
// combining sound marks) and the unified ideographs. A text made only of
// them is its own folded, composed form, found without a copy.
bool foldsToItself(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            if (u >= u'A' && u <= u'Z')
                return false;
        } else if (!((u >= 0x3000 && u <= 0x3098) || (u >= 0x309B && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF))) {
            return false;
        }
    }
    return true;
}

QString foldedComposed(const QString &text, uint32_t options)
{
    if (foldsToItself(text))
        return text;
    icu::UnicodeString folded(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    folded.foldCase(options);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(folded, status);
        if (U_SUCCESS(status))
            folded = composed;
    }
    return QString(reinterpret_cast<const QChar *>(folded.getBuffer()), folded.length());
}

uint32_t foldOptions(const QLocale &locale)
{
    const bool turkic = locale.language() == QLocale::Turkish || locale.language() == QLocale::Azerbaijani;
    return turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
}

} // namespace

// The query's folding uses m_options, so that member must stay declared before m_foldedQuery.
CaseInsensitiveMatcher::CaseInsensitiveMatcher(const QString &query, const QLocale &locale)
    : m_options(foldOptions(locale)), m_foldedQuery(foldedComposed(query, m_options))
{
}

bool CaseInsensitiveMatcher::matches(const QString &text) const
{
    return m_foldedQuery.isEmpty() || foldedComposed(text, m_options).contains(m_foldedQuery);
}

QString CaseInsensitiveMatcher::folded(const QString &text) const { return foldedComposed(text, m_options); }

bool localizedCaseInsensitiveContains(const QString &text, const QString &query, const QLocale &locale)
{
    return CaseInsensitiveMatcher(query, locale).matches(text);
}

} // namespace brivel::text
