// Start-up of the view model: its first values, the restored settings, the
// workspace, the subscriptions and the voice configuration; the current
// conversation and the draft autosave.
#include "MobileViewModel.h"

#include <QCoreApplication>

#include "BrivelVoicePreset.h"
#include "LocalModelStore.h"
#include "MobileAccountController.h"
#include "MobileWorkspace.h"
#include "TextLimits.h"
#include "UserDefaults.h"
#include "WorkspaceSaveQueue.h"

#include <QJsonArray>

namespace brivel {

namespace {

// Both dates get the same instant. The title matters beyond display: send() compares it with
// newConversationTitle to decide whether the question becomes the conversation's name.
MobileConversation emptyConversation(const Date &now)
{
    return MobileConversation{QUuid::createUuid(), MobileViewModel::newConversationTitle, now, now, {}};
}

// Delivers `work` on the event loop when the view model still exists then.
template <typename F>
void post(const QPointer<MobileViewModel> &model, F work)
{
    if (!model)
        return;
    // The model is also the context object of the queued call, so Qt drops the call if the model
    // is destroyed before delivery.
    QMetaObject::invokeMethod(
        model.data(),
        [model, work = std::move(work)]() {
            // The work receives a reference, so the pointer is tested again at the moment of
            // delivery.
            if (model)
                work(*model);
        },
        Qt::QueuedConnection);
}

std::optional<MobileVoiceHubConfiguration> hubConfiguration(const MobileAccountController *account)
{
    if (!account || !account->session())
        return std::nullopt;
    const MobileAccountSession &session = *account->session();
    return MobileVoiceHubConfiguration{session.baseURL, session.token, session.writtenBaseURL};
}

} // namespace

MobileViewModel::MobileViewModel(MobileWorkspaceStore &store, std::shared_ptr<OnDeviceBrivel> engine,
                                 MobileAccountController *accountController,
                                 std::shared_ptr<LocalModelStore> modelStore, MobileViewModelEnvironment environment,
                                 QObject *parent)
    : QObject(parent),
      m_store(&store),
      m_engine(std::move(engine)),
      m_modelStore(std::move(modelStore)),
      m_cloudKeychain(environment.cloudKeychainService),
      m_defaults(environment.defaults ? environment.defaults : &UserDefaults::standard()),
      m_clock(environment.clock ? environment.clock : Clock::system())
{
    // The published fields start at their first values (the member
    // initialisers); the restored ones are set below, in order.
    if (environment.voiceService || environment.speechPlatform)
        m_speech = new MobileSpeechController(environment.voiceService.value_or(MobileVoiceService{}),
                                              environment.speechPlatform.value_or(MobileSpeechController::Platform{}),
                                              this);
    else
        m_speech = new MobileSpeechController(this);
    m_accountController = accountController;

    restoreSettings();

    if (m_modelStore) {
        m_onDeviceState = mappedOnDeviceState(m_modelStore->state());
        m_modelDownloadProgress = m_modelStore->downloadProgress();
        m_modelDownloadProgressText = m_modelStore->downloadStatus();
        m_isModelUpgradeInProgress = m_modelStore->isUpgrading();
    }

    loadWorkspace(environment.workspaceReadAhead.get());
    subscribe();

    QPointer<MobileAccountController> account = m_accountController;
    m_speech->setConfigurationProvider([account]() { return hubConfiguration(account.data()); });
    m_lastCanSend = canSend();
    connectConversationListSignals();
    connect(m_store->saveNotifier(), &WorkspaceSaveNotifier::finished, this,
            [this](quint64, bool saved) { takeSaveOutcome(saved); });
}

MobileViewModel::~MobileViewModel()
{
    m_lifetime.cancel();
    // Signing out drops the view model: what it handed over is on the disk
    // before the next sign-in reads the file.
    m_store->waitForSaves();
    for (const QMetaObject::Connection &connection : std::as_const(m_accountCancellables))
        disconnect(connection);
}

// Reads every value from the defaults given to the constructor and replaces missing or unknown
// ones with a default. Nothing is written back, so an unknown stored text stays until the setting
// is saved again.
void MobileViewModel::restoreSettings()
{
    const UserDefaults &defaults = *m_defaults;

    const std::optional<QString> providerText = defaults.string(cloudProviderKey);
    m_cloudProvider = providerText ? cloudAIProviderFromRawValue(*providerText).value_or(MobileCloudAIProvider::local)
                                   : MobileCloudAIProvider::local;
    // Depends on the provider chosen just above, since every provider has its own stored model
    // name.
    m_cloudModelName = cloudModelName(m_cloudProvider);
    m_responseLanguage = defaults.string(responseLanguageKey).value_or(defaultResponseLanguage);

    const std::optional<QString> voiceText = defaults.string(voiceIdentifierKey);
    // The stored text must still name a known preset. One that does not is treated like a missing
    // entry, and the default voice is used.
    const std::optional<BrivelVoicePreset> voice = voiceText ? voicePresetFromRawValue(*voiceText) : std::nullopt;
    m_selectedVoiceIdentifier = voice ? rawValue(*voice) : defaultVoiceIdentifier;

    m_autoReadReplies = defaults.boolValue(autoReadRepliesKey);
    m_draft = defaults.string(draftAutosaveKey).value_or(QString());

    // A list holding anything but texts gives no pins at all; texts that are
    // no identifier are skipped.
    m_pinnedConversationIDs.clear();
    if (const std::optional<QStringList> pins = defaults.stringArray(pinnedConversationsKey)) {
        for (const QString &text : *pins) {
            if (const std::optional<QUuid> id = uuidFromText(text))
                m_pinnedConversationIDs.insert(*id);
        }
    }
}

// Takes the saved state as a whole or starts with one new conversation. Either way the list holds
// at least one conversation afterwards, which currentConversation() relies on.
void MobileViewModel::loadWorkspace(const MobileWorkspaceReadAhead *ahead)
{
    std::optional<MobileWorkspaceState> state;
    try {
        state = ahead ? m_store->load(*ahead) : m_store->load();
    } catch (...) {
        // An unreadable file starts the view model as if there were none; the
        // store has already moved it aside, so the next save cannot overwrite
        // the only copy.
        state.reset();
    }
    // A state without conversations counts as no state, so its memory switch and memory text are
    // not taken over either.
    if (state && !state->conversations.isEmpty()) {
        m_conversations = state->conversations;
        m_selectedConversationID = state->selectedConversationID;
        m_memoryEnabled = state->memoryEnabled;
        m_customMemory = state->customMemory;
        return;
    }
    // The new conversation exists only in memory here; it reaches the file with the next
    // saveWorkspace().
    const MobileConversation conversation = emptyConversation(now());
    m_conversations = {conversation};
    m_selectedConversationID = conversation.id;
    m_memoryEnabled = true;
    m_customMemory.clear();
}

// For each source the signal is connected first and then the same function is called once by hand,
// which delivers the present value by the same path as later changes.
void MobileViewModel::subscribe()
{
    const QPointer<MobileViewModel> self(this);

    // Each subscription takes the value at the moment it is published and
    // hands it over on the event loop, so every value arrives, in order, and
    // the value current at subscription time arrives after start-up.
    if (MobileAccountController *account = m_accountController.data()) {
        // The source is held by a guarded pointer, so the function does not by itself keep the
        // account alive or read from one that has been destroyed.
        const QPointer<MobileAccountController> weakAccount(account);
        auto deliverTask = [self, weakAccount]() {
            if (!weakAccount)
                return;
            std::optional<MobileDeviceTask> task = weakAccount->pendingTask();
            post(self, [task](MobileViewModel &model) { model.handlePendingTask(task); });
        };
        m_accountCancellables << connect(account, &MobileAccountController::pendingTaskChanged, this, deliverTask);
        deliverTask();
    }

    if (LocalModelStore *modelStore = m_modelStore.get()) {
        const QPointer<LocalModelStore> weakStore(modelStore);
        // Serves both signals and reads progress and status together each time. If both change,
        // the view model gets two deliveries, each holding the pair as it stood when its signal
        // was sent.
        auto deliverProgress = [self, weakStore]() {
            if (!weakStore)
                return;
            std::optional<double> progress = weakStore->downloadProgress();
            QString status = weakStore->downloadStatus();
            post(self, [progress, status](MobileViewModel &model) { model.applyDownloadProgress(progress, status); });
        };
        m_accountCancellables << connect(modelStore, &LocalModelStore::downloadProgressChanged, this, deliverProgress);
        m_accountCancellables << connect(modelStore, &LocalModelStore::downloadStatusChanged, this, deliverProgress);
        deliverProgress();

        // Separate from the progress, so a change of the upgrade flag does not deliver the
        // progress again.
        auto deliverUpgrade = [self, weakStore]() {
            if (!weakStore)
                return;
            const bool upgrading = weakStore->isUpgrading();
            post(self, [upgrading](MobileViewModel &model) { model.applyUpgradeState(upgrading); });
        };
        m_accountCancellables << connect(modelStore, &LocalModelStore::isUpgradingChanged, this, deliverUpgrade);
        deliverUpgrade();
    }
}

void MobileViewModel::applyDownloadProgress(const std::optional<double> &progress, const QString &statusText)
{
    setModelDownloadProgress(progress);
    setModelDownloadProgressText(statusText);
}

void MobileViewModel::applyUpgradeState(bool upgrading) { setIsModelUpgradeInProgress(upgrading); }

std::optional<MobileVoiceHubConfiguration> MobileViewModel::voiceHubConfiguration() const
{
    return hubConfiguration(m_accountController.data());
}

// Dates come from the clock given to the constructor, so a replaced clock also governs the times
// of messages and conversations.
Date MobileViewModel::now() const { return Date::fromDateTime(m_clock->now()); }

// Returns a copy, so changing the result does not change the list; edits go through
// setConversations(), as in append(). When the selected identifier matches no conversation, the
// first one is returned.
MobileConversation MobileViewModel::currentConversation() const
{
    for (const MobileConversation &conversation : m_conversations) {
        if (conversation.id == m_selectedConversationID)
            return conversation;
    }
    // The list is never empty once start-up has run.
    return m_conversations.isEmpty() ? MobileConversation{} : m_conversations.first();
}

void MobileViewModel::saveDraft()
{
    if (!m_draftWriter) {
        m_draftWriter = std::make_unique<CoalescedDefaultsWriter>(m_defaults->filePath(), draftAutosaveKey);
        // A quit waits for the last keystroke's draft, whenever the view
        // model itself goes.
        if (QCoreApplication *app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, [this] { m_draftWriter->waitUntilWritten(); });
    }
    m_draftWriter->set(text::prefixCharacters(m_draft, maximumDraftCharacters));
}

} // namespace brivel
