// The workspace file's own writer and reader against the general record
// coder: the same bytes written, the same value or error read, both ways.
#include "WorkspaceCoder.h"

#include <QJsonDocument>
#include <QtTest>

#include <cmath>
#include <variant>

using namespace brivel;

namespace {

// Every call draws a fresh random identifier, so two messages with equal text still differ.
// Leaving names out (no value) is distinct from passing an empty list, and the rows use both.
MobileMessage message(const QString &text, double at, std::optional<QStringList> names = std::nullopt,
                      MobileMessage::Role role = MobileMessage::Role::user)
{
    return MobileMessage{QUuid::createUuid(), role, text, Date{at}, std::move(names)};
}

// Selects the last conversation, or the nil identifier when there is none. Memory counts as
// enabled exactly when its text is non-empty, so rows without a memory text also cover the false
// flag.
MobileWorkspaceState stateWith(QList<MobileConversation> conversations, const QString &memory = {})
{
    MobileWorkspaceState s;
    s.conversations = std::move(conversations);
    s.selectedConversationID = s.conversations.isEmpty() ? QUuid() : s.conversations.last().id;
    s.memoryEnabled = !memory.isEmpty();
    s.customMemory = memory;
    return s;
}

// Every UTF-16 unit from U+0001 to U+FFFF once, in order (so some
// surrogates stand alone and one pair, U+DBFF U+DC00, is whole).
QString everyUnit()
{
    QString text;
    // The counter is an int because a char16_t would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (int unit = 1; unit <= 0xFFFF; ++unit)
        text.append(QChar(char16_t(unit)));
    return text;
}

// What a reader made of some bytes: the state, or the text of its error.
using Outcome = std::variant<MobileWorkspaceState, QString>;

// Keeps the error's text rather than just the fact of failure, so two readers agree only if they
// also explain the failure alike. Any exception other than DecodingError escapes and fails the
// test.
Outcome generalRead(const QByteArray &bytes)
{
    try {
        return json::decode<MobileWorkspaceState>(bytes);
    } catch (const DecodingError &error) {
        return error.detail();
    }
}

Outcome storeRead(const QByteArray &bytes)
{
    try {
        return json::decodeWorkspace(bytes);
    } catch (const DecodingError &error) {
        return error.detail();
    }
}

// Joins the pieces handed to the callback and counts them. The count is zeroed before encoding
// starts, so after an exception it still tells how many pieces had gone out.
QByteArray streamed(const MobileWorkspaceState &state, int *pieces)
{
    QByteArray all;
    *pieces = 0;
    json::encodeWorkspace(state, [&](QByteArrayView piece) {
        ++*pieces;
        all.append(piece);
    });
    return all;
}

// Compact, with the keys of each object in alphabetical order and the optional attachmentNames
// left out. The selection names the one conversation.
const char kValid[] = R"({"conversations":[{"createdAt":1,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                      R"("messages":[{"createdAt":2.5,"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
                      R"("role":"user","text":"hi"}],"title":"t","updatedAt":3}],"customMemory":"m",)"
                      R"("memoryEnabled":true,"selectedConversationID":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                      R"("version":1})";

// kValid with one piece of text replaced.
QByteArray validWith(const char *from, const QByteArray &to)
{
    QByteArray bytes(kValid);
    // Only the first match is replaced, so a pattern must be specific enough to hit the intended
    // place, as "2.5" does for the message's date.
    const qsizetype at = bytes.indexOf(from);
    Q_ASSERT(at >= 0);
    return bytes.replace(at, qsizetype(qstrlen(from)), to);
}

} // namespace

// Lets QVariant carry the state, which the data column and QFETCH depend on. The macro has to
// stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(brivel::MobileWorkspaceState)

class TestWorkspaceCoder : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its _data twin by name and runs it once for each row the twin
    // adds, so the two must be renamed together.
    void sameBytesAsTheGeneralCoder_data();
    void sameBytesAsTheGeneralCoder();
    void nonFiniteDatesDoNotEncode();
    void sameReadingAsTheGeneralCoder_data();
    void sameReadingAsTheGeneralCoder();
};

void TestWorkspaceCoder::sameBytesAsTheGeneralCoder_data()
{
    QTest::addColumn<MobileWorkspaceState>("state");
    const QUuid id = QUuid::createUuid();
    QTest::newRow("empty list") << stateWith({});
    // Holds one message with an empty attachment list and one with no list at all, which must stay
    // apart in the output.
    QTest::newRow("plain") << stateWith({MobileConversation{id, QStringLiteral("标题"), Date{1}, Date{2},
                                                            {message(QStringLiteral("你好"), 3, QStringList{}),
                                                             message("answer", 4, std::nullopt,
                                                                     MobileMessage::Role::assistant)}}},
                                        QStringLiteral("记住我"));
    // The same text goes into the title, the message, the attachment name and the memory, so each
    // place that writes text meets every unit.
    QTest::newRow("every unit") << stateWith({MobileConversation{id, everyUnit(), Date{0}, Date{0},
                                                                 {message(everyUnit(), 0, QStringList{everyUnit()})}}},
                                             everyUnit());
    // U+D800 followed directly by U+DFFF forms a valid pair, U+103FF. Surrogates standing alone
    // are covered by the row before.
    const QString escapes = QStringLiteral("\"\\/\b\f\n\r\t\x01\x1f\x7f") + QChar(0xFEFF) + QChar(0xD800)
                            + QChar(0xDFFF) + QString::fromUcs4(U"\U0001F600\u2028\uFFFF");
    QTest::newRow("escapes and marks") << stateWith({MobileConversation{id, escapes, Date{0}, Date{0},
                                                                        {message(QChar(0xFEFF), 1)}}},
                                                    QString(QChar(0xFEFF)) + escapes);
    // Whole numbers up to 2^53 are written as integers, the rest in the
    // shortest form (exponents included).
    MobileConversation dates{id, "d", Date{-0.0}, Date{9007199254740992.0}, {}};
    // 9007199254740994 is 2^53 + 2, the next double after the limit, and 1.8446744073709552e19 is
    // 2^64. 5e-324 is the smallest positive double, while 2.5e15 is a whole number still below
    // 2^53.
    for (double at : {0.1, -1.5, 1e-7, 123456789.123456, 9007199254740994.0, 1e21, -1e300, 5e-324, 2.5e15,
                      1.8446744073709552e19, 7.0})
        dates.messages.append(message("x", at));
    QTest::newRow("numbers") << stateWith({dates});
    MobileWorkspaceState odd = stateWith({MobileConversation{id, "", Date{0}, Date{0}, {}}});
    odd.version = -7;
    // Overrides the selection that stateWith made, giving a nil selection although a conversation
    // exists.
    odd.selectedConversationID = QUuid();
    QTest::newRow("odd version, nil selection, empty texts") << odd;

    // The largest size: many pieces, texts longer than the writer's slices.
    QString big;
    // Every third character is an ASCII letter and the others take three bytes in UTF-8, so
    // character and byte counts differ: 1334 + 2666 * 3 = 9332 bytes. The 2000 messages below then
    // come to over 18 million bytes.
    for (int i = 0; i < 4000; ++i)
        big.append(QChar(char16_t(i % 3 ? 0x4E00 + i : 'a' + i % 26)));
    QList<MobileConversation> many;
    for (int c = 0; c < 50; ++c) {
        MobileConversation conversation{QUuid::createUuid(), QString(80, QChar(0x5BF9)), Date{double(c)},
                                        Date{c + 0.5}, {}};
        for (int m = 0; m < 40; ++m)
            conversation.messages.append(message(big, c * 40 + m + 0.25, QStringList{"a.pdf"}));
        many.append(conversation);
    }
    QTest::newRow("largest") << stateWith(many, big);
}

void TestWorkspaceCoder::sameBytesAsTheGeneralCoder()
{
    QFETCH(MobileWorkspaceState, state);
    // The general coder's output is the reference for both the whole-array and the streamed form.
    const QByteArray general = json::encode(state);
    const QByteArray direct = json::encodeWorkspace(state);
    QCOMPARE(direct, general);
    int pieces = 0;
    QCOMPARE(streamed(state, &pieces), general);
    QVERIFY(pieces >= 1);
    // Above 2 MiB a single piece would mean that the writer had collected the whole file before
    // handing it on. Of the rows, "largest" is certain to get here.
    if (general.size() > (1 << 21))
        QVERIFY(pieces > 1);

    // The file the new code writes reads with the general coder, and what
    // the general coder writes reads directly, each as written.
    QCOMPARE(json::decode<MobileWorkspaceState>(direct), state);
    const std::optional<MobileWorkspaceState> read = json::decodeWorkspaceDirectly(general);
    // A failed QVERIFY returns from the test, so the optional is not dereferenced when the direct
    // reader gave up.
    QVERIFY(read);
    QCOMPARE(*read, state);
    // And with Qt's reader as it is, which older versions of the app use.
    QVERIFY(!QJsonDocument::fromJson(direct).isNull());
}

void TestWorkspaceCoder::nonFiniteDatesDoNotEncode()
{
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        MobileWorkspaceState state =
            stateWith({MobileConversation{QUuid::createUuid(), "t", Date{0}, Date{0}, {message("m", bad)}}});
        QVERIFY_THROWS_EXCEPTION(json::EncodingError, json::encodeWorkspace(state));
        int pieces = 0;
        QVERIFY_THROWS_EXCEPTION(json::EncodingError, streamed(state, &pieces));
        // The bad date sits inside the last message, yet nothing may have been handed out before
        // the exception; otherwise a receiver would already hold part of a file.
        QCOMPARE(pieces, 0);
    }
}

void TestWorkspaceCoder::sameReadingAsTheGeneralCoder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Whether decodeWorkspaceDirectly must produce a value itself. False only means that it
    // declines the bytes, not that they are invalid.
    QTest::addColumn<bool>("direct");
    QTest::newRow("compact") << QByteArray(kValid) << true;
    // Turning each line break into CR, LF, tab and space brings in all four characters that JSON
    // allows as white space.
    QTest::newRow("white space everywhere")
        << QJsonDocument::fromJson(kValid).toJson(QJsonDocument::Indented).replace("\n", "\r\n\t ") << true;
    QTest::newRow("lower-case identifier")
        << validWith("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d") << true;
    QTest::newRow("escapes in a text") << validWith(R"("hi")", R"("\u0041\/\"\\\b\f\n\r\t\uD83D\uDE00\ufeff")")
                                       << true;
    QTest::newRow("raw U+FEFF at the start of a text") << validWith(R"("hi")", "\"\xEF\xBB\xBFhi\"") << true;
    QTest::newRow("attachment names null") << validWith(R"("role":)", R"("attachmentNames":null,"role":)") << true;
    // Sign, fraction and signed exponent together: -0.25e+1 is -2.5.
    QTest::newRow("number forms") << validWith("2.5", "-0.25e+1") << true;
    QTest::newRow("negative zero") << validWith("2.5", "-0") << true;
    QTest::newRow("integer beyond 64 bits") << validWith("2.5", "123456789012345678901234") << true;
    QTest::newRow("upper-case exponent") << validWith("2.5", "1E2") << true;
    // Left to the general coder.
    QTest::newRow("unknown key") << validWith(R"("version":1)", R"("version":1,"later":[1,{"a":null}])")
                                 << false;
    QTest::newRow("repeated key") << validWith(R"("version":1)", R"("version":2,"version":1)") << false;
    QTest::newRow("version 1.0") << validWith(R"("version":1)", R"("version":1.0)") << false;
    QTest::newRow("escaped key") << validWith(R"("title")", R"("\u0074itle")") << false;
    QTest::newRow("raw control character") << validWith(R"("hi")", "\"h\x01i\"") << false;
    // The largest finite double is about 1.8e308, so 1e400 has no finite value.
    QTest::newRow("number too large") << validWith("2.5", "1e400") << false;
    QTest::newRow("leading zero") << validWith("2.5", "02.5") << false;
    QTest::newRow("missing key") << validWith(R"("customMemory":"m",)", "") << false;
    QTest::newRow("null required") << validWith(R"("title":"t")", R"("title":null)") << false;
    QTest::newRow("text for a number") << validWith("2.5", R"("2.5")") << false;
    QTest::newRow("unknown role") << validWith(R"("user")", R"("User")") << false;
    QTest::newRow("bad identifier") << validWith("0A1B2C3D-4E5F", "0A1B2C3D+4E5F") << false;
    // C0 AF is an overlong form of the slash, which UTF-8 forbids.
    QTest::newRow("invalid UTF-8") << validWith(R"("hi")", "\"\xC0\xAF\"") << false;
    // ED A0 80 would be U+D800 written as UTF-8, where surrogates are not allowed.
    QTest::newRow("encoded surrogate") << validWith(R"("hi")", "\"\xED\xA0\x80\"") << false;
    QTest::newRow("unknown escape") << validWith(R"("hi")", R"("\x")") << false;
    // The first 100 bytes end inside the message's createdAt key, just before its closing quote.
    QTest::newRow("cut short") << QByteArray(kValid).left(100) << false;
    QTest::newRow("trailing garbage") << QByteArray(kValid) + " x" << false;
    QTest::newRow("leading U+FEFF") << "\xEF\xBB\xBF" + QByteArray(kValid) << false;
}

void TestWorkspaceCoder::sameReadingAsTheGeneralCoder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, direct);
    // Checks first which path takes the bytes. Without this, a direct reader that declined
    // everything would still pass the comparisons below.
    QCOMPARE(json::decodeWorkspaceDirectly(bytes).has_value(), direct);
    const Outcome general = generalRead(bytes);
    const Outcome store = storeRead(bytes);
    // Index 0 is a state and 1 an error text. A mismatch ends the test here, so the std::get calls
    // below always ask for the alternative that is held.
    QCOMPARE(store.index(), general.index());
    if (general.index() == 0)
        QCOMPARE(std::get<0>(store), std::get<0>(general));
    else
        QCOMPARE(std::get<1>(store), std::get<1>(general));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestWorkspaceCoder)
#include "tst_workspace_coder.moc"
