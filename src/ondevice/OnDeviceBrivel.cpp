/*
 * Answers a chat request from a locally run model, or throws the reason it cannot. reply works
 * through fixed gates: a canned identity answer, the model store's state, the photo check, and
 * last the engine. Identity questions are therefore answered even when no model is installed or a
 * photo is attached.
 */
#include "OnDeviceBrivel.h"

#include "TextLimits.h"

#include <array>

namespace brivel {

QString OnDeviceBrivelError::errorDescription() const
{
    // photosUnavailable() is given no state, so this case has to return before m_state is
    // dereferenced.
    if (m_case == Case::photosUnavailable)
        return QStringLiteral("轻量本地模型暂时只支持文字，照片理解将在后续版本加入。");
    switch (m_state->kind()) {
    case OnDeviceModelState::Kind::failed: return m_state->failureMessage();
    case OnDeviceModelState::Kind::ready: return QStringLiteral("手机本地模型已就绪");
    case OnDeviceModelState::Kind::modelMissing: return QStringLiteral("请先下载本地模型");
    case OnDeviceModelState::Kind::modelDownloading: return QStringLiteral("正在下载手机本地模型");
    }
    return {};
}

OnDeviceBrivel::OnDeviceBrivel(std::shared_ptr<ModelStateSource> modelStore, std::shared_ptr<LlamaLocalEngine> engine)
    : m_modelStore(std::move(modelStore)), m_engine(std::move(engine))
{
}

// Needs both a phrase from the list and a word addressing the assistant. "Who made you?" gets the
// fixed sentence, while "who built the pyramids" gives nullopt and goes on to the model.
std::optional<QString> OnDeviceBrivel::identityAnswer(const QString &text)
{
    // The English phrases must stay lower case, because they are compared with lower-cased text.
    static const std::array<QString, 14> phrases = {
        QStringLiteral("谁打造"),   QStringLiteral("谁开发"),   QStringLiteral("谁创造"),      QStringLiteral("谁制造"),
        QStringLiteral("谁生产"),   QStringLiteral("哪家公司"), QStringLiteral("哪个公司"),    QStringLiteral("什么公司"),
        QStringLiteral("被谁"),     QStringLiteral("由谁"),     QStringLiteral("who made"),    QStringLiteral("who built"),
        QStringLiteral("who created"), QStringLiteral("who developed"),
    };
    const QString t = text::trimmedWhitespaceAndNewlines(text).toLower();
    if (t.isEmpty())
        return std::nullopt;
    const bool aboutAssistant = t.contains(QStringLiteral("你")) || t.contains(QStringLiteral("您"))
        || t.contains(QStringLiteral("you"));
    for (const QString &phrase : phrases) {
        if (!t.contains(phrase))
            continue;
        // Further phrases cannot change this result, so the search ends at the first match.
        if (!aboutAssistant)
            return std::nullopt;
        // The whole text picks the language, not the phrase that matched: a Chinese question that
        // also contains "who " is answered in English.
        if (t.contains(QStringLiteral("who ")))
            return QStringLiteral("I am Brivel, produced by Oskaro.");
        return QStringLiteral("我是 Brivel，由Oskaro公司生产。");
    }
    return std::nullopt;
}

QCoro::Task<QString> OnDeviceBrivel::reply(MobileChatRequest request, CancelToken token)
{
    if (auto answer = identityAnswer(request.message))
        co_return *answer;

    // One snapshot serves both the switch and the failure message, so the two agree even if the
    // store changes meanwhile.
    const LocalModelInstallState state = m_modelStore->state();
    switch (state.kind()) {
    case LocalModelInstallState::Kind::ready:
        break;
    case LocalModelInstallState::Kind::missing:
        throw OnDeviceBrivelError::unavailable(OnDeviceModelState::modelMissing());
    case LocalModelInstallState::Kind::downloading:
        throw OnDeviceBrivelError::unavailable(OnDeviceModelState::modelDownloading());
    case LocalModelInstallState::Kind::failed:
        throw OnDeviceBrivelError::unavailable(OnDeviceModelState::failed(state.failureMessage()));
    }
    // Checked after the state, so a photo sent while the model is missing reports the missing
    // model.
    if (request.imageData.has_value())
        throw OnDeviceBrivelError::photosUnavailable();

    const QUrl modelURL = m_modelStore->modelURL();
    // Hold the engine for the length of the run; nothing of this object is
    // touched once the engine has the request.
    const std::shared_ptr<LlamaLocalEngine> engine = m_engine;
    // The request is moved away here; whatever needs its message or image has to run earlier.
    co_return co_await engine->generate(std::move(request), modelURL, replyTokenBudget, token);
}

} // namespace brivel
