/*
 * Presents one account controller to QML by reading and writing through it and relaying its change
 * signals. The controller holds the state; the adapter keeps only a guarded pointer and the last
 * signed-in value it saw. Reads convert the controller's current value to a QML type, and writes
 * convert the other way before they reach the controller's setters. The longer operations run as
 * detached tasks, so their calls hand no result back to QML.
 */
#include "AccountControllerAdapter.h"

#include "QmlRecords.h"

namespace brivel {

// An adapter is a direct child of its controller, so the child search finds the one made earlier
// whatever its object name. Repeated calls thus share one adapter and one set of signal
// connections. A null controller gives null.
AccountControllerAdapter *AccountControllerAdapter::of(MobileAccountController *controller)
{
    if (!controller)
        return nullptr;
    if (auto *existing = controller->findChild<AccountControllerAdapter *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new AccountControllerAdapter(controller);
}

// The controller becomes the QObject parent and so deletes the adapter with itself. The signed-in
// flag starts from the present state, so the first session change is compared with a real value.
AccountControllerAdapter::AccountControllerAdapter(MobileAccountController *controller)
    : QObject(controller), m_controller(controller), m_lastSignedIn(controller->isSignedIn())
{
    using C = MobileAccountController;
    using A = AccountControllerAdapter;
    connect(controller, &C::sessionChanged, this, [this] {
        emit sessionChanged();
        // Screens choose between the pairing form and the account panel by
        // this flag; they are told only when it flips.
        if (m_controller && m_controller->isSignedIn() != m_lastSignedIn) {
            // Stored before the signal goes out, so a handler that causes another session change
            // is compared with the new value. A session replaced while signed in compares true
            // with true and emits sessionChanged alone.
            m_lastSignedIn = m_controller->isSignedIn();
            emit isSignedInChanged();
        }
    });
    // This also serves the agentComputers property, which has no signal of its own.
    connect(controller, &C::devicesChanged, this, &A::devicesChanged);
    connect(controller, &C::pendingTaskChanged, this, &A::pendingTaskChanged);
    connect(controller, &C::trustedAgentDeviceIDsChanged, this, &A::trustedAgentDeviceIDsChanged);
    connect(controller, &C::isWorkingChanged, this, &A::isWorkingChanged);
    connect(controller, &C::syncStatusChanged, this, &A::syncStatusChanged);
    connect(controller, &C::errorMessageChanged, this, &A::errorMessageChanged);
    connect(controller, &C::hubAddressDraftChanged, this, &A::hubAddressDraftChanged);
    connect(controller, &C::pairingCodeDraftChanged, this, &A::pairingCodeDraftChanged);
    connect(controller, &C::selectedComputerIDChanged, this, &A::selectedComputerIDChanged);
    connect(controller, &C::computerApplicationDraftChanged, this, &A::computerApplicationDraftChanged);
    connect(controller, &C::computerTaskStatusChanged, this, &A::computerTaskStatusChanged);
}

QVariant AccountControllerAdapter::sessionForQml() const
{
    return qml::optionalForm(m_controller->session());
}

bool AccountControllerAdapter::isSignedIn() const { return m_controller->isSignedIn(); }

QVariantList AccountControllerAdapter::devicesForQml() const { return qml::forms(m_controller->devices()); }

QVariantList AccountControllerAdapter::agentComputersForQml() const
{
    return qml::forms(m_controller->agentComputers());
}

QVariant AccountControllerAdapter::pendingTaskForQml() const
{
    return qml::optionalForm(m_controller->pendingTask());
}

QStringList AccountControllerAdapter::trustedAgentDeviceIDsForQml() const
{
    return qml::uuidTexts(m_controller->trustedAgentDeviceIDs());
}

// Texts that give no identifier are dropped and repeats collapse: two equal identifiers and one
// unreadable text leave a set of one.
void AccountControllerAdapter::setTrustedAgentDeviceIDsForQml(const QStringList &ids)
{
    QSet<QUuid> set;
    for (const QString &text : ids) {
        if (const std::optional<QUuid> id = qml::uuid(text))
            set.insert(*id);
    }
    m_controller->setTrustedAgentDeviceIDs(set);
}

bool AccountControllerAdapter::isWorking() const { return m_controller->isWorking(); }
QString AccountControllerAdapter::syncStatus() const { return m_controller->syncStatus(); }

QVariant AccountControllerAdapter::errorMessageForQml() const
{
    // Presence decides, not content: a message that is present but empty still reaches QML as a
    // string.
    const std::optional<QString> &message = m_controller->errorMessage();
    return message ? QVariant(*message) : QVariant();
}

QString AccountControllerAdapter::hubAddressDraft() const { return m_controller->hubAddressDraft(); }
// Nothing is emitted here; the draft signals come from the controller through the relays above.
void AccountControllerAdapter::setHubAddressDraft(const QString &text) { m_controller->setHubAddressDraft(text); }
QString AccountControllerAdapter::pairingCodeDraft() const { return m_controller->pairingCodeDraft(); }
void AccountControllerAdapter::setPairingCodeDraft(const QString &text) { m_controller->setPairingCodeDraft(text); }

QVariant AccountControllerAdapter::selectedComputerIDForQml() const
{
    const std::optional<QUuid> &id = m_controller->selectedComputerID();
    return id ? QVariant(uuidText(*id)) : QVariant();
}

void AccountControllerAdapter::setSelectedComputerIDForQml(const QVariant &id)
{
    if (id.isNull() || !id.isValid()) {
        m_controller->setSelectedComputerID(std::nullopt);
        return;
    }
    // Text that gives no identifier passes an empty optional, the same value as the null case
    // above.
    m_controller->setSelectedComputerID(qml::uuid(id.toString()));
}

QString AccountControllerAdapter::computerApplicationDraft() const { return m_controller->computerApplicationDraft(); }
void AccountControllerAdapter::setComputerApplicationDraft(const QString &text)
{
    m_controller->setComputerApplicationDraft(text);
}
QString AccountControllerAdapter::computerTaskStatus() const { return m_controller->computerTaskStatus(); }

template <typename Operation>
void AccountControllerAdapter::startDetached(Operation operation)
{
    // The task captures this guarded copy instead of the adapter. If the controller is gone when
    // the body runs, the operation is skipped.
    QPointer<MobileAccountController> controller = m_controller;
    TaskHandle handle = TaskHandle::start([controller, operation](CancelToken) -> QCoro::Task<> {
        if (!controller)
            co_return;
        co_await operation(*controller);
    });
    // Not kept: the controller ends its own work when it goes away.
    handle.release();
}

void AccountControllerAdapter::pairWithHub()
{
    startDetached([](MobileAccountController &c) { return c.pairWithHub(); });
}

void AccountControllerAdapter::refreshDevices()
{
    startDetached([](MobileAccountController &c) { return c.refreshDevices(); });
}

void AccountControllerAdapter::signOut()
{
    startDetached([](MobileAccountController &c) { return c.signOut(); });
}

void AccountControllerAdapter::sendOpenApplication()
{
    startDetached([](MobileAccountController &c) { return c.sendOpenApplication(); });
}

// These two call the controller directly, without startDetached.
void AccountControllerAdapter::startTaskPolling() { m_controller->startTaskPolling(); }
void AccountControllerAdapter::saveTrustedDevices() { m_controller->saveTrustedDevices(); }

} // namespace brivel
