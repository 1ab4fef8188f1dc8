#include "WorkspaceGateState.h"

#include "AccountControllerAdapter.h"
#include "BrivelMobileApp.h"
#include "GateWait.h"
#include "LlamaLocalEngine.h"
#include "LocalModelDescriptor.h"
#include "LocalModelStore.h"
#include "MobileViewModel.h"
#include "MobileWorkspace.h"
#include "OnDeviceBrivel.h"
#include "ThreadCheck.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace brivel {

namespace {
int g_liveGates = 0;

// Screens below the gate may still hold bindings to the view model while
// they are torn down with it; the model goes once they are gone.
void deleteLaterModel(MobileViewModel *model)
{
    if (model)
        model->deleteLater();
}
} // namespace

WorkspaceGateState::WorkspaceGateState(QObject *parent) : QObject(parent), m_model(nullptr, deleteLaterModel)
{
    ++g_liveGates;
}

WorkspaceGateState::~WorkspaceGateState()
{
    --g_liveGates;
    m_buildTask.cancel();
    // The graph goes with the gate, even while an answer under way still
    // holds the engine: its worker ends here, not after the program's end.
    if (m_engine)
        m_engine->shutDown();
}

int WorkspaceGateState::liveCount() { return g_liveGates; }

void WorkspaceGateState::setAccount(AccountControllerAdapter *account)
{
    if (m_account == account)
        return;
    m_account = account;
    emit accountChanged();
}

MobileWorkspaceStore &WorkspaceGateState::workspaceStore()
{
    BrivelMobileApp *app = BrivelMobileApp::instance();
    if (app && app->environment().workspaceStore)
        return *app->environment().workspaceStore;
    return MobileWorkspaceStore::shared();
}

void WorkspaceGateState::loadWorkspace()
{
    if (m_model || m_buildTask.isRunning())
        return;
    BrivelMobileApp *app = BrivelMobileApp::instance();
    Clock *clock = app ? app->clock() : Clock::system();
    if (app)
        app->timeline().mark(QStringLiteral("gate.begin"));
    // The workspace file is read and decoded on a worker while the wait
    // runs (a copy of the store: the worker outlives nothing here); the
    // graph takes it when the wait is over, or reads the file again when it
    // changed meanwhile.
    QFuture<MobileWorkspaceReadAhead> readAhead =
        QtConcurrent::run([store = workspaceStore()]() { return store.readAhead(); });
    QPointer<WorkspaceGateState> self(this);
    m_buildTask = TaskHandle::start([self, clock, readAhead](CancelToken token) -> QCoro::Task<> {
        co_await yieldOnce();
        try {
            co_await clock->sleep(BrivelMobileApp::workspaceWait, token);
        } catch (const CancelledError &) {
            // A gate that left the screen builds nothing; one still shown
            // goes on as if the wait had ended.
        }
        QFuture<MobileWorkspaceReadAhead> pending = readAhead;
        if (!pending.isFinished())
            co_await pending;
        if (self)
            self->build(std::make_shared<const MobileWorkspaceReadAhead>(pending.result()));
    });
}

void WorkspaceGateState::build(std::shared_ptr<const MobileWorkspaceReadAhead> readAhead)
{
    // The graph's objects live on the screen's thread, as the gate does.
    assertOnThread(this, "WorkspaceGateState::build");
    if (m_model || !m_account || !m_account->controller())
        return;
    BrivelMobileApp *app = BrivelMobileApp::instance();
    if (app)
        app->timeline().mark(QStringLiteral("graph.begin"));
    const AppEnvironment &env = app ? app->environment() : AppEnvironment{};
    MobileWorkspaceStore &store = workspaceStore();
    const LocalModelDescriptor descriptor = env.modelDescriptor.value_or(LocalModelDescriptor::phoneText());
    LocalModelStore::Options storeOptions = env.modelStore;
    if (!storeOptions.network)
        storeOptions.network = env.urlSession;
    m_modelStore = std::make_shared<LocalModelStore>(descriptor, storeOptions);
    m_engine = std::make_shared<LlamaLocalEngine>();
    m_assistant = std::make_shared<OnDeviceBrivel>(m_modelStore, m_engine);

    MobileViewModelEnvironment modelEnvironment;
    modelEnvironment.workspaceReadAhead = std::move(readAhead);
    if (app) {
        modelEnvironment.defaults = &app->defaults();
        modelEnvironment.clock = app->clock();
        modelEnvironment.cloudKeychainService = env.cloudKeychainService;
        modelEnvironment.voiceService = env.voiceService;
        modelEnvironment.speechPlatform = env.speechPlatform;
    }
    m_model.reset(new MobileViewModel(store, m_assistant, m_account->controller(), m_modelStore,
                                      std::move(modelEnvironment)));
    if (app)
        m_model->setUrlOpener(env.urlOpener);
    if (app)
        app->timeline().mark(QStringLiteral("graph.end"));
    emit modelChanged();
}

} // namespace brivel
