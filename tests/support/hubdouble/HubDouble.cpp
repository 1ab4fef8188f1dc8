/*
 * Answers HTTP requests from state held in memory. Each incoming request goes through dispatch,
 * which logs it, announces it by signal, and applies random drops and then the route's queued
 * switches; what remains reaches handle, which checks the token and runs the route's handler. A
 * held request goes straight to handle on release, without passing dispatch again. Tests and
 * handlers change the same lists, and two rising counters, m_sequence for conversations and
 * m_taskCursor for tasks, give the positions that clients read on from.
 */
#include "HubDouble.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>
#include <QtEndian>

#include <cmath>

namespace brivel::test {

namespace {

// QUuid prints lower case, so ids go out in upper case here. Ids coming in are compared as QUuid
// values, which makes their case irrelevant.
QString idText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Takes only the 36-character form, so the braced form of 38 characters is refused even though
// QUuid could read it.
std::optional<QUuid> idFromText(const QString &text)
{
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // fromString reports bad text by returning the null id, so the one text that really spells the
    // null id has to be told apart from a failure.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

HttpResponse jsonAnswer(const QJsonObject &object, int status = 200)
{
    return HttpResponse::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

HttpResponse errorAnswer(int status, const QString &text)
{
    return jsonAnswer(QJsonObject{{QStringLiteral("error"), text}}, status);
}

HttpResponse emptyAnswer(int status = 204)
{
    HttpResponse response;
    response.status = status;
    return response;
}

// Gives nullopt for an empty body, broken JSON, or valid JSON whose top level is not an object, so
// handlers need a single check before reading keys.
std::optional<QJsonObject> bodyObject(const HttpRequest &request)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// An empty array passes. A missing key does not, because QJsonObject::value then yields Undefined,
// which is not an array.
bool isStringList(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    for (const QJsonValue &element : value.toArray())
        if (!element.isString())
            return false;
    return true;
}

// Turns a non-string element into an empty string instead of failing, so callers run isStringList
// first.
QStringList toStringList(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &element : value.toArray())
        out << element.toString();
    return out;
}

// JSON has no separate integer type, so 3 and 3.0 both pass and 3.5 fails. The finite check
// matters because floor of infinity equals infinity.
bool isWholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number;
}

// Puts the fraction before the closing Z: "2027-01-15T08:00:00Z" becomes
// "2027-01-15T08:00:00.500Z". Text that does not end in Z, empty text included, comes back
// unchanged.
QString withFraction(const QString &date)
{
    QString out = date;
    if (out.endsWith(QLatin1Char('Z')))
        out.insert(out.size() - 1, QStringLiteral(".500"));
    return out;
}

// All five keys must be present and well formed. A message without attachments still needs an
// empty attachmentNames array.
bool validMessage(const QJsonValue &value)
{
    if (!value.isObject())
        return false;
    const QJsonObject m = value.toObject();
    return idFromText(m.value(QStringLiteral("id")).toString()).has_value()
        && m.value(QStringLiteral("role")).isString() && m.value(QStringLiteral("text")).isString()
        && parseHubDate(m.value(QStringLiteral("createdAt")).toString()).has_value()
        && isStringList(m.value(QStringLiteral("attachmentNames")));
}

} // namespace

// Converts to UTC before formatting, since the Z in the pattern is literal text and would be wrong
// for a local time. Milliseconds are cut off, not rounded.
QString hubDateText(const QDateTime &dateTime)
{
    return dateTime.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// Returns the moment in UTC whatever zone the text names. Fractional seconds do not match the
// pattern, so a date made by withFraction is refused here.
std::optional<QDateTime> parseHubDate(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|[+-]\\d{2}:\\d{2})$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern checks only the digit count. QDate and QTime reject values such as 30 February
    // or hour 25.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    const QString zone = match.captured(7);
    if (zone != QStringLiteral("Z")) {
        // Offset in seconds: "+08:00" gives (8 * 60 + 0) * 60 = 28800, and "-05:30" gives 19800,
        // negated just below.
        offset = (zone.mid(1, 2).toInt() * 60 + zone.mid(4, 2).toInt()) * 60;
        if (zone.startsWith(QLatin1Char('-')))
            offset = -offset;
    }
    return QDateTime(date, time, QTimeZone(offset)).toUTC();
}

// The generator starts from a random seed, so a run with drops is repeatable only after
// setDropRate has set a seed.
HubDouble::HubDouble(QObject *parent)
    : QObject(parent), m_accountId(QUuid::createUuid()), m_random(std::random_device{}())
{
    // With dispatch as the server's fallback, requests reach the double through this one entry,
    // where they are counted and switches apply.
    m_server.setFallback([this](const HttpRequest &request, HttpResponder responder) { dispatch(request, responder); });
    // The Mac has to exist before any test code runs, because addTask names it as the source of
    // its tasks.
    m_macId = addDevice(QStringLiteral("工作室的 Mac"), QStringLiteral("mac"),
                        {QStringLiteral("agent"), QStringLiteral("chat"), QStringLiteral("speech")})
                  .id;
}

HubDouble::~HubDouble() = default;

bool HubDouble::listen(quint16 port) { return m_server.listen(port); }
quint16 HubDouble::port() const { return m_server.port(); }
QUrl HubDouble::baseUrl() const { return m_server.baseUrl(); }

// The code is kept as text, so leading zeros survive: "00420817" is a possible code and must be
// sent with all eight digits.
QString HubDouble::issuePairingCode()
{
    QString code;
    for (int i = 0; i < 8; ++i)
        code += QChar(u'0' + QRandomGenerator::global()->bounded(10));
    m_codes.insert(code);
    return code;
}

void HubDouble::addPairingCode(const QString &code) { m_codes.insert(code); }

// Returns a copy. Changing it does not change the stored device, and two calls with the same name
// make two devices with different ids.
HubDouble::Device HubDouble::addDevice(const QString &name, const QString &kind, const QStringList &capabilities)
{
    Device device{QUuid::createUuid(), name, kind, capabilities, hubDateText(QDateTime::currentDateTimeUtc())};
    m_devices.append(device);
    return device;
}

std::optional<HubDouble::Device> HubDouble::device(const QUuid &id) const
{
    for (const Device &d : m_devices)
        if (d.id == id)
            return d;
    return std::nullopt;
}

// The token is the 16 bytes of a random UUID as 32 hex digits. Whether the device exists is not
// checked, and a device may hold several tokens at once.
QString HubDouble::issueToken(const QUuid &deviceId)
{
    const QString token = QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex());
    m_tokens.insert(token, deviceId);
    return token;
}

// Replaces any stored copy without comparing revisions; that check belongs to conversationPut. A
// record whose id cannot be read is ignored without notice.
void HubDouble::putConversation(const QJsonObject &record)
{
    const auto id = idFromText(record.value(QStringLiteral("id")).toString());
    if (!id)
        return;
    StoredConversation stored;
    stored.record = record;
    stored.revision = qint64(record.value(QStringLiteral("revision")).toDouble());
    stored.deleted = record.value(QStringLiteral("deleted")).toBool();
    // A new sequence moves a changed record to the end of the feed, so clients that already read
    // past its old position see it again.
    stored.sequence = ++m_sequence;
    m_conversations.insert(*id, stored);
}

// An unknown or already deleted id changes nothing, so repeating a delete does not put the
// conversation into the feed a second time.
void HubDouble::deleteConversation(const QUuid &id)
{
    auto it = m_conversations.find(id);
    if (it == m_conversations.end() || it->deleted)
        return;
    // The tombstone outranks every earlier copy, so an older push conflicts.
    it->revision = std::max(it->revision + 1, QDateTime::currentMSecsSinceEpoch());
    // The record stays in the map with its messages emptied instead of being erased, since the
    // feed can only tell other clients about a deletion through a record. The revision is written
    // both here and in the struct, and the two must agree.
    QJsonObject record = it->record;
    record.insert(QStringLiteral("revision"), double(it->revision));
    record.insert(QStringLiteral("updatedAt"), hubDateText(QDateTime::currentDateTimeUtc()));
    record.insert(QStringLiteral("deleted"), true);
    record.insert(QStringLiteral("messages"), QJsonArray());
    it->record = record;
    it->deleted = true;
    // Without a new position, clients whose cursor is past the old one would not learn of the
    // deletion.
    it->sequence = ++m_sequence;
}

QList<QUuid> HubDouble::deletedIds() const { return m_deletedIds; }

// Shared by addTask and taskCreate. A cursor of 0 or less takes the number after the highest so
// far: on a new double, 0 gives 1, an explicit 10 gives 10, and the next 0 gives 11.
QJsonObject HubDouble::makeTask(const QUuid &source, const QUuid &target, const QString &status, const QString &action,
                                qint64 cursor, const QJsonObject &payload)
{
    if (cursor <= 0)
        cursor = m_taskCursor + 1;
    // The maximum keeps the counter from falling back: an explicit 3 after 10 is stored as 3, but
    // the next running number is still 11.
    m_taskCursor = std::max(m_taskCursor, cursor);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonObject task{
        {QStringLiteral("id"), idText(QUuid::createUuid())},
        {QStringLiteral("cursor"), double(cursor)},
        {QStringLiteral("sourceDeviceID"), idText(source)},
        {QStringLiteral("targetDeviceID"), idText(target)},
        {QStringLiteral("action"), action},
        {QStringLiteral("payload"), payload},
        {QStringLiteral("status"), status},
        {QStringLiteral("createdAt"), hubDateText(now)},
        {QStringLiteral("expiresAt"), hubDateText(now.addSecs(600))},
    };
    // The source need not be a known device; the name is left out if it is not.
    if (const auto sender = device(source))
        task.insert(QStringLiteral("sourceDeviceName"), sender->name);
    m_tasks.append(task);
    return task;
}

QJsonObject HubDouble::addTask(const QUuid &target, const QString &status, const QString &action, qint64 cursor,
                               const QJsonObject &payload)
{
    return makeTask(m_macId, target, status, action, cursor, payload);
}

// Gives a copy of the task as it stands now; a later status update does not show in it.
std::optional<QJsonObject> HubDouble::task(const QUuid &id) const
{
    for (const QJsonObject &t : m_tasks)
        if (idFromText(t.value(QStringLiteral("id")).toString()) == id)
            return t;
    return std::nullopt;
}

// Builds a 440 Hz tone: 16000 / 10 = 1600 samples of two bytes, so 3200 bytes of sound after a
// 44-byte header. The result is the same on each call.
QByteArray HubDouble::generatedWav()
{
    constexpr int rate = 16000;
    constexpr int samples = rate / 10;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        // 440 Hz over 0.1 s is exactly 44 waves, and the peak of 8000 stays well inside the 16-bit
        // range.
        const auto value = qint16(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)));
        qToLittleEndian<qint16>(value, pcm.data() + 2 * i);
    }
    // WAV numbers are little-endian on any host. Byte arrays of fixed size keep the zero bytes,
    // which appending as a C string would cut off.
    auto u32 = [](quint32 v) { QByteArray b(4, 0); qToLittleEndian<quint32>(v, b.data()); return b; };
    auto u16 = [](quint16 v) { QByteArray b(2, 0); qToLittleEndian<quint16>(v, b.data()); return b; };
    QByteArray wav;
    // The RIFF size counts what follows it: 36 header bytes plus the samples, here 36 + 3200 =
    // 3236.
    wav += "RIFF" + u32(36 + pcm.size()) + "WAVE";
    // The fmt chunk is 16 bytes long: PCM, one channel, the sample rate, bytes per second (16000 *
    // 2 = 32000), bytes per frame and bits per sample.
    wav += "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16);
    wav += "data" + u32(pcm.size()) + pcm;
    return wav;
}

// Switches queue up per route and are used in the order they were added, one per request. Two
// calls therefore fail the next two requests on that route.
void HubDouble::failNext(Route route, int status, const QString &errorText)
{
    m_switches[route].append(Switch{Switch::Fail, errorAnswer(status, errorText)});
}

void HubDouble::failNextWithHtml(Route route, int status)
{
    m_switches[route].append(
        Switch{Switch::Fail, HttpResponse::text("<html><body><h1>Bad Gateway</h1></body></html>", status,
                                          "text/html; charset=utf-8")});
}

void HubDouble::failNextWithBody(Route route, int status, const QByteArray &body, const QByteArray &contentType)
{
    m_switches[route].append(Switch{Switch::Fail, HttpResponse::text(body, status, contentType)});
}

void HubDouble::holdNext(Route route) { m_switches[route].append(Switch{Switch::Hold, {}}); }
int HubDouble::heldCount(Route route) const { return int(m_held.value(route).size()); }

// The answers come from handle, not dispatch, so a released request is not counted again and meets
// neither drops nor further switches. Requests are answered in order of arrival.
void HubDouble::releaseHeld(Route route)
{
    // take empties the route's list before the first answer goes out, so a request held in the
    // meantime starts a new list and waits for the next release.
    const QList<Held> held = m_held.take(route);
    for (const Held &h : held)
        h.responder.respond(handle(route, h.request, h.caller));
}

void HubDouble::releaseAll()
{
    // The keys are copied first because releaseHeld removes entries from m_held during the loop.
    const auto routes = m_held.keys();
    for (Route route : routes)
        releaseHeld(route);
}

void HubDouble::neverAnswerNext(Route route) { m_switches[route].append(Switch{Switch::Never, {}}); }
void HubDouble::actThenDropNext(Route route) { m_switches[route].append(Switch{Switch::ActThenDrop, {}}); }

// Seeding restarts the random sequence, so the same seed and the same order of requests drop the
// same ones. The counts of dropped requests are not reset.
void HubDouble::setDropRate(double share, quint32 seed)
{
    m_dropRate = share;
    m_random.seed(seed);
}

QList<HttpRequest> HubDouble::requestsOn(Route route) const { return m_requests.value(route); }

// Splits on slashes, so the leading one gives an empty first part: "/v1/devices" has 3 parts and
// "/v1/devices/<id>" has 4. A trailing slash adds an empty part, which makes GET "/v1/devices/"
// Unknown. Ids are not checked here but in handle.
HubDouble::Route HubDouble::routeOf(const QByteArray &method, const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    // "", "v1", ...
    if (parts.size() < 3 || !parts[0].isEmpty() || parts[1] != QStringLiteral("v1"))
        return Route::Unknown;
    const QString head = parts[2];
    const int n = int(parts.size());
    if (head == QStringLiteral("pairing-codes") && n == 4 && parts[3] == QStringLiteral("redeem") && method == "POST")
        return Route::Redeem;
    if (head == QStringLiteral("accounts") && n == 4 && parts[3] == QStringLiteral("session") && method == "DELETE")
        return Route::SessionDelete;
    if (head == QStringLiteral("devices")) {
        if (n == 3 && method == "GET")
            return Route::DeviceList;
        if (n == 4 && method == "PUT")
            return Route::DeclareCapabilities;
    }
    if (head == QStringLiteral("conversations")) {
        if (n == 3 && method == "GET")
            return Route::ConversationPage;
        if (n == 4 && method == "PUT")
            return Route::ConversationPut;
        if (n == 4 && method == "DELETE")
            return Route::ConversationDelete;
    }
    if (head == QStringLiteral("device-tasks")) {
        if (n == 3 && method == "GET")
            return Route::TaskList;
        if (n == 3 && method == "POST")
            return Route::TaskCreate;
        if (n == 4 && method == "PATCH")
            return Route::TaskUpdate;
    }
    if (head == QStringLiteral("speech") && n == 3 && method == "POST")
        return Route::Speech;
    return Route::Unknown;
}

void HubDouble::dispatch(const HttpRequest &request, HttpResponder responder)
{
    const Route route = routeOf(request.method, request.path);
    m_counts[route] += 1;
    m_requests[route].append(request);
    // Sent after the request is logged but before anything is decided, so a directly connected
    // slot can still arm a switch or change state for this very request.
    emit requestArrived(route);

    // Drops come before switches, so a dropped request leaves the route's queue untouched. The
    // draw lies in [0, 1): a share of 1 drops everything, and 0 skips the draw altogether.
    if (m_dropRate > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < m_dropRate) {
        ++m_dropped;
        if (m_dropsAfterActing > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < m_dropsAfterActing) {
            ++m_droppedAfterActing;
            // Run only for its effect on the state; the answer is thrown away.
            handle(route, request);
        }
        HttpResponse drop;
        drop.dropWithoutAnswer = true;
        responder.respond(drop);
        return;
    }
    auto &switches = m_switches[route];
    if (!switches.isEmpty()) {
        // Taken out before it is acted on, so it applies once. A Fail or Never switch returns
        // without calling handle, and the state stays as it was.
        const Switch next = switches.takeFirst();
        switch (next.kind) {
        case Switch::Fail:
            responder.respond(next.response);
            return;
        case Switch::Never: {
            HttpResponse silent;
            silent.neverAnswer = true;
            responder.respond(silent);
            return;
        }
        case Switch::Hold:
            // The caller is worked out now, while the token is as it was on arrival. The signal
            // follows the append so that a slot can release the request at once.
            m_held[route].append(Held{request, responder, authorise(request)});
            emit requestHeld(route);
            return;
        case Switch::ActThenDrop: {
            // The change stays although the client sees a broken connection. On Redeem, for
            // example, the code is spent, and a retry with it gets a 404.
            handle(route, request);
            HttpResponse drop;
            drop.dropWithoutAnswer = true;
            responder.respond(drop);
            return;
        }
        }
    }
    responder.respond(handle(route, request));
}

// Gives the device the token belongs to, or nullopt for a missing header, another scheme or an
// unknown token. The 7 cut off below is the length of "Bearer " with its space.
std::optional<QUuid> HubDouble::authorise(const HttpRequest &request) const
{
    const QByteArray header = request.header("authorization");
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    const QString token = QString::fromUtf8(header.mid(7));
    const auto it = m_tokens.constFind(token);
    if (it == m_tokens.constEnd())
        return std::nullopt;
    return *it;
}

QJsonObject HubDouble::deviceJson(const Device &device) const
{
    QJsonObject object{
        {QStringLiteral("id"), idText(device.id)},
        {QStringLiteral("name"), device.name},
        {QStringLiteral("kind"), device.kind},
        {QStringLiteral("capabilities"), QJsonArray::fromStringList(device.capabilities)},
    };
    if (!device.lastSeenAt.isEmpty())
        object.insert(QStringLiteral("lastSeenAt"), device.lastSeenAt);
    return object;
}

// Works on a copy, so the stored record keeps whole seconds and switching fractional dates off
// again restores the plain form.
QJsonObject HubDouble::conversationForWire(const StoredConversation &stored) const
{
    QJsonObject record = stored.record;
    if (m_fractionalDates) {
        record.insert(QStringLiteral("updatedAt"), withFraction(record.value(QStringLiteral("updatedAt")).toString()));
        QJsonArray messages;
        for (const QJsonValue &value : record.value(QStringLiteral("messages")).toArray()) {
            QJsonObject m = value.toObject();
            m.insert(QStringLiteral("createdAt"), withFraction(m.value(QStringLiteral("createdAt")).toString()));
            messages.append(m);
        }
        record.insert(QStringLiteral("messages"), messages);
    }
    return record;
}

// Unknown routes and Redeem are settled before the token check, since a device has no token until
// it has paired. A caller passed in skips the check; without one, as for a held request that
// arrived with no valid token, the header is checked against the current tokens.
HttpResponse HubDouble::handle(Route route, const HttpRequest &request, std::optional<QUuid> caller)
{
    if (route == Route::Unknown)
        return errorAnswer(404, QStringLiteral("没有这个接口。"));
    if (route == Route::Redeem)
        return redeem(request);
    if (!caller)
        caller = authorise(request);
    if (!caller)
        return errorAnswer(401, QStringLiteral("登录已失效，请重新配对。"));
    const QString last = request.path.section(QLatin1Char('/'), -1);

    switch (route) {
    case Route::SessionDelete: {
        const QString token = QString::fromUtf8(request.header("authorization").mid(7));
        // Only the token in this request ends. The device and its other tokens remain.
        m_tokens.remove(token);
        return emptyAnswer();
    }
    case Route::DeviceList: {
        QJsonArray list;
        for (const Device &d : m_devices)
            list.append(deviceJson(d));
        return jsonAnswer({{QStringLiteral("devices"), list}});
    }
    case Route::DeclareCapabilities: {
        const auto id = idFromText(last);
        // A device may change only its own entry. An unreadable id gets the same 403 as someone
        // else's.
        if (!id || *id != *caller)
            return errorAnswer(403, QStringLiteral("不能修改其他设备。"));
        const auto body = bodyObject(request);
        if (!body || !isStringList(body->value(QStringLiteral("capabilities"))))
            return errorAnswer(400, QStringLiteral("请求格式不正确。"));
        for (Device &d : m_devices) {
            if (d.id == *id) {
                d.capabilities = toStringList(body->value(QStringLiteral("capabilities")));
                d.lastSeenAt = hubDateText(QDateTime::currentDateTimeUtc());
                return jsonAnswer(deviceJson(d));
            }
        }
        // Reached when the token was issued for an id that is not in m_devices, which issueToken
        // allows.
        return errorAnswer(404, QStringLiteral("设备不存在。"));
    }
    case Route::ConversationPage:
        return conversationPage(request);
    case Route::ConversationPut: {
        const auto id = idFromText(last);
        if (!id)
            return errorAnswer(400, QStringLiteral("会话标识无效。"));
        return conversationPut(*id, request);
    }
    case Route::ConversationDelete: {
        const auto id = idFromText(last);
        if (!id)
            return errorAnswer(400, QStringLiteral("会话标识无效。"));
        // Logged before the deletion and whether or not the id is stored, so repeated deletes show
        // up more than once and each gets a 204.
        m_deletedIds.append(*id);
        deleteConversation(*id);
        return emptyAnswer();
    }
    case Route::TaskList:
        return taskList(request);
    case Route::TaskUpdate: {
        const auto id = idFromText(last);
        if (!id)
            return errorAnswer(404, QStringLiteral("任务不存在。"));
        return taskUpdate(*id, request);
    }
    case Route::TaskCreate:
        return taskCreate(*caller, request);
    case Route::Speech:
        return speech(request);
    default:
        return errorAnswer(404, QStringLiteral("没有这个接口。"));
    }
}

// Well-formed bodies are recorded before the code is looked up, so redeemBodies includes attempts
// with a wrong code.
HttpResponse HubDouble::redeem(const HttpRequest &request)
{
    const auto body = bodyObject(request);
    if (!body || !body->value(QStringLiteral("code")).isString() || !body->value(QStringLiteral("deviceName")).isString()
        || !body->value(QStringLiteral("deviceKind")).isString()
        || !isStringList(body->value(QStringLiteral("capabilities"))))
        return errorAnswer(400, QStringLiteral("请求格式不正确。"));
    m_redeemBodies.append(*body);
    const QString code = body->value(QStringLiteral("code")).toString();
    // remove both tests and spends the code in one step. It comes after the format check, so a
    // malformed request does not use up a code.
    if (!m_codes.remove(code))
        return errorAnswer(404, QStringLiteral("配对码无效或已过期。"));
    const Device phone = addDevice(body->value(QStringLiteral("deviceName")).toString(),
                                   body->value(QStringLiteral("deviceKind")).toString(),
                                   toStringList(body->value(QStringLiteral("capabilities"))));
    const QString token = issueToken(phone.id);
    emit pairingCodeSpent(code);
    return jsonAnswer({
        {QStringLiteral("token"), token},
        {QStringLiteral("account"),
         QJsonObject{{QStringLiteral("id"), idText(m_accountId)}, {QStringLiteral("username"), m_username}}},
        {QStringLiteral("device"), deviceJson(phone)},
    });
}

// A missing cursor fails the number conversion and gets a 400, so a first read has to send
// cursor=0.
HttpResponse HubDouble::conversationPage(const HttpRequest &request)
{
    bool ok = false;
    const qint64 cursor = request.query.queryItemValue(QStringLiteral("cursor")).toLongLong(&ok);
    if (!ok)
        return errorAnswer(400, QStringLiteral("游标无效。"));
    QList<const StoredConversation *> after;
    for (const StoredConversation &stored : m_conversations)
        if (stored.sequence > cursor)
            after.append(&stored);
    // The map is ordered by id, so the feed order has to be made here. With page size 2 and
    // sequences 1, 3 and 4, cursor 0 returns 1 and 3 with cursor 3, and the next read returns 4
    // with cursor 4.
    std::sort(after.begin(), after.end(), [](auto *a, auto *b) { return a->sequence < b->sequence; });
    QJsonArray page;
    // Starts at the cursor asked for, so an empty page hands the same one back.
    qint64 next = cursor;
    for (int i = 0; i < after.size() && i < m_pageSize; ++i) {
        page.append(conversationForWire(*after[i]));
        next = after[i]->sequence;
    }
    if (m_nonRisingCursor)
        next = cursor;
    return jsonAnswer({{QStringLiteral("conversations"), page}, {QStringLiteral("cursor"), double(next)}});
}

// The id in the body must match the one in the path, and one bad message rejects the whole record,
// so nothing is stored in part.
HttpResponse HubDouble::conversationPut(const QUuid &id, const HttpRequest &request)
{
    const auto body = bodyObject(request);
    bool valid = body && idFromText(body->value(QStringLiteral("id")).toString()) == id
        && body->value(QStringLiteral("title")).isString() && isWholeNumber(body->value(QStringLiteral("revision")))
        && parseHubDate(body->value(QStringLiteral("updatedAt")).toString()).has_value()
        && body->value(QStringLiteral("deleted")).isBool() && body->value(QStringLiteral("messages")).isArray();
    if (valid)
        for (const QJsonValue &m : body->value(QStringLiteral("messages")).toArray())
            valid = valid && validMessage(m);
    if (!valid)
        return errorAnswer(400, QStringLiteral("会话格式不正确。"));
    const qint64 revision = qint64(body->value(QStringLiteral("revision")).toDouble());
    const auto it = m_conversations.constFind(id);
    // Only a strictly higher stored revision refuses the push: with 7 stored, 6 gets a 409 while 7
    // is accepted and takes a new place in the feed.
    if (m_rejectOlder && it != m_conversations.constEnd() && it->revision > revision)
        return errorAnswer(409, QStringLiteral("云端版本较新"));
    putConversation(*body);
    return jsonAnswer({});
}

// Returns all tasks above the given cursor, without pages and in the order they were added. With
// cursors 3, 5 and 9, after=4 gives 5 and 9 and the new cursor 9; if nothing is newer, the given
// cursor comes back.
HttpResponse HubDouble::taskList(const HttpRequest &request)
{
    bool ok = false;
    const qint64 after = request.query.queryItemValue(QStringLiteral("after")).toLongLong(&ok);
    if (!ok)
        return errorAnswer(400, QStringLiteral("游标无效。"));
    QJsonArray list;
    qint64 highest = after;
    for (const QJsonObject &t : m_tasks) {
        const auto cursor = qint64(t.value(QStringLiteral("cursor")).toDouble());
        if (cursor > after) {
            list.append(t);
            highest = std::max(highest, cursor);
        }
    }
    return jsonAnswer({{QStringLiteral("tasks"), list}, {QStringLiteral("cursor"), double(highest)}});
}

// Refusals are queued by status and not by task, so the next update to that status uses one up
// whichever task it names.
void HubDouble::refuseNextTaskStatus(const QString &status, int httpStatus, const QString &errorText)
{
    m_refusedStatuses[status].append({httpStatus, errorText});
}

// Read from the request log, not from the tasks, so it also holds statuses whose request was
// dropped, held or failed by a switch. The path is compared without regard to case because idText
// writes upper case and a client may not.
QStringList HubDouble::statusesSent(const QUuid &id) const
{
    QStringList statuses;
    const QString path = QStringLiteral("/v1/device-tasks/") + idText(id);
    for (const HttpRequest &request : m_requests.value(Route::TaskUpdate)) {
        if (request.path.compare(path, Qt::CaseInsensitive) != 0)
            continue;
        if (const auto body = bodyObject(request))
            statuses.append(body->value(QStringLiteral("status")).toString());
    }
    return statuses;
}

HttpResponse HubDouble::taskUpdate(const QUuid &id, const HttpRequest &request)
{
    const auto body = bodyObject(request);
    if (!body || !body->value(QStringLiteral("status")).isString())
        return errorAnswer(400, QStringLiteral("请求格式不正确。"));
    const QString status = body->value(QStringLiteral("status")).toString();
    for (QJsonObject &t : m_tasks) {
        if (idFromText(t.value(QStringLiteral("id")).toString()) == id) {
            // Looked up only once the task is found, so an update to an unknown task leaves the
            // queued refusal in place.
            auto refused = m_refusedStatuses.find(status);
            if (refused != m_refusedStatuses.end() && !refused->isEmpty()) {
                const auto [code, text] = refused->takeFirst();
                return errorAnswer(code, text);
            }
            // The loop variable is a reference, so this changes the stored task. Its cursor stays
            // the same, and a client that has read past it will not get the task again from
            // taskList.
            t.insert(QStringLiteral("status"), status);
            return jsonAnswer(t);
        }
    }
    return errorAnswer(404, QStringLiteral("任务不存在。"));
}

HttpResponse HubDouble::taskCreate(const QUuid &source, const HttpRequest &request)
{
    const auto body = bodyObject(request);
    if (!body || !body->value(QStringLiteral("action")).isString() || !body->value(QStringLiteral("payload")).isObject())
        return errorAnswer(400, QStringLiteral("请求格式不正确。"));
    const auto target = idFromText(body->value(QStringLiteral("targetDeviceID")).toString());
    if (!target || !device(*target))
        return errorAnswer(404, QStringLiteral("目标设备不存在。"));
    const QJsonObject payload = body->value(QStringLiteral("payload")).toObject();
    // Payload values must all be strings, so numbers and nested objects are refused; an empty
    // payload passes.
    for (const QJsonValue &v : payload)
        if (!v.isString())
            return errorAnswer(400, QStringLiteral("请求格式不正确。"));
    // The source is the authorised caller, not something the body can claim. The 0 asks makeTask
    // for the next running cursor.
    return jsonAnswer(makeTask(source, *target, m_createdTaskStatus, body->value(QStringLiteral("action")).toString(), 0,
                               payload));
}

// The three fields must be strings but may be empty. Only accepted bodies are recorded, and the
// sound does not depend on the text, voice or language.
HttpResponse HubDouble::speech(const HttpRequest &request)
{
    const auto body = bodyObject(request);
    if (!body || !body->value(QStringLiteral("text")).isString() || !body->value(QStringLiteral("voice")).isString()
        || !body->value(QStringLiteral("language")).isString())
        return errorAnswer(400, QStringLiteral("请求格式不正确。"));
    m_speechBodies.append(*body);
    return jsonAnswer({{QStringLiteral("audioBase64"), QString::fromLatin1(generatedWav().toBase64())},
                       {QStringLiteral("format"), QStringLiteral("wav")}});
}

} // namespace brivel::test
