/*
 * Converts the app's records between their local form, the shorter sync form and JSON. For
 * reading, parseValue() turns bytes into one value, and a Codec's decode() takes it apart through
 * an ObjectReader, calling further codecs for nested records and lists. For writing, encode()
 * builds the value and encodeValue() makes compact bytes of it. The date form is handed down
 * unchanged through nested calls, and decoding also hands down a growing path, so that an error
 * names the field it met. The first fault throws and ends the whole conversion, since nothing here
 * catches it.
 */
#include "MobileModels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimeZone>

#include <chrono>
#include <cmath>
#include <limits>

namespace brivel {

// ---- Dates and identifiers -------------------------------------------------

Date Date::now()
{
    using namespace std::chrono;
    // Counted in whole microseconds before the division, so 1,500,000 of them become 1.5 seconds.
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return fromUnixSeconds(double(micros) / 1e6);
}

Date Date::fromDateTime(const QDateTime &dateTime)
{
    // The count is taken from 1970 in UTC whatever zone dateTime is in, so the zone is not kept:
    // toDateTime() gives the same instant back in UTC.
    return fromUnixSeconds(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime Date::toDateTime() const
{
    // Floor, not a cast, so that times before 1970 also move to the earlier millisecond: -0.0005 s
    // is -0.5 ms and becomes -1, where a cast would give 0.
    const double millis = std::floor(unixSeconds() * 1000.0);
    // QDateTime covers a narrower range than a double; beyond it (or for a
    // value that is no number) there is no date to give.
    constexpr double limit = 8.0e18;
    // Has to come before the cast below, because converting a double that qint64 can't hold is
    // undefined behaviour. The limit lies under 2^63 (about 9.22e18), so whatever passes fits.
    if (!std::isfinite(millis) || millis > limit || millis < -limit)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(millis), QTimeZone::utc());
}

QString uuidText(const QUuid &id)
{
    // QUuid writes lower-case digits; the JSON written here carries upper-case ones.
    // uuidFromText() takes both, so either spelling reads as the same identifier.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString &text)
{
    // The shape is checked here because QUuid::fromString() also accepts other spellings, such as
    // one in braces. 32 digits and 4 hyphens make 36 characters, and groups of 8-4-4-4-12 put the
    // hyphens at 8, 13, 18 and 23.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    const QUuid id = QUuid::fromString(text);
    // The nil identifier is a valid text too; anything else QUuid refused
    // would read as nil.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

// ---- Raw values -------------------------------------------------------------

QString rawValue(MobileMessage::Role role)
{
    switch (role) {
    case MobileMessage::Role::user:
        return QStringLiteral("user");
    case MobileMessage::Role::assistant:
        return QStringLiteral("assistant");
    }
    // Reached only by a value that is none of the enumerators. A role added to the enum needs its
    // own case above, or it would be written as "user" and come back as a different role.
    return QStringLiteral("user");
}

std::optional<MobileMessage::Role> roleFromRawValue(const QString &raw)
{
    // The match is exact and case-sensitive: "User" is no role. What an unknown role means is the
    // caller's choice: the message codec fails on it, while localConversation() leaves that
    // message out.
    if (raw == QLatin1String("user"))
        return MobileMessage::Role::user;
    if (raw == QLatin1String("assistant"))
        return MobileMessage::Role::assistant;
    return std::nullopt;
}

QString rawValue(MobileAnswerMode mode)
{
    switch (mode) {
    case MobileAnswerMode::assistant:
        return QStringLiteral("assistant");
    case MobileAnswerMode::reasoning:
        return QStringLiteral("reasoning");
    case MobileAnswerMode::native:
        return QStringLiteral("native");
    case MobileAnswerMode::agent:
        return QStringLiteral("agent");
    }
    return QStringLiteral("assistant");
}

std::optional<MobileAnswerMode> answerModeFromRawValue(const QString &raw)
{
    // Compares with what rawValue() writes, so each name is spelled in one place. A new mode has
    // to be added both to rawValue() and to allAnswerModes(): left out of the first it is written
    // as "assistant", left out of the second its name is not recognised.
    for (MobileAnswerMode mode : allAnswerModes()) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

QList<MobileAnswerMode> allAnswerModes()
{
    return {MobileAnswerMode::assistant, MobileAnswerMode::reasoning, MobileAnswerMode::native,
            MobileAnswerMode::agent};
}

// ---- Local and sync forms ---------------------------------------------------

namespace {

// Applied in both directions: fromConversation() sends at most this many messages and
// localConversation() keeps at most this many of those received, the last ones of the list each
// time.
constexpr qsizetype syncMessageLimit = 500;
// Applied only when sending; a received message keeps as many names as it came with.
constexpr qsizetype syncAttachmentNameLimit = 24;

// Whole milliseconds since 1970, the fraction dropped, at least 1. Times the
// clock never gives (not finite, or beyond 64 bits) saturate instead of
// failing.
qint64 revisionFor(const Date &updatedAt)
{
    // The order of the tests matters. NaN compares false with everything, so without its own test
    // it would slip past both bounds and reach the cast, which is undefined for it. Positive
    // infinity ends at the 64-bit maximum and negative infinity at 1.
    const double millis = updatedAt.unixSeconds() * 1000.0;
    if (std::isnan(millis))
        return 1;
    // 2^63 is exactly representable; everything at or above it saturates.
    if (millis >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    // Covers times before 1970 and also the first fraction of a millisecond: 0.9 would be cut to
    // 0, below the least revision.
    if (millis < 1.0)
        return 1;
    return qint64(millis); // truncates, never rounds up
}

} // namespace

// Builds the form that is sent, always as a live conversation. The revision comes from updatedAt
// alone, so two edits within the same millisecond get the same revision. The conversation's own
// createdAt has no place in this form; localConversation() has to derive one.
MobileSyncConversation MobileSyncConversation::fromConversation(const MobileConversation &conversation)
{
    MobileSyncConversation sync;
    sync.id = conversation.id;
    sync.title = conversation.title;
    sync.updatedAt = conversation.updatedAt;
    sync.revision = revisionFor(conversation.updatedAt);
    sync.deleted = false;
    const qsizetype count = conversation.messages.size();
    // Drops the oldest end of the list: with 620 messages first is 120, and 120 to 619 are copied.
    // With 500 or fewer it is 0 and the list goes whole.
    const qsizetype first = count > syncMessageLimit ? count - syncMessageLimit : 0;
    sync.messages.reserve(count - first);
    for (qsizetype i = first; i < count; ++i) {
        const MobileMessage &message = conversation.messages.at(i);
        MobileSyncMessage out;
        out.id = message.id;
        out.role = message.role == MobileMessage::Role::assistant ? QStringLiteral("assistant")
                                                                   : QStringLiteral("user");
        out.text = message.text;
        out.createdAt = message.createdAt;
        // The sync form has a plain list where the local one has an optional, so an absent list
        // and an empty one are both sent as an empty list. mid() takes the first 24 names, or all
        // of them when there are fewer.
        if (message.attachmentNames)
            out.attachmentNames = message.attachmentNames->mid(0, syncAttachmentNameLimit);
        sync.messages.append(std::move(out));
    }
    return sync;
}

// The way back from the sync form. A deleted conversation has no local form and gives nothing,
// which callers must tell apart from a conversation without messages. createdAt is an estimate:
// the time of the first message received, or updatedAt when there are no messages.
std::optional<MobileConversation> MobileSyncConversation::localConversation() const
{
    if (deleted)
        return std::nullopt;
    MobileConversation local;
    local.id = id;
    local.title = title;
    local.updatedAt = updatedAt;
    // Taken from the whole received list, before anything is cut or dropped.
    local.createdAt = messages.isEmpty() ? updatedAt : messages.first().createdAt;
    const qsizetype count = messages.size();
    // The cut is made before unknown roles are dropped, so the result can be shorter than the
    // limit: of 620 messages the last 500 are looked at, and if 10 of those have an unknown role,
    // 490 remain, with no older ones taken in their place.
    const qsizetype first = count > syncMessageLimit ? count - syncMessageLimit : 0;
    for (qsizetype i = first; i < count; ++i) {
        const MobileSyncMessage &received = messages.at(i);
        const std::optional<MobileMessage::Role> role = roleFromRawValue(received.role);
        // Costs only this message; the rest of the conversation is still taken over.
        if (!role)
            continue;
        MobileMessage message;
        message.id = received.id;
        message.role = *role;
        message.text = received.text;
        message.createdAt = received.createdAt;
        // An empty list leaves the optional unset, so a local message with an empty list of names
        // comes back from a sync with none at all.
        if (!received.attachmentNames.isEmpty())
            message.attachmentNames = received.attachmentNames;
        local.messages.append(std::move(message));
    }
    return local;
}

// ---- JSON -------------------------------------------------------------------

namespace json {

QString EncodingError::localizedDescription() const
{
    return QStringLiteral("数据的格式不正确，无法写入。");
}

namespace {

QString childPath(const QString &path, const QString &key)
{
    // At the top level the path is empty and the key stands alone, without a leading dot. Together
    // with indexPath() this gives paths such as "conversations[2].messages[0].text".
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

QString indexPath(const QString &path, qsizetype index)
{
    return path + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

QString shownPath(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("(top level)") : path;
}

[[noreturn]] void fail(const QString &path, const QString &problem)
{
    // The value readers and ObjectReader report through here, in the form "messages[0].id:
    // malformed identifier". shownPath() fills in a name when the fault lies in the outermost
    // value, whose path is empty.
    throw DecodingError(shownPath(path) + QStringLiteral(": ") + problem);
}

QString kindName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a switch");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

[[noreturn]] void wrongType(const QString &path, const char *expected, const QJsonValue &value)
{
    fail(path, QStringLiteral("expected %1, found %2").arg(QLatin1String(expected), kindName(value)));
}

// Value readers. Each takes a value that is present and not null.

QString readString(const QJsonValue &value, const QString &path)
{
    if (!value.isString())
        wrongType(path, "a text", value);
    return value.toString();
}

bool readBool(const QJsonValue &value, const QString &path)
{
    if (!value.isBool())
        wrongType(path, "a switch", value);
    return value.toBool();
}

qint64 readInteger(const QJsonValue &value, const QString &path)
{
    if (!value.isDouble())
        wrongType(path, "a whole number", value);
    // Qt keeps JSON integers as exact 64-bit values; a number that is not a
    // whole number representable in 64 bits gives the default back, so two
    // different defaults tell the cases apart.
    const qint64 a = value.toInteger(0);
    // Traced: 7 gives 7 both times and is accepted; 1.5 gives 0 and then 1, which differ, and
    // fails. With one default alone, a genuine 0 (or 1) would look the same as a refused number.
    const qint64 b = value.toInteger(1);
    if (a != b)
        fail(path, QStringLiteral("expected a whole number, found %1").arg(value.toDouble()));
    return a;
}

QUuid readUuid(const QJsonValue &value, const QString &path)
{
    const QString text = readString(value, path);
    const std::optional<QUuid> id = uuidFromText(text);
    if (!id)
        fail(path, QStringLiteral("malformed identifier"));
    return *id;
}

// The absolute URL a text reads as; an invalid URL for any other text.
QUrl absoluteUrl(const QString &text)
{
    const QUrl read(text, QUrl::StrictMode);
    // A text without a scheme, such as "folder/page", parses well enough but is relative, and so
    // is refused here along with empty and malformed ones.
    if (text.isEmpty() || !read.isValid() || read.isRelative() || read.scheme().isEmpty())
        return {};
    // Kept in the form it is written in: QUrl writes a "#" inside the
    // fragment as "%23", which it then reads as a different URL.
    const QUrl url = QUrl::fromEncoded(read.toEncoded(QUrl::FullyEncoded), QUrl::StrictMode);
    // Checked again because it is this second reading, not the first, that is handed back and
    // compared with other URLs.
    if (!url.isValid() || url.isRelative() || url.scheme().isEmpty())
        return {};
    return url;
}

QUrl readUrl(const QJsonValue &value, const QString &path)
{
    // absoluteUrl() never throws; it signals a refused text by an invalid URL, so this one test
    // covers malformed, empty and relative texts.
    const QUrl url = absoluteUrl(readString(value, path));
    if (!url.isValid())
        fail(path, QStringLiteral("malformed URL"));
    return url;
}

Date readDate(const QJsonValue &value, DateForm form, const QString &path)
{
    // The caller's form decides, not the value: a number where ISO text is expected fails, and so
    // does the reverse. In the other form the number goes into Date unchanged, as writeDate()
    // takes it out, so it counts from Date's reference point and must not be treated as seconds
    // since 1970.
    if (form == DateForm::Iso8601) {
        if (!value.isString())
            wrongType(path, "a date text", value);
        const std::optional<Date> date = dateFromIso8601(value.toString());
        if (!date)
            fail(path, QStringLiteral("malformed date"));
        return *date;
    }
    if (!value.isDouble())
        wrongType(path, "a number of seconds", value);
    const double seconds = value.toDouble();
    if (!std::isfinite(seconds))
        fail(path, QStringLiteral("date is not a finite number"));
    return Date{seconds};
}

QStringList readStringList(const QJsonValue &value, const QString &path)
{
    if (!value.isArray())
        wrongType(path, "an array of texts", value);
    const QJsonArray array = value.toArray();
    QStringList list;
    list.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        const QString elementPath = indexPath(path, i);
        // A null element fails the whole list instead of being skipped, so a list that was read
        // has as many entries as the array, in the same order.
        if (element.isNull() || element.isUndefined())
            wrongType(elementPath, "a text", element);
        list.append(readString(element, elementPath));
    }
    return list;
}

QMap<QString, QString> readStringMap(const QJsonValue &value, const QString &path)
{
    if (!value.isObject())
        wrongType(path, "an object of texts", value);
    const QJsonObject object = value.toObject();
    QMap<QString, QString> map;
    // One value that is not text, null included, fails the whole map, with the key in the path
    // ("payload.name"). An empty object gives an empty map.
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), readString(it.value(), childPath(path, it.key())));
    return map;
}

template <typename T>
QList<T> readList(const QJsonValue &value, DateForm form, const QString &path)
{
    if (!value.isArray())
        wrongType(path, "an array", value);
    const QJsonArray array = value.toArray();
    QList<T> list;
    list.reserve(array.size());
    // Nulls are not screened out here, so each codec has to refuse them itself: the record codecs
    // do so when ObjectReader finds no object, and the one for QString does in readString().
    for (qsizetype i = 0; i < array.size(); ++i)
        list.append(Codec<T>::decode(array.at(i), form, indexPath(path, i)));
    return list;
}

// One JSON object being read: required fields fail when missing or null,
// optional ones read as absent.
class ObjectReader {
public:
    // Every record codec builds its reader before it touches a field, so a value of the wrong kind
    // is reported at the record's own path and not as a missing key. Inside this constructor
    // "path" means the parameter, which hides the method of that name.
    ObjectReader(const QJsonValue &value, DateForm form, const QString &path) : m_form(form), m_path(path)
    {
        if (!value.isObject())
            wrongType(path, "an object", value);
        m_object = value.toObject();
    }

    DateForm form() const { return m_form; }
    QString path(const QString &key) const { return childPath(m_path, key); }

    // Missing and null both fail, but with different words, so the message shows which of the two
    // the sender did. What comes back still has to go through one of the value readers, since its
    // type has not been checked.
    QJsonValue required(const QString &key) const
    {
        const auto it = m_object.constFind(key);
        if (it == m_object.constEnd())
            fail(path(key), QStringLiteral("required key is missing"));
        const QJsonValue value = it.value();
        if (value.isNull() || value.isUndefined())
            fail(path(key), QStringLiteral("required value is null"));
        return value;
    }

    // Missing and null are one case here: both mean "not given". Only absence is forgiven;
    // optionalString() and optionalStrings() still throw for a value of the wrong type.
    std::optional<QJsonValue> optional(const QString &key) const
    {
        const auto it = m_object.constFind(key);
        if (it == m_object.constEnd())
            return std::nullopt;
        const QJsonValue value = it.value();
        if (value.isNull() || value.isUndefined())
            return std::nullopt;
        return value;
    }

    // This and the typed methods below look the key up and read its value under the same path, so
    // a missing, null or ill-typed field is reported in the same place.
    QString string(const QString &key) const { return readString(required(key), path(key)); }
    std::optional<QString> optionalString(const QString &key) const
    {
        const auto value = optional(key);
        if (!value)
            return std::nullopt;
        return readString(*value, path(key));
    }
    bool boolean(const QString &key) const { return readBool(required(key), path(key)); }
    qint64 integer(const QString &key) const { return readInteger(required(key), path(key)); }
    QUuid uuid(const QString &key) const { return readUuid(required(key), path(key)); }
    QUrl url(const QString &key) const { return readUrl(required(key), path(key)); }
    Date date(const QString &key) const { return readDate(required(key), m_form, path(key)); }
    QStringList strings(const QString &key) const { return readStringList(required(key), path(key)); }
    std::optional<QStringList> optionalStrings(const QString &key) const
    {
        const auto value = optional(key);
        if (!value)
            return std::nullopt;
        return readStringList(*value, path(key));
    }
    QMap<QString, QString> stringMap(const QString &key) const { return readStringMap(required(key), path(key)); }
    // The nested codec gets this reader's date form and a path longer by the key, so a bad
    // identifier inside a session's account shows as "account.id".
    template <typename T>
    T record(const QString &key) const
    {
        return Codec<T>::decode(required(key), m_form, path(key));
    }
    template <typename T>
    QList<T> list(const QString &key) const
    {
        return readList<T>(required(key), m_form, path(key));
    }

private:
    // The reader holds its own object, form and path, and does not depend on the value it was
    // built from staying alive.
    QJsonObject m_object;
    DateForm m_form;
    QString m_path;
};

// Writers.

QJsonValue writeDate(const Date &date, DateForm form)
{
    // Checked for both forms, before anything is written: Qt writes a number that is not finite as
    // null, and a required date that is null could not be read back.
    if (!std::isfinite(date.secondsSinceReference))
        throw EncodingError(QStringLiteral("a point in time is not a finite number"));
    if (form == DateForm::Iso8601)
        return iso8601Text(date);
    return date.secondsSinceReference;
}

QJsonValue writeUrl(const QUrl &url)
{
    // The same conditions absoluteUrl() sets when reading, so that a relative or invalid URL fails
    // at the save, where the caller still has the record, and not at a later load.
    if (!url.isValid() || url.isRelative() || url.scheme().isEmpty())
        throw EncodingError(QStringLiteral("a URL is not valid absolute text"));
    return QString::fromUtf8(url.toEncoded(QUrl::FullyEncoded));
}

QJsonArray writeStrings(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

QJsonObject writeStringMap(const QMap<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// The counterpart of readList(): order is kept, and an empty list is written as [] and not left
// out, since the reading side requires the key.
template <typename T>
QJsonArray writeList(const QList<T> &list, DateForm form)
{
    QJsonArray array;
    for (const T &element : list)
        array.append(Codec<T>::encode(element, form));
    return array;
}

} // namespace

// ---- Codecs ----------------------------------------------------------------

QJsonValue Codec<MobileMessage>::encode(const MobileMessage &value, DateForm form)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(value.id));
    o.insert(QStringLiteral("role"), rawValue(value.role));
    o.insert(QStringLiteral("text"), value.text);
    o.insert(QStringLiteral("createdAt"), writeDate(value.createdAt, form));
    // Absent leaves the key out, while an empty list is written as []. Decoding keeps the two
    // apart, so a message comes back with the same optional it was saved with.
    if (value.attachmentNames)
        o.insert(QStringLiteral("attachmentNames"), writeStrings(*value.attachmentNames));
    return o;
}

MobileMessage Codec<MobileMessage>::decode(const QJsonValue &value, DateForm form, const QString &path)
{
    const ObjectReader r(value, form, path);
    MobileMessage m;
    m.id = r.uuid(QStringLiteral("id"));
    const QString role = r.string(QStringLiteral("role"));
    const auto parsedRole = roleFromRawValue(role);
    // Stricter than localConversation(): an unknown role in stored data fails the whole document
    // instead of losing one message quietly. The raw text is kept in a variable so that the error
    // can quote it.
    if (!parsedRole)
        fail(r.path(QStringLiteral("role")), QStringLiteral("unknown role \"%1\"").arg(role));
    m.role = *parsedRole;
    m.text = r.string(QStringLiteral("text"));
    m.createdAt = r.date(QStringLiteral("createdAt"));
    m.attachmentNames = r.optionalStrings(QStringLiteral("attachmentNames"));
    return m;
}

QJsonValue Codec<MobileConversation>::encode(const MobileConversation &value, DateForm form)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(value.id));
    o.insert(QStringLiteral("title"), value.title);
    o.insert(QStringLiteral("createdAt"), writeDate(value.createdAt, form));
    o.insert(QStringLiteral("updatedAt"), writeDate(value.updatedAt, form));
    o.insert(QStringLiteral("messages"), writeList(value.messages, form));
    return o;
}

MobileConversation Codec<MobileConversation>::decode(const QJsonValue &value, DateForm form, const QString &path)
{
    const ObjectReader r(value, form, path);
    MobileConversation c;
    c.id = r.uuid(QStringLiteral("id"));
    c.title = r.string(QStringLiteral("title"));
    c.createdAt = r.date(QStringLiteral("createdAt"));
    c.updatedAt = r.date(QStringLiteral("updatedAt"));
    // The messages are read with the same date form as the two dates above. One bad message fails
    // the conversation, and with it the list that holds it.
    c.messages = r.list<MobileMessage>(QStringLiteral("messages"));
    return c;
}

QJsonValue Codec<MobileWorkspaceState>::encode(const MobileWorkspaceState &value, DateForm form)
{
    QJsonObject o;
    o.insert(QStringLiteral("version"), value.version);
    o.insert(QStringLiteral("conversations"), writeList(value.conversations, form));
    o.insert(QStringLiteral("selectedConversationID"), uuidText(value.selectedConversationID));
    o.insert(QStringLiteral("memoryEnabled"), value.memoryEnabled);
    o.insert(QStringLiteral("customMemory"), value.customMemory);
    return o;
}

MobileWorkspaceState Codec<MobileWorkspaceState>::decode(const QJsonValue &value, DateForm form, const QString &path)
{
    const ObjectReader r(value, form, path);
    MobileWorkspaceState s;
    // Only the form is checked. Any whole number passes as a version, and selectedConversationID
    // is not looked up among the conversations, so whoever uses the state can't take either for
    // granted.
    s.version = r.integer(QStringLiteral("version"));
    s.conversations = r.list<MobileConversation>(QStringLiteral("conversations"));
    s.selectedConversationID = r.uuid(QStringLiteral("selectedConversationID"));
    s.memoryEnabled = r.boolean(QStringLiteral("memoryEnabled"));
    s.customMemory = r.string(QStringLiteral("customMemory"));
    return s;
}

QJsonValue Codec<MobileAccountSummary>::encode(const MobileAccountSummary &value, DateForm)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(value.id));
    o.insert(QStringLiteral("username"), value.username);
    return o;
}

MobileAccountSummary Codec<MobileAccountSummary>::decode(const QJsonValue &value, DateForm form, const QString &path)
{
    const ObjectReader r(value, form, path);
    MobileAccountSummary a;
    a.id = r.uuid(QStringLiteral("id"));
    a.username = r.string(QStringLiteral("username"));
    return a;
}

QJsonValue Codec<MobileDeviceSummary>::encode(const MobileDeviceSummary &value, DateForm)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(value.id));
    o.insert(QStringLiteral("name"), value.name);
    o.insert(QStringLiteral("kind"), value.kind);
    o.insert(QStringLiteral("capabilities"), writeStrings(value.capabilities));
    // This time is kept as text, not as a Date, which is why the codec ignores the date form.
    // Absent is written by leaving the key out; on reading, a null counts as absent too.
    if (value.lastSeenAt)
        o.insert(QStringLiteral("lastSeenAt"), *value.lastSeenAt);
    return o;
}

MobileDeviceSummary Codec<MobileDeviceSummary>::decode(const QJsonValue &value, DateForm form, const QString &path)
{
    const ObjectReader r(value, form, path);
    MobileDeviceSummary d;
    d.id = r.uuid(QStringLiteral("id"));
    d.name = r.string(QStringLiteral("name"));
    d.kind = r.string(QStringLiteral("kind"));
    d.capabilities = r.strings(QStringLiteral("capabilities"));
    d.lastSeenAt = r.optionalString(QStringLiteral("lastSeenAt"));
    return d;
}

QJsonValue Codec<MobileAccountSession>::encode(const MobileAccountSession &value, DateForm form)
{
    QJsonObject o;
    // A session read back is written back as it was, so that the text the
    // address rules judge is never replaced by QUrl's reading of it (as long
    // as that text still reads as the session's URL).
    const bool keepWritten = !value.writtenBaseURL.isEmpty() && absoluteUrl(value.writtenBaseURL) == value.baseURL;
    // writeUrl() runs, and can throw, only when the written text is not kept: when there is none,
    // or when baseURL has since been set to a different URL. In that second case the new URL wins
    // over the old text.
    o.insert(QStringLiteral("baseURL"), keepWritten ? QJsonValue(value.writtenBaseURL) : writeUrl(value.baseURL));
    o.insert(QStringLiteral("token"), value.token);
    o.insert(QStringLiteral("account"), Codec<MobileAccountSummary>::encode(value.account, form));
    o.insert(QStringLiteral("device"), Codec<MobileDeviceSummary>::encode(value.device, form));
    return o;
}

MobileAccountSession Codec<MobileAccountSession>::decode(const QJsonValue &value, DateForm form, const QString &path)
{
    const ObjectReader r(value, form, path);
    MobileAccountSession s;
    s.baseURL = r.url(QStringLiteral("baseURL"));
    // The same key is read a second time, now as the exact text. url() has already accepted it, so
    // the text is known to read as baseURL, and encoding an unchanged session writes the very same
    // characters back.
    s.writtenBaseURL = r.string(QStringLiteral("baseURL"));
    s.token = r.string(QStringLiteral("token"));
    s.account = r.record<MobileAccountSummary>(QStringLiteral("account"));
    s.device = r.record<MobileDeviceSummary>(QStringLiteral("device"));
    return s;
}

QJsonValue Codec<MobileDeviceTask>::encode(const MobileDeviceTask &value, DateForm)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(value.id));
    o.insert(QStringLiteral("cursor"), value.cursor);
    o.insert(QStringLiteral("sourceDeviceID"), uuidText(value.sourceDeviceID));
    o.insert(QStringLiteral("targetDeviceID"), uuidText(value.targetDeviceID));
    if (value.sourceDeviceName)
        o.insert(QStringLiteral("sourceDeviceName"), *value.sourceDeviceName);
    o.insert(QStringLiteral("action"), value.action);
    o.insert(QStringLiteral("payload"), writeStringMap(value.payload));
    o.insert(QStringLiteral("status"), value.status);
    // Both times are texts handed through as they came. The date form does not apply to them, and
    // decoding does not check that they are dates.
    o.insert(QStringLiteral("createdAt"), value.createdAt);
    o.insert(QStringLiteral("expiresAt"), value.expiresAt);
    return o;
}

MobileDeviceTask Codec<MobileDeviceTask>::decode(const QJsonValue &value, DateForm form, const QString &path)
{
    const ObjectReader r(value, form, path);
    MobileDeviceTask t;
    t.id = r.uuid(QStringLiteral("id"));
    t.cursor = r.integer(QStringLiteral("cursor"));
    t.sourceDeviceID = r.uuid(QStringLiteral("sourceDeviceID"));
    t.targetDeviceID = r.uuid(QStringLiteral("targetDeviceID"));
    // The one field a task may lack. Any other key that is missing or null fails the task.
    t.sourceDeviceName = r.optionalString(QStringLiteral("sourceDeviceName"));
    t.action = r.string(QStringLiteral("action"));
    t.payload = r.stringMap(QStringLiteral("payload"));
    t.status = r.string(QStringLiteral("status"));
    t.createdAt = r.string(QStringLiteral("createdAt"));
    t.expiresAt = r.string(QStringLiteral("expiresAt"));
    return t;
}

QJsonValue Codec<MobileSyncMessage>::encode(const MobileSyncMessage &value, DateForm form)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(value.id));
    // Here the role is free text, not the enum. Decoding a sync message therefore accepts roles
    // this app does not know, and the choice to drop them is left to localConversation().
    o.insert(QStringLiteral("role"), value.role);
    o.insert(QStringLiteral("text"), value.text);
    o.insert(QStringLiteral("createdAt"), writeDate(value.createdAt, form));
    o.insert(QStringLiteral("attachmentNames"), writeStrings(value.attachmentNames));
    return o;
}

MobileSyncMessage Codec<MobileSyncMessage>::decode(const QJsonValue &value, DateForm form, const QString &path)
{
    const ObjectReader r(value, form, path);
    MobileSyncMessage m;
    m.id = r.uuid(QStringLiteral("id"));
    m.role = r.string(QStringLiteral("role"));
    m.text = r.string(QStringLiteral("text"));
    m.createdAt = r.date(QStringLiteral("createdAt"));
    // Required, unlike in MobileMessage: a sync message without names has to carry an empty list,
    // as encode() above writes it.
    m.attachmentNames = r.strings(QStringLiteral("attachmentNames"));
    return m;
}

QJsonValue Codec<MobileSyncConversation>::encode(const MobileSyncConversation &value, DateForm form)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(value.id));
    o.insert(QStringLiteral("title"), value.title);
    o.insert(QStringLiteral("revision"), value.revision);
    o.insert(QStringLiteral("updatedAt"), writeDate(value.updatedAt, form));
    o.insert(QStringLiteral("deleted"), value.deleted);
    o.insert(QStringLiteral("messages"), writeList(value.messages, form));
    return o;
}

MobileSyncConversation Codec<MobileSyncConversation>::decode(const QJsonValue &value, DateForm form,
                                                             const QString &path)
{
    const ObjectReader r(value, form, path);
    MobileSyncConversation c;
    c.id = r.uuid(QStringLiteral("id"));
    c.title = r.string(QStringLiteral("title"));
    // Taken as it was sent and not worked out again from updatedAt, so the two need not agree in a
    // received conversation.
    c.revision = r.integer(QStringLiteral("revision"));
    c.updatedAt = r.date(QStringLiteral("updatedAt"));
    // A deleted conversation is held to the same rules: it still needs every key, with at least an
    // empty messages array, or the decoding fails.
    c.deleted = r.boolean(QStringLiteral("deleted"));
    c.messages = r.list<MobileSyncMessage>(QStringLiteral("messages"));
    return c;
}

// Lets a bare text go through the same templates as the records, as a JSON string on its own.
// encodeValue() and parseValue() have their handling of single values for such cases.
QJsonValue Codec<QString>::encode(const QString &value, DateForm)
{
    return value;
}

QString Codec<QString>::decode(const QJsonValue &value, DateForm, const QString &path)
{
    return readString(value, path);
}

// ---- Documents ---------------------------------------------------------------

namespace {

// U+FEFF in UTF-8. Qt's reader drops these bytes at the start of every
// string while its writer writes the character as it is, so a text that
// starts with it would lose it on the way back. Written escaped, it reads
// back exactly, also with Qt's reader as it is.
constexpr char byteOrderMark[] = "\xEF\xBB\xBF";
// The doubled backslash is C++ spelling: the output gets the six characters of a JSON escape, not
// the character itself.
constexpr char byteOrderMarkEscape[] = "\\ufeff";

// In valid JSON these bytes can only stand inside a string, where the
// escape means the same character.
void escapeByteOrderMarks(QByteArray &json)
{
    // Plain byte replacement is enough even after a backslash in the text: JSON writes that one as
    // two, so the pair is read first and the new escape stays whole. Each mark grows from three
    // bytes to six.
    if (json.contains(byteOrderMark))
        json.replace(byteOrderMark, byteOrderMarkEscape);
}

} // namespace

QByteArray encodeValue(const QJsonValue &value)
{
    QByteArray json;
    if (value.isObject()) {
        json = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    } else if (value.isArray()) {
        json = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    } else {
        // A document holds an object or an array only: write the scalar
        // inside a one-element array and take the brackets off again.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value.isUndefined() ? QJsonValue() : value})
                                       .toJson(QJsonDocument::Compact);
        // Counts on the compact form, which adds no space or line end around the brackets: the
        // text a becomes ["a"], 5 bytes, and the middle 3 are "a" with its quotes. An undefined
        // value was turned into null above, so the result is still valid JSON.
        json = wrapped.mid(1, wrapped.size() - 2);
    }
    // Done last, on the finished bytes, so that object keys and texts at any depth are covered in
    // one pass.
    escapeByteOrderMarks(json);
    return json;
}

QJsonValue parseValue(const QByteArray &bytes)
{
    // A top-level scalar (a text stored in the keychain) is legal JSON, but
    // QJsonDocument only parses objects and arrays: read it inside an array
    // and insist that the array holds exactly the one value given.
    QByteArray wrapped;
    wrapped.reserve(bytes.size() + 2);
    // The brackets go around whatever was given, objects and arrays too, so there is one path for
    // every kind of value. A byte-order mark in front of the value stands outside any string and
    // makes the parse fail.
    wrapped.append('[').append(bytes).append(']');
    // Read around Qt's reader dropping U+FEFF at the start of a string
    // (written raw by older versions of the app).
    escapeByteOrderMarks(wrapped);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw DecodingError(QStringLiteral("(top level): not valid JSON (%1)").arg(error.errorString()));
    const QJsonArray array = document.array();
    // The brackets would otherwise let wrong input through: empty bytes become [], with no value,
    // and "1,2" becomes [1,2], with two. Both parse without an error and are refused by this
    // count.
    if (array.size() != 1)
        throw DecodingError(QStringLiteral("(top level): not valid JSON (expected one value)"));
    return array.at(0);
}

} // namespace json
} // namespace brivel
