#pragma once
// The app's one client of the desktop hub: the login session and its stored
// settings, pairing and sign-out, the device list and tasks sent to a Mac,
// conversation sync with the deletion outbox, and device-task polling.
// Lives on the main thread; every wait for the hub is a coroutine there.
#include "Async.h"
#include "HubResponses.h"
#include "MobileKeychainStore.h"
#include "MobileModels.h"
#include "UserDefaults.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace brivel {

// Limits and the port, fixed for the app and shortened by tests.
struct HubLinkOptions {
    std::chrono::milliseconds requestTimeout{12000};
    std::chrono::milliseconds pollInterval{3000};
    int hubPort = 8766;
};

class MobileAccountController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<brivel::MobileAccountSession> session READ session NOTIFY sessionChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY sessionChanged)
    Q_PROPERTY(QList<brivel::MobileDeviceSummary> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(std::optional<brivel::MobileDeviceTask> pendingTask READ pendingTask NOTIFY pendingTaskChanged)
    Q_PROPERTY(QSet<QUuid> trustedAgentDeviceIDs READ trustedAgentDeviceIDs WRITE setTrustedAgentDeviceIDs NOTIFY
                   trustedAgentDeviceIDsChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(QString syncStatus READ syncStatus NOTIFY syncStatusChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString hubAddressDraft READ hubAddressDraft WRITE setHubAddressDraft NOTIFY hubAddressDraftChanged)
    Q_PROPERTY(QString pairingCodeDraft READ pairingCodeDraft WRITE setPairingCodeDraft NOTIFY pairingCodeDraftChanged)
    Q_PROPERTY(std::optional<QUuid> selectedComputerID READ selectedComputerID WRITE setSelectedComputerID NOTIFY
                   selectedComputerIDChanged)
    Q_PROPERTY(QString computerApplicationDraft READ computerApplicationDraft WRITE setComputerApplicationDraft NOTIFY
                   computerApplicationDraftChanged)
    Q_PROPERTY(QString computerTaskStatus READ computerTaskStatus NOTIFY computerTaskStatusChanged)

public:
    // Answers larger than this are refused (badResponse) instead of read on.
    static constexpr qint64 maximumAnswerBytes = 64 * 1024 * 1024;

    // `urlSession` is not used for hub calls: each goes through the
    // send-once path, which no Qt session can give.
    MobileAccountController(MobileKeychainStore keychain, QNetworkAccessManager *urlSession, UserDefaults &defaults,
                            Clock *clock = Clock::system(), HubLinkOptions options = {}, QObject *parent = nullptr);
    ~MobileAccountController() override;

    // ---- published state -------------------------------------------------
    const std::optional<MobileAccountSession> &session() const { return m_session; }
    bool isSignedIn() const { return m_session.has_value(); }
    const QList<MobileDeviceSummary> &devices() const { return m_devices; }
    const std::optional<MobileDeviceTask> &pendingTask() const { return m_pendingTask; }
    const QSet<QUuid> &trustedAgentDeviceIDs() const { return m_trustedAgentDeviceIDs; }
    void setTrustedAgentDeviceIDs(const QSet<QUuid> &ids);
    bool isWorking() const { return m_isWorking; }
    const QString &syncStatus() const { return m_syncStatus; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &message);
    const QString &hubAddressDraft() const { return m_hubAddressDraft; }
    void setHubAddressDraft(const QString &text);
    const QString &pairingCodeDraft() const { return m_pairingCodeDraft; }
    void setPairingCodeDraft(const QString &text);
    const std::optional<QUuid> &selectedComputerID() const { return m_selectedComputerID; }
    void setSelectedComputerID(const std::optional<QUuid> &id);
    const QString &computerApplicationDraft() const { return m_computerApplicationDraft; }
    void setComputerApplicationDraft(const QString &text);
    const QString &computerTaskStatus() const { return m_computerTaskStatus; }

    // ---- plain state -----------------------------------------------------
    static inline const QString sessionAccount = QStringLiteral("brivel-account-session-v1");
    // The login form's line when the keyring did not answer at start.
    static inline const QString keyringUnreachableText =
        QStringLiteral("无法连接系统钥匙串，暂时读不到这台 iPhone 的登录：请确认桌面的密钥环服务正在运行，然后重新打开 Brivel。");
    static inline const QString trustedDevicesPrefix = QStringLiteral("brivel.agent.trustedDeviceIDs.");
    static inline const QString deletionOutboxPrefix = QStringLiteral("brivel.sync.deletionOutbox.");
    static inline const QString taskCursorPrefix = QStringLiteral("brivel.agent.taskCursor.");
    // The capabilities this phone declares, in this order.
    static QStringList capabilityList();

    qint64 taskCursor() const { return m_taskCursor; }
    const QSet<QUuid> &deletionOutbox() const { return m_deletionOutbox; }
    const std::optional<QUuid> &declaredCapabilityDeviceID() const { return m_declaredCapabilityDeviceID; }
    bool isPolling() const { return !m_pollTask.isEmpty(); }
    const HubLinkOptions &options() const { return m_options; }

    // ---- stored settings -------------------------------------------------
    static std::optional<QString> trustedDevicesKey(const std::optional<MobileAccountSession> &session);
    QSet<QUuid> loadUUIDSet(const std::optional<QString> &key) const;
    void saveTrustedDevices();

    // ---- address and code rules -----------------------------------------
    // Throws MobileAccountError.
    QUrl normalizedHubURL(const QString &typed) const;
    static bool isLocalHost(const QString &host);
    static QString normalizedPairingCode(const QString &typed);

    // ---- pairing and sign-out (report through the published fields) -----
    QCoro::Task<> pairWithHub();
    QCoro::Task<> signOut();

    // ---- devices and tasks for a Mac --------------------------------------
    QList<MobileDeviceSummary> agentComputers() const;
    QCoro::Task<> refreshDevices();
    QCoro::Task<> sendOpenApplication();

    // ---- conversation sync ----------------------------------------------
    // Throws the failure of a push or page read; CancelledError when `token`
    // was cancelled or the owner signed out (or paired anew) meanwhile.
    QCoro::Task<QList<MobileConversation>> synchronize(QList<MobileConversation> conversations, CancelToken token = {});
    QCoro::Task<> declareCapabilitiesIfNeeded(MobileAccountSession session, CancelToken token = {});
    QCoro::Task<> flushDeletionOutbox(CancelToken token = {});
    QCoro::Task<QList<MobileSyncConversation>> fetchRemoteConversations(MobileAccountSession session,
                                                                        CancelToken token = {});
    void queueDeletion(const QUuid &conversationID);
    void saveDeletionOutbox();

    static QList<MobileConversation> mergeRemoteConversations(const QList<MobileSyncConversation> &pulled,
                                                              const QList<MobileConversation> &phone,
                                                              const QSet<QUuid> &excluded);
    static MobileConversation mergeConversation(const MobileConversation &phone, const MobileConversation &hub);

    // ---- device tasks -----------------------------------------------------
    void startTaskPolling();
    QCoro::Task<> pollDeviceTasks(CancelToken token = {});
    void advanceTaskCursor(qint64 cursor);
    QCoro::Task<MobileDeviceTask> updateTask(MobileDeviceTask task, QString status, CancelToken token = {});

    // ---- request layer ----------------------------------------------------
    // One hub call: `path` below the base URL, an optional dictionary body
    // and token. Returns the decoded record of a 2xx answer; throws
    // MobileAccountError, HubTransportError, DecodingError or CancelledError.
    template <typename T>
    QCoro::Task<T> request(QString path, QByteArray method, std::optional<QJsonObject> body,
                           std::optional<QString> token, QUrl baseURL, CancelToken cancel = {});
    QCoro::Task<hub::EmptyResponse> upload(MobileSyncConversation conversation, QString path, QByteArray method,
                                           QString token, QUrl baseURL, CancelToken cancel = {});

signals:
    void sessionChanged();
    void devicesChanged();
    void pendingTaskChanged();
    void trustedAgentDeviceIDsChanged();
    void isWorkingChanged();
    void syncStatusChanged();
    void errorMessageChanged();
    void hubAddressDraftChanged();
    void pairingCodeDraftChanged();
    void selectedComputerIDChanged();
    void computerApplicationDraftChanged();
    void computerTaskStatusChanged();

private:
    class Work;

    QCoro::Task<QByteArray> send(QString path, QByteArray method, std::optional<QByteArray> body,
                                 std::optional<QString> token, QUrl baseURL, CancelToken cancel);
    QCoro::Task<hub::MobilePairResponse> redeem(QString code, QUrl baseURL, CancelToken cancel);
    QCoro::Task<> declareImpl(MobileAccountSession session, Work &work);
    QCoro::Task<> flushImpl(Work &work);
    QCoro::Task<QList<MobileSyncConversation>> fetchImpl(MobileAccountSession session, Work &work);
    QCoro::Task<> refreshImpl(Work &work);
    QCoro::Task<> pollImpl(Work &work);

    void setSession(const std::optional<MobileAccountSession> &session);
    void setDevices(const QList<MobileDeviceSummary> &devices);
    void setPendingTask(const std::optional<MobileDeviceTask> &task);
    void setWorking(bool working);
    void setSyncStatus(const QString &status);
    void setComputerTaskStatus(const QString &status);
    void loadAccountSettings(const MobileAccountSession &session);

    MobileKeychainStore m_keychain;
    UserDefaults &m_defaults;
    Clock *m_clock;
    HubLinkOptions m_options;

    std::optional<MobileAccountSession> m_session;
    QList<MobileDeviceSummary> m_devices;
    std::optional<MobileDeviceTask> m_pendingTask;
    QSet<QUuid> m_trustedAgentDeviceIDs;
    bool m_isWorking = false;
    QString m_syncStatus;
    std::optional<QString> m_errorMessage;
    QString m_hubAddressDraft;
    QString m_pairingCodeDraft;
    std::optional<QUuid> m_selectedComputerID;
    QString m_computerApplicationDraft;
    QString m_computerTaskStatus;

    TaskHandle m_pollTask;
    qint64 m_taskCursor = 0;
    QSet<QUuid> m_deletionOutbox;
    std::optional<QUuid> m_declaredCapabilityDeviceID;

    // Changes whenever a login begins or ends; work started under one login
    // stops at its next step once it changed.
    quint64 m_sessionEpoch = 0;
    // Cancelled when the controller goes away, so that no suspended work
    // touches it afterwards.
    CancelToken m_lifetime;
};

template <typename T>
QCoro::Task<T> MobileAccountController::request(QString path, QByteArray method, std::optional<QJsonObject> body,
                                                std::optional<QString> token, QUrl baseURL, CancelToken cancel)
{
    std::optional<QByteArray> bytes;
    if (body)
        bytes = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    const QByteArray answer = co_await send(std::move(path), std::move(method), std::move(bytes), std::move(token),
                                            std::move(baseURL), std::move(cancel));
    co_return hub::decodeResponse<T>(answer);
}

} // namespace brivel
