// JSON forms of the records and the conversion between local and sync form.
#include "MobileModels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace brivel;

namespace {

// Builds one valid JSON object for each kind of record, changes a single place in it and checks
// what json::decode makes of it: a record that encodes and decodes to an equal one, or a
// DecodingError that names the place. Workspaces and sessions use the default date form, plain
// numbers; tasks and sync conversations are read and written with ISO 8601 text. The later tests
// convert conversations to the sync form and back and pin down what is cut, dropped or filled in.
// The builder functions return fresh objects, so an edit in one test cannot reach another.
const QString kId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
// Both ids are in upper case, the form in which ids are written, so tests can compare them as
// text. They contain letters, without which the lower-case checks would prove nothing.
const QString kOtherId = QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

// The date is a plain number, as the default date form wants it, and attachmentNames is left out
// because it is optional in a local message.
QJsonObject messageObject()
{
    return QJsonObject{{"id", kId}, {"role", "user"}, {"text", "你好"}, {"createdAt", 12.5}};
}

// Holds one message, so that paths such as "conversations.0.messages.0.role" lead to something
// that can be edited.
QJsonObject conversationObject()
{
    return QJsonObject{{"id", kOtherId},
                       {"title", "标题"},
                       {"createdAt", 1.0},
                       {"updatedAt", 2.0},
                       {"messages", QJsonArray{messageObject()}}};
}

QJsonObject workspaceObject()
{
    return QJsonObject{{"version", 1},
                       {"conversations", QJsonArray{conversationObject()}},
                       {"selectedConversationID", kOtherId},
                       {"memoryEnabled", true},
                       {"customMemory", "记住我"}};
}

// lastSeenAt is left out because it is optional; optionalFields and one failure row add it.
QJsonObject deviceObject()
{
    return QJsonObject{{"id", kId}, {"name", "Phone"}, {"kind", "ios"}, {"capabilities", QJsonArray{"chat"}}};
}

QJsonObject sessionObject()
{
    return QJsonObject{{"baseURL", "http://192.168.1.20:8766/hub/base"},
                       {"token", "tok"},
                       {"account", QJsonObject{{"id", kOtherId}, {"username", "owner"}}},
                       {"device", deviceObject()}};
}

// Keep the cursor at 7: wholeNumbers searches the compact bytes for "cursor":7 and swaps in its
// own number, and with another value here it would find nothing to replace.
QJsonObject taskObject()
{
    return QJsonObject{{"id", kId},
                       {"cursor", 7},
                       {"sourceDeviceID", kOtherId},
                       {"targetDeviceID", kId},
                       {"action", "send_prompt"},
                       {"payload", QJsonObject{{"prompt", "hi"}}},
                       {"status", "pending_confirmation"},
                       {"createdAt", "2026-01-02T03:04:05Z"},
                       {"expiresAt", "2026-01-02T03:09:05Z"}};
}

// Unlike a local message, a sync message must have attachmentNames, so even this smallest valid
// one has an empty list. Its date is text, for the ISO 8601 form.
QJsonObject syncMessageObject()
{
    return QJsonObject{{"id", kId}, {"role", "assistant"}, {"text", "t"}, {"createdAt", "2026-01-02T03:04:05Z"},
                       {"attachmentNames", QJsonArray{}}};
}

QJsonObject syncConversationObject()
{
    return QJsonObject{{"id", kOtherId},     {"title", "t"},     {"revision", 5},
                       {"updatedAt", "2026-01-02T03:04:05Z"}, {"deleted", false},
                       {"messages", QJsonArray{syncMessageObject()}}};
}

QByteArray bytesOf(const QJsonObject &object)
{
    // The compact form puts no space after a colon, and the text replacement in wholeNumbers
    // relies on that.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Sets (or with an undefined value removes) the value at a dotted path of
// keys and array indices, e.g. "conversations.0.messages.0.role".
QJsonValue edited(const QJsonValue &root, QStringList path, const QJsonValue &value)
{
    // The end of the recursion: the new value takes the place of what was there. For
    // "conversations.0.title" the calls go down through the object, the array and the
    // conversation, and each level then stores the changed copy of its child.
    if (path.isEmpty())
        return value;
    // The path is passed by value, so taking its first part shortens just this call's copy and the
    // caller's list stays whole.
    const QString head = path.takeFirst();
    if (root.isArray()) {
        QJsonArray array = root.toArray();
        const int index = head.toInt();
        // The element must exist already; this changes an entry and does not append one. Qt's JSON
        // values are copied on write, so the array has to be returned to take effect in the
        // parent.
        array[index] = edited(array.at(index), path, value);
        return array;
    }
    QJsonObject object = root.toObject();
    // Removal happens at the last key of the path. Higher up, an undefined value is just passed
    // down until that key is reached.
    if (path.isEmpty() && value.isUndefined())
        object.remove(head);
    else
        object[head] = edited(object.value(head), path, value);
    return object;
}

QByteArray editedBytes(const QJsonObject &root, const QString &path, const QJsonValue &value)
{
    // The path is split at dots, so a key that contains a dot cannot be reached. The root itself
    // must remain an object, as toObject would turn anything else into an empty one.
    return bytesOf(edited(root, path.split(QLatin1Char('.')), value).toObject());
}

// The number n appears in both the text and the date, so a test can tell which message it got
// back: message(3) has the text "m3" and the date 3. The id is random and differs on each call.
MobileMessage message(int n, MobileMessage::Role role = MobileMessage::Role::user)
{
    MobileMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.text = QStringLiteral("m%1").arg(n);
    m.createdAt = Date{double(n)};
    return m;
}

// Stands for a record type in a data table, where a column can hold a value but not a template
// argument; decodeRecord turns it back into the type.
enum class Record { Workspace, Session, Task, SyncConversation };

// The decoded record is thrown away, as callers just want to know whether decoding throws. A new
// value in Record needs a case here, or it would decode nothing and look like a success.
void decodeRecord(Record record, const QByteArray &bytes, json::DateForm form)
{
    switch (record) {
    case Record::Workspace:
        json::decode<MobileWorkspaceState>(bytes, form);
        break;
    case Record::Session:
        json::decode<MobileAccountSession>(bytes, form);
        break;
    case Record::Task:
        json::decode<MobileDeviceTask>(bytes, form);
        break;
    case Record::SyncConversation:
        json::decode<MobileSyncConversation>(bytes, form);
        break;
    }
}

} // namespace

// QFETCH and addColumn keep their values by meta-type, so both types have to be declared. The
// macro must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(json::DateForm)
Q_DECLARE_METATYPE(Record)

class TestModels : public QObject {
    Q_OBJECT

private slots:
    void uuidText_data();
    void uuidText();
    void rawValues();

    void decodeValid();
    void decodeFailures_data();
    void decodeFailures();
    void optionalFields();
    void unknownKeysAndOrder();
    void wholeNumbers_data();
    void wholeNumbers();

    void referenceDates();
    void nonFiniteDatesDoNotEncode();

    void urls_data();
    void urls();
    void sessionAddressKeepsItsText();
    void urlsReadBackEqual_data();
    void urlsReadBackEqual();
    void topLevelText_data();
    void topLevelText();
    void byteOrderMarksSurvive_data();
    void byteOrderMarksSurvive();
    void parseValueRefusesNonsense_data();
    void parseValueRefusesNonsense();

    void revision_data();
    void revision();
    void localToSync();
    void syncToLocal();
    void roundTripKeepsWhatTheWireCarries();
};

void TestModels::uuidText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("upper") << kId << true;
    QTest::newRow("lower") << kId.toLower() << true;
    QTest::newRow("mixed") << QStringLiteral("6f9619ff-8B86-d011-B42D-00c04fc964ff") << true;
    // The nil id is well-formed text and gives a value, although QUuid::isNull() is true for it.
    // Whether the text was valid is told by the optional, not by isNull().
    QTest::newRow("nil") << QStringLiteral("00000000-0000-0000-0000-000000000000") << true;
    // QUuid::fromString takes braces, so uuidFromText has to be stricter than Qt's own parser.
    QTest::newRow("braces") << QLatin1Char('{') + kId + QLatin1Char('}') << false;
    QTest::newRow("no hyphens") << QString(kId).remove(QLatin1Char('-')) << false;
    QTest::newRow("short") << kId.left(35) << false;
    QTest::newRow("long") << kId + QLatin1Char('0') << false;
    QTest::newRow("bad digit") << QString(kId).replace(0, 1, QLatin1Char('G')) << false;
    // Still 36 characters, with the first hyphen one place too early, so a check of the length
    // alone would let it through. The row with a leading space has 36 characters too.
    QTest::newRow("hyphen moved") << QStringLiteral("6F9619F-F8B86-D011-B42D-00C04FC964FF") << false;
    QTest::newRow("space") << QLatin1Char(' ') + kId.left(35) << false;
    // U+FF16 is the fullwidth form of the 6 that kId starts with. Unicode counts it as a digit, so
    // a test with QChar::isDigit would accept it; just the ASCII hex digits may pass.
    QTest::newRow("fullwidth digit") << QString(kId).replace(0, 1, QChar(0xFF16)) << false;
    QTest::newRow("empty") << QString() << false;
}

void TestModels::uuidText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::optional<QUuid> id = uuidFromText(text);
    QCOMPARE(id.has_value(), valid);
    // The namespace is spelled out because inside the class the plain name means this test slot.
    // Whatever case was read, the text comes back in upper case.
    if (valid)
        QCOMPARE(brivel::uuidText(*id), text.toUpper());
}

void TestModels::rawValues()
{
    // Raw values match exactly: neither another case nor a space around the word is forgiven.
    QCOMPARE(answerModeFromRawValue("agent"), MobileAnswerMode::agent);
    QCOMPARE(answerModeFromRawValue("Agent"), std::nullopt);
    QCOMPARE(answerModeFromRawValue(" agent"), std::nullopt);
    // The list is in an extra pair of parentheses because the preprocessor would otherwise take
    // the commas between the braces as separators of macro arguments.
    QCOMPARE(allAnswerModes(), (QList<MobileAnswerMode>{MobileAnswerMode::assistant, MobileAnswerMode::reasoning,
                                                         MobileAnswerMode::native, MobileAnswerMode::agent}));
    QStringList raws;
    for (MobileAnswerMode mode : allAnswerModes()) {
        raws << rawValue(mode);
        QCOMPARE(answerModeFromRawValue(rawValue(mode)), mode);
    }
    QCOMPARE(raws, (QStringList{"assistant", "reasoning", "native", "agent"}));
    QCOMPARE(roleFromRawValue("assistant"), MobileMessage::Role::assistant);
    QCOMPARE(roleFromRawValue("user"), MobileMessage::Role::user);
    QCOMPARE(roleFromRawValue("User"), std::nullopt);
    // A local message has no system role. This is why the conversion from the sync form, where a
    // role is free text, has to drop such messages.
    QCOMPARE(roleFromRawValue("system"), std::nullopt);
    QCOMPARE(roleFromRawValue(""), std::nullopt);
}

void TestModels::decodeValid()
{
    // Without a date form, decode expects numbers, so the message's 12.5 becomes Date{12.5}.
    const auto state = json::decode<MobileWorkspaceState>(bytesOf(workspaceObject()));
    QCOMPARE(state.version, 1);
    QCOMPARE(state.conversations.size(), 1);
    QCOMPARE(state.selectedConversationID, QUuid::fromString(kOtherId));
    QCOMPARE(state.memoryEnabled, true);
    QCOMPARE(state.customMemory, QStringLiteral("记住我"));
    const MobileMessage &m = state.conversations.first().messages.first();
    QCOMPARE(m.role, MobileMessage::Role::user);
    QCOMPARE(m.createdAt, Date{12.5});
    QCOMPARE(json::decode<MobileWorkspaceState>(json::encode(state)), state);

    const auto session = json::decode<MobileAccountSession>(bytesOf(sessionObject()));
    QCOMPARE(json::decode<MobileAccountSession>(json::encode(session)), session);
    // The date form is not recorded in the bytes. Reading and writing have to name the same one,
    // or the dates do not decode.
    const auto task = json::decode<MobileDeviceTask>(bytesOf(taskObject()), json::DateForm::Iso8601);
    QCOMPARE(task.payload.value("prompt"), QStringLiteral("hi"));
    QCOMPARE(json::decode<MobileDeviceTask>(json::encode(task, json::DateForm::Iso8601), json::DateForm::Iso8601),
             task);
    const auto sync = json::decode<MobileSyncConversation>(bytesOf(syncConversationObject()), json::DateForm::Iso8601);
    QCOMPARE(json::decode<MobileSyncConversation>(json::encode(sync, json::DateForm::Iso8601),
                                                  json::DateForm::Iso8601),
             sync);
}

void TestModels::decodeFailures_data()
{
    QTest::addColumn<Record>("record");
    QTest::addColumn<json::DateForm>("form");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("pathInError");

    const auto plain = json::DateForm::ReferenceSeconds;
    const auto hub = json::DateForm::Iso8601;
    const QJsonValue gone; // undefined: remove the key
    const QJsonObject ws = workspaceObject();
    const QString msg = QStringLiteral("conversations.0.messages.0.");

    // path is the way to the edited place as edited() takes it, with indices between dots;
    // errorPath is the same place as the decoder reports it, with indices in brackets:
    // "conversations.0.title" against "conversations[0].title". They may also differ in depth, as
    // when the bad value is one element of a list.
    struct Row {
        const char *name;
        const char *path;
        QJsonValue value;
        const char *errorPath;
    };
    // Nothing is converted to make a value fit: "1" is no number, 1.5 is not rounded to a version
    // and 1 is not taken for true. For the list {"a", 2} the error must name the second element,
    // index 1, and not the list as a whole.
    const Row workspaceRows[] = {
        {"version missing", "version", gone, "version"},
        {"version null", "version", QJsonValue::Null, "version"},
        {"version text", "version", "1", "version"},
        {"version fraction", "version", 1.5, "version"},
        {"conversations missing", "conversations", gone, "conversations"},
        {"conversations object", "conversations", QJsonObject{}, "conversations"},
        {"selection lower-case braces", "selectedConversationID", "{" + kOtherId.toLower() + "}",
         "selectedConversationID"},
        {"memoryEnabled number", "memoryEnabled", 1, "memoryEnabled"},
        {"customMemory missing", "customMemory", gone, "customMemory"},
        {"conversation messages missing", "conversations.0.messages", gone, "conversations[0].messages"},
        {"conversation title null", "conversations.0.title", QJsonValue::Null, "conversations[0].title"},
        {"conversation not object", "conversations.0", "x", "conversations[0]"},
        {"role system", "conversations.0.messages.0.role", "system", "conversations[0].messages[0].role"},
        {"role capital", "conversations.0.messages.0.role", "User", "conversations[0].messages[0].role"},
        {"role empty", "conversations.0.messages.0.role", "", "conversations[0].messages[0].role"},
        {"message id bad", "conversations.0.messages.0.id", "not-a-uuid", "conversations[0].messages[0].id"},
        {"message date text", "conversations.0.messages.0.createdAt", "2026-01-02T03:04:05Z",
         "conversations[0].messages[0].createdAt"},
        {"message text number", "conversations.0.messages.0.text", 3, "conversations[0].messages[0].text"},
        {"attachment name number", "conversations.0.messages.0.attachmentNames", QJsonArray{"a", 2},
         "conversations[0].messages[0].attachmentNames[1]"},
        {"attachment name null", "conversations.0.messages.0.attachmentNames", QJsonArray{QJsonValue::Null},
         "conversations[0].messages[0].attachmentNames[0]"},
        {"attachmentNames text", "conversations.0.messages.0.attachmentNames", "a",
         "conversations[0].messages[0].attachmentNames"},
    };
    // Each row spoils one place of an otherwise valid workspace, so the error can come from that
    // place alone.
    for (const Row &row : workspaceRows)
        QTest::newRow(row.name) << Record::Workspace << plain << editedBytes(ws, row.path, row.value)
                                << QString::fromLatin1(row.errorPath);

    // The address must be absolute: "hub/base" is a valid relative reference for QUrl and still
    // has to be refused. lastSeenAt is text even under the number date form, so the number 5 is an
    // error there.
    const Row sessionRows[] = {
        {"baseURL not a URL", "baseURL", "http://exa mple.com", "baseURL"},
        {"baseURL relative", "baseURL", "hub/base", "baseURL"},
        {"baseURL empty", "baseURL", "", "baseURL"},
        {"token missing", "token", gone, "token"},
        {"account username missing", "account.username", gone, "account.username"},
        {"device capabilities missing", "device.capabilities", gone, "device.capabilities"},
        {"device lastSeenAt number", "device.lastSeenAt", 5, "device.lastSeenAt"},
    };
    for (const Row &row : sessionRows)
        QTest::newRow(row.name) << Record::Session << plain << editedBytes(sessionObject(), row.path, row.value)
                                << QString::fromLatin1(row.errorPath);

    // 1e19 is a whole number but above the 64-bit maximum of about 9.22e18, so it has to be
    // refused and not clipped. Payload values must be text, and the error adds their key to the
    // path: "payload.prompt".
    const Row taskRows[] = {
        {"cursor text", "cursor", "7", "cursor"},
        {"cursor fraction", "cursor", 7.25, "cursor"},
        {"cursor too big", "cursor", 1e19, "cursor"},
        {"createdAt number", "createdAt", 5, "createdAt"},
        {"expiresAt missing", "expiresAt", gone, "expiresAt"},
        {"payload value number", "payload", QJsonObject{{"prompt", 1}}, "payload.prompt"},
        {"payload array", "payload", QJsonArray{}, "payload"},
        {"sourceDeviceName number", "sourceDeviceName", 1, "sourceDeviceName"},
    };
    for (const Row &row : taskRows)
        QTest::newRow(row.name) << Record::Task << hub << editedBytes(taskObject(), row.path, row.value)
                                << QString::fromLatin1(row.errorPath);

    // Hub dates have whole seconds and a zone; "05.250Z" and a time without "Z" are both refused.
    // A null attachmentNames is an error here, while a local message reads it as absent.
    const Row syncRows[] = {
        {"updatedAt number under hub coder", "updatedAt", 5, "updatedAt"},
        {"updatedAt fractional seconds", "updatedAt", "2026-01-02T03:04:05.250Z", "updatedAt"},
        {"updatedAt without zone", "updatedAt", "2026-01-02T03:04:05", "updatedAt"},
        {"deleted missing", "deleted", gone, "deleted"},
        {"revision missing", "revision", gone, "revision"},
        {"sync attachmentNames missing", "messages.0.attachmentNames", gone, "messages[0].attachmentNames"},
        {"sync attachmentNames null", "messages.0.attachmentNames", QJsonValue::Null, "messages[0].attachmentNames"},
        {"sync role number", "messages.0.role", 1, "messages[0].role"},
    };
    for (const Row &row : syncRows)
        QTest::newRow(row.name) << Record::SyncConversation << hub
                                << editedBytes(syncConversationObject(), row.path, row.value)
                                << QString::fromLatin1(row.errorPath);

    // These inputs fail before any field is looked at, so the expected path is empty and the test
    // just asks for a DecodingError.
    QTest::newRow("not JSON") << Record::Workspace << plain << QByteArray("{\"version\":") << QString();
    QTest::newRow("array at top") << Record::Workspace << plain << QByteArray("[]") << QString();
    QTest::newRow("text at top") << Record::Session << plain << QByteArray("\"x\"") << QString();
    QTest::newRow("empty") << Record::Task << hub << QByteArray() << QString();
}

void TestModels::decodeFailures()
{
    QFETCH(Record, record);
    QFETCH(json::DateForm, form);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, pathInError);
    try {
        decodeRecord(record, bytes, form);
        // QFAIL does not throw; it records the failure and returns, so it is not swallowed by the
        // catch below. An exception of another type is not caught here.
        QFAIL("decoding succeeded");
    } catch (const DecodingError &error) {
        // The colon closes the path. Without it, an expected "conversations[0]" would also match
        // an error about "conversations[0].messages".
        if (!pathInError.isEmpty())
            QVERIFY2(error.detail().startsWith(pathInError + QLatin1Char(':')), qPrintable(error.detail()));
    }
}

void TestModels::optionalFields()
{
    // attachmentNames: missing or null read as absent, [] as an empty list.
    const QJsonObject m = messageObject();
    QCOMPARE(json::Codec<MobileMessage>::decode(m, json::DateForm::ReferenceSeconds, {}).attachmentNames,
             std::nullopt);
    QJsonObject withNull = m;
    withNull["attachmentNames"] = QJsonValue::Null;
    QCOMPARE(json::Codec<MobileMessage>::decode(withNull, json::DateForm::ReferenceSeconds, {}).attachmentNames,
             std::nullopt);
    QJsonObject withEmpty = m;
    withEmpty["attachmentNames"] = QJsonArray{};
    const MobileMessage empty = json::Codec<MobileMessage>::decode(withEmpty, json::DateForm::ReferenceSeconds, {});
    // An absent list and an empty one are different values: the optional has to hold a list with
    // nothing in it.
    QCOMPARE(empty.attachmentNames, std::optional<QStringList>(QStringList{}));

    // Writing: absent fields leave their key out, present ones (even empty)
    // are written.
    MobileMessage absent = empty;
    // Starts from the message with the empty list and takes away just the optional, so the two
    // encodings below differ for that reason alone.
    absent.attachmentNames.reset();
    QVERIFY(!json::Codec<MobileMessage>::encode(absent, json::DateForm::ReferenceSeconds)
                 .toObject()
                 .contains("attachmentNames"));
    QCOMPARE(json::Codec<MobileMessage>::encode(empty, json::DateForm::ReferenceSeconds)
                 .toObject()
                 .value("attachmentNames"),
             QJsonValue(QJsonArray{}));

    MobileDeviceTask task = json::decode<MobileDeviceTask>(bytesOf(taskObject()), json::DateForm::Iso8601);
    QCOMPARE(task.sourceDeviceName, std::nullopt);
    QVERIFY(!json::Codec<MobileDeviceTask>::encode(task, json::DateForm::Iso8601).toObject().contains(
        "sourceDeviceName"));
    task = json::decode<MobileDeviceTask>(editedBytes(taskObject(), "sourceDeviceName", QJsonValue::Null),
                                          json::DateForm::Iso8601);
    QCOMPARE(task.sourceDeviceName, std::nullopt);
    // A null QString inside the optional still counts as present. The key is written with the text
    // "", which differs from leaving it out.
    task.sourceDeviceName = QString();
    QCOMPARE(json::Codec<MobileDeviceTask>::encode(task, json::DateForm::Iso8601).toObject().value("sourceDeviceName"),
             QJsonValue(QString()));

    MobileDeviceSummary device = json::decode<MobileDeviceSummary>(
        editedBytes(deviceObject(), "lastSeenAt", QJsonValue::Null));
    QCOMPARE(device.lastSeenAt, std::nullopt);
    // The text is not parsed as a date: any string is kept as it stands.
    device = json::decode<MobileDeviceSummary>(editedBytes(deviceObject(), "lastSeenAt", "yesterday"));
    QCOMPARE(device.lastSeenAt, QStringLiteral("yesterday"));
}

void TestModels::unknownKeysAndOrder()
{
    QJsonObject ws = workspaceObject();
    // Unknown keys are put in at two levels, the workspace and a conversation. Reading must ignore
    // them, and since the record has no place for them they are gone after the next write.
    ws["laterField"] = QJsonObject{{"x", 1}};
    ws["conversations"] = QJsonArray{edited(conversationObject(), {"pinned"}, true)};
    // Identifiers in lower case read back equal and are written upper-case.
    ws["selectedConversationID"] = kOtherId.toLower();
    const auto state = json::decode<MobileWorkspaceState>(bytesOf(ws));
    QCOMPARE(state.selectedConversationID, QUuid::fromString(kOtherId));
    const QJsonObject written = QJsonDocument::fromJson(json::encode(state)).object();
    QVERIFY(!written.contains("laterField"));
    QVERIFY(!written.value("conversations").toArray().first().toObject().contains("pinned"));
    QCOMPARE(written.value("selectedConversationID").toString(), kOtherId);
    const QStringList keys = written.keys();
    // Compared as sets, so the order of the keys does not matter, but a missing key or an extra
    // one fails.
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()),
             (QSet<QString>{"version", "conversations", "selectedConversationID", "memoryEnabled", "customMemory"}));
    // Compact UTF-8: the Chinese text is there as its UTF-8 bytes.
    const QByteArray bytes = json::encode(state);
    QVERIFY(!bytes.contains('\n'));
    QVERIFY(bytes.contains(QStringLiteral("记住我").toUtf8()));
}

void TestModels::wholeNumbers_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("zero") << QByteArray("0") << true << qint64(0);
    QTest::newRow("negative") << QByteArray("-42") << true << qint64(-42);
    // This is 2^53 + 1, which a double cannot hold: it would come back as 9007199254740992.
    QTest::newRow("above 2^53 exact") << QByteArray("9007199254740993") << true << qint64(9007199254740993LL);
    QTest::newRow("int64 max") << QByteArray("9223372036854775807") << true
                               << std::numeric_limits<qint64>::max();
    QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << true
                               << std::numeric_limits<qint64>::min();
    // One more than the maximum. As doubles both round to 2^63, so the range cannot be checked
    // after a conversion to double. The expected 0 in the refused rows is just a filler.
    QTest::newRow("beyond int64") << QByteArray("9223372036854775808") << false << qint64(0);
    QTest::newRow("fraction") << QByteArray("3.5") << false << qint64(0);
    QTest::newRow("huge exponent") << QByteArray("1e300") << false << qint64(0);
    QTest::newRow("text") << QByteArray("\"3\"") << false << qint64(0);
    QTest::newRow("switch") << QByteArray("true") << false << qint64(0);
}

void TestModels::wholeNumbers()
{
    QFETCH(QByteArray, number);
    QFETCH(bool, valid);
    QFETCH(qint64, expected);
    QByteArray bytes = bytesOf(taskObject());
    // The number is put in as text so that its digits reach the decoder untouched. A QJsonValue
    // could not hold 9223372036854775808 exactly.
    bytes.replace("\"cursor\":7", "\"cursor\":" + number);
    try {
        const auto task = json::decode<MobileDeviceTask>(bytes, json::DateForm::Iso8601);
        // Reached when decoding did not throw, so a row marked invalid fails here, before its
        // filler value is compared.
        QVERIFY2(valid, "decoding succeeded");
        QCOMPARE(task.cursor, expected);
        // Written back exactly, not through a double.
        QVERIFY(json::encode(task, json::DateForm::Iso8601).contains("\"cursor\":" + number));
    } catch (const DecodingError &error) {
        // The opposite case: a valid number was refused. For the invalid rows the error must also
        // point at the cursor, not at another field.
        QVERIFY2(!valid, qPrintable(error.detail()));
        QVERIFY(error.detail().startsWith("cursor:"));
    }
}

void TestModels::referenceDates()
{
    // Zero is the start of 2001 in UTC, the reference point of the number form. It is written as a
    // whole number here, and a date has to accept that as well as a fraction.
    QByteArray bytes = editedBytes(workspaceObject(), "conversations.0.createdAt", 0);
    auto state = json::decode<MobileWorkspaceState>(bytes);
    QCOMPARE(state.conversations.first().createdAt.toDateTime(),
             QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
    // Fractions survive the round trip exactly.
    state.conversations.first().createdAt = Date{-1234.000123456789};
    QCOMPARE(json::decode<MobileWorkspaceState>(json::encode(state)), state);
    // 978307200 is the number of seconds from the start of 1970 to the start of 2001, so this Unix
    // time is the reference date zero.
    QCOMPARE(Date::fromUnixSeconds(978307200.0), Date{0});
    QCOMPARE(Date::fromDateTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1), QTimeZone::utc())), Date{1});
}

void TestModels::nonFiniteDatesDoNotEncode()
{
    MobileConversation c;
    c.id = QUuid::createUuid();
    // NaN and infinity cannot be written as JSON numbers at all. 1e300 can, but no calendar date
    // belongs to it, so it fails in the ISO form alone.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
        c.updatedAt = Date{bad};
        if (std::isfinite(bad)) {
            // Finite but beyond the calendar: the number form still works.
            QVERIFY(!json::encode(c).isEmpty());
        } else {
            // Refusing is better than writing something else: QJsonValue turns a number that is
            // not finite into null, which the decoder would then reject as a date.
            QVERIFY_THROWS_EXCEPTION(json::EncodingError, json::encode(c));
        }
        // Holds for all three values, 1e300 included, because the text form needs a calendar date;
        // toDateTime accordingly gives an invalid QDateTime.
        QVERIFY_THROWS_EXCEPTION(json::EncodingError, json::encode(c, json::DateForm::Iso8601));
        QVERIFY(!c.updatedAt.toDateTime().isValid());
    }
}

void TestModels::urls_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("port and path") << "http://192.168.1.20:8766/hub/base";
    QTest::newRow("https host") << "https://hub.example.com:8766";
    // The escaped space must stay %20. QUrl's default text form may decode it, hence the
    // FullyEncoded comparison in the test.
    QTest::newRow("query") << "https://hub.example.com/a?b=c%20d";
    QTest::newRow("ipv6") << "http://[fe80::1]:8766";
}

void TestModels::urls()
{
    QFETCH(QString, text);
    const auto session = json::decode<MobileAccountSession>(editedBytes(sessionObject(), "baseURL", text));
    QCOMPARE(session.baseURL.toString(QUrl::FullyEncoded), text);
    const QJsonObject written = QJsonDocument::fromJson(json::encode(session)).object();
    QCOMPARE(written.value("baseURL").toString(), text);

    MobileAccountSession broken = session;
    // A default-constructed QUrl is empty and invalid. Encoding must throw, since an empty address
    // could not be read back: decoding refuses "".
    broken.baseURL = QUrl();
    QVERIFY_THROWS_EXCEPTION(json::EncodingError, json::encode(broken));
}

// QUrl rewrites a three-part IPv4 host; the session keeps the text as
// written beside it and writes that back, unless the URL was changed.
void TestModels::sessionAddressKeepsItsText()
{
    const QString text = QStringLiteral("http://192.168.1:8766");
    const auto session = json::decode<MobileAccountSession>(editedBytes(sessionObject(), "baseURL", text));
    QCOMPARE(session.writtenBaseURL, text);
    // In a three-part IPv4 address the last number fills the last two bytes, so 192.168.1 means
    // 192.168.0.1. Writing baseURL itself would therefore change the text the user sees.
    QCOMPARE(session.baseURL.host(), QStringLiteral("192.168.0.1"));
    QCOMPARE(QJsonDocument::fromJson(json::encode(session)).object().value("baseURL").toString(), text);

    // The copy still carries the old text in writtenBaseURL. Encoding has to notice that it no
    // longer belongs to baseURL and write the new address instead.
    MobileAccountSession moved = session;
    moved.baseURL = QUrl(QStringLiteral("https://hub.example.com:8766"));
    QCOMPARE(QJsonDocument::fromJson(json::encode(moved)).object().value("baseURL").toString(),
             QStringLiteral("https://hub.example.com:8766"));
}

void TestModels::urlsReadBackEqual_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("port and path") << "http://192.168.1.20:8766/hub/base";
    // The first # starts the fragment and the second is part of it. QUrl may escape that one as
    // %23, and the session must still compare equal after a round trip.
    QTest::newRow("second # in the fragment") << "http://h:8766/#a#b";
    QTest::newRow("fragment of #s before the address") << "http:" + QString(70, u'#') + "//192.168.1.20:8766/hub";
    QTest::newRow("escaped # in the fragment") << "http://h:8766/#a%23b";
}

void TestModels::urlsReadBackEqual()
{
    QFETCH(QString, text);
    const auto session = json::decode<MobileAccountSession>(editedBytes(sessionObject(), "baseURL", text));
    const QByteArray written = json::encode(session);
    const auto again = json::decode<MobileAccountSession>(written);
    QCOMPARE(again, session);
    // Writing must be stable too: a second write gives the same bytes, so an address does not
    // drift a little further with each save.
    QCOMPARE(json::encode(again), written);
}

void TestModels::topLevelText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("three letters") << "abc" << QByteArray("\"abc\"");
    QTest::newRow("quote and backslash") << "a\"b\\c" << QByteArray(R"("a\"b\\c")");
    QTest::newRow("empty") << "" << QByteArray("\"\"");
    QTest::newRow("chinese") << QStringLiteral("密钥") << QStringLiteral("\"密钥\"").toUtf8();
    QTest::newRow("newline") << "a\nb" << QByteArray(R"("a\nb")");
    QTest::newRow("U+FEFF, escaped") << QStringLiteral("\uFEFFkey") << QByteArray(R"("\ufeffkey")");
}

void TestModels::topLevelText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(json::encode(text), bytes);
    QCOMPARE(json::decode<QString>(bytes), text);
    // Space around the value is allowed, so a text file that ends in a newline still reads.
    QCOMPARE(json::decode<QString>(" " + bytes + "\n"), text);
}

void TestModels::byteOrderMarksSurvive_data()
{
    QTest::addColumn<QString>("text");
    const QChar mark(0xFEFF);
    QTest::newRow("at the start") << QString(mark) + "abc";
    QTest::newRow("in the middle") << "ab" + QString(mark) + "c";
    QTest::newRow("at the end") << "abc" + QString(mark);
    QTest::newRow("only the mark") << QString(mark);
    QTest::newRow("two at the start") << QString(2, mark) + "x";
    // The newline is written as an escape, so here the mark follows an escape sequence inside the
    // string and not the opening quote.
    QTest::newRow("after an escape") << "\n" + QString(mark);
}

// Qt's reader drops U+FEFF at the start of a string; every record with texts
// must still give them back as written, and the bytes must stay readable by
// Qt's reader as it is.
void TestModels::byteOrderMarksSurvive()
{
    QFETCH(QString, text);

    MobileWorkspaceState workspace;
    MobileMessage m = message(1);
    m.text = text;
    m.attachmentNames = QStringList{text};
    // The same text goes into the title, the message, an attachment name and the custom memory, so
    // a field that is encoded in another way would show up.
    workspace.conversations = {MobileConversation{QUuid::createUuid(), text, Date{1}, Date{2}, {m}}};
    workspace.selectedConversationID = workspace.conversations.first().id;
    workspace.customMemory = text;
    const QByteArray workspaceBytes = json::encode(workspace);
    QCOMPARE(json::decode<MobileWorkspaceState>(workspaceBytes), workspace);
    // Reads the bytes with Qt's parser directly, without json::decode, to show that the escaped
    // form alone is enough to keep the mark.
    const QJsonObject plainRead = QJsonDocument::fromJson(workspaceBytes).object();
    QCOMPARE(plainRead.value("customMemory").toString(), text);
    QVERIFY(!workspaceBytes.contains("\xEF\xBB\xBF"));

    const MobileSyncConversation sync = MobileSyncConversation::fromConversation(workspace.conversations.first());
    QCOMPARE(json::decode<MobileSyncConversation>(json::encode(sync, json::DateForm::Iso8601),
                                                  json::DateForm::Iso8601),
             sync);

    MobileAccountSession session = json::decode<MobileAccountSession>(bytesOf(sessionObject()));
    session.token = text;
    session.account.username = text;
    session.device.name = text;
    QCOMPARE(json::decode<MobileAccountSession>(json::encode(session)), session);
    QCOMPARE(json::decode<QString>(json::encode(text)), text);

    // Written raw by earlier versions: read around the reader's loss too.
    const QByteArray raw = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // QJsonDocument writes just objects and arrays at the top, so the text was wrapped in an
    // array. Taking off the first and the last byte turns ["x"] into the bare "x".
    QCOMPARE(json::decode<QString>(raw.mid(1, raw.size() - 2)), text);
}

void TestModels::parseValueRefusesNonsense_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blank") << QByteArray("  ");
    // Placed between brackets, these bytes would be a valid array of two elements. A parser that
    // wraps its input in that way has to check that exactly one value came out.
    QTest::newRow("two values") << QByteArray("\"a\",\"b\"");
    QTest::newRow("breaks out of the wrapper") << QByteArray("1],[2");
    QTest::newRow("unterminated") << QByteArray("\"abc");
    QTest::newRow("bare word") << QByteArray("abc");
    QTest::newRow("trailing garbage") << QByteArray("{} x");
    // The bytes FF and FE do not occur in UTF-8, so the value must be refused and not read with
    // replacement characters.
    QTest::newRow("invalid utf-8") << QByteArray("\"\xff\xfe\"");
}

void TestModels::parseValueRefusesNonsense()
{
    QFETCH(QByteArray, bytes);
    QVERIFY_THROWS_EXCEPTION(DecodingError, json::parseValue(bytes));
    QVERIFY_THROWS_EXCEPTION(DecodingError, json::decode<QString>(bytes));
}

void TestModels::revision_data()
{
    QTest::addColumn<double>("unixSeconds");
    QTest::addColumn<qint64>("revision");
    const double inf = std::numeric_limits<double>::infinity();
    // A revision is the update time in whole Unix milliseconds, held between 1 and the 64-bit
    // maximum. Zero and earlier times are raised to 1.
    QTest::newRow("1970") << 0.0 << qint64(1);
    QTest::newRow("before 1970") << -86400.0 << qint64(1);
    // 0.0005 seconds is half a millisecond, which is cut to 0 and then raised to 1. In the next
    // row 2.9 milliseconds become 2, not 3.
    QTest::newRow("half a millisecond") << 0.0005 << qint64(1);
    QTest::newRow("fraction dropped") << 0.0029 << qint64(2);
    QTest::newRow("ordinary") << 1767323045.123 << qint64(1767323045123);
    // NaN fails every comparison, so clamping with < and > alone does not catch it. Converting NaN
    // or an out-of-range double to an integer is undefined in C++, so these cases must be settled
    // before the cast.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << qint64(1);
    QTest::newRow("+inf") << inf << std::numeric_limits<qint64>::max();
    QTest::newRow("-inf") << -inf << qint64(1);
    QTest::newRow("beyond 64 bits") << 1e300 << std::numeric_limits<qint64>::max();
}

void TestModels::revision()
{
    QFETCH(double, unixSeconds);
    QFETCH(qint64, revision);
    MobileConversation c;
    // Nothing but updatedAt is set, so the revision is seen to depend neither on the messages nor
    // on createdAt.
    c.updatedAt = Date::fromUnixSeconds(unixSeconds);
    QCOMPARE(MobileSyncConversation::fromConversation(c).revision, revision);
}

void TestModels::localToSync()
{
    MobileConversation c;
    c.id = QUuid::createUuid();
    c.title = QString(200, QLatin1Char('t'));
    c.createdAt = Date{1};
    c.updatedAt = Date{2};
    // One message more than the 500 that are sent. Even positions are the user's and odd ones the
    // assistant's, so a shift by one shows in the roles.
    for (int i = 0; i < 501; ++i)
        c.messages.append(message(i, i % 2 ? MobileMessage::Role::assistant : MobileMessage::Role::user));
    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty << QStringLiteral("f%1").arg(i);
    // After the cut, local message 500 is sent as number 499 and local 499 as number 498, which is
    // where the checks below look for the two lists.
    c.messages[500].attachmentNames = thirty;
    c.messages[499].attachmentNames = QStringList{};

    const MobileSyncConversation s = MobileSyncConversation::fromConversation(c);
    QCOMPARE(s.id, c.id);
    QCOMPARE(s.title, c.title);
    QCOMPARE(s.updatedAt, c.updatedAt);
    QCOMPARE(s.deleted, false);
    // The oldest message is dropped, not the newest, so sent message i is local message i + 1:
    // number 5 is compared with local 6.
    QCOMPARE(s.messages.size(), 500);
    QCOMPARE(s.messages.first().id, c.messages.at(1).id);
    QCOMPARE(s.messages.first().role, QStringLiteral("assistant"));
    QCOMPARE(s.messages.at(1).role, QStringLiteral("user"));
    // Of the 30 names the first 24 are sent, f0 to f23.
    QCOMPARE(s.messages.last().attachmentNames, thirty.mid(0, 24));
    // Number 498 had an empty list and number 0 had none. Both are sent as an empty list, because
    // the sync form has no way to say "absent".
    QCOMPARE(s.messages.at(498).attachmentNames, QStringList{});
    QCOMPARE(s.messages.at(0).attachmentNames, QStringList{});
    QCOMPARE(s.messages.at(5).text, c.messages.at(6).text);
    QCOMPARE(s.messages.at(5).createdAt, c.messages.at(6).createdAt);
}

void TestModels::syncToLocal()
{
    MobileSyncConversation s;
    s.id = QUuid::createUuid();
    s.title = QStringLiteral("远端");
    s.updatedAt = Date{900};
    s.revision = 42;

    s.deleted = true;
    s.messages.append(MobileSyncMessage{QUuid::createUuid(), "user", "x", Date{1}, {}});
    // The deleted flag wins over the contents: there is a message, and still no local conversation
    // comes out.
    QCOMPARE(s.localConversation(), std::nullopt);

    s.deleted = false;
    s.messages.clear();
    // The sync form has no creation time. With no message to take it from, the time of the last
    // update, 900, is used.
    QCOMPARE(s.localConversation()->createdAt, Date{900});
    QVERIFY(s.localConversation()->messages.isEmpty());

    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty << QStringLiteral("f%1").arg(i);
    // Messages 550 and 551 have roles that the local form does not know, one of them just by its
    // capital letter. Both lie within the last 500, so the cut does not remove them and the role
    // check has to.
    for (int i = 0; i < 600; ++i) {
        QString role = QStringLiteral("user");
        if (i == 550)
            role = QStringLiteral("system");
        else if (i == 551)
            role = QStringLiteral("Assistant");
        else if (i % 2)
            role = QStringLiteral("assistant");
        s.messages.append(MobileSyncMessage{QUuid::createUuid(), role, QString::number(i), Date{double(10 + i)},
                                            i == 599 ? thirty : QStringList{}});
    }
    const MobileConversation local = *s.localConversation();
    QCOMPARE(local.id, s.id);
    QCOMPARE(local.title, s.title);
    QCOMPARE(local.updatedAt, s.updatedAt);
    QCOMPARE(local.createdAt, Date{10}); // the first of all 600, though it was cut
    // The cut comes first and the role check second: 600 gives 500, less 2 is 498. The other way
    // round, 598 valid messages would be cut to 500 and the first one kept would be number 98 and
    // not 100.
    QCOMPARE(local.messages.size(), 498);
    QCOMPARE(local.messages.first().text, QStringLiteral("100"));
    // Position 449 is message 100 + 449 = 549. Numbers 550 and 551 are gone, so the next position
    // holds 552.
    QCOMPARE(local.messages.at(449).text, QStringLiteral("549"));
    QCOMPARE(local.messages.at(450).text, QStringLiteral("552")); // order kept around the dropped ones
    // An empty list from the wire becomes an absent one in the local message.
    QCOMPARE(local.messages.first().attachmentNames, std::nullopt);
    // All 30 names are kept: the limit of 24 applies when sending, not when receiving.
    QCOMPARE(local.messages.last().attachmentNames, thirty);
    QCOMPARE(local.messages.last().role, MobileMessage::Role::assistant);
    QCOMPARE(local.messages.first().role, MobileMessage::Role::user);

    // Role texts are kept as read on the wire, whatever they are.
    const QByteArray bytes = editedBytes(syncConversationObject(), "messages.0.role", "tool");
    const auto read = json::decode<MobileSyncConversation>(bytes, json::DateForm::Iso8601);
    QCOMPARE(read.messages.first().role, QStringLiteral("tool"));
    // Reading accepts the unknown role, and the conversion to the local form is what drops the
    // message. The conversation itself remains, with no messages.
    QVERIFY(read.localConversation()->messages.isEmpty());
}

void TestModels::roundTripKeepsWhatTheWireCarries()
{
    MobileConversation c;
    c.id = QUuid::createUuid();
    c.title = QStringLiteral("t");
    // Differs on purpose from the first message's time, since the sync form does not carry it and
    // it comes back as 3 and not as -5.
    c.createdAt = Date{-5};
    c.updatedAt = Date{77};
    c.messages = {message(3), message(4, MobileMessage::Role::assistant)};
    c.messages[0].attachmentNames = QStringList{};
    c.messages[1].attachmentNames = QStringList{"a.pdf"};
    // Goes through real bytes, not just the two conversions. The dates are whole seconds because
    // the hub's text form does not accept fractions.
    const MobileSyncConversation wire = MobileSyncConversation::fromConversation(c);
    const auto back = json::decode<MobileSyncConversation>(json::encode(wire, json::DateForm::Iso8601),
                                                           json::DateForm::Iso8601)
                          .localConversation();
    // Must come before the arrows below: QVERIFY returns when the optional is empty, and using an
    // empty optional with -> would be undefined.
    QVERIFY(back);
    QCOMPARE(back->createdAt, Date{3}); // the first message's time
    // The first message had an empty list and comes back without one, so a round trip does not
    // keep that difference; a list with a name in it does survive.
    QCOMPARE(back->messages.at(0).attachmentNames, std::nullopt);
    QCOMPARE(back->messages.at(1).attachmentNames, QStringList{"a.pdf"});
    QCOMPARE(back->messages.at(1).id, c.messages.at(1).id);
}

QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
