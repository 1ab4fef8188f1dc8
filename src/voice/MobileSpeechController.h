#pragma once
// Reads one chat message aloud at a time: fetches WAV audio of its text from
// the hub's speech service, plays it, and publishes which message is being
// read, whether its audio is still being prepared, and the last error text.
// Main thread only.
#include "AudioPlayer.h"
#include "AudioSession.h"
#include "MobileModels.h"
#include "MobileVoiceService.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace brivel {

class MobileSpeechController : public QObject {
    Q_OBJECT
    // The message being prepared or played; a null id when idle.
    Q_PROPERTY(QUuid speakingMessageID READ speakingMessageIDOrNull NOTIFY speakingMessageIDChanged)
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY isPreparingChanged)
    // The text of the last reading that ended with an error; empty when none.
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    using ConfigurationProvider = std::function<std::optional<MobileVoiceHubConfiguration>()>;

    struct Platform {
        AudioSession *audioSession = AudioSession::shared();
        AudioPlayerFactory makePlayer = &QtAudioPlayer::create;
    };

    static const QString playbackStoppedText;
    static const QString undecodableAudioText;
    static const QString timeoutText;
    static const QString generalFailureText;

    explicit MobileSpeechController(QObject *parent = nullptr);
    MobileSpeechController(MobileVoiceService voiceService, Platform platform, QObject *parent = nullptr);
    ~MobileSpeechController() override;

    std::optional<QUuid> speakingMessageID() const { return m_speakingMessageID; }
    QUuid speakingMessageIDOrNull() const { return m_speakingMessageID.value_or(QUuid()); }
    bool isPreparing() const { return m_isPreparing; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }

    // Called when a reading starts; gives nothing while no hub session exists.
    void setConfigurationProvider(ConfigurationProvider provider);

    // Stops this message when it is the one being read, else reads it.
    void toggleSpeaking(const MobileMessage &message, const std::optional<QString> &voiceIdentifier);
    // Reads `message`; `completion` runs once when this reading ends by itself
    // (played through or failed), never after stop() or a replacing speak().
    void speak(const MobileMessage &message, const std::optional<QString> &voiceIdentifier,
               std::function<void()> completion = {});
    // Ends the current reading at once; its completion is dropped.
    Q_INVOKABLE void stop();

    // The text shown for a failed reading.
    static QString speechErrorText(std::exception_ptr error);

signals:
    void speakingMessageIDChanged();
    void isPreparingChanged();
    void errorMessageChanged();

private:
    void finish(std::optional<QString> errorText);
    void playSpeechAudio(const QByteArray &audio, const QUuid &messageID);
    void playerFinished(quint64 serial, bool successfully);
    void playerDecodeError(quint64 serial);
    void setSpeakingMessageID(std::optional<QUuid> id);
    void setPreparing(bool preparing);
    void setErrorMessage(std::optional<QString> text);
    void releasePlayer(bool stopPlayback);
    void deactivateSession();

    MobileVoiceService m_voiceService;
    Platform m_platform;
    ConfigurationProvider m_configurationProvider;
    std::optional<QUuid> m_speakingMessageID;
    bool m_isPreparing = false;
    std::optional<QString> m_errorMessage;
    TaskHandle m_requestTask;
    std::unique_ptr<AudioPlayer> m_player;
    // Which player is current: callbacks of any other player are ignored.
    quint64 m_playerSerial = 0;
    std::function<void()> m_completion;
};

} // namespace brivel
