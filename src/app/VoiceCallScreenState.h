#pragma once
// What the voice-call screen holds for the length of one call: its own
// listening controller, and the loop that hands each finished utterance to
// the view model as a question, speaks the answer with the chosen voice and
// listens again. The screen makes one per presentation; QML reaches it as
// VoiceCallScreenState. Main thread only.
#include "MobileViewModel.h"
#include "MobileVoiceCallController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace brivel {

class VoiceCallScreenState : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(VoiceCallScreenState)
    Q_PROPERTY(brivel::MobileViewModel *model READ model WRITE setModel NOTIFY modelChanged)
    // The call state's raw value: "failed", "idle", "listening", "thinking"
    // or "speaking".
    Q_PROPERTY(QString state READ stateForQml NOTIFY stateChanged)
    // The status panel's title for that state.
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY isMutedChanged)
    Q_PROPERTY(bool pulse READ pulse NOTIFY pulseChanged)
    Q_PROPERTY(QString assistantReply READ assistantReply NOTIFY assistantReplyChanged)
    Q_PROPERTY(bool isWaitingForReply READ isWaitingForReply NOTIFY isWaitingForReplyChanged)
    Q_PROPERTY(QString lastSpokenMessageID READ lastSpokenMessageIDForQml NOTIFY lastSpokenMessageIDChanged)

public:
    static inline const QString noAnswerText = QStringLiteral("没有生成回答，请检查手机模型后重试。");

    // The controller is made with the app's voice-call platform (the
    // machine's microphone and recogniser unless the app was given others).
    explicit VoiceCallScreenState(QObject *parent = nullptr);
    ~VoiceCallScreenState() override;

    MobileViewModel *model() const { return m_model; }
    void setModel(MobileViewModel *model);
    MobileVoiceCallController &call() const { return *m_call; }
    QString stateForQml() const;
    QString title() const;
    QString transcript() const { return m_call->transcript(); }
    bool isMuted() const { return m_call->isMuted(); }
    bool pulse() const { return m_pulse; }
    const QString &assistantReply() const { return m_assistantReply; }
    bool isWaitingForReply() const { return m_isWaitingForReply; }
    const std::optional<QUuid> &lastSpokenMessageID() const { return m_lastSpokenMessageID; }
    QString lastSpokenMessageIDForQml() const;

    // The screen was shown: the call is marked active and listening begins
    // (after the permission questions).
    Q_INVOKABLE void startCall();
    // The close button: recognition and speech stop; the screen then
    // closes itself.
    Q_INVOKABLE void closeCall();
    // The screen went away: as closeCall, and the call is no longer active.
    Q_INVOKABLE void endCall();
    Q_INVOKABLE void toggleMute();

    // The loop's two steps (public for tests).
    void handleFinalTranscript(const QString &text);
    void speakLatestReply(bool isGenerating);

signals:
    void modelChanged();
    void stateChanged();
    void transcriptChanged();
    void isMutedChanged();
    void pulseChanged();
    void assistantReplyChanged();
    void isWaitingForReplyChanged();
    void lastSpokenMessageIDChanged();

private:
    void setAssistantReply(const QString &text);
    void setWaitingForReply(bool waiting);
    // The answer did not come: the reason in the assistant's bubble, and the
    // call listens again.
    void showNoAnswer();

    std::unique_ptr<MobileVoiceCallController> m_call;
    QPointer<MobileViewModel> m_model;
    QMetaObject::Connection m_generatingConnection;
    bool m_pulse = false;
    QString m_assistantReply;
    bool m_isWaitingForReply = false;
    std::optional<QUuid> m_lastSpokenMessageID;
    bool m_started = false;
    bool m_closed = false; // closed or ended: the loop does nothing more
    bool m_ended = false;
};

} // namespace brivel
