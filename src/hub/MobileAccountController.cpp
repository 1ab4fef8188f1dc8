/*
 * Builds the controller's starting state from the keyring and the stored settings, and holds the
 * setters through which published fields change. The constructor loads the saved session first,
 * because the settings keys are derived from its account, device and base URL. The setters funnel
 * into publish, which compares, stores and then emits, so a slot reads the new value.
 * loadAccountSettings repeats the settings part of the start for a session handed to it. The
 * address and code rules are passed on to the pure functions in brivel::hub.
 */
#include "MobileAccountController_p.h"

#include "HubAddress.h"
#include "SecretBackend.h"

namespace brivel {

using namespace account;

namespace account {

// Picks the text shown to the owner for a caught failure. The decoding test comes first, so such
// an error gets the bad-response text whatever else it derives from.
QString describe(const std::exception &error)
{
    // A hub reply that does not read as the record asked for.
    if (dynamic_cast<const DecodingError *>(&error))
        return MobileAccountError::badResponse().localizedDescription();
    if (const auto *typed = dynamic_cast<const BrivelError *>(&error))
        return typed->localizedDescription();
    return userFacingMessage(error);
}

} // namespace account

// Holds `defaults` by reference, so that object must outlive the controller; a null clock falls
// back to the system one. Fields are assigned directly rather than through the setters, since
// nothing can be connected to the signals yet.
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
        // Nor is a keyring that could not be reached.
        else if (error.status() == secrets::errSecNotAvailable)
            m_errorMessage = keyringUnreachableText;
    } catch (...) {
        // An unreadable item counts as no login; the next pairing overwrites it.
        m_session.reset();
    }
    // Without a session the key is empty and so is the set.
    m_trustedAgentDeviceIDs = loadUUIDSet(trustedDevicesKey(m_session));
    if (m_session) {
        m_hubAddressDraft = m_session->baseURL.host();
        m_deletionOutbox = loadUUIDSet(deletionOutboxPrefix + uuidText(m_session->account.id));
        // The outbox belongs to the account but the cursor to the device, so one account paired as
        // two devices keeps two cursors. A missing or non-integer value reads as 0.
        m_taskCursor = m_defaults.value(taskCursorPrefix + uuidText(m_session->device.id)).toInteger(0);
        m_syncStatus = connectedText;
    }
}

MobileAccountController::~MobileAccountController()
{
    // Suspended work holds a plain pointer to this object. The polling loop keeps its own copy of
    // this token and tests it after each wait, before it uses the pointer again.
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
    // A slot that writes the same value back ends here, which lets two-way bindings settle instead
    // of looping.
    if (field == value)
        return;
    field = value;
    emit (self->*changed)();
}
} // namespace

void MobileAccountController::setSession(const std::optional<MobileAccountSession> &session)
{
    // Also announces isSignedIn, which shares the signal. The session epoch and the per-account
    // settings are not touched here; code that begins or ends a login has to handle them itself.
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
    // Changes memory only; saveTrustedDevices writes the set to the defaults.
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
    // The base URL is part of the key, so trust given under one hub does not carry over to another
    // hub that uses the same account id. Unlike the outbox and cursor keys, this one is
    // lowercased; changing that could leave stored sets unfound.
    return trustedDevicesPrefix + uuidText(session->account.id).toLower() + u'.'
        + QString::fromUtf8(session->baseURL.toEncoded(QUrl::FullyEncoded)).toLower();
}

// A missing key or array gives an empty set. Entries that do not parse as a UUID are dropped and
// duplicates collapse, so one bad entry does not cost the others.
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
    // A QSet has no fixed order, so the stored order may differ between saves; loadUUIDSet reads
    // back into a set and does not depend on it. An empty set is stored as an empty list.
    QStringList texts;
    for (const QUuid &id : std::as_const(m_trustedAgentDeviceIDs))
        texts << uuidText(id);
    m_defaults.setStringArray(*key, texts);
}

void MobileAccountController::loadAccountSettings(const MobileAccountSession &session)
{
    // The keys come from the argument, not from m_session, so this works before the session is
    // published. Values are replaced, not merged, so nothing of a previous account stays behind.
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

} // namespace brivel
