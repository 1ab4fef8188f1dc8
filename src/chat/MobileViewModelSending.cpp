// The composer side of the view model: what may be sent, how a question
// becomes a user message of the selected conversation, the attachment tray,
// asking the last question again, and the two conversation edits that
// sending needs (appending a message, naming a new conversation).
#include "MobileViewModel.h"

#include "MobileAgentRouter.h"
#include "MobileAttachmentLoader.h"
#include "TextLimits.h"

#include <algorithm>

namespace brivel {

namespace {

const QString describePhotosRequest = QStringLiteral("请描述这些图片。");
const QString summariseFilesRequest = QStringLiteral("请总结这些文件。");

bool allImages(const QList<MobilePendingAttachment> &attachments)
{
    return std::all_of(attachments.cbegin(), attachments.cend(),
                       [](const MobilePendingAttachment &a) { return a.isImage; });
}

std::optional<QByteArray> firstImageData(const QList<MobilePendingAttachment> &attachments)
{
    for (const MobilePendingAttachment &attachment : attachments) {
        if (attachment.isImage)
            return attachment.data;
    }
    return std::nullopt;
}

} // namespace

bool MobileViewModel::canSend() const
{
    if (m_isGenerating)
        return false;
    return !m_pendingAttachments.isEmpty() || !text::trimmedWhitespaceAndNewlines(m_draft).isEmpty();
}

bool MobileViewModel::send()
{
    QString question = text::trimmedWhitespaceAndNewlines(m_draft);
    if (question.isEmpty() && !m_pendingAttachments.isEmpty())
        question = allImages(m_pendingAttachments) ? describePhotosRequest : summariseFilesRequest;
    question = text::prefixCharacters(question, maximumQuestionCharacters);
    if (question.isEmpty() || !canSend())
        return false;
    ask(question, true);
    return true;
}

bool MobileViewModel::sendOutsideTheComposer(const QString &text)
{
    const QString question =
        text::prefixCharacters(text::trimmedWhitespaceAndNewlines(text), maximumQuestionCharacters);
    if (question.isEmpty() || m_isGenerating)
        return false;
    // A phone command that starts a new conversation empties the composer,
    // as the owner's own "new chat" does; what the owner had there is theirs
    // and comes back.
    const QString draft = m_draft;
    const QList<MobilePendingAttachment> attachments = m_pendingAttachments;
    const std::optional<QByteArray> imageData = m_pendingImageData;
    ask(question, false);
    if (m_draft != draft) {
        setDraft(draft);
        saveDraft();
    }
    if (m_pendingAttachments != attachments)
        setPendingAttachments(attachments);
    setPendingImageData(imageData);
    return true;
}

void MobileViewModel::ask(const QString &question, bool fromComposer)
{
    QuestionSnapshot snapshot;
    snapshot.question = question;
    snapshot.conversationID = m_selectedConversationID;
    if (m_memoryEnabled) {
        const QList<MobileMessage> messages = currentConversation().messages;
        snapshot.history = messages.mid(std::max<qsizetype>(0, messages.size() - maximumHistoryMessages));
    }
    if (fromComposer) {
        snapshot.attachments = m_pendingAttachments;
        snapshot.imageData = m_pendingImageData;
    }

    MobileMessage message;
    message.id = QUuid::createUuid();
    message.role = MobileMessage::Role::user;
    message.text = question;
    message.createdAt = now();
    QStringList names;
    for (const MobilePendingAttachment &attachment : snapshot.attachments)
        names.append(attachment.name);
    message.attachmentNames = names; // present, empty when nothing was attached
    append(message, snapshot.conversationID);
    if (currentConversation().title == newConversationTitle)
        updateTitle(snapshot.conversationID, question);

    if (fromComposer) {
        setDraft(QString());
        saveDraft();
        setPendingImageData(std::nullopt);
        setPendingAttachments({});
    }

    if (m_mode == MobileAnswerMode::agent && performPhoneCommand(phoneCommandForSending(question), snapshot.conversationID))
        return;

    setIsGenerating(true);
    setErrorMessage(std::nullopt);
    ++m_generationSerial;
    // The previous handle is let go, not cancelled: it can only be left over
    // from a generation that has ended or been stopped.
    m_generationTask.release();
    QPointer<MobileViewModel> self(this);
    auto work = [self, snapshot = std::move(snapshot)](CancelToken token) -> QCoro::Task<> {
        if (self)
            co_await self->generateReply(snapshot, token);
    };
    TaskHandle handle = TaskHandle::start(std::move(work));
    // An answer that needs no wait (the fixed self-introduction) has already
    // ended the generation inside start(); keep no handle of finished work.
    if (handle.isRunning())
        m_generationTask = std::move(handle);
    else
        handle.release();
}

void MobileViewModel::retryLastQuestion()
{
    if (m_isGenerating)
        return;
    const QList<MobileMessage> messages = currentConversation().messages;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == MobileMessage::Role::user) {
            setDraft(it->text);
            send();
            return;
        }
    }
}

void MobileViewModel::attachPhoto(const std::optional<QByteArray> &data)
{
    const bool accepted = data && MobileAttachmentLoader::isAcceptablePhoto(*data);
    setPendingImageData(accepted ? data : std::nullopt);
    if (accepted) {
        MobilePendingAttachment photo;
        photo.id = QUuid::createUuid();
        photo.name = QStringLiteral("照片-%1.jpg").arg(m_pendingAttachments.size() + 1);
        photo.data = *data;
        photo.isImage = true;
        QList<MobilePendingAttachment> attachments = m_pendingAttachments;
        attachments.append(photo);
        setPendingAttachments(attachments);
    } else if (data) {
        setErrorMessage(MobileAttachmentLoader::photoTooLargeText());
    }
}

namespace {

// A file of the tray, or nothing when it cannot be attached (the reason is
// not shown: the error line names the files).
std::optional<MobilePendingAttachment> loadedOrNothing(const QUrl &url)
{
    try {
        return MobileAttachmentLoader::loadPendingAttachment(url);
    } catch (...) {
        return std::nullopt;
    }
}

// Loads the files in their order, each appended to the tray at once. A PDF's
// text is read on a worker thread (it may take the loader's whole time bound)
// while the screen goes on; every other file is read here, so an import
// without a PDF has finished when importFiles returns.
QCoro::Task<> importInOrder(QPointer<MobileViewModel> self, QList<QUrl> urls)
{
    QStringList failed;
    for (const QUrl &url : urls) {
        std::optional<MobilePendingAttachment> attachment;
        if (MobileAttachmentLoader::isPdfFileName(url.fileName())) {
            std::function<std::optional<MobilePendingAttachment>()> load = [url] { return loadedOrNothing(url); };
            attachment = co_await runInPool<std::optional<MobilePendingAttachment>>(std::move(load));
            if (!self)
                co_return;
        } else {
            attachment = loadedOrNothing(url);
        }
        if (!attachment) {
            failed.append(url.fileName());
            continue;
        }
        QList<MobilePendingAttachment> attachments = self->pendingAttachments();
        attachments.append(*attachment);
        self->setPendingAttachments(attachments);
    }
    self->setErrorMessage(failed.isEmpty()
                              ? std::nullopt
                              : std::optional<QString>(MobileAttachmentLoader::unreadableFilesText(failed)));
}

} // namespace

void MobileViewModel::importFiles(const QList<QUrl> &urls)
{
    auto work = [self = QPointer<MobileViewModel>(this), urls](CancelToken) -> QCoro::Task<> {
        co_await importInOrder(self, urls);
    };
    TaskHandle::start(std::move(work)).release();
}

void MobileViewModel::removeAttachment(const QUuid &id)
{
    QList<MobilePendingAttachment> attachments = m_pendingAttachments;
    attachments.removeIf([&](const MobilePendingAttachment &a) { return a.id == id; });
    if (attachments.size() != m_pendingAttachments.size())
        setPendingAttachments(attachments);
    setPendingImageData(firstImageData(m_pendingAttachments));
}

void MobileViewModel::removeAttachment(const QString &id)
{
    if (const std::optional<QUuid> parsed = uuidFromText(id))
        removeAttachment(*parsed);
}

void MobileViewModel::append(const MobileMessage &message, const QUuid &conversationID)
{
    QList<MobileConversation> conversations = m_conversations;
    const auto it = std::find_if(conversations.begin(), conversations.end(),
                                 [&](const MobileConversation &c) { return c.id == conversationID; });
    if (it == conversations.end())
        return;
    it->messages.append(message);
    it->updatedAt = now();
    setConversations(conversations);
    saveWorkspace();
    scheduleSync();
}

void MobileViewModel::updateTitle(const QUuid &conversationID, const QString &text)
{
    QList<MobileConversation> conversations = m_conversations;
    const auto it = std::find_if(conversations.begin(), conversations.end(),
                                 [&](const MobileConversation &c) { return c.id == conversationID; });
    if (it == conversations.end())
        return;
    it->title = text::prefixCharacters(text, maximumTitleCharacters);
    setConversations(conversations);
}

} // namespace brivel
