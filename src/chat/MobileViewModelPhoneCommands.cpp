// Phone action tokens carried out for the conversation asked, with the
// answers written into it.
#include "MobileViewModel.h"

#include "MobileAgentRouter.h"

namespace brivel {

namespace {

// Starts an answer task later on the event loop: the command returns first,
// nobody keeps or cancels the task, and a view model gone by then starts
// nothing.
template <typename Answer>
void startAnswerTask(MobileViewModel *model, Answer answer)
{
    // Queued even though caller and model may share a thread; a direct call would run the answer
    // up to its first wait inside performPhoneCommand, before the outcome is published.
    QMetaObject::invokeMethod(
        model,
        [answer = std::move(answer)]() mutable {
            // The stored answer is moved on into the task, which is why the outer lambda is
            // mutable and good for one run.
            TaskHandle::start([answer = std::move(answer)](CancelToken) -> QCoro::Task<> { co_await answer(); })
                .release();
        },
        Qt::QueuedConnection);
}

} // namespace

// Returns whether the token was recognised, not whether the action worked. Success arrives in
// m_phoneCommandOutcome: at once for actions inside the app, later for those that wait for the
// system. A prefixed token carries its argument in the rest of the text, so openExternalPrefix
// followed by "abc" gives the app id "abc".
bool MobileViewModel::performPhoneCommand(const std::optional<QString> &token, const QUuid &conversationID)
{
    // Cleared before any return, so a missing or unknown token cannot leave the previous command's
    // outcome to be read as its own.
    m_phoneCommandOutcome.reset();
    if (!token)
        return false;
    const QString &command = *token;
    // The closures below run after this call has returned, so they hold the view model weakly and
    // copy the id and texts they need.
    QPointer<MobileViewModel> self(this);
    // Filled in once the command has been carried out, or has failed.
    const auto outcome = std::make_shared<std::optional<bool>>();
    if (command.startsWith(phonetoken::openExternalPrefix)) {
        const QString appID = command.mid(phonetoken::openExternalPrefix.size());
        const QString displayName = externalAppDisplayName(appID);
        // If the view model is gone before the answer starts, the outcome stays empty, which is
        // different from a stored false.
        startAnswerTask(this, [self, appID, displayName, conversationID, outcome]() -> QCoro::Task<> {
            if (self)
                *outcome = co_await self->answerOpenExternalApp(appID, displayName, conversationID);
        });
    } else if (command == phonetoken::openXiaohongshu) {
        startAnswerTask(this, [self, conversationID, outcome]() -> QCoro::Task<> {
            if (self)
                *outcome = co_await self->answerOpenXiaohongshu(conversationID);
        });
    } else if (command == phonetoken::openSystemSettings) {
        startAnswerTask(this, [self, conversationID, outcome]() -> QCoro::Task<> {
            if (self)
                *outcome = co_await self->answerOpenSystemSettings(conversationID);
        });
    } else if (command == phonetoken::openBrivelSettings) {
        // Actions inside the app need no wait: the answer is written and the outcome set before
        // this method returns.
        appendAssistantAnswer(QStringLiteral("已打开 Brivel 应用内设置。"), conversationID);
        setIsShowingSettings(true);
        *outcome = true;
    } else if (command == phonetoken::startVoice) {
        appendAssistantAnswer(QStringLiteral("正在打开 Brivel 语音通话。"), conversationID);
        setShouldPresentVoiceCall(true);
        *outcome = true;
    } else if (command == phonetoken::newChat) {
        // No answer text is written here, and conversationID is not used.
        startNewConversation();
        *outcome = true;
    } else if (command.startsWith(phonetoken::runShortcutPrefix)) {
        // The name is whatever follows the prefix; an empty rest is passed on as an empty name.
        const QString name = command.mid(phonetoken::runShortcutPrefix.size());
        startAnswerTask(this, [self, name, conversationID, outcome]() -> QCoro::Task<> {
            if (self)
                *outcome = co_await self->answerRunShortcut(name, conversationID);
        });
    } else {
        return false;
    }
    // Shared with the answer task, which fills it in later. A following command puts its own
    // object here, so a slow earlier task writes to the old one and cannot overwrite the newer
    // outcome.
    m_phoneCommandOutcome = outcome;
    return true;
}

// Each answer task holds the view model weakly across its one wait: the
// view model may be gone when the system answers, and then nothing is
// written.

QCoro::Task<bool> MobileViewModel::answerOpenExternalApp(QString appID, QString displayName, QUuid conversationID)
{
    // The arguments are taken by value because the coroutine reads them again after the wait, when
    // the caller's variables may have gone.
    QPointer<MobileViewModel> self(this);
    // Opener and addresses are fetched before the wait, so no member is read during it. The opener
    // is a plain pointer and must stay alive until the wait ends, even if setUrlOpener installs
    // another meanwhile.
    UrlOpener *opener = m_urlOpener;
    const AgentWebAddresses addresses = m_agentWebAddresses;
    const bool opened = co_await openExternalApp(*opener, appID, addresses);
    if (!self)
        co_return opened;
    self->appendAssistantAnswer(opened ? QStringLiteral("已打开 ") + displayName + QStringLiteral("。")
                                       : QStringLiteral("没有找到 ") + displayName +
                                             QStringLiteral("，手机没有执行其他操作。"),
                                conversationID);
    co_return opened;
}

QCoro::Task<bool> MobileViewModel::answerOpenXiaohongshu(QUuid conversationID)
{
    QPointer<MobileViewModel> self(this);
    UrlOpener *opener = m_urlOpener;
    const AgentWebAddresses addresses = m_agentWebAddresses;
    const bool opened = co_await openXiaohongshu(*opener, addresses);
    // The result is still returned, so the shared outcome is filled although no message can be
    // written.
    if (!self)
        co_return opened;
    self->appendAssistantAnswer(opened ? QStringLiteral("已打开小红书。") : QStringLiteral("没有找到小红书，已保留当前页面。"),
                                conversationID);
    co_return opened;
}

QCoro::Task<bool> MobileViewModel::answerOpenSystemSettings(QUuid conversationID)
{
    QPointer<MobileViewModel> self(this);
    UrlOpener *opener = m_urlOpener;
    const bool opened = co_await openAppSettings(*opener);
    if (!self)
        co_return opened;
    // The answer goes to the conversation that asked, even if another one has been selected during
    // the wait.
    self->appendAssistantAnswer(opened ? QStringLiteral("已打开系统设置中的 Brivel 页面。")
                                       : QStringLiteral("系统没有允许打开设置页面。"),
                                conversationID);
    co_return opened;
}

QCoro::Task<bool> MobileViewModel::answerRunShortcut(QString name, QUuid conversationID)
{
    QPointer<MobileViewModel> self(this);
    UrlOpener *opener = m_urlOpener;
    const bool opened = co_await runShortcut(*opener, name);
    if (!self)
        co_return opened;
    // A true result means that the request to run was accepted; the text says "requested" and
    // makes no claim that the shortcut finished.
    self->appendAssistantAnswer(opened ? QStringLiteral("已请求运行快捷指令“") + name + QStringLiteral("”。")
                                       : QStringLiteral("无法运行快捷指令“") + name +
                                             QStringLiteral("”，请检查它是否已安装。"),
                                conversationID);
    co_return opened;
}

QCoro::Task<bool> MobileViewModel::open(QUrl url)
{
    QPointer<MobileViewModel> self(this);
    UrlOpener *opener = m_urlOpener;
    // The handler may be called after the view model has gone, so it holds it weakly. The result
    // of handleOpenURL is dropped here.
    UrlOpener::InAppHandler inApp = [self](const QUrl &own) {
        if (self)
            self->handleOpenURL(own);
    };
    // The qualified name is needed: inside the class, plain open would find this method instead of
    // the free function.
    co_return co_await brivel::open(*opener, std::move(url), std::move(inApp));
}

// A null opener selects the system one, so the answer tasks can dereference m_urlOpener without a
// check. The pointer is stored without taking ownership.
void MobileViewModel::setUrlOpener(UrlOpener *opener) { m_urlOpener = opener ? opener : UrlOpener::system(); }

void MobileViewModel::appendAssistantAnswer(const QString &text, const QUuid &conversationID)
{
    append(MobileMessage{QUuid::createUuid(), MobileMessage::Role::assistant, text, now(), std::nullopt},
           conversationID);
}

} // namespace brivel
