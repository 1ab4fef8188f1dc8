// Pairing this phone with a hub and signing it out again.
#include "MobileAccountController_p.h"


namespace brivel {

using namespace account;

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
        // Off the screen's thread: the keyring's own prompt may be up for as
        // long as the owner takes to answer it.
        std::function<bool()> ensure = [keychain = m_keychain] {
            keychain.ensureWritable();
            return true;
        };
        auto ensuring = runInPoolRethrowing<bool>(std::move(ensure));
        co_await ensuring;
        if (!work.alive())
            co_return;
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

} // namespace brivel
