#pragma once
// The one long-lived object at the centre of the chat: the conversation list
// and selection, the composer, the answer switches, the online-provider
// settings, the on-device model state, the voice settings, the device task
// waiting for the owner, the history search and the pins. Every change of its
// published state is announced; the screens bind to it and call its
// operations. Main thread only.
//
// One header for the whole class; the member definitions live in files named
// for their concern (MobileViewModelState.cpp, ...Settings.cpp, ...Model.cpp,
// ...Sync.cpp, ...Sending.cpp, ...).
#include "Async.h"
#include "CoalescedDefaultsWriter.h"
#include "LocalModelInstallState.h"
#include "LocalModelStore.h"
#include "MobileAccountController.h"
#include "MobileCloudModelClient.h"
#include "MobileKeychainStore.h"
#include "MobileModels.h"
#include "MobileSpeechController.h"
#include "MobileVoiceService.h"
#include "MobileWorkspace.h"
#include "MobileAgentRouter.h"
#include "OnDeviceBrivel.h"
#include "ThermalState.h"
#include "UrlOpener.h"
#include "UserDefaults.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

namespace brivel {

// What the view model takes from its surroundings besides its three
// collaborators. The defaults are the app's own; tests replace them.
struct MobileViewModelEnvironment {
    // The settings store; null: UserDefaults::standard().
    UserDefaults *defaults = nullptr;
    // Time and sleeps (the sync debounce, the upgrade check); null:
    // Clock::system().
    Clock *clock = nullptr;
    // The keychain service of the online API keys.
    QString cloudKeychainService = QStringLiteral("local.brivel.mobile.cloud-api");
    // The speech controller's hub client and audio platform; absent: its
    // plain initialiser.
    std::optional<MobileVoiceService> voiceService;
    std::optional<MobileSpeechController::Platform> speechPlatform;
    // The workspace file as read ahead off the main thread; taken when the
    // file has not changed since (MobileWorkspaceStore::load), else the
    // file is read again.
    std::shared_ptr<const MobileWorkspaceReadAhead> workspaceReadAhead;
};

class MobileViewModel : public QObject {
    Q_OBJECT
    // ---- published fields, in declaration order --------------------------
    Q_PROPERTY(QVariantList conversations READ conversationsForQml NOTIFY conversationsChanged)
    Q_PROPERTY(QString selectedConversationID READ selectedConversationIDForQml NOTIFY selectedConversationIDChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(QString mode READ modeForQml WRITE setModeForQml NOTIFY modeChanged)
    Q_PROPERTY(bool memoryEnabled READ memoryEnabled WRITE setMemoryEnabled NOTIFY memoryEnabledChanged)
    Q_PROPERTY(QString customMemory READ customMemory WRITE setCustomMemory NOTIFY customMemoryChanged)
    Q_PROPERTY(QVariant pendingImageData READ pendingImageDataForQml NOTIFY pendingImageDataChanged)
    Q_PROPERTY(QVariantList pendingAttachments READ pendingAttachmentsForQml NOTIFY pendingAttachmentsChanged)
    Q_PROPERTY(bool isWebSearchEnabled READ isWebSearchEnabled WRITE setIsWebSearchEnabled NOTIFY
                   isWebSearchEnabledChanged)
    Q_PROPERTY(bool isDeepThinkingEnabled READ isDeepThinkingEnabled WRITE setIsDeepThinkingEnabled NOTIFY
                   isDeepThinkingEnabledChanged)
    Q_PROPERTY(bool isImportingFiles READ isImportingFiles WRITE setIsImportingFiles NOTIFY isImportingFilesChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY isGeneratingChanged)
    Q_PROPERTY(QVariant errorMessage READ errorMessageForQml NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isShowingHistory READ isShowingHistory WRITE setIsShowingHistory NOTIFY isShowingHistoryChanged)
    Q_PROPERTY(bool isShowingSettings READ isShowingSettings WRITE setIsShowingSettings NOTIFY
                   isShowingSettingsChanged)
    Q_PROPERTY(QString cloudProvider READ cloudProviderForQml NOTIFY cloudProviderChanged)
    Q_PROPERTY(QString cloudModelName READ cloudModelName WRITE setCloudModelName NOTIFY cloudModelNameChanged)
    Q_PROPERTY(QString cloudAPIKeyDraft READ cloudAPIKeyDraft WRITE setCloudAPIKeyDraft NOTIFY cloudAPIKeyDraftChanged)
    Q_PROPERTY(QString cloudAPIStatus READ cloudAPIStatus NOTIFY cloudAPIStatusChanged)
    Q_PROPERTY(bool isTestingCloudAPI READ isTestingCloudAPI NOTIFY isTestingCloudAPIChanged)
    // {"kind": "failed" | "ready" | "modelMissing" | "modelDownloading",
    //  "failureMessage": text, present only for "failed"}
    Q_PROPERTY(QVariantMap onDeviceState READ onDeviceStateForQml NOTIFY onDeviceStateChanged)
    Q_PROPERTY(QVariant modelDownloadProgress READ modelDownloadProgressForQml NOTIFY modelDownloadProgressChanged)
    Q_PROPERTY(QString modelDownloadProgressText READ modelDownloadProgressText NOTIFY modelDownloadProgressTextChanged)
    Q_PROPERTY(bool isModelUpgradeInProgress READ isModelUpgradeInProgress NOTIFY isModelUpgradeInProgressChanged)
    Q_PROPERTY(QString responseLanguage READ responseLanguage WRITE setResponseLanguage NOTIFY responseLanguageChanged)
    Q_PROPERTY(QVariant selectedVoiceIdentifier READ selectedVoiceIdentifierForQml WRITE
                   setSelectedVoiceIdentifierForQml NOTIFY selectedVoiceIdentifierChanged)
    Q_PROPERTY(bool autoReadReplies READ autoReadReplies WRITE setAutoReadReplies NOTIFY autoReadRepliesChanged)
    Q_PROPERTY(bool isVoiceCallActive READ isVoiceCallActive WRITE setIsVoiceCallActive NOTIFY isVoiceCallActiveChanged)
    Q_PROPERTY(bool shouldPresentVoiceCall READ shouldPresentVoiceCall WRITE setShouldPresentVoiceCall NOTIFY
                   shouldPresentVoiceCallChanged)
    Q_PROPERTY(QVariant pendingDeviceTask READ pendingDeviceTaskForQml NOTIFY pendingDeviceTaskChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QStringList pinnedConversationIDs READ pinnedConversationIDsForQml NOTIFY pinnedConversationIDsChanged)

    // ---- computed, announced when what they derive from changes ---------
    Q_PROPERTY(QVariantMap currentConversation READ currentConversationForQml NOTIFY currentConversationChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)

public:
    static inline const QString newConversationTitle = QStringLiteral("新对话");
    static inline const QString defaultResponseLanguage = QStringLiteral("简体中文");
    static inline const QString defaultVoiceIdentifier = QStringLiteral("xiaoxiao");

    // User-defaults keys.
    static inline const QString cloudProviderKey = QStringLiteral("brivel.cloudProvider");
    static inline const QString cloudModelKeyPrefix = QStringLiteral("brivel.cloudModel.");
    static inline const QString responseLanguageKey = QStringLiteral("brivel.responseLanguage");
    static inline const QString voiceIdentifierKey = QStringLiteral("brivel.voiceIdentifier");
    static inline const QString autoReadRepliesKey = QStringLiteral("brivel.autoReadReplies");
    static inline const QString draftAutosaveKey = QStringLiteral("brivel.draftAutosave");
    static inline const QString pinnedConversationsKey = QStringLiteral("brivel.pinnedConversations");

    static constexpr qsizetype maximumQuestionCharacters = 4000;
    static constexpr qsizetype maximumDraftCharacters = 4000;
    static constexpr qsizetype maximumMemoryCharacters = 4000;
    static constexpr qsizetype maximumTitleCharacters = 28;
    static constexpr qsizetype maximumHistoryMessages = 12;
    static constexpr qsizetype maximumConversations = 50;
    static constexpr qsizetype maximumPhotoBytes = 8'388'608;
    static constexpr std::chrono::milliseconds syncDelay{850};
    static constexpr std::chrono::milliseconds modelUpgradeDelay{5000};

    // Builds the whole state synchronously: restores the settings, loads the
    // workspace file (or starts with one empty conversation), subscribes to
    // the account controller's pending task and to the model store's
    // progress, and gives the speech controller the hub's address and token.
    // Reads no keychain item, starts no network request, cannot fail.
    // `engine` is the on-device assistant over `modelStore` (which it sees
    // only read-only); both and `store` outlive nothing here: the view model
    // keeps them for its life. `accountController` lives for the whole run.
    MobileViewModel(MobileWorkspaceStore &store, std::shared_ptr<OnDeviceBrivel> engine,
                    MobileAccountController *accountController, std::shared_ptr<LocalModelStore> modelStore,
                    MobileViewModelEnvironment environment = {}, QObject *parent = nullptr);
    ~MobileViewModel() override;

    // ---- published fields (typed) ----------------------------------------
    const QList<MobileConversation> &conversations() const { return m_conversations; }
    void setConversations(const QList<MobileConversation> &conversations);
    const QUuid &selectedConversationID() const { return m_selectedConversationID; }
    void setSelectedConversationID(const QUuid &id);
    const QString &draft() const { return m_draft; }
    void setDraft(const QString &draft);
    MobileAnswerMode mode() const { return m_mode; }
    void setMode(MobileAnswerMode mode);
    bool memoryEnabled() const { return m_memoryEnabled; }
    void setMemoryEnabled(bool enabled);
    const QString &customMemory() const { return m_customMemory; }
    void setCustomMemory(const QString &memory);
    const std::optional<QByteArray> &pendingImageData() const { return m_pendingImageData; }
    void setPendingImageData(const std::optional<QByteArray> &data);
    const QList<MobilePendingAttachment> &pendingAttachments() const { return m_pendingAttachments; }
    void setPendingAttachments(const QList<MobilePendingAttachment> &attachments);
    bool isWebSearchEnabled() const { return m_isWebSearchEnabled; }
    void setIsWebSearchEnabled(bool enabled);
    bool isDeepThinkingEnabled() const { return m_isDeepThinkingEnabled; }
    void setIsDeepThinkingEnabled(bool enabled);
    bool isImportingFiles() const { return m_isImportingFiles; }
    void setIsImportingFiles(bool importing);
    bool isGenerating() const { return m_isGenerating; }
    void setIsGenerating(bool generating);
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &message);
    bool isShowingHistory() const { return m_isShowingHistory; }
    void setIsShowingHistory(bool showing);
    bool isShowingSettings() const { return m_isShowingSettings; }
    void setIsShowingSettings(bool showing);
    MobileCloudAIProvider cloudProvider() const { return m_cloudProvider; }
    void setCloudProvider(MobileCloudAIProvider provider);
    const QString &cloudModelName() const { return m_cloudModelName; }
    void setCloudModelName(const QString &name);
    const QString &cloudAPIKeyDraft() const { return m_cloudAPIKeyDraft; }
    void setCloudAPIKeyDraft(const QString &draft);
    const QString &cloudAPIStatus() const { return m_cloudAPIStatus; }
    void setCloudAPIStatus(const QString &status);
    bool isTestingCloudAPI() const { return m_isTestingCloudAPI; }
    void setIsTestingCloudAPI(bool testing);
    const OnDeviceModelState &onDeviceState() const { return m_onDeviceState; }
    void setOnDeviceState(const OnDeviceModelState &state);
    const std::optional<double> &modelDownloadProgress() const { return m_modelDownloadProgress; }
    void setModelDownloadProgress(const std::optional<double> &progress);
    const QString &modelDownloadProgressText() const { return m_modelDownloadProgressText; }
    void setModelDownloadProgressText(const QString &text);
    bool isModelUpgradeInProgress() const { return m_isModelUpgradeInProgress; }
    void setIsModelUpgradeInProgress(bool upgrading);
    const QString &responseLanguage() const { return m_responseLanguage; }
    void setResponseLanguage(const QString &language);
    const std::optional<QString> &selectedVoiceIdentifier() const { return m_selectedVoiceIdentifier; }
    void setSelectedVoiceIdentifier(const std::optional<QString> &identifier);
    bool autoReadReplies() const { return m_autoReadReplies; }
    void setAutoReadReplies(bool enabled);
    bool isVoiceCallActive() const { return m_isVoiceCallActive; }
    void setIsVoiceCallActive(bool active);
    bool shouldPresentVoiceCall() const { return m_shouldPresentVoiceCall; }
    void setShouldPresentVoiceCall(bool present);
    const std::optional<MobileDeviceTask> &pendingDeviceTask() const { return m_pendingDeviceTask; }
    void setPendingDeviceTask(const std::optional<MobileDeviceTask> &task);
    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    const QSet<QUuid> &pinnedConversationIDs() const { return m_pinnedConversationIDs; }
    void setPinnedConversationIDs(const QSet<QUuid> &ids);

    // ---- published fields (QML forms) ------------------------------------
    QVariantList conversationsForQml() const;
    QString selectedConversationIDForQml() const;
    QString modeForQml() const;
    void setModeForQml(const QString &raw); // unknown raw values are ignored
    QVariant pendingImageDataForQml() const;
    QVariantList pendingAttachmentsForQml() const;
    QVariant errorMessageForQml() const;
    QString cloudProviderForQml() const;
    QVariantMap onDeviceStateForQml() const;
    QVariant modelDownloadProgressForQml() const;
    QVariant selectedVoiceIdentifierForQml() const;
    void setSelectedVoiceIdentifierForQml(const QVariant &identifier); // null/undefined: absent
    QVariant pendingDeviceTaskForQml() const;
    QStringList pinnedConversationIDsForQml() const;
    QVariantMap currentConversationForQml() const;

    // ---- plain fields ----------------------------------------------------
    MobileSpeechController *speech() const { return m_speech; }
    MobileAccountController *accountController() const { return m_accountController; }
    MobileWorkspaceStore &store() const { return *m_store; }
    const std::shared_ptr<OnDeviceBrivel> &engine() const { return m_engine; }
    const std::shared_ptr<LocalModelStore> &modelStore() const { return m_modelStore; }
    const MobileKeychainStore &cloudKeychain() const { return m_cloudKeychain; }
    const TaskHandle &generationTask() const { return m_generationTask; }
    const TaskHandle &syncTask() const { return m_syncTask; }
    const TaskHandle &modelUpgradeTask() const { return m_modelUpgradeTask; }
    const QSet<QUuid> &executingDeviceTaskIDs() const { return m_executingDeviceTaskIDs; }
    UserDefaults &defaults() const { return *m_defaults; }
    Clock &clock() const { return *m_clock; }
    // The current time on the view model's clock: stamps of new messages and
    // conversations.
    Date now() const;

    // =====================================================================
    // Start-up and state (MobileViewModelState.cpp)
    // =====================================================================
    // The conversation whose id is the selection, else the first one.
    MobileConversation currentConversation() const;
    // Stores the first 4000 characters of the draft under
    // "brivel.draftAutosave".
    Q_INVOKABLE void saveDraft();
    // The hub's address and token of the signed-in session; nothing when
    // signed out or when the account controller is gone.
    std::optional<MobileVoiceHubConfiguration> voiceHubConfiguration() const;
    // Subscription handlers (delivered on the event loop, one per value).
    void applyDownloadProgress(const std::optional<double> &progress, const QString &statusText);
    void applyUpgradeState(bool upgrading);

    // =====================================================================
    // Settings (MobileViewModelSettings.cpp)
    // =====================================================================
    // The stored model name of `provider`, else its default; "" for local.
    QString cloudModelName(MobileCloudAIProvider provider) const;
    // The key stored for the current provider, as stored; absent for local,
    // when none is stored and on any keychain or decoding error.
    std::optional<QString> storedCloudAPIKey() const;
    void selectCloudProvider(MobileCloudAIProvider provider);
    Q_INVOKABLE void selectCloudProvider(const QString &raw); // unknown raw values are ignored
    Q_INVOKABLE void testCloudAPI();
    Q_INVOKABLE void deleteCloudAPIKey();
    Q_INVOKABLE bool saveCloudSettings();
    Q_INVOKABLE void savePreferences();
    // The body of the connection test that testCloudAPI starts.
    QCoro::Task<> runConnectionTest(MobileCloudAIProvider provider, QString apiKey, QString model);

    // =====================================================================
    // On-device model control (MobileViewModelModel.cpp)
    // =====================================================================
    static OnDeviceModelState mappedOnDeviceState(const LocalModelInstallState &state);
    Q_INVOKABLE void refreshOnDeviceState();
    Q_INVOKABLE void installOnDeviceModel();
    Q_INVOKABLE void scheduleModelUpgradeCheck();

    // =====================================================================
    // Saving and sync (MobileViewModelSync.cpp)
    // =====================================================================
    // Hands the workspace state of this moment to the store's writer thread
    // (MobileWorkspaceStore::saveInBackground) and returns at once.
    void saveWorkspace();
    // While saves fail: the one line the chat screen shows; empty after a
    // save that went well.
    static inline const QString saveFailureText =
        QStringLiteral("无法保存对话，可能是存储空间不足。新的消息在重新启动后会丢失。");
    Q_PROPERTY(QString saveFailureNotice READ saveFailureNotice NOTIFY saveFailureNoticeChanged)
    const QString &saveFailureNotice() const { return m_saveFailureNotice; }
    Q_SIGNAL void saveFailureNoticeChanged();
    void scheduleSync();
    Q_INVOKABLE void syncNow();
    // Takes a sync result into the list: `returned` is what the sync gave
    // back, `sent` the list that was handed to it.
    void applySyncedConversations(const QList<MobileConversation> &returned, const QList<MobileConversation> &sent);

    // =====================================================================
    // Composer, sending and reply generation (MobileViewModelSending.cpp)
    // =====================================================================
    // What a question takes with it when it is sent.
    struct QuestionSnapshot {
        QString question;
        QList<MobileMessage> history;
        QList<MobilePendingAttachment> attachments;
        std::optional<QByteArray> imageData;
        QUuid conversationID;
    };
    bool canSend() const;
    Q_INVOKABLE bool send();
    Q_INVOKABLE void retryLastQuestion();
    void attachPhoto(const std::optional<QByteArray> &data);
    // The screens' hand-over of a photo: its bytes, or null (no usable photo
    // came back), which only clears the pending photo.
    Q_INVOKABLE void attachPhotoData(const QVariant &data)
    {
        attachPhoto(data.isNull() || !data.isValid() ? std::nullopt : std::optional<QByteArray>(data.toByteArray()));
    }
    Q_INVOKABLE void importFiles(const QList<QUrl> &urls);
    void removeAttachment(const QUuid &id);
    Q_INVOKABLE void removeAttachment(const QString &id);
    void append(const MobileMessage &message, const QUuid &conversationID);
    void updateTitle(const QUuid &conversationID, const QString &text);
    QCoro::Task<> generateReply(QuestionSnapshot snapshot, CancelToken token);
    Q_INVOKABLE void stopGeneration();
    // The single user text sent to an online provider for `request`.
    static QString cloudUserContent(const MobileChatRequest &request);
    // The request for the engines: the question's snapshot with the switches
    // as they are now and the web text (absent when the search was off).
    MobileChatRequest chatRequest(const QuestionSnapshot &snapshot,
                                  const std::optional<QString> &webSearchContext) const;
    // The phone answers (the provider is local, no key is stored or a photo
    // goes with the question); otherwise `apiKey` holds the stored key.
    bool answersOnDevice(const QuestionSnapshot &snapshot, std::optional<QString> *apiKey) const;

    // =====================================================================
    // Phone commands (filled in with the phone-action work)
    // =====================================================================
    // Carries out a phone action token for the conversation asked; false for
    // no token or an unknown one.
    bool performPhoneCommand(const std::optional<QString> &token, const QUuid &conversationID);

    // =====================================================================
    // Device tasks from the paired computer: confirmation, the runs through
    // the hub statuses and the rejection (MobileViewModelDeviceTasks.cpp);
    // carrying a task out (MobileViewModelDeviceTaskExecutor.cpp)
    // =====================================================================
    // The subscription to the account controller's pending task: mirrors it
    // for the confirmation sheet and starts at once what needs no question.
    void handlePendingTask(const std::optional<MobileDeviceTask> &task);
    // The sheet's two approve choices. Takes the mirrored task when it waits
    // for the owner and is not already running.
    Q_INVOKABLE void approvePendingDeviceTask(bool alwaysAllow);
    // Runs a task that the hub already marks "confirmed" (never one that
    // always asks the owner first).
    void executeConfirmedDeviceTask(const MobileDeviceTask &task);
    // The sheet's "拒绝": reports "rejected" for the mirrored task.
    Q_INVOKABLE void rejectPendingDeviceTask();
    // The bodies of the two runs: "confirmed" (approval only, then the trust
    // step), "executing", the action, "completed"; on an error the message is
    // shown and "failed" is reported when "executing" had been accepted.
    QCoro::Task<> runDeviceTaskApproval(MobileDeviceTask task, bool alwaysAllow);
    QCoro::Task<> runConfirmedDeviceTask(MobileDeviceTask task);
    // Tasks that reach the microphone or Shortcuts: "run_shortcut",
    // "start_voice" and an "open_brivel_url" for the voice call. They never
    // run without the owner's decision on this phone and never make a
    // computer trusted.
    static bool alwaysAsksOwner(const MobileDeviceTask &task);
    // For the sheet: the mirrored task's description, and whether it is one
    // of those that always ask (no always-allow choice then).
    Q_INVOKABLE QString pendingDeviceTaskSummary() const;
    Q_INVOKABLE bool pendingDeviceTaskAlwaysAsks() const;

    // Carries a task in the status "executing" out on the phone. Throws
    // MobileAgentError, an error of the hub refresh, or CancelledError when
    // the view model goes away meanwhile.
    QCoro::Task<> executeDeviceTask(MobileDeviceTask task);
    // A conversation sync on demand whose result is taken over at once;
    // signed out: MobileAgentError executionFailed.
    QCoro::Task<> refreshConversationsFromHub();
    // The phone command that sending `text` in agent mode carries out. While
    // a prompt of a device task is sent, the microphone and Shortcuts are
    // never reached this way: the text goes to a model instead.
    std::optional<QString> phoneCommandForSending(const QString &text) const;

    // ---- further operations are declared below, one block per concern ----

    // =====================================================================
    // Conversation list (MobileViewModelConversations.cpp)
    // =====================================================================
    Q_PROPERTY(QVariantList filteredConversations READ filteredConversationsForQml NOTIFY
                   filteredConversationsChanged)
    Q_PROPERTY(QString statusSummary READ statusSummary NOTIFY statusSummaryChanged)
public:
    Q_INVOKABLE void startNewConversation();
    void selectConversation(const QUuid &id);
    Q_INVOKABLE void selectConversation(const QString &id);
    // The history's list: matching `searchText` (title or any message text,
    // letter case ignored by the current locale), pinned first, then newest
    // update first; stable.
    QList<MobileConversation> filteredConversations() const;
    QVariantList filteredConversationsForQml() const;
    bool isOrderedBefore(const MobileConversation &a, const MobileConversation &b) const;
    void togglePin(const QUuid &id);
    Q_INVOKABLE void togglePin(const QString &id);
    // Queues the deletion for the hub (and starts sending the queue), then
    // removes the conversation; the list never ends up empty.
    void deleteConversation(const QUuid &id);
    Q_INVOKABLE void deleteConversation(const QString &id);
    // "<n> 个对话 · <m> 条消息 · <thermal state>", the thermal state read anew.
    QString statusSummary() const;
    static QString thermalStateText(ThermalState state);
    ThermalStateSource &thermalStateSource() const { return *m_thermalStateSource; }
    void setThermalStateSource(ThermalStateSource *source); // null: the kernel's zones

    // =====================================================================
    // Markdown backup (MobileViewModelBackup.cpp)
    // =====================================================================
    // The chosen conversations (all when absent) as one Markdown text.
    QString exportMarkdown(const std::optional<QSet<QUuid>> &conversationIDs) const;
    Q_INVOKABLE QString exportMarkdown() const { return exportMarkdown(std::nullopt); }
    Q_INVOKABLE QString exportMarkdown(const QStringList &conversationIDs) const;
    QString markdown(const MobileConversation &conversation) const;

    // =====================================================================
    // Hand-offs from outside the app (MobileViewModelHandoffs.cpp)
    // =====================================================================
    static inline const QString pendingShortcutPromptKey = QStringLiteral("brivel.pendingShortcutPrompt");
    static inline const QString pendingVoiceCallKey = QStringLiteral("brivel.pendingVoiceCall");
    // The hand-offs taken over and not yet carried out, in the order they
    // came: a list of {"prompt": <text>} and {"voiceCall": true}.
    static inline const QString waitingHandOffsKey = QStringLiteral("brivel.waitingHandOffs");
    // Takes over the question and the voice-call request that the intents
    // left in the defaults and carries out, in order, what waits: a question
    // is asked without touching the composer; while an answer runs, it (and
    // whatever came after it) waits in the defaults and goes when the answer
    // has ended.
    Q_INVOKABLE void consumePendingShortcutRequests();
    // The same intake for a hand-off that reaches the chat screen while it
    // is up (a later start of the program told the running app).
    Q_INVOKABLE void takeHandOffsOnScreen();
    // The app's own URLs: brivel://voice and brivel://conversation?id=<UUID>;
    // anything else is dropped silently. True when the URL named a known
    // conversation, which is now the selected one (the screen then shows its
    // newest message).
    Q_INVOKABLE bool handleOpenURL(const QUrl &url);

    // =====================================================================
    // Phone commands (MobileViewModelPhoneCommands.cpp)
    // =====================================================================
    // The answer tasks that performPhoneCommand starts; each appends one
    // assistant answer to the conversation asked once its opener answered,
    // and gives back whether the phone did what was asked.
    QCoro::Task<bool> answerOpenExternalApp(QString appID, QString displayName, QUuid conversationID);
    QCoro::Task<bool> answerOpenXiaohongshu(QUuid conversationID);
    QCoro::Task<bool> answerOpenSystemSettings(QUuid conversationID);
    QCoro::Task<bool> answerRunShortcut(QString name, QUuid conversationID);
    // Opens a URL as the phone would; the app's own URLs come back to
    // handleOpenURL of this view model.
    QCoro::Task<bool> open(QUrl url);
    UrlOpener &urlOpener() const { return *m_urlOpener; }
    void setUrlOpener(UrlOpener *opener); // null: the desktop's
    const AgentWebAddresses &agentWebAddresses() const { return m_agentWebAddresses; }
    void setAgentWebAddresses(const AgentWebAddresses &addresses) { m_agentWebAddresses = addresses; }

signals:
    void filteredConversationsChanged();
    void statusSummaryChanged();

private:
    void connectConversationListSignals();
    // The conversation a new one displaces at the cap (see startNewConversation).
    std::optional<qsizetype> conversationToDrop(const QList<MobileConversation> &list, const QUuid &keep) const;
    void appendAssistantAnswer(const QString &text, const QUuid &conversationID);
    ThermalStateSource *m_thermalStateSource = ThermalStateSource::system();
    UrlOpener *m_urlOpener = UrlOpener::system();
    AgentWebAddresses m_agentWebAddresses;

public:

signals:
    void conversationsChanged();
    void selectedConversationIDChanged();
    void draftChanged();
    void modeChanged();
    void memoryEnabledChanged();
    void customMemoryChanged();
    void pendingImageDataChanged();
    void pendingAttachmentsChanged();
    void isWebSearchEnabledChanged();
    void isDeepThinkingEnabledChanged();
    void isImportingFilesChanged();
    void isGeneratingChanged();
    void errorMessageChanged();
    void isShowingHistoryChanged();
    void isShowingSettingsChanged();
    void cloudProviderChanged();
    void cloudModelNameChanged();
    void cloudAPIKeyDraftChanged();
    void cloudAPIStatusChanged();
    void isTestingCloudAPIChanged();
    void onDeviceStateChanged();
    void modelDownloadProgressChanged();
    void modelDownloadProgressTextChanged();
    void isModelUpgradeInProgressChanged();
    void responseLanguageChanged();
    void selectedVoiceIdentifierChanged();
    void autoReadRepliesChanged();
    void isVoiceCallActiveChanged();
    void shouldPresentVoiceCallChanged();
    void pendingDeviceTaskChanged();
    void searchTextChanged();
    void pinnedConversationIDsChanged();
    void currentConversationChanged();
    void canSendChanged();

private:
    void restoreSettings();
    void loadWorkspace(const MobileWorkspaceReadAhead *ahead);
    void subscribe();
    // Replaces any waiting or running sync by a new one, after the debounce
    // wait or at once.
    void startSync(bool afterDelay);
    // How a save on the writer thread ended, announced in the order written.
    void takeSaveOutcome(bool saved);
    QString m_saveFailureNotice;
    // Emits canSendChanged when the flag moved since the last call.
    void announceCanSend();
    // Both runs: `confirmFirst` for the approval run.
    static QCoro::Task<> runDeviceTaskSteps(QPointer<MobileViewModel> self, MobileDeviceTask task, bool confirmFirst,
                                            bool alwaysAllow);
    // Starts a run on the event loop: a view model gone by then starts
    // nothing.
    void startDeviceTaskRun(const MobileDeviceTask &task, bool confirmFirst, bool alwaysAllow);
    QCoro::Task<> sendDeviceTaskPrompt(MobileDeviceTask task);
    // Appends `question` and answers it; `fromComposer`: it takes the
    // composer's attachments and clears the composer.
    void ask(const QString &question, bool fromComposer);
    // Sends `text` as a question of its own (trimmed, cut to the question's
    // limit), as send() would, but leaves the composer alone: the owner's
    // draft and waiting attachments stay where they are and go with nothing.
    // False, with nothing changed, when it is blank or an answer runs.
    bool sendOutsideTheComposer(const QString &text);
    bool hasConversation(const QUuid &id) const;

    // ---- published ---------------------------------------------------------
    QList<MobileConversation> m_conversations;
    QUuid m_selectedConversationID;
    QString m_draft;
    MobileAnswerMode m_mode = MobileAnswerMode::assistant;
    bool m_memoryEnabled = true;
    QString m_customMemory;
    std::optional<QByteArray> m_pendingImageData;
    QList<MobilePendingAttachment> m_pendingAttachments;
    bool m_isWebSearchEnabled = false;
    bool m_isDeepThinkingEnabled = false;
    bool m_isImportingFiles = false;
    bool m_isGenerating = false;
    // Whether the end of an answer lets the waiting hand-offs go.
    bool m_watchesHandOffs = false;
    // The first waiting hand-off, removed from the defaults; none when the
    // list is empty, its first question must wait, or the removal failed.
    std::optional<QJsonObject> takeNextHandOff();
    void carryOutWaitingHandOffs();
    std::optional<QString> m_errorMessage;
    bool m_isShowingHistory = false;
    bool m_isShowingSettings = false;
    MobileCloudAIProvider m_cloudProvider = MobileCloudAIProvider::local;
    QString m_cloudModelName;
    QString m_cloudAPIKeyDraft;
    QString m_cloudAPIStatus;
    bool m_isTestingCloudAPI = false;
    OnDeviceModelState m_onDeviceState = OnDeviceModelState::modelMissing();
    std::optional<double> m_modelDownloadProgress;
    QString m_modelDownloadProgressText;
    bool m_isModelUpgradeInProgress = false;
    QString m_responseLanguage;
    std::optional<QString> m_selectedVoiceIdentifier;
    bool m_autoReadReplies = false;
    bool m_isVoiceCallActive = false;
    bool m_shouldPresentVoiceCall = false;
    std::optional<MobileDeviceTask> m_pendingDeviceTask;
    QString m_searchText;
    QSet<QUuid> m_pinnedConversationIDs;

    // ---- plain -------------------------------------------------------------
    MobileSpeechController *m_speech = nullptr; // owned (child)
    QPointer<MobileAccountController> m_accountController;
    MobileWorkspaceStore *m_store;
    std::shared_ptr<OnDeviceBrivel> m_engine;
    std::shared_ptr<LocalModelStore> m_modelStore;
    MobileKeychainStore m_cloudKeychain;
    TaskHandle m_generationTask;
    TaskHandle m_syncTask;
    TaskHandle m_modelUpgradeTask;
    QList<QMetaObject::Connection> m_accountCancellables;
    QSet<QUuid> m_executingDeviceTaskIDs;
    // True while the prompt of a device task is being sent.
    bool m_sendingDeviceTaskPrompt = false;
    // Whether the phone command the latest question ran was carried out:
    // empty while its answer task is still waiting for the system; null when
    // the latest question ran none.
    std::shared_ptr<std::optional<bool>> m_phoneCommandOutcome;

    UserDefaults *m_defaults;
    // The draft is saved at every keystroke: off the screen's thread, and
    // on the disk before the view model goes.
    std::unique_ptr<CoalescedDefaultsWriter> m_draftWriter;
    Clock *m_clock;
    // Counts generations started, so the end of a stopped older one can tell
    // that a newer one owns the generating state.
    quint64 m_generationSerial = 0;
    bool m_lastCanSend = false;
    // Cancelled when the view model goes away: work it started without
    // keeping a handle stops at its next await.
    CancelToken m_lifetime;
};

} // namespace brivel
