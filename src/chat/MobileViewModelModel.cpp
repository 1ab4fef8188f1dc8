// The on-device model as the screens see it: the install-state mapping, the
// refresh, the install and the delayed upgrade check.
#include "MobileViewModel.h"

#include "LocalModelStore.h"

namespace brivel {

OnDeviceModelState MobileViewModel::mappedOnDeviceState(const LocalModelInstallState &state)
{
    switch (state.kind()) {
    case LocalModelInstallState::Kind::missing:
        return OnDeviceModelState::modelMissing();
    case LocalModelInstallState::Kind::downloading:
        return OnDeviceModelState::modelDownloading();
    case LocalModelInstallState::Kind::ready:
        return OnDeviceModelState::ready();
    case LocalModelInstallState::Kind::failed:
        break;
    }
    return OnDeviceModelState::failed(state.failureMessage());
}

void MobileViewModel::refreshOnDeviceState()
{
    if (!m_modelStore)
        return;
    // The store leaves a running install's `downloading` alone, so a refresh
    // during an install keeps the install guard below holding.
    m_modelStore->refresh();
    setOnDeviceState(mappedOnDeviceState(m_modelStore->state()));
}

void MobileViewModel::installOnDeviceModel()
{
    if (m_onDeviceState.kind() == OnDeviceModelState::Kind::modelDownloading || !m_modelStore)
        return;
    setOnDeviceState(OnDeviceModelState::modelDownloading());
    // Not kept: the install ends by itself; the store reports its failures in
    // its own state.
    [](QPointer<MobileViewModel> self, std::shared_ptr<LocalModelStore> store) -> QCoro::Task<> {
        co_await store->download(false);
        if (self)
            self->setOnDeviceState(mappedOnDeviceState(store->state()));
    }(QPointer<MobileViewModel>(this), m_modelStore);
}

void MobileViewModel::scheduleModelUpgradeCheck()
{
    if (!m_modelUpgradeTask.isEmpty() || !m_modelStore)
        return;
    const QPointer<MobileViewModel> self(this);
    const std::weak_ptr<LocalModelStore> weakStore = m_modelStore;
    Clock *clock = m_clock;
    const CancelToken lifetime = m_lifetime;
    m_modelUpgradeTask = TaskHandle::start([self, weakStore, clock, lifetime](CancelToken token) -> QCoro::Task<> {
        try {
            co_await clock->sleep(modelUpgradeDelay, token);
        } catch (const CancelledError &) {
            // An interrupted wait is no error; the check below ends the task.
        }
        if (token.isCancelled() || lifetime.isCancelled() || !self)
            co_return;
        std::shared_ptr<LocalModelStore> store = weakStore.lock();
        if (!store)
            co_return;
        co_await store->upgradeIfNeeded();
        if (!self)
            co_return;
        self->setOnDeviceState(mappedOnDeviceState(store->state()));
        self->m_modelUpgradeTask.release();
    });
}

} // namespace brivel

