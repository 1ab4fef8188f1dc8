/*
 * Runs a spoken question-and-answer loop between the voice controller and the chat model. A final
 * transcript is sent as a question; when the model stops generating, the new answer is spoken, and
 * the end of the speech starts listening again. The waiting flag ties the two halves together: it
 * goes up with a question and down once the outcome is handled, so a generation that ends with no
 * question pending is not spoken. The started, closed and ended flags are never reset, so one
 * object serves one call.
 */
#include "VoiceCallScreenState.h"

#include "BrivelMobileApp.h"

namespace brivel {

namespace {

// A platform set in the environment is taken whole, its clock included; the app's clock is filled
// in only when there is none.
MobileVoiceCallController::Platform callPlatform()
{
    MobileVoiceCallController::Platform platform;
    if (BrivelMobileApp *app = BrivelMobileApp::instance()) {
        if (app->environment().voiceCallPlatform)
            platform = *app->environment().voiceCallPlatform;
        else
            platform.clock = app->clock();
    }
    return platform;
}

} // namespace

VoiceCallScreenState::VoiceCallScreenState(QObject *parent)
    : QObject(parent), m_call(std::make_unique<MobileVoiceCallController>(callPlatform()))
{
    connect(m_call.get(), &MobileVoiceCallController::stateChanged, this, &VoiceCallScreenState::stateChanged);
    connect(m_call.get(), &MobileVoiceCallController::transcriptChanged, this,
            &VoiceCallScreenState::transcriptChanged);
    connect(m_call.get(), &MobileVoiceCallController::isMutedChanged, this, &VoiceCallScreenState::isMutedChanged);
}

VoiceCallScreenState::~VoiceCallScreenState()
{
    // A screen torn down without its own end still gives the microphone
    // back and lets the chat read answers aloud again.
    if (m_started)
        endCall();
}

void VoiceCallScreenState::setModel(MobileViewModel *model)
{
    if (m_model == model)
        return;
    // Without this, a model that was replaced could still set off speech when its generation ends.
    disconnect(m_generatingConnection);
    m_model = model;
    if (model) {
        m_generatingConnection = connect(model, &MobileViewModel::isGeneratingChanged, this,
                                         [this] {
                                             if (m_model)
                                                 speakLatestReply(m_model->isGenerating());
                                         });
    }
    emit modelChanged();
}

QString VoiceCallScreenState::stateForQml() const
{
    using Kind = MobileVoiceCallController::StateKind;
    switch (m_call->stateKind()) {
    case Kind::failed:
        return QStringLiteral("failed");
    case Kind::idle:
        return QStringLiteral("idle");
    case Kind::listening:
        return QStringLiteral("listening");
    case Kind::thinking:
        return QStringLiteral("thinking");
    case Kind::speaking:
        return QStringLiteral("speaking");
    }
    // Reached only by a value outside the enumerators handled above.
    return QStringLiteral("idle");
}

QString VoiceCallScreenState::title() const
{
    using Kind = MobileVoiceCallController::StateKind;
    switch (m_call->stateKind()) {
    case Kind::failed:
        return m_call->failureText();
    case Kind::idle:
        return QStringLiteral("正在准备");
    case Kind::listening:
        return QStringLiteral("请说话");
    case Kind::thinking:
        return QStringLiteral("正在思考");
    case Kind::speaking:
        return QStringLiteral("正在回答");
    }
    return QString();
}

QString VoiceCallScreenState::lastSpokenMessageIDForQml() const
{
    // Empty until a first answer has been spoken.
    return m_lastSpokenMessageID ? m_lastSpokenMessageID->toString(QUuid::WithoutBraces).toUpper() : QString();
}

void VoiceCallScreenState::setAssistantReply(const QString &text)
{
    if (m_assistantReply == text)
        return;
    m_assistantReply = text;
    emit assistantReplyChanged();
}

void VoiceCallScreenState::setWaitingForReply(bool waiting)
{
    if (m_isWaitingForReply == waiting)
        return;
    m_isWaitingForReply = waiting;
    emit isWaitingForReplyChanged();
}

void VoiceCallScreenState::startCall()
{
    if (m_started)
        return;
    // Set before anything else happens, so the destructor ends the call even if the screen goes
    // away early.
    m_started = true;
    m_pulse = true;
    emit pulseChanged();
    if (m_model)
        m_model->setIsVoiceCallActive(true);
    // Installed before begin(), so that no transcript can arrive without a handler.
    m_call->onFinalTranscript = [this](const QString &text) { handleFinalTranscript(text); };
    m_call->begin();
}

void VoiceCallScreenState::handleFinalTranscript(const QString &text)
{
    setAssistantReply(QString());
    // Raised before send(), because speakLatestReply ignores a generation that ends while the flag
    // is down.
    setWaitingForReply(true);
    if (!m_model) {
        showNoAnswer();
        return;
    }
    m_model->setDraft(text);
    m_model->send();
    // If send() started no generation, there is no end of one to wait for, so the loop is moved on
    // from here.
    if (!m_model->isGenerating())
        showNoAnswer();
}

void VoiceCallScreenState::showNoAnswer()
{
    // Lowered first, so a later change of the generating state is not handled for the same
    // question again.
    setWaitingForReply(false);
    const std::optional<QString> error = m_model ? m_model->errorMessage() : std::nullopt;
    setAssistantReply(error ? *error : noAnswerText);
    m_call->startListening();
}

void VoiceCallScreenState::speakLatestReply(bool isGenerating)
{
    // The start of a generation arrives here too, with isGenerating true; only its end matters.
    if (!m_isWaitingForReply || isGenerating || m_closed || !m_model)
        return;
    const MobileConversation conversation = m_model->currentConversation();
    // The last message must be from the assistant and not the one spoken before. If the question
    // itself is still last, or the previous answer is, nothing new came. Before the first answer
    // the stored id is empty and differs from any message's id.
    const bool answered = !conversation.messages.isEmpty()
        && conversation.messages.last().role == MobileMessage::Role::assistant
        && conversation.messages.last().id != m_lastSpokenMessageID;
    if (!answered) {
        // The generation ended without a new answer (it failed or was
        // stopped): rather than wait in "thinking" for ever, say why and
        // listen again.
        showNoAnswer();
        return;
    }
    const MobileMessage message = conversation.messages.last();
    setWaitingForReply(false);
    // Recorded before speaking, so this message cannot count as the answer to the next question.
    m_lastSpokenMessageID = message.id;
    emit lastSpokenMessageIDChanged();
    setAssistantReply(message.text);
    // Recognition stops before the speech starts, so the answer read aloud is not taken for the
    // next question.
    m_call->stopRecognition();
    m_call->setState(MobileVoiceCallController::State::speaking());
    // The controller belongs to this object and may be gone when the speech finishes. The callback
    // therefore holds a guarded pointer, which turns null, and does not capture this.
    QPointer<MobileVoiceCallController> call(m_call.get());
    m_model->speech()->speak(message, m_model->selectedVoiceIdentifier(), [call] {
        if (call)
            call->startListening();
    });
}

void VoiceCallScreenState::toggleMute() { m_call->toggleMute(); }

void VoiceCallScreenState::closeCall()
{
    // An answer that arrives while the screen is on its way out is not
    // spoken and starts no listening.
    m_closed = true;
    // Cleared before end(), so a transcript delivered while the call winds down is not sent as a
    // question.
    m_call->onFinalTranscript = nullptr;
    m_call->end();
    if (m_model)
        m_model->speech()->stop();
}

void VoiceCallScreenState::endCall()
{
    // Both the screen and the destructor may call this; the second call does nothing. closeCall
    // leaves m_ended false, so a closed call still passes through here and has its active mark
    // removed from the model.
    if (m_ended)
        return;
    m_ended = true;
    m_closed = true;
    m_call->onFinalTranscript = nullptr;
    m_call->end();
    if (m_model) {
        m_model->speech()->stop();
        m_model->setIsVoiceCallActive(false);
    }
}

} // namespace brivel
