#pragma once
// The state of one workspace gate: the object graph of one signed-in period
// (model store and engine, the on-device assistant over them, the view
// model), built once after a short wait and dropped with the gate. The gate
// is the only owner, so leaving it (signing out) lets the whole graph go.
#include "Async.h"
#include "MobileViewModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace brivel {

class AccountControllerAdapter;
class LlamaLocalEngine;
class LocalModelStore;
class OnDeviceBrivel;

class WorkspaceGateState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brivel::AccountControllerAdapter *account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(brivel::MobileViewModel *model READ model NOTIFY modelChanged)

public:
    explicit WorkspaceGateState(QObject *parent = nullptr);
    ~WorkspaceGateState() override;

    AccountControllerAdapter *account() const { return m_account; }
    void setAccount(AccountControllerAdapter *account);
    MobileViewModel *model() const { return m_model.get(); }

    // The build task: stops when a graph is there; otherwise yields, waits
    // 0.15 s and builds the graph in one run.
    Q_INVOKABLE void loadWorkspace();
    // Gates alive in the process; a signed-out app holds none.
    static int liveCount();

signals:
    void accountChanged();
    void modelChanged();

private:
    static MobileWorkspaceStore &workspaceStore();
    void build(std::shared_ptr<const MobileWorkspaceReadAhead> readAhead);

    QPointer<AccountControllerAdapter> m_account;
    std::shared_ptr<LocalModelStore> m_modelStore;
    std::shared_ptr<LlamaLocalEngine> m_engine;
    std::shared_ptr<OnDeviceBrivel> m_assistant;
    std::unique_ptr<MobileViewModel, void (*)(MobileViewModel *)> m_model;
    TaskHandle m_buildTask;
};

} // namespace brivel
