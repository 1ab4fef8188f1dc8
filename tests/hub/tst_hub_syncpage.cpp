// A page of the hub's conversation feed: the direct reader gives what the
// general coder gives, or leaves the page to it; either way the hub answer
// reads as before.
#include "Errors.h"
#include "HubResponses.h"
#include "SyncPageCoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <variant>

using namespace brivel;

namespace {

// The general coder's reading of a page (the hub's date form): the
// conversations and the cursor, or the message of its DecodingError.
using Reading = std::variant<std::pair<QList<MobileSyncConversation>, qint64>, QString>;

// Reference side of the comparison. The bytes are parsed as plain JSON, the outer shape is checked
// by hand, and each entry then goes through the general codec. Two shape failures return texts of
// their own, while a DecodingError gives its message; an exception of another type leaves the
// function.
Reading generalRead(const QByteArray &bytes)
{
    try {
        const QJsonValue value = json::parseValue(bytes);
        if (!value.isObject())
            return QStringLiteral("not an object");
        const QJsonObject object = value.toObject();
        const QJsonValue list = object.value(QStringLiteral("conversations"));
        const QJsonValue cursor = object.value(QStringLiteral("cursor"));
        // toInteger returns its argument when the number is not a whole one, so two different
        // defaults expose a fraction: 41.5 gives 0 and 1 and is refused, while 41.0 gives 41 both
        // times and passes.
        if (!list.isArray() || !cursor.isDouble() || cursor.toInteger(0) != cursor.toInteger(1))
            return QStringLiteral("no page");
        QList<MobileSyncConversation> conversations;
        // The first entry that throws ends the loop, so a page with one bad conversation yields
        // the error text and no partial list.
        for (const QJsonValue &entry : list.toArray())
            conversations.append(json::Codec<MobileSyncConversation>::decode(entry, json::DateForm::Iso8601,
                                                                              QStringLiteral("c")));
        return std::pair{conversations, cursor.toInteger()};
    } catch (const DecodingError &error) {
        return error.localizedDescription();
    }
}

// Takes the same bytes through the hub's response decoder and packs the result in the same
// variant, so that index and contents can be compared with generalRead.
Reading responseRead(const QByteArray &bytes)
{
    try {
        const hub::MobileSyncResponse page = hub::decodeResponse<hub::MobileSyncResponse>(bytes);
        return std::pair{page.conversations, page.cursor};
    } catch (const DecodingError &error) {
        return error.localizedDescription();
    }
}

MobileSyncConversation conversation(const QString &title, bool deleted, QList<MobileSyncMessage> messages)
{
    MobileSyncConversation c;
    c.id = QUuid::createUuid();
    c.title = title;
    // Too large for 32 bits, so a reader that narrows the number is caught. The row "revision as a
    // text" searches for these exact digits.
    c.revision = 1700000000123;
    // The rows that alter a date look for this time as 2026-05-04T03:02:01Z. Messages use 03:00:00
    // instead, so the marker matches a conversation's updatedAt and not a message's createdAt.
    c.updatedAt = Date::fromDateTime(QDateTime(QDate(2026, 5, 4), QTime(3, 2, 1), QTimeZone::utc()));
    c.deleted = deleted;
    c.messages = std::move(messages);
    return c;
}

MobileSyncMessage message(const QString &role, const QString &text, QStringList names = {})
{
    MobileSyncMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.text = text;
    m.createdAt = Date::fromDateTime(QDateTime(QDate(2026, 5, 4), QTime(3, 0, 0), QTimeZone::utc()));
    m.attachmentNames = std::move(names);
    return m;
}

// One page as the hub writes it, with markers the cases replace.
QByteArray page()
{
    // Built once, because the ids are random: a second build would give other bytes, and the rows
    // derived from this page would no longer share the same records.
    static const QByteArray bytes = [] {
        QJsonArray list;
        // The title and texts mix what JSON must escape (quotes, backslash, newline) with
        // multi-byte characters and an emoji outside the basic plane. The last message has an
        // empty text.
        list.append(json::Codec<MobileSyncConversation>::encode(
            conversation(QStringLiteral("天气 \"引号\" \\ 与\n换行"), false,
                         {message(QStringLiteral("user"), QStringLiteral("明天会下雨吗？😀"), {QStringLiteral("a.pdf")}),
                          message(QStringLiteral("assistant"), QStringLiteral("可能会。")),
                          message(QStringLiteral("system"), QString())}),
            json::DateForm::Iso8601));
        // The deleted conversation without messages is the one place where "deleted":true occurs,
        // which the row "null required" relies on.
        list.append(json::Codec<MobileSyncConversation>::encode(conversation(QStringLiteral("已删"), true, {}),
                                                                json::DateForm::Iso8601));
        return json::encodeValue(QJsonObject{{QStringLiteral("conversations"), list}, {QStringLiteral("cursor"), 41}});
    }();
    return bytes;
}

// Replaces the first occurrence alone and works on a copy, leaving the shared page as it was. A
// missing marker aborts the run; otherwise the row would quietly test an unchanged page.
QByteArray pageWith(const QByteArray &from, const QByteArray &to)
{
    QByteArray bytes = page();
    const qsizetype at = bytes.indexOf(from);
    if (at < 0)
        qFatal("marker not in the page: %s", from.constData());
    return bytes.replace(at, from.size(), to);
}

} // namespace

// The cases hold raw string literals, which moc does not read: the slots are
// defined below the class.
class TestHubSyncPage : public QObject {
    Q_OBJECT

private slots:
    void sameReadingAsTheGeneralCoder_data();
    void sameReadingAsTheGeneralCoder();
    void readsEveryField();
};

void TestHubSyncPage::sameReadingAsTheGeneralCoder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Whether the direct reader must return a page. False means it must return nothing, even where
    // the general coder can read the bytes.
    QTest::addColumn<bool>("direct");
    QTest::newRow("as the hub writes it") << page() << true;
    // The replacement touches layout only, since a newline inside a text is written as an escape.
    // Together with the indentation it brings in the four white space characters JSON allows.
    QTest::newRow("white space everywhere")
        << QJsonDocument::fromJson(page()).toJson(QJsonDocument::Indented).replace("\n", "\r\n\t ") << true;
    // Dropping the opening brace and moving the cursor gives {"cursor":41,"conversations":[...]}.
    QTest::newRow("keys in another order")
        << QByteArray(R"({"cursor":41,)") + page().mid(1).replace(R"(,"cursor":41})", "}") << true;
    // pageWith changes one place, but the chained replace calls change every match, so both
    // conversations gain an owner and each message gains an extra value.
    QTest::newRow("unknown keys at every level")
        << pageWith(R"("cursor":41)", R"("cursor":41,"hasMore":false,"next":{"a":[1,-2.5e3,null,"x\u00e9"]})")
               .replace(R"("deleted":)", R"("owner":{"name":"我","tags":[]},"deleted":)")
               .replace(R"("role":)", R"("extra":[[],{}],"role":)")
        << true;
    // 11:02:01 at +08:00 is the same instant as 03:02:01Z.
    QTest::newRow("a date with an offset")
        << pageWith("2026-05-04T03:02:01Z", "2026-05-04T11:02:01+08:00") << true;
    QTest::newRow("no conversations") << QByteArray(R"({"conversations":[],"cursor":0})") << true;
    // The raw literal keeps the backslashes, so the JSON reader has to resolve them. The last two
    // escapes are a surrogate pair that forms one character.
    QTest::newRow("escapes in a text") << pageWith(R"("可能会。")", R"("\u53ef\/\"\\\b\f\n\r\t\uD83D\uDE00")")
                                       << true;
    // Left to the general coder, which reads or rejects them itself.
    QTest::newRow("cursor 41.0") << pageWith(R"("cursor":41)", R"("cursor":41.0)") << false;
    QTest::newRow("revision as a text") << pageWith(R"("revision":1700000000123)", R"("revision":"1")") << false;
    QTest::newRow("repeated key") << pageWith(R"("cursor":41)", R"("cursor":40,"cursor":41)") << false;
    QTest::newRow("null required") << pageWith(R"("deleted":true)", R"("deleted":null)") << false;
    // Without the key the cursor is undefined, so generalRead answers "no page" and the hub answer
    // must fail too.
    QTest::newRow("missing key") << pageWith(R"(,"cursor":41)", "") << false;
    // Read directly exactly when the hub coder's date rules take it.
    QTest::newRow("fractional seconds") << pageWith("2026-05-04T03:02:01Z", "2026-05-04T03:02:01.5Z")
                                        << json::dateFromIso8601(QStringLiteral("2026-05-04T03:02:01.5Z")).has_value();
    QTest::newRow("attachment names null") << pageWith(R"(["a.pdf"])", "null") << false;
    QTest::newRow("broken unknown value") << pageWith(R"("cursor":41)", R"("cursor":41,"x":tru)") << false;
    // Forty brackets open and forty close, so the value is well formed and its depth alone makes
    // the direct reader hand over.
    QTest::newRow("deep unknown value")
        << pageWith(R"("cursor":41)", R"("cursor":41,"x":)" + QByteArray(40, '[') + QByteArray(40, ']'))
        << false;
    // C0 AF is an overlong form that UTF-8 forbids. An ordinary literal is needed here, as a raw
    // one would keep the \x escapes as text.
    QTest::newRow("invalid UTF-8 in an unknown text")
        << pageWith(R"("cursor":41)", "\"cursor\":41,\"x\":\"\xC0\xAF\"") << false;
    QTest::newRow("a record for a list") << pageWith(R"("conversations":[)", R"("conversations":[[],)") << false;
    QTest::newRow("cut short") << page().left(page().size() / 2) << false;
    QTest::newRow("trailing garbage") << page() + " x" << false;
    QTest::newRow("not an object") << QByteArray("[1]") << false;
}

void TestHubSyncPage::sameReadingAsTheGeneralCoder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, direct);
    const std::optional<json::SyncPage> read = json::decodeSyncPageDirectly(bytes);
    // Checked both ways: a row also fails when the direct reader accepts a page it should leave.
    QCOMPARE(read.has_value(), direct);
    const Reading general = generalRead(bytes);
    if (read) {
        // Index 0 is the pair. QCOMPARE returns on failure, so the std::get calls below cannot
        // throw on an error text.
        QCOMPARE(general.index(), size_t(0));
        QCOMPARE(read->conversations, std::get<0>(general).first);
        QCOMPARE(read->cursor, std::get<0>(general).second);
    }
    // The hub answer reads as the general coder reads it.
    const Reading response = responseRead(bytes);
    // Runs for rows the direct reader left as well, which shows that handing over does not change
    // the hub answer.
    if (general.index() == 0) {
        QCOMPARE(response.index(), size_t(0));
        QCOMPARE(std::get<0>(response).first, std::get<0>(general).first);
        QCOMPARE(std::get<0>(response).second, std::get<0>(general).second);
    } else {
        // Only the failure is compared, not its message, because generalRead has texts of its own.
        QCOMPARE(response.index(), size_t(1));
    }
}

// What the page holds arrives whole: the messages of each conversation,
// in order, with their texts, roles, times and names.
void TestHubSyncPage::readsEveryField()
{
    const std::optional<json::SyncPage> read = json::decodeSyncPageDirectly(page());
    // Returns before the empty optional would be dereferenced.
    QVERIFY(read);
    QCOMPARE(read->cursor, 41);
    QCOMPARE(read->conversations.size(), 2);
    const MobileSyncConversation &first = read->conversations.at(0);
    QCOMPARE(first.title, QStringLiteral("天气 \"引号\" \\ 与\n换行"));
    QCOMPARE(first.revision, 1700000000123);
    QCOMPARE(first.messages.size(), 3);
    QCOMPARE(first.messages.at(0).text, QStringLiteral("明天会下雨吗？😀"));
    QCOMPARE(first.messages.at(0).attachmentNames, QStringList{QStringLiteral("a.pdf")});
    QCOMPARE(first.messages.at(2).role, QStringLiteral("system"));
    QCOMPARE(first.messages.at(1).createdAt.unixSeconds(),
             double(QDateTime(QDate(2026, 5, 4), QTime(3, 0, 0), QTimeZone::utc()).toSecsSinceEpoch()));
    QVERIFY(read->conversations.at(1).deleted);
    QVERIFY(read->conversations.at(1).messages.isEmpty());
}


QTEST_GUILESS_MAIN(TestHubSyncPage)
#include "tst_hub_syncpage.moc"
