// Character and scalar limits, and the white-space set.
#include "TextLimits.h"

#include <QtTest>

using namespace brivel;

// Pins down two ways of measuring text, each with a prefix cut and a count, and then the trimming
// of white space. Characters are what a reader sees as one sign, however many code points it
// takes; scalars are single Unicode code points, so a scalar cut may split a visible sign but not
// a surrogate pair. Each _data method fills the table for the test of the same name, which runs
// once per row.
class TestTextLimits : public QObject {
    Q_OBJECT

private slots:
    void characters_data();
    void characters();
    void scalars_data();
    void scalars();
    void whitespace_data();
    void whitespace();
    void trimming_data();
    void trimming();
};

// The limit applies to the cut alone, while count is for the whole text: "hello" with limit 3
// gives "hel" but counts 5.
void TestTextLimits::characters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("count");
    const QString family = QStringLiteral("👨‍👩‍👧‍👦"); // ZWJ sequence: one character
    const QString flag = QStringLiteral("🇨🇳");
    QTest::newRow("ascii") << "hello" << 3 << "hel" << 5;
    QTest::newRow("shorter than limit") << "hi" << 10 << "hi" << 2;
    QTest::newRow("zero limit") << "hi" << 0 << "" << 2;
    QTest::newRow("empty") << "" << 3 << "" << 0;
    // Here e and U+0301 form one character, so five code points count as 3, and a limit of 1 keeps
    // two of them.
    QTest::newRow("combining mark stays") << QStringLiteral("e\u0301e\u0301x") << 1 << QStringLiteral("e\u0301") << 3;
    QTest::newRow("two combining marks") << QStringLiteral("a\u0301\u0323b") << 1 << QStringLiteral("a\u0301\u0323")
                                         << 2;
    QTest::newRow("zwj family") << family + family << 1 << family << 2;
    // A flag is a pair of regional indicators, so this is a run of six with no separator. They
    // pair up from the start, and a limit of 2 keeps the first four.
    QTest::newRow("flags") << flag + flag + flag << 2 << flag + flag << 3;
    // The skin tone is a code point of its own that joins the hand before it; the plain hand after
    // it is the second character.
    QTest::newRow("skin tone") << QStringLiteral("👋🏽👋") << 1 << QStringLiteral("👋🏽") << 2;
    QTest::newRow("cjk") << QStringLiteral("你好世界") << 2 << QStringLiteral("你好") << 4;
    QTest::newRow("surrogate pair") << QStringLiteral("😀😀") << 1 << QStringLiteral("😀") << 2;
    // CR LF counts as one, giving a, CR LF and b. A limit of 2 must not cut between the CR and the
    // LF.
    QTest::newRow("crlf is one") << "a\r\nb" << 2 << "a\r\n" << 3;
}

void TestTextLimits::characters()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    QFETCH(int, count);
    QCOMPARE(text::prefixCharacters(text, limit), expected);
    QCOMPARE(text::characterCount(text), count);
    // Never a lone surrogate at the end.
    const QString cut = text::prefixCharacters(text, limit);
    // A high surrogate in last place would mean a pair was cut in half. The empty check comes
    // first because back() needs a non-empty string.
    QVERIFY(cut.isEmpty() || !cut.back().isHighSurrogate());
}

void TestTextLimits::scalars_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("count");
    QTest::newRow("ascii") << "hello" << 2 << "he" << 5;
    QTest::newRow("surrogate pair counts once") << QStringLiteral("😀😀😀") << 2 << QStringLiteral("😀😀") << 3;
    // This text is three UTF-16 units but two scalars, so a cut by units at 2 would break the
    // emoji.
    QTest::newRow("pair never split") << QStringLiteral("a😀") << 2 << QStringLiteral("a😀") << 2;
    // The accent is lost here, whereas prefixCharacters() with the same limit would keep it.
    QTest::newRow("combining mark split") << QStringLiteral("e\u0301") << 1 << "e" << 2;
    // The sequence is man, joiner, woman. A limit of 2 keeps the joiner, so the expected text ends
    // in an invisible U+200D that must survive any edit of this line.
    QTest::newRow("zwj sequence split") << QStringLiteral("👨‍👩") << 2 << QStringLiteral("👨‍") << 3;
    QTest::newRow("cjk") << QStringLiteral("中文字") << 2 << QStringLiteral("中文") << 3;
    QTest::newRow("exactly the limit") << "abc" << 3 << "abc" << 3;
    QTest::newRow("zero") << "abc" << 0 << "" << 3;
}

void TestTextLimits::scalars()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    QFETCH(int, count);
    QCOMPARE(text::prefixScalars(text, limit), expected);
    QCOMPARE(text::scalarCount(text), count);
}

void TestTextLimits::whitespace_data()
{
    QTest::addColumn<uint>("scalar");
    QTest::addColumn<bool>("isSpace");
    QTest::newRow("space") << 0x20u << true;
    QTest::newRow("tab") << 0x09u << true;
    QTest::newRow("line feed") << 0x0Au << true;
    QTest::newRow("vertical tab") << 0x0Bu << true;
    QTest::newRow("form feed") << 0x0Cu << true;
    QTest::newRow("carriage return") << 0x0Du << true;
    QTest::newRow("next line U+0085") << 0x85u << true;
    QTest::newRow("no-break space") << 0xA0u << true;
    QTest::newRow("en quad") << 0x2000u << true;
    QTest::newRow("line separator") << 0x2028u << true;
    QTest::newRow("paragraph separator") << 0x2029u << true;
    QTest::newRow("ideographic space") << 0x3000u << true;
    // Despite its name, U+200B does not have Unicode's White_Space property, and neither does the
    // byte-order mark in the next row.
    QTest::newRow("zero-width space U+200B") << 0x200Bu << false;
    QTest::newRow("byte-order mark") << 0xFEFFu << false;
    QTest::newRow("letter") << uint('a') << false;
    // Being a control character is not enough: tab to carriage return and U+0085 count, this one
    // does not.
    QTest::newRow("unit separator U+001F") << 0x1Fu << false;
}

void TestTextLimits::whitespace()
{
    QFETCH(uint, scalar);
    QFETCH(bool, isSpace);
    QCOMPARE(text::isWhitespaceOrNewline(char32_t(scalar)), isSpace);
    // A QChar holds 16 bits, so the rows must stay at or below U+FFFF; a larger scalar would be
    // truncated by the cast.
    const QString padded = QString(QChar(char16_t(scalar))) + "x" + QString(QChar(char16_t(scalar)));
    // A scalar outside the set has to leave the text untouched at both ends.
    QCOMPARE(text::trimmedWhitespaceAndNewlines(padded), isSpace ? QStringLiteral("x") : padded);
}

void TestTextLimits::trimming_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("inner kept") << " a \n b " << "a \n b";
    QTest::newRow("only white space") << " \u3000\n\u2028" << "";
    QTest::newRow("empty") << "" << "";
    // The characters next to the spaces are surrogate pairs, which trimming must leave whole.
    QTest::newRow("emoji at the ends") << QStringLiteral(" 😀 ") << QStringLiteral("😀");
}

void TestTextLimits::trimming()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text::trimmedWhitespaceAndNewlines(text), expected);
}

QTEST_GUILESS_MAIN(TestTextLimits)
#include "tst_textlimits.moc"
