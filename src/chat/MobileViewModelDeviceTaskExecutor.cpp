// Carrying out a device task the owner (or a trusted computer) approved.
// Seven actions only, each with a strictly checked payload; a task is
// checked completely before anything on the phone changes.
#include "MobileViewModel.h"

#include "MobileAgentRouter.h"

#include <QUrl>

#include <algorithm>

namespace brivel {

namespace {

constexpr std::chrono::milliseconds generationPollInterval{100};

std::optional<QString> payloadValue(const MobileDeviceTask &task, const QString &key)
{
    if (!task.payload.contains(key))
        return std::nullopt;
    return task.payload.value(key);
}

std::optional<MobileAnswerMode> payloadMode(const MobileDeviceTask &task)
{
    const std::optional<QString> raw = payloadValue(task, QStringLiteral("mode"));
    return raw ? answerModeFromRawValue(*raw) : std::nullopt;
}

} // namespace

bool MobileViewModel::hasConversation(const QUuid &id) const
{
    return std::any_of(m_conversations.cbegin(), m_conversations.cend(),
                       [&id](const MobileConversation &conversation) { return conversation.id == id; });
}

QCoro::Task<> MobileViewModel::executeDeviceTask(MobileDeviceTask task)
{
    if (task.status != taskstatus::executing || !allowedDeviceTaskActions().contains(task.action))
        throw MobileAgentError::unsupportedAction();
    const QString &action = task.action;
    // Every wait below may outlast the view model; nothing of it is touched
    // after one without this check.
    const QPointer<MobileViewModel> self(this);

    if (action == QLatin1String("new_chat")) {
        startNewConversation();
        co_return;
    }
    if (action == QLatin1String("open_conversation")) {
        const std::optional<QString> text = payloadValue(task, QStringLiteral("conversationID"));
        const std::optional<QUuid> id = text ? uuidFromText(*text) : std::nullopt;
        if (!id)
            throw MobileAgentError::invalidPayload();
        if (!hasConversation(*id)) {
            auto refresh = refreshConversationsFromHub();
            co_await refresh;
            if (!self)
                throw CancelledError{};
            if (!self->hasConversation(*id))
                throw MobileAgentError::executionFailed();
        }
        self->selectConversation(*id);
        co_return;
    }
    if (action == QLatin1String("set_mode")) {
        const std::optional<MobileAnswerMode> mode = payloadMode(task);
        if (!mode)
            throw MobileAgentError::invalidPayload();
        setMode(*mode);
        co_return;
    }
    if (action == QLatin1String("send_prompt")) {
        auto send = sendDeviceTaskPrompt(task);
        co_await send;
        co_return;
    }
    if (action == QLatin1String("start_voice")) {
        setShouldPresentVoiceCall(true);
        co_return;
    }

    std::optional<QUrl> url;
    if (action == QLatin1String("open_brivel_url")) {
        const std::optional<QString> text = payloadValue(task, QStringLiteral("url"));
        const QUrl parsed = text ? QUrl(*text, QUrl::StrictMode) : QUrl();
        if (!parsed.isValid() || parsed.scheme().toLower() != UrlOpener::appScheme)
            throw MobileAgentError::invalidPayload();
        url = parsed;
    } else {
        // "run_shortcut". The payload's "input" is only ever shown, never
        // handed to the Shortcut.
        const std::optional<QString> name =
            boundedTrimmed(payloadValue(task, QStringLiteral("name")), shortcutNameScalarLimit);
        if (!name || !isAcceptableShortcutName(*name))
            throw MobileAgentError::invalidPayload();
        url = shortcutRunURL(*name);
        if (!url)
            throw MobileAgentError::invalidPayload();
    }
    auto opening = open(*url);
    const bool opened = co_await opening;
    if (!opened)
        throw MobileAgentError::executionFailed();
}

QCoro::Task<> MobileViewModel::sendDeviceTaskPrompt(MobileDeviceTask task)
{
    const std::optional<QString> prompt =
        boundedTrimmed(payloadValue(task, QStringLiteral("prompt")), deviceTaskPromptScalarLimit);
    if (!prompt)
        throw MobileAgentError::invalidPayload();
    // Both values are checked before anything changes.
    std::optional<MobileAnswerMode> mode;
    if (task.payload.contains(QStringLiteral("mode"))) {
        mode = payloadMode(task);
        if (!mode)
            throw MobileAgentError::invalidPayload();
    }
    // A question cannot be sent while an answer runs: refused before the
    // owner's draft and mode are touched.
    if (m_isGenerating)
        throw MobileAgentError::executionFailed();

    // The composer is the owner's: the task's question is sent beside it,
    // so the typed draft and the waiting attachments stay there (they never
    // go with the task's question). The task borrows the mode until the
    // answer is done (the answer reads the mode when it builds its request).
    const QString ownerDraft = m_draft;
    const MobileAnswerMode ownerMode = m_mode;
    if (mode)
        setMode(*mode);

    const QUuid conversationID = m_selectedConversationID;
    QSet<QUuid> earlierAnswers;
    for (const MobileMessage &message : currentConversation().messages)
        if (message.role == MobileMessage::Role::assistant)
            earlierAnswers.insert(message.id);

    m_sendingDeviceTaskPrompt = true;
    m_phoneCommandOutcome.reset();
    const bool sent = sendOutsideTheComposer(*prompt);
    m_sendingDeviceTaskPrompt = false;
    // Set when the question ran a phone command instead of asking a model.
    const std::shared_ptr<std::optional<bool>> command = m_phoneCommandOutcome;
    const auto giveModeBack = [this, mode, ownerMode] {
        if (mode && m_mode == *mode)
            setMode(ownerMode);
    };
    if (!sent) {
        giveModeBack();
        throw MobileAgentError::executionFailed();
    }

    const QPointer<MobileViewModel> self(this);
    const CancelToken lifetime = m_lifetime;
    Clock *clock = m_clock;
    // A phone command reports what the system did; a question, its answer.
    const auto stillRunning = [&self, command] {
        return command ? !command->has_value() : self->m_isGenerating;
    };
    while (self && stillRunning()) {
        lifetime.throwIfCancelled();
        auto pause = clock->sleep(generationPollInterval, lifetime);
        co_await pause;
    }
    if (!self)
        throw CancelledError{};
    giveModeBack();
    // A failed answer puts its question back into an empty composer; that
    // question was the task's, not the owner's.
    if (self->m_draft == *prompt && ownerDraft != *prompt) {
        self->setDraft(ownerDraft);
        self->saveDraft();
    }

    if (command) {
        if (**command)
            co_return;
        throw MobileAgentError::executionFailed();
    }
    for (const MobileConversation &conversation : std::as_const(self->m_conversations)) {
        if (conversation.id != conversationID)
            continue;
        for (const MobileMessage &message : conversation.messages)
            if (message.role == MobileMessage::Role::assistant && !earlierAnswers.contains(message.id))
                co_return;
        break;
    }
    // The answer failed or the conversation went away.
    throw MobileAgentError::executionFailed();
}

QCoro::Task<> MobileViewModel::refreshConversationsFromHub()
{
    const QPointer<MobileAccountController> account = m_accountController;
    if (!account || !account->isSignedIn())
        throw MobileAgentError::executionFailed();
    const QPointer<MobileViewModel> self(this);
    const CancelToken lifetime = m_lifetime;
    const QList<MobileConversation> snapshot = m_conversations;
    auto call = account->synchronize(snapshot, lifetime);
    const QList<MobileConversation> returned = co_await call;
    if (!self || lifetime.isCancelled())
        throw CancelledError{};
    self->applySyncedConversations(returned, snapshot);
}

std::optional<QString> MobileViewModel::phoneCommandForSending(const QString &text) const
{
    std::optional<QString> token = localPhoneCommand(text);
    if (m_sendingDeviceTaskPrompt && token
        && (token->startsWith(phonetoken::runShortcutPrefix) || *token == phonetoken::startVoice))
        return std::nullopt;
    return token;
}

} // namespace brivel
