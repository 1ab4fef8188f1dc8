#include "MobileAccountController.h"

#include "DeviceInfo.h"
#include "HubAddress.h"
#include "MobileAccountError.h"
#include "SendOnceHttp.h"
#include "TextLimits.h"

#include <QHash>
#include <QJsonArray>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>

namespace brivel {

namespace {

const QString offlineText = QStringLiteral("账户暂时离线 · 本机仍可使用");
const QString deletionOfflineText = QStringLiteral("账户暂时离线 · 删除会在联网后同步");
const QString signedOutText = QStringLiteral("仅保存在这台 iPhone");
const QString connectedText = QStringLiteral("已连接本机所有者账户");

// Work that began under one login and finds another (or none) when it wakes.
struct StaleWork {};

// The text an error line shows: the hub's own words for its replies, our
// fixed texts, and the view model's general text for anything else (an
// error of a library is in English, if it says anything useful at all).
QString describe(const std::exception &error)
{
    // A hub reply that does not read as the record asked for.
    if (dynamic_cast<const DecodingError *>(&error))
        return MobileAccountError::badResponse().localizedDescription();
    if (const auto *typed = dynamic_cast<const BrivelError *>(&error))
        return typed->localizedDescription();
    return userFacingMessage(error);
}

bool isFinalStatus(const QString &status)
{
    return status == QStringLiteral("rejected") || status == QStringLiteral("completed")
        || status == QStringLiteral("failed");
}

bool isConflict(const MobileAccountError &error)
{
    return error.kind() == MobileAccountError::Kind::server
        && (error.serverText().contains(QStringLiteral("版本")) || error.serverText().contains(QStringLiteral("较新")));
}

} // namespace

// One piece of hub work: cancelled with its caller's token or with the
// controller, and stale once the login it started under has ended.
class MobileAccountController::Work {
public:
    Work(MobileAccountController *controller, CancelToken cancel)
        : m_controller(controller), m_lifetime(controller->m_lifetime), m_cancel(std::move(cancel)),
          m_epoch(controller->m_sessionEpoch)
    {
        m_lifetimeId = m_lifetime.onCancel([linked = m_linked] { linked.cancel(); });
        m_cancelId = m_cancel.onCancel([linked = m_linked] { linked.cancel(); });
    }
    ~Work()
    {
        m_lifetime.removeCallback(m_lifetimeId);
        m_cancel.removeCallback(m_cancelId);
    }
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;

    CancelToken token() const { return m_linked; }
    // The controller still exists (check before touching it).
    bool alive() const { return !m_lifetime.isCancelled(); }
    bool cancelled() const { return m_linked.isCancelled(); }
    bool stale() const { return m_controller->m_sessionEpoch != m_epoch; }
    // Throws CancelledError or StaleWork when the work must not go on.
    void check() const
    {
        if (cancelled())
            throw CancelledError{};
        if (stale())
            throw StaleWork{};
    }

private:
    MobileAccountController *m_controller;
    CancelToken m_lifetime;
    CancelToken m_cancel;
    CancelToken m_linked;
    quint64 m_epoch;
    int m_lifetimeId = 0;
    int m_cancelId = 0;
};

MobileAccountController::MobileAccountController(MobileKeychainStore keychain, QNetworkAccessManager *,
                                                 UserDefaults &defaults, Clock *clock, HubLinkOptions options,
                                                 QObject *parent)
    : QObject(parent), m_keychain(std::move(keychain)), m_defaults(defaults),
      m_clock(clock ? clock : Clock::system()), m_options(options), m_syncStatus(signedOutText)
{
    try {
        m_session = m_keychain.load<MobileAccountSession>(sessionAccount);
    } catch (const MobileKeychainError &error) {
        // A keyring left locked is no sign-out: the login form says why it
        // shows.
        m_session.reset();
        if (error.isLocked())
            m_errorMessage = error.localizedDescription();
    } catch (...) {
        // An unreadable item counts as no login; the next pairing overwrites it.
        m_session.reset();
    }
    m_trustedAgentDeviceIDs = loadUUIDSet(trustedDevicesKey(m_session));
    if (m_session) {
        m_hubAddressDraft = m_session->baseURL.host();
        m_deletionOutbox = loadUUIDSet(deletionOutboxPrefix + uuidText(m_session->account.id));
        m_taskCursor = m_defaults.value(taskCursorPrefix + uuidText(m_session->device.id)).toInteger(0);
        m_syncStatus = connectedText;
    }
}

MobileAccountController::~MobileAccountController()
{
    m_lifetime.cancel();
    m_pollTask.cancel();
}

QStringList MobileAccountController::capabilityList()
{
    return {QStringLiteral("agent"), QStringLiteral("chat"), QStringLiteral("speech"), QStringLiteral("sync"),
            QStringLiteral("voice")};
}

// ---- published setters ------------------------------------------------------

namespace {
// Stores a published value and announces it, only when it changed.
template <typename T, typename Signal>
void publish(MobileAccountController *self, T &field, const T &value, Signal changed)
{
    if (field == value)
        return;
    field = value;
    emit (self->*changed)();
}
} // namespace

void MobileAccountController::setSession(const std::optional<MobileAccountSession> &session)
{
    publish(this, m_session, session, &MobileAccountController::sessionChanged);
}

void MobileAccountController::setDevices(const QList<MobileDeviceSummary> &devices)
{
    publish(this, m_devices, devices, &MobileAccountController::devicesChanged);
}

void MobileAccountController::setPendingTask(const std::optional<MobileDeviceTask> &task)
{
    publish(this, m_pendingTask, task, &MobileAccountController::pendingTaskChanged);
}

void MobileAccountController::setTrustedAgentDeviceIDs(const QSet<QUuid> &ids)
{
    publish(this, m_trustedAgentDeviceIDs, ids, &MobileAccountController::trustedAgentDeviceIDsChanged);
}

void MobileAccountController::setWorking(bool working)
{
    publish(this, m_isWorking, working, &MobileAccountController::isWorkingChanged);
}

void MobileAccountController::setSyncStatus(const QString &status)
{
    publish(this, m_syncStatus, status, &MobileAccountController::syncStatusChanged);
}

void MobileAccountController::setErrorMessage(const std::optional<QString> &message)
{
    publish(this, m_errorMessage, message, &MobileAccountController::errorMessageChanged);
}

void MobileAccountController::setHubAddressDraft(const QString &text)
{
    publish(this, m_hubAddressDraft, text, &MobileAccountController::hubAddressDraftChanged);
}

void MobileAccountController::setPairingCodeDraft(const QString &text)
{
    publish(this, m_pairingCodeDraft, text, &MobileAccountController::pairingCodeDraftChanged);
}

void MobileAccountController::setSelectedComputerID(const std::optional<QUuid> &id)
{
    publish(this, m_selectedComputerID, id, &MobileAccountController::selectedComputerIDChanged);
}

void MobileAccountController::setComputerApplicationDraft(const QString &text)
{
    publish(this, m_computerApplicationDraft, text, &MobileAccountController::computerApplicationDraftChanged);
}

void MobileAccountController::setComputerTaskStatus(const QString &status)
{
    publish(this, m_computerTaskStatus, status, &MobileAccountController::computerTaskStatusChanged);
}

// ---- stored settings --------------------------------------------------------

std::optional<QString> MobileAccountController::trustedDevicesKey(const std::optional<MobileAccountSession> &session)
{
    if (!session)
        return std::nullopt;
    return trustedDevicesPrefix + uuidText(session->account.id).toLower() + u'.'
        + QString::fromUtf8(session->baseURL.toEncoded(QUrl::FullyEncoded)).toLower();
}

QSet<QUuid> MobileAccountController::loadUUIDSet(const std::optional<QString> &key) const
{
    QSet<QUuid> out;
    if (!key)
        return out;
    const std::optional<QStringList> texts = m_defaults.stringArray(*key);
    if (!texts)
        return out;
    for (const QString &text : *texts)
        if (const auto id = uuidFromText(text))
            out.insert(*id);
    return out;
}

void MobileAccountController::saveTrustedDevices()
{
    const auto key = trustedDevicesKey(m_session);
    if (!key)
        return;
    QStringList texts;
    for (const QUuid &id : std::as_const(m_trustedAgentDeviceIDs))
        texts << uuidText(id);
    m_defaults.setStringArray(*key, texts);
}

void MobileAccountController::loadAccountSettings(const MobileAccountSession &session)
{
    setTrustedAgentDeviceIDs(loadUUIDSet(trustedDevicesKey(session)));
    m_deletionOutbox = loadUUIDSet(deletionOutboxPrefix + uuidText(session.account.id));
    m_taskCursor = m_defaults.value(taskCursorPrefix + uuidText(session.device.id)).toInteger(0);
}

// ---- rules --------------------------------------------------------------------

QUrl MobileAccountController::normalizedHubURL(const QString &typed) const
{
    return hub::normalizedHubURL(typed, m_options.hubPort);
}

bool MobileAccountController::isLocalHost(const QString &host) { return hub::isLocalHost(host); }

QString MobileAccountController::normalizedPairingCode(const QString &typed) { return hub::pairingCode(typed); }

// ---- request layer ----------------------------------------------------------

namespace {

// A token goes into a header line as it stands: no control character (CR
// and LF among them) and no DEL.
bool isSendableToken(const QString &token)
{
    return std::none_of(token.cbegin(), token.cend(),
                        [](QChar ch) { return ch.unicode() < 0x20 || ch.unicode() == 0x7F; });
}

} // namespace

QCoro::Task<QByteArray> MobileAccountController::send(QString path, QByteArray method, std::optional<QByteArray> body,
                                                      std::optional<QString> token, QUrl baseURL, CancelToken cancel)
{
    // A session read back from storage is outside input: the token goes
    // only over https or to a local host, whatever the stored URL says.
    if (token && !hub::mayCarryToken(baseURL))
        throw MobileAccountError::insecureAddress();
    // The token comes from the hub or from storage: a line break or other
    // control character in it would add headers of its own to the request.
    if (token && !isSendableToken(*token))
        throw MobileAccountError::badResponse();
    const QUrl reference(path, QUrl::StrictMode);
    if (path.isEmpty() || !reference.isValid())
        throw MobileAccountError::invalidAddress();
    const QUrl url = baseURL.resolved(reference);
    if (!url.isValid() || url.isRelative())
        throw MobileAccountError::invalidAddress();

    SendOnceRequest request;
    request.method = method;
    request.url = url;
    // Redirects are answered, not followed (the send-once path never follows
    // one): following one would carry the Authorization header to wherever
    // the hub points.
    request.headers.append({QByteArray("Accept"), QByteArray("application/json")});
    if (body)
        request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    if (token)
        request.headers.append({QByteArray("Authorization"), "Bearer " + token->toUtf8()});
    request.body = std::move(body);
    request.idleTimeout = m_options.requestTimeout;
    request.maximumBodyBytes = maximumAnswerBytes;

    SendOnceResponse answer;
    try {
        answer = co_await SendOnceHttp::send(std::move(request), cancel);
    } catch (const HttpTransportError &error) {
        if (error.timedOut())
            throw HubTransportError::timedOut();
        // Something answered, but not in HTTP.
        if (error.networkError() == QNetworkReply::ProtocolFailure)
            throw MobileAccountError::badResponse();
        throw HubTransportError(error.networkError(), error.description());
    }
    if (answer.bodyCutOff)
        throw MobileAccountError::badResponse();
    if (answer.status >= 200 && answer.status <= 299)
        co_return answer.body;
    throw MobileAccountError::server(
        hub::decodeErrorText(answer.body).value_or(MobileAccountError::unavailableText()));
}

QCoro::Task<hub::EmptyResponse> MobileAccountController::upload(MobileSyncConversation conversation, QString path,
                                                                QByteArray method, QString token, QUrl baseURL,
                                                                CancelToken cancel)
{
    // The largest conversation takes longer to encode than a frame lasts.
    std::function<QByteArray()> encode = [conversation = std::move(conversation)] {
        return json::encode(conversation, json::DateForm::Iso8601);
    };
    auto encoding = runInPoolRethrowing<QByteArray>(std::move(encode));
    const QByteArray body = co_await encoding;
    const QByteArray answer = co_await send(std::move(path), std::move(method), body, std::move(token),
                                            std::move(baseURL), std::move(cancel));
    co_return hub::decodeResponse<hub::EmptyResponse>(answer);
}

QCoro::Task<hub::MobilePairResponse> MobileAccountController::redeem(QString code, QUrl baseURL, CancelToken cancel)
{
    const QJsonObject body{
        {QStringLiteral("code"), code},
        {QStringLiteral("deviceName"), device::deviceName()},
        {QStringLiteral("deviceKind"), QStringLiteral("iphone")},
        {QStringLiteral("capabilities"), QJsonArray::fromStringList(capabilityList())},
    };
    const QByteArray answer = co_await send(QStringLiteral("/v1/pairing-codes/redeem"), "POST",
                                            QJsonDocument(body).toJson(QJsonDocument::Compact), std::nullopt,
                                            std::move(baseURL), std::move(cancel));
    hub::MobilePairResponse pair = hub::decodeResponse<hub::MobilePairResponse>(answer);
    // Refused before anything is stored: no later request could carry it.
    if (!isSendableToken(pair.token))
        throw MobileAccountError::badResponse();
    co_return pair;
}

// ---- pairing and sign-out -----------------------------------------------------

QCoro::Task<> MobileAccountController::pairWithHub()
{
    if (m_isWorking)
        co_return;
    setWorking(true);
    setErrorMessage(std::nullopt);
    Work work(this, {});
    MobileAccountSession fresh;
    try {
        const QUrl baseURL = normalizedHubURL(m_hubAddressDraft);
        const QString code = normalizedPairingCode(m_pairingCodeDraft);
        // The code is good once: a keyring that stays locked must stop the
        // pairing before the hub spends it on a login that cannot be kept.
        m_keychain.ensureWritable();
        const hub::MobilePairResponse answer = co_await redeem(code, baseURL, work.token());
        if (!work.alive())
            co_return;
        fresh = MobileAccountSession{baseURL, answer.token, answer.account, answer.device};
        m_keychain.save(fresh, sessionAccount);
    } catch (const CancelledError &) {
        if (work.alive())
            setWorking(false);
        co_return;
    } catch (const std::exception &error) {
        if (!work.alive())
            co_return;
        setErrorMessage(describe(error));
        setWorking(false);
        co_return;
    }

    // A new login: work still running for the previous one stops.
    ++m_sessionEpoch;
    setPendingTask(std::nullopt);
    setSession(fresh);
    loadAccountSettings(fresh);
    m_declaredCapabilityDeviceID = fresh.device.id;
    setPairingCodeDraft(QString());
    setSyncStatus(connectedText);
    co_await refreshDevices();
    if (!work.alive())
        co_return;
    startTaskPolling();
    setWorking(false);
}

QCoro::Task<> MobileAccountController::signOut()
{
    if (!m_session)
        co_return;
    const MobileAccountSession session = *m_session;
    Work work(this, {});
    try {
        co_await request<hub::EmptyResponse>(QStringLiteral("/v1/accounts/session"), "DELETE", std::nullopt,
                                             session.token, session.baseURL, work.token());
    } catch (...) {
        // The hub's answer does not matter: the phone forgets the login anyway.
    }
    // A pairing that finished while the hub was asked is signed out too: the
    // owner asked for the sign-out while it ran. Only when another sign-out
    // came first is there nothing left to do.
    if (!work.alive() || !m_session)
        co_return;
    setTrustedAgentDeviceIDs({});
    saveTrustedDevices();
    try {
        m_keychain.deleteItem(sessionAccount);
    } catch (...) {
    }
    m_pollTask.cancel();
    ++m_sessionEpoch;
    setSession(std::nullopt);
    setDevices({});
    setSelectedComputerID(std::nullopt);
    setComputerApplicationDraft(QString());
    setComputerTaskStatus(QString());
    setPendingTask(std::nullopt);
    m_deletionOutbox.clear();
    m_taskCursor = 0;
    m_declaredCapabilityDeviceID.reset();
    setSyncStatus(signedOutText);
}

// ---- devices and tasks for a Mac -------------------------------------------------

QList<MobileDeviceSummary> MobileAccountController::agentComputers() const
{
    QList<MobileDeviceSummary> out;
    for (const MobileDeviceSummary &d : m_devices)
        if (d.kind.toLower() == QStringLiteral("mac") && d.capabilities.contains(QStringLiteral("agent")))
            out.append(d);
    return out;
}

QCoro::Task<> MobileAccountController::refreshDevices()
{
    if (!m_session)
        co_return;
    Work work(this, {});
    try {
        co_await refreshImpl(work);
    } catch (...) {
    }
}

QCoro::Task<> MobileAccountController::refreshImpl(Work &work)
{
    const MobileAccountSession session = *m_session;
    hub::MobileDevicesResponse answer;
    try {
        answer = co_await request<hub::MobileDevicesResponse>(QStringLiteral("/v1/devices"), "GET", std::nullopt,
                                                               session.token, session.baseURL, work.token());
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &error) {
        work.check();
        setErrorMessage(describe(error));
        co_return;
    }
    work.check();
    setDevices(answer.devices);
    const QList<MobileDeviceSummary> computers = agentComputers();
    const bool keep = m_selectedComputerID
        && std::any_of(computers.begin(), computers.end(),
                       [&](const MobileDeviceSummary &d) { return d.id == *m_selectedComputerID; });
    if (!keep)
        setSelectedComputerID(computers.isEmpty() ? std::nullopt : std::optional<QUuid>(computers.first().id));
    setErrorMessage(std::nullopt);
}

QCoro::Task<> MobileAccountController::sendOpenApplication()
{
    if (m_isWorking || !m_session || !m_selectedComputerID) {
        setErrorMessage(QStringLiteral("请先连接并选择一台电脑。"));
        co_return;
    }
    const QString name = text::trimmedWhitespaceAndNewlines(m_computerApplicationDraft);
    if (name.isEmpty() || text::characterCount(name) > 120 || name.contains(u'/') || name.contains(u'\\')) {
        setErrorMessage(QStringLiteral("请输入 1–120 个字符的应用名称。"));
        co_return;
    }
    const QUuid target = *m_selectedComputerID;
    const QList<MobileDeviceSummary> computers = agentComputers();
    if (std::none_of(computers.begin(), computers.end(), [&](const MobileDeviceSummary &d) { return d.id == target; })) {
        setErrorMessage(QStringLiteral("这台电脑未连接或没有助手能力，请刷新设备。"));
        co_return;
    }
    setWorking(true);
    setErrorMessage(std::nullopt);
    setComputerTaskStatus(QStringLiteral("正在发送到电脑…"));
    const MobileAccountSession session = *m_session;
    Work work(this, {});
    const QJsonObject body{
        {QStringLiteral("targetDeviceID"), uuidText(target)},
        {QStringLiteral("action"), QStringLiteral("open_application")},
        {QStringLiteral("payload"), QJsonObject{{QStringLiteral("applicationName"), name}}},
    };
    MobileDeviceTask created;
    try {
        created = co_await request<MobileDeviceTask>(QStringLiteral("/v1/device-tasks"), "POST", body, session.token,
                                                     session.baseURL, work.token());
    } catch (const CancelledError &) {
        if (work.alive())
            setWorking(false);
        co_return;
    } catch (const std::exception &error) {
        if (!work.alive())
            co_return;
        if (!work.stale()) {
            setComputerTaskStatus(QString());
            setErrorMessage(describe(error));
        }
        setWorking(false);
        co_return;
    }
    if (!work.alive())
        co_return;
    if (!work.stale()) {
        setComputerTaskStatus(created.status == QStringLiteral("pending_confirmation")
                                  ? QStringLiteral("已发送 · 等待电脑确认")
                                  : QStringLiteral("任务状态：") + created.status);
        setComputerApplicationDraft(QString());
    }
    setWorking(false);
}

// ---- conversation sync ------------------------------------------------------------

QCoro::Task<QList<MobileConversation>> MobileAccountController::synchronize(QList<MobileConversation> conversations,
                                                                           CancelToken token)
{
    if (!m_session)
        co_return conversations;
    const MobileAccountSession session = *m_session;
    Work work(this, token);
    setSyncStatus(QStringLiteral("正在同步…"));
    try {
        co_await declareImpl(session, work);
        work.check();
        const QSet<QUuid> snapshot = m_deletionOutbox;
        co_await flushImpl(work);
        work.check();
        QSet<QUuid> excluded = snapshot | m_deletionOutbox;

        int pushed = 0;
        for (const MobileConversation &conversation : std::as_const(conversations)) {
            if (pushed == 50)
                break;
            if (excluded.contains(conversation.id))
                continue;
            ++pushed;
            // Deleted while earlier pushes ran: pushing it would bring it back.
            if (m_deletionOutbox.contains(conversation.id))
                continue;
            try {
                co_await upload(MobileSyncConversation::fromConversation(conversation),
                                QStringLiteral("/v1/conversations/") + uuidText(conversation.id), "PUT", session.token,
                                session.baseURL, work.token());
            } catch (const MobileAccountError &error) {
                work.check();
                if (!isConflict(error))
                    throw;
            } catch (const json::EncodingError &) {
                // A time the hub's form cannot carry (a hand-edited file):
                // this one stays on the phone, the others still go.
                work.check();
            }
            work.check();
        }

        const QList<MobileSyncConversation> pulled = co_await fetchImpl(session, work);
        work.check();
        excluded |= m_deletionOutbox;
        std::function<QList<MobileConversation>()> merge = [pulled, conversations, excluded] {
            return mergeRemoteConversations(pulled, conversations, excluded);
        };
        auto merging = runInPoolRethrowing<QList<MobileConversation>>(std::move(merge));
        QList<MobileConversation> merged = co_await merging;
        work.check();
        const QString count = QString::number(merged.size());
        setSyncStatus(m_deletionOutbox.isEmpty()
                          ? QStringLiteral("已同步 · ") + count + QStringLiteral(" 个对话")
                          : QStringLiteral("已同步 · ") + count + QStringLiteral(" 个对话 · 删除待重试"));
        co_return merged;
    } catch (const StaleWork &) {
        throw CancelledError{};
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        if (!work.alive())
            throw;
        // A failure met after the login changed belongs to the old login.
        if (work.stale())
            throw CancelledError{};
        // A failed sync must not leave the line at "syncing".
        setSyncStatus(offlineText);
        throw;
    }
}

QCoro::Task<> MobileAccountController::declareCapabilitiesIfNeeded(MobileAccountSession session, CancelToken token)
{
    Work work(this, token);
    try {
        co_await declareImpl(std::move(session), work);
    } catch (...) {
    }
}

QCoro::Task<> MobileAccountController::declareImpl(MobileAccountSession session, Work &work)
{
    if (m_declaredCapabilityDeviceID == session.device.id)
        co_return;
    try {
        const QJsonObject body{{QStringLiteral("capabilities"), QJsonArray::fromStringList(capabilityList())}};
        const MobileDeviceSummary device = co_await request<MobileDeviceSummary>(
            QStringLiteral("/v1/devices/") + uuidText(session.device.id), "PUT", body, session.token, session.baseURL,
            work.token());
        work.check();
        MobileAccountSession updated = session;
        updated.device = device;
        m_keychain.save(updated, sessionAccount);
        // Announced even when the hub returned the record unchanged.
        m_session = updated;
        emit sessionChanged();
        m_declaredCapabilityDeviceID = device.id;
    } catch (const CancelledError &) {
        throw;
    } catch (const StaleWork &) {
        throw;
    } catch (...) {
        work.check();
        setSyncStatus(offlineText);
    }
}

QCoro::Task<> MobileAccountController::flushDeletionOutbox(CancelToken token)
{
    Work work(this, token);
    try {
        co_await flushImpl(work);
    } catch (...) {
    }
}

QCoro::Task<> MobileAccountController::flushImpl(Work &work)
{
    if (!m_session)
        co_return;
    const MobileAccountSession session = *m_session;
    QStringList ids;
    for (const QUuid &id : std::as_const(m_deletionOutbox))
        ids << uuidText(id);
    std::sort(ids.begin(), ids.end());
    for (const QString &id : std::as_const(ids)) {
        try {
            co_await request<hub::EmptyResponse>(QStringLiteral("/v1/conversations/") + id, "DELETE", std::nullopt,
                                                 session.token, session.baseURL, work.token());
            work.check();
            m_deletionOutbox.remove(*uuidFromText(id));
            saveDeletionOutbox();
        } catch (const CancelledError &) {
            throw;
        } catch (const StaleWork &) {
            throw;
        } catch (...) {
            work.check();
            setSyncStatus(deletionOfflineText);
        }
    }
}

QCoro::Task<QList<MobileSyncConversation>> MobileAccountController::fetchRemoteConversations(
    MobileAccountSession session, CancelToken token)
{
    Work work(this, token);
    try {
        co_return co_await fetchImpl(std::move(session), work);
    } catch (const StaleWork &) {
        throw CancelledError{};
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        if (work.alive() && work.stale())
            throw CancelledError{};
        throw;
    }
}

QCoro::Task<QList<MobileSyncConversation>> MobileAccountController::fetchImpl(MobileAccountSession session, Work &work)
{
    qint64 cursor = 0;
    int pages = 0;
    QList<MobileSyncConversation> result;
    for (;;) {
        const QByteArray answer = co_await send(QStringLiteral("/v1/conversations?cursor=") + QString::number(cursor),
                                                "GET", std::nullopt, session.token, session.baseURL, work.token());
        // Read off the screen's thread: a page can hold the whole workspace.
        std::function<hub::MobileSyncResponse()> read = [answer] {
            return hub::decodeResponse<hub::MobileSyncResponse>(answer);
        };
        auto reading = runInPoolRethrowing<hub::MobileSyncResponse>(std::move(read));
        const hub::MobileSyncResponse page = co_await reading;
        work.check();
        if (page.conversations.isEmpty())
            co_return result;
        if (!(cursor < page.cursor))
            throw MobileAccountError::badResponse();
        result.append(page.conversations);
        if (++pages >= 1000)
            throw MobileAccountError::badResponse();
        cursor = page.cursor;
    }
}

void MobileAccountController::queueDeletion(const QUuid &conversationID)
{
    if (!m_session)
        return;
    m_deletionOutbox.insert(conversationID);
    saveDeletionOutbox();
}

void MobileAccountController::saveDeletionOutbox()
{
    if (!m_session)
        return;
    QStringList texts;
    for (const QUuid &id : std::as_const(m_deletionOutbox))
        texts << uuidText(id);
    m_defaults.setStringArray(deletionOutboxPrefix + uuidText(m_session->account.id), texts);
}

// ---- device tasks --------------------------------------------------------------------

void MobileAccountController::startTaskPolling()
{
    if (!m_session || !m_pollTask.isEmpty())
        return;
    const CancelToken lifetime = m_lifetime;
    m_pollTask = TaskHandle::start([this, lifetime, clock = m_clock,
                                    interval = m_options.pollInterval](CancelToken token) -> QCoro::Task<> {
        for (;;) {
            if (token.isCancelled() || lifetime.isCancelled())
                co_return;
            co_await pollDeviceTasks(token);
            if (token.isCancelled() || lifetime.isCancelled())
                co_return;
            co_await clock->sleep(interval, token);
        }
    });
}

QCoro::Task<> MobileAccountController::pollDeviceTasks(CancelToken token)
{
    Work work(this, token);
    try {
        co_await pollImpl(work);
    } catch (...) {
    }
}

QCoro::Task<> MobileAccountController::pollImpl(Work &work)
{
    if (m_pendingTask || !m_session)
        co_return;
    const MobileAccountSession session = *m_session;
    co_await declareImpl(session, work);
    work.check();
    const qint64 cursor = m_taskCursor;
    hub::MobileTasksResponse answer;
    try {
        answer = co_await request<hub::MobileTasksResponse>(QStringLiteral("/v1/device-tasks?after=")
                                                                 + QString::number(cursor),
                                                             "GET", std::nullopt, session.token, session.baseURL,
                                                             work.token());
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        work.check();
        setSyncStatus(offlineText);
        co_return;
    }
    work.check();
    QList<MobileDeviceTask> tasks = answer.tasks;
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const MobileDeviceTask &a, const MobileDeviceTask &b) { return a.cursor < b.cursor; });
    for (const MobileDeviceTask &task : std::as_const(tasks)) {
        if (task.targetDeviceID != session.device.id)
            continue;
        if (task.status == QStringLiteral("pending_confirmation") || task.status == QStringLiteral("confirmed")) {
            setPendingTask(task);
            co_return;
        }
        advanceTaskCursor(task.cursor);
    }
}

void MobileAccountController::advanceTaskCursor(qint64 cursor)
{
    if (m_taskCursor >= cursor)
        return;
    m_taskCursor = cursor;
    if (m_session)
        m_defaults.set(taskCursorPrefix + uuidText(m_session->device.id), QJsonValue(cursor));
}

QCoro::Task<MobileDeviceTask> MobileAccountController::updateTask(MobileDeviceTask task, QString status,
                                                                  CancelToken token)
{
    if (!m_session)
        throw MobileAccountError::badResponse();
    const MobileAccountSession session = *m_session;
    Work work(this, token);
    try {
        QJsonObject body;
        body.insert(QStringLiteral("status"), status);
        const QString path = QStringLiteral("/v1/device-tasks/") + uuidText(task.id);
        const MobileDeviceTask returned =
            co_await request<MobileDeviceTask>(path, "PATCH", body, session.token, session.baseURL, work.token());
        work.check();
        if (isFinalStatus(returned.status)) {
            advanceTaskCursor(returned.cursor);
            setPendingTask(std::nullopt);
        } else {
            // Observers hear of every answer, also one that repeats the task.
            m_pendingTask = returned;
            emit pendingTaskChanged();
        }
        co_return returned;
    } catch (const StaleWork &) {
        throw CancelledError{};
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        if (work.alive() && work.stale())
            throw CancelledError{};
        throw;
    }
}

} // namespace brivel
