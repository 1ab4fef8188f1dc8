#pragma once
// The account controller as the screens see it: every published field under
// its own name in a type QML reads (optional values as null or the value,
// identifiers as upper-case texts, records as maps), and the operations as
// calls that start their work on the main thread and return at once.
#include "MobileAccountController.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace brivel {

class AccountControllerAdapter : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AccountController)
    QML_UNCREATABLE("made by the app for its one account controller")
    Q_PROPERTY(QVariant session READ sessionForQml NOTIFY sessionChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(QVariantList devices READ devicesForQml NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList agentComputers READ agentComputersForQml NOTIFY devicesChanged)
    Q_PROPERTY(QVariant pendingTask READ pendingTaskForQml NOTIFY pendingTaskChanged)
    Q_PROPERTY(QStringList trustedAgentDeviceIDs READ trustedAgentDeviceIDsForQml WRITE setTrustedAgentDeviceIDsForQml
                   NOTIFY trustedAgentDeviceIDsChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(QString syncStatus READ syncStatus NOTIFY syncStatusChanged)
    Q_PROPERTY(QVariant errorMessage READ errorMessageForQml NOTIFY errorMessageChanged)
    Q_PROPERTY(QString hubAddressDraft READ hubAddressDraft WRITE setHubAddressDraft NOTIFY hubAddressDraftChanged)
    Q_PROPERTY(QString pairingCodeDraft READ pairingCodeDraft WRITE setPairingCodeDraft NOTIFY pairingCodeDraftChanged)
    Q_PROPERTY(QVariant selectedComputerID READ selectedComputerIDForQml WRITE setSelectedComputerIDForQml NOTIFY
                   selectedComputerIDChanged)
    Q_PROPERTY(QString computerApplicationDraft READ computerApplicationDraft WRITE setComputerApplicationDraft NOTIFY
                   computerApplicationDraftChanged)
    Q_PROPERTY(QString computerTaskStatus READ computerTaskStatus NOTIFY computerTaskStatusChanged)

public:
    // The adapter of `controller`, made on first use as its child.
    static AccountControllerAdapter *of(MobileAccountController *controller);

    MobileAccountController *controller() const { return m_controller; }

    QVariant sessionForQml() const;
    bool isSignedIn() const;
    QVariantList devicesForQml() const;
    QVariantList agentComputersForQml() const;
    QVariant pendingTaskForQml() const;
    QStringList trustedAgentDeviceIDsForQml() const;
    void setTrustedAgentDeviceIDsForQml(const QStringList &ids);
    bool isWorking() const;
    QString syncStatus() const;
    QVariant errorMessageForQml() const;
    QString hubAddressDraft() const;
    void setHubAddressDraft(const QString &text);
    QString pairingCodeDraft() const;
    void setPairingCodeDraft(const QString &text);
    QVariant selectedComputerIDForQml() const;
    void setSelectedComputerIDForQml(const QVariant &id);
    QString computerApplicationDraft() const;
    void setComputerApplicationDraft(const QString &text);
    QString computerTaskStatus() const;

    // Each starts one task on the main thread and returns at once.
    Q_INVOKABLE void pairWithHub();
    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void sendOpenApplication();
    Q_INVOKABLE void startTaskPolling();
    Q_INVOKABLE void saveTrustedDevices();

signals:
    void sessionChanged();
    void isSignedInChanged();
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
    explicit AccountControllerAdapter(MobileAccountController *controller);
    template <typename Operation>
    void startDetached(Operation operation);

    QPointer<MobileAccountController> m_controller;
    bool m_lastSignedIn = false;
};

} // namespace brivel
