// Case-insensitive containment by the locale's rules, accents and width kept.
#include "TextSearch.h"

#include <QtTest>

using namespace brivel;

// Checks case-insensitive search by running each row of text, query and locale through two routes
// that must agree. Qt Test pairs contains() with contains_data() by name and calls it once per
// row. The first route is the one-shot function; the second builds a matcher from the query and
// hands it a text that the same matcher folded beforehand.
class TestTextSearch : public QObject {
    Q_OBJECT

private slots:
    void contains_data();
    void contains();
};

void TestTextSearch::contains_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("expected");
    QTest::newRow("same case") << "weekly plan" << "plan" << "en_US" << true;
    QTest::newRow("mixed case") << "weekly plan" << "WeEkLy" << "en_US" << true;
    QTest::newRow("capitals in the text") << "Trip to BERLIN" << "berlin" << "en_US" << true;
    QTest::newRow("greek") << "ΣΟΦΙΑ" << "σοφια" << "el_GR" << true;
    // One letter becomes two, so six characters have to match seven; comparing character by
    // character would miss it.
    QTest::newRow("sharp s folds to ss") << "Straße" << "STRASSE" << "de_DE" << true;
    QTest::newRow("chinese") << "周末去爬山" << "爬山" << "zh_CN" << true;
    QTest::newRow("absent") << "weekly plan" << "budget" << "en_US" << false;
    QTest::newRow("accent kept") << "café" << "cafe" << "fr_FR" << false;
    // The text starts with the plain letters c, a, f, e, so a search by code units would wrongly
    // find the query. The combining accent has to count as part of the e.
    QTest::newRow("accent kept, decomposed text") << QStringLiteral("cafe\u0301") << "cafe" << "fr_FR" << false;
    QTest::newRow("accent matches either form") << QStringLiteral("cafe\u0301") << QStringLiteral("CAF\u00c9")
                                                << "fr_FR" << true;
    // Full-width letters fold only to full-width ones. A compatibility normalization such as NFKC
    // would turn them into ASCII and break this row.
    QTest::newRow("width kept") << "ＡＢＣ" << "abc" << "ja_JP" << false;
    QTest::newRow("full width in either case") << "ＡＢＣ" << "ａｂｃ" << "ja_JP" << true;
    QTest::newRow("dotted I in english") << "Istanbul" << "istanbul" << "en_US" << true;
    QTest::newRow("dotless i in turkish") << "ISPARTA" << "ısparta" << "tr_TR" << true;
    QTest::newRow("dotted i in turkish") << "ISPARTA" << "isparta" << "tr_TR" << false;
    QTest::newRow("capital dotted I in turkish") << "İzmir" << "izmir" << "tr_TR" << true;
    QTest::newRow("empty query") << "anything" << "" << "en_US" << true;
    // Texts that are their own folded form beside ones that only look so.
    QTest::newRow("kana sound mark composes in the text") << QStringLiteral("\u304b\u3099\u304d") << QStringLiteral("\u304c")
                                                          << "ja_JP" << true;
    QTest::newRow("kana sound mark composes in the query") << QStringLiteral("\u304c\u304d")
                                                           << QStringLiteral("\u304b\u3099") << "ja_JP" << true;
    // The text needs no folding but the query does: its e and accent belong together, and the text
    // has no such letter.
    QTest::newRow("lower-case text, accent only in the query") << "cafe au lait" << QStringLiteral("cafe\u0301")
                                                               << "fr_FR" << false;
    QTest::newRow("ideographs and ASCII, capital query") << QStringLiteral("\u5468\u672b plan 2027") << "PLAN 2027"
                                                         << "zh_CN" << true;
    QTest::newRow("ideographs, a capital in the text") << QStringLiteral("\u5468\u672b Plan") << "plan" << "zh_CN"
                                                       << true;
}

void TestTextSearch::contains()
{
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(QString, locale);
    QFETCH(bool, expected);
    QCOMPARE(text::localizedCaseInsensitiveContains(text, query, QLocale(locale)), expected);
    // A text kept folded is found alike.
    const text::CaseInsensitiveMatcher matcher(query, QLocale(locale));
    // Folding and matching share one matcher, so text and query follow the same locale. Reached
    // only if the comparison above passed, as QCOMPARE returns on failure.
    QCOMPARE(matcher.matchesFolded(matcher.folded(text)), expected);
}

QTEST_GUILESS_MAIN(TestTextSearch)
#include "tst_textsearch.moc"
