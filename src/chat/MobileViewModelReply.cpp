// The answer to one question: the optional web search, the request built
// from the question's snapshot and the current switches, the choice between
// the phone's own model and an online provider, and what success, failure
// and a stop leave behind.
#include "MobileViewModel.h"

#include "LocalModelStore.h"
#include "MobileCloudModelClient.h"
#include "MobileAttachmentLoader.h"
#include "TextLimits.h"

#include <algorithm>

namespace brivel {

namespace {

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return userFacingMessage(e);
    } catch (...) {
        qWarning("unexpected error of no known type");
    }
    return unexpectedErrorText();
}

// "文件：" + name + "\n" + text for every attachment that carries text.
QString documentContext(const QList<MobilePendingAttachment> &attachments)
{
    QStringList blocks;
    for (const MobilePendingAttachment &attachment : attachments) {
        if (attachment.extractedText)
            blocks.append(QStringLiteral("文件：") + attachment.name + QLatin1Char('\n') + *attachment.extractedText);
    }
    return blocks.join(QStringLiteral("\n\n---\n\n"));
}

bool hasPhoto(const QList<MobilePendingAttachment> &attachments)
{
    return std::any_of(attachments.cbegin(), attachments.cend(),
                       [](const MobilePendingAttachment &a) { return a.isImage; });
}

} // namespace

MobileChatRequest MobileViewModel::chatRequest(const QuestionSnapshot &snapshot,
                                               const std::optional<QString> &webSearchContext) const
{
    MobileChatRequest request;
    request.mode = rawValue(m_mode == MobileAnswerMode::agent ? MobileAnswerMode::assistant : m_mode);
    request.message = snapshot.question;
    request.history = snapshot.history;
    if (m_memoryEnabled && !m_customMemory.isEmpty())
        request.memory = text::prefixCharacters(m_customMemory, maximumMemoryCharacters);
    for (const MobilePendingAttachment &attachment : snapshot.attachments) {
        if (attachment.isImage) {
            request.imageData = attachment.data;
            break;
        }
    }
    request.documentContext = documentContext(snapshot.attachments);
    request.webSearchContext = webSearchContext;
    request.deepThinking = m_isDeepThinkingEnabled;
    request.responseLanguage = m_responseLanguage;
    return request;
}

QString MobileViewModel::cloudUserContent(const MobileChatRequest &request)
{
    using text::characterCount;
    using text::prefixCharacters;
    const QString separator = QStringLiteral("\n\n");
    const QString documentHeading = QStringLiteral("附件内容：\n");
    const QString webHeading = QStringLiteral("联网资料：\n");
    const QString memoryHeading = QStringLiteral("用户记忆：\n");
    const QString languageLine = QStringLiteral("请使用") + request.responseLanguage + QStringLiteral("回答。");

    const bool hasDocument = request.documentContext && !request.documentContext->isEmpty();
    const bool hasWeb = request.webSearchContext && !request.webSearchContext->isEmpty();
    const bool hasMemory = request.memory && !request.memory->isEmpty();
    QString document = hasDocument ? prefixCharacters(*request.documentContext, 12000) : QString();
    QString web = hasWeb ? prefixCharacters(*request.webSearchContext, 8000) : QString();
    const QString memory = hasMemory ? prefixCharacters(*request.memory, 2000) : QString();

    // The client sends only the prompt's first characters: the attachment's
    // part gives way so that the question, the search results, the memory
    // and the language line after it arrive whole. Only if those alone are
    // too long (a long question with long results) do the results give way
    // too. A part left with no room is left out, heading and all. Line feeds
    // never join characters, so the parts' counts add up.
    const qsizetype limit = MobileCloudModelClient::maximumPromptCharacters;
    qsizetype kept = characterCount(request.message) + characterCount(separator) + characterCount(languageLine);
    if (hasMemory)
        kept += characterCount(memoryHeading) + characterCount(memory) + characterCount(separator);
    const auto fit = [&](QString &part, const QString &heading) {
        const qsizetype room = limit - kept - characterCount(heading) - characterCount(separator);
        part = room > 0 ? prefixCharacters(part, room) : QString();
        if (!part.isEmpty())
            kept += characterCount(heading) + characterCount(part) + characterCount(separator);
    };
    if (hasWeb)
        fit(web, webHeading);
    if (hasDocument)
        fit(document, documentHeading);

    QStringList parts{request.message};
    if (!document.isEmpty())
        parts.append(documentHeading + document);
    if (!web.isEmpty())
        parts.append(webHeading + web);
    if (hasMemory)
        parts.append(memoryHeading + memory);
    parts.append(languageLine);
    return parts.join(separator);
}

bool MobileViewModel::answersOnDevice(const QuestionSnapshot &snapshot, std::optional<QString> *apiKey) const
{
    if (m_cloudProvider == MobileCloudAIProvider::local)
        return true;
    *apiKey = storedCloudAPIKey();
    if (!*apiKey)
        return true;
    return hasPhoto(snapshot.attachments);
}

QCoro::Task<> MobileViewModel::generateReply(QuestionSnapshot snapshot, CancelToken token)
{
    // The task may outlive the view model: after every wait, nothing is
    // touched when it has gone.
    const QPointer<MobileViewModel> self(this);
    const quint64 serial = m_generationSerial;

    std::optional<QString> webSearchContext;
    bool cancelled = false;
    if (m_isWebSearchEnabled) {
        try {
            const MobileWebSearch search;
            const QString query = snapshot.question;
            QCoro::Task<QString> pending = search.fetchWebSearchContext(query, token);
            webSearchContext = co_await std::move(pending);
        } catch (const CancelledError &) {
            cancelled = true;
        } catch (...) {
            webSearchContext = MobileWebSearch::fallbackText();
        }
        if (!self)
            co_return;
    }

    std::optional<QString> answer;
    std::exception_ptr failure;
    if (!cancelled && !token.isCancelled()) {
        const MobileChatRequest request = chatRequest(snapshot, webSearchContext);
        std::optional<QString> apiKey;
        try {
            if (answersOnDevice(snapshot, &apiKey)) {
                // Held for the length of the run, whatever happens to the
                // view model meanwhile.
                const std::shared_ptr<OnDeviceBrivel> engine = m_engine;
                QCoro::Task<QString> pending = engine->reply(request, token);
                answer = co_await std::move(pending);
            } else {
                const QString prompt = cloudUserContent(request);
                QCoro::Task<QString> pending = MobileCloudModelClient::completeChat(
                    m_cloudProvider, *apiKey, m_cloudModelName, prompt, snapshot.history, m_isDeepThinkingEnabled,
                    token);
                answer = co_await std::move(pending);
            }
        } catch (const CancelledError &) {
            cancelled = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
    }

    // A stopped generation ends as a cancellation whatever its last wait gave
    // back: no answer is appended after the stop and nothing is refilled.
    if (cancelled || token.isCancelled()) {
        // A newer question owns the error line once it has been sent.
        if (serial == m_generationSerial)
            setErrorMessage(std::nullopt);
    } else if (answer) {
        MobileMessage message;
        message.id = QUuid::createUuid();
        message.role = MobileMessage::Role::assistant;
        message.text = *answer;
        message.createdAt = now();
        append(message, snapshot.conversationID);
        if (m_autoReadReplies && !m_isVoiceCallActive)
            m_speech->toggleSpeaking(message, m_selectedVoiceIdentifier);
    } else {
        setErrorMessage(errorText(failure));
        const LocalModelInstallState state =
            m_modelStore ? m_modelStore->state() : m_engine->modelStore()->state();
        setOnDeviceState(mappedOnDeviceState(state));
        if (m_draft.isEmpty())
            setDraft(snapshot.question);
        if (!m_pendingImageData)
            setPendingImageData(snapshot.imageData);
        if (m_pendingAttachments.isEmpty())
            setPendingAttachments(snapshot.attachments);
    }

    // Only the generation that still owns the generating state ends it; a
    // stopped one gave it up at the stop.
    if (serial == m_generationSerial && !token.isCancelled()) {
        setIsGenerating(false);
        m_generationTask.release();
    }
}

void MobileViewModel::stopGeneration()
{
    m_generationTask.cancel();
    setIsGenerating(false);
}

} // namespace brivel
