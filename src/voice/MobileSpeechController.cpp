/*
 * Takes one reading from text to sound: speak() clears the previous reading through stop(), a
 * coroutine fetches the audio, and playSpeechAudio() gives it to a player whose queued signals
 * lead to finish(). Late results are dropped by two checks, the message id for fetched audio and a
 * serial number for player reports. A reading ends either in finish(), which publishes the outcome
 * and runs the completion, or in stop(), which does neither.
 */
#include "MobileSpeechController.h"

#include <QPointer>

namespace brivel {

const QString MobileSpeechController::playbackStoppedText = QStringLiteral("Brivel 语音播放意外停止。");
const QString MobileSpeechController::undecodableAudioText = QStringLiteral("Brivel 语音音频无法播放。");
const QString MobileSpeechController::timeoutText =
    QStringLiteral("Brivel 语音生成超时，请确认账户中心与电脑端在线。");
const QString MobileSpeechController::generalFailureText =
    QStringLiteral("Brivel 语音暂时不可用，请检查账户中心连接后重试。");

MobileSpeechController::MobileSpeechController(QObject *parent)
    : MobileSpeechController(MobileVoiceService{}, Platform{}, parent)
{
}

MobileSpeechController::MobileSpeechController(MobileVoiceService voiceService, Platform platform, QObject *parent)
    : QObject(parent),
      m_voiceService(voiceService),
      m_platform(std::move(platform)),
      m_configurationProvider([] { return std::optional<MobileVoiceHubConfiguration>(); })
{
    // A null member in the caller's Platform is replaced here, because later code uses both
    // without a check.
    if (!m_platform.audioSession)
        m_platform.audioSession = AudioSession::shared();
    if (!m_platform.makePlayer)
        m_platform.makePlayer = &QtAudioPlayer::create;
}

MobileSpeechController::~MobileSpeechController()
{
    // Does not go through stop(), so no change signals are emitted during destruction. The player
    // is deleted later and can outlive this object, hence it is disconnected and stopped first.
    m_requestTask.cancel();
    m_completion = nullptr;
    releasePlayer(true);
}

void MobileSpeechController::setConfigurationProvider(ConfigurationProvider provider)
{
    // Calling an empty std::function throws, so it is replaced by one that returns nothing;
    // speak() then ends with the "unavailable" message.
    if (provider)
        m_configurationProvider = std::move(provider);
    else
        m_configurationProvider = [] { return std::optional<MobileVoiceHubConfiguration>(); };
}

void MobileSpeechController::toggleSpeaking(const MobileMessage &message,
                                            const std::optional<QString> &voiceIdentifier)
{
    // The id is set before the audio arrives, so a second toggle also stops a reading that is
    // still being prepared.
    if (m_speakingMessageID && *m_speakingMessageID == message.id) {
        stop();
        return;
    }
    speak(message, voiceIdentifier, {});
}

void MobileSpeechController::speak(const MobileMessage &message, const std::optional<QString> &voiceIdentifier,
                                   std::function<void()> completion)
{
    // Must come before the completion is stored, since stop() clears m_completion.
    stop();
    m_completion = std::move(completion);
    setSpeakingMessageID(message.id);
    setPreparing(true);
    setErrorMessage(std::nullopt);

    const std::optional<MobileVoiceHubConfiguration> configuration = m_configurationProvider();
    if (!configuration) {
        // The completion is already stored, so on this path it runs before speak() returns.
        finish(MobileVoiceServiceError::message(MobileVoiceServiceError::Code::unavailable));
        return;
    }
    const BrivelVoicePreset preset = voicePresetOrDefault(voiceIdentifier);

    // The coroutine works on copies and a guarded pointer, because the message or the controller
    // may be gone when the fetch ends.
    QPointer<MobileSpeechController> self(this);
    const MobileVoiceService service = m_voiceService;
    const QString text = message.text;
    const QUuid messageID = message.id;
    const MobileVoiceHubConfiguration hub = *configuration;
    m_requestTask = TaskHandle::start([self, service, text, preset, hub, messageID](CancelToken token)
                                          -> QCoro::Task<> {
        if (!self)
            co_return;
        std::exception_ptr failure;
        QByteArray audio;
        try {
            audio = co_await service.synthesize(text, preset, hub, token);
        } catch (const CancelledError &) {
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // Checked before the failure is looked at, so that an error arriving after stop() is not
        // shown over the state stop() left behind.
        if (token.isCancelled() || !self)
            co_return;
        if (failure) {
            if (self->m_speakingMessageID == messageID)
                self->finish(speechErrorText(failure));
            co_return;
        }
        self->playSpeechAudio(audio, messageID);
    });
}

void MobileSpeechController::playSpeechAudio(const QByteArray &audio, const QUuid &messageID)
{
    if (m_speakingMessageID != messageID)
        return;
    try {
        m_platform.audioSession->setCategory(AudioSession::Category::playback, AudioSession::Mode::spokenAudio,
                                             AudioSession::duckOthers);
        m_platform.audioSession->setActive(true, 0);
        std::unique_ptr<AudioPlayer> player = m_platform.makePlayer(audio);
        if (!player)
            throw MobileVoiceServiceError(MobileVoiceServiceError::Code::invalidAudio);
        // Each player's handlers carry their own number. From a fresh controller, speak() raises
        // the serial to 1 through stop(), and this line makes it 2. A later stop() makes it 3, so
        // a report still carrying 2 is ignored.
        const quint64 serial = ++m_playerSerial;
        // Reports are handed to the main thread as tasks of their own.
        connect(player.get(), &AudioPlayer::finishedPlaying, this,
                [this, serial](bool successfully) { playerFinished(serial, successfully); }, Qt::QueuedConnection);
        connect(player.get(), &AudioPlayer::decodeErrorOccurred, this,
                [this, serial](const QString &) { playerDecodeError(serial); }, Qt::QueuedConnection);
        if (!player->play()) {
            player->disconnect(this);
            throw MobileVoiceServiceError(MobileVoiceServiceError::Code::invalidAudio);
        }
        // Kept only once playback has started; until then the local pointer owns the player and
        // destroys it when an exception leads to finish().
        m_player = std::move(player);
        m_requestTask.release();
        setPreparing(false);
    } catch (...) {
        finish(speechErrorText(std::current_exception()));
    }
}

void MobileSpeechController::playerFinished(quint64 serial, bool successfully)
{
    // disconnect() does not withdraw a queued report that is already posted, so the serial has to
    // be compared on arrival.
    if (serial != m_playerSerial || !m_player)
        return;
    finish(successfully ? std::nullopt : std::optional<QString>(playbackStoppedText));
}

void MobileSpeechController::playerDecodeError(quint64 serial)
{
    if (serial != m_playerSerial || !m_player)
        return;
    finish(undecodableAudioText);
}

void MobileSpeechController::finish(std::optional<QString> errorText)
{
    // Can run inside the request's own coroutine, when the fetch or the start of playback fails,
    // so the handle is released and not cancelled as in stop().
    m_requestTask.release();
    releasePlayer(false);
    setSpeakingMessageID(std::nullopt);
    setPreparing(false);
    setErrorMessage(std::move(errorText));
    // Moved out of the member before the call, so that a completion may call speak() and store a
    // new one. The session is deactivated first for the same reason: done afterwards, it would
    // switch off the session of that new reading.
    std::function<void()> completion = std::exchange(m_completion, nullptr);
    deactivateSession();
    if (completion)
        completion();
}

void MobileSpeechController::stop()
{
    // Harmless when idle, as the setters emit only on a change. The last error text stays; speak()
    // is what clears it.
    m_requestTask.cancel();
    releasePlayer(true);
    setSpeakingMessageID(std::nullopt);
    setPreparing(false);
    m_completion = nullptr;
    deactivateSession();
}

QString MobileSpeechController::speechErrorText(std::exception_ptr error)
{
    if (!error)
        return generalFailureText;
    // Rethrowing lets the handlers sort the error by type. They are tried from the top, so a
    // decoding error gets the general text before the BrivelError handler could show its own
    // description.
    try {
        std::rethrow_exception(error);
    } catch (const DecodingError &) {
        return generalFailureText;
    } catch (const BrivelError &own) {
        return own.localizedDescription();
    } catch (const MobileVoiceTransportError &transport) {
        return transport.timedOut() ? timeoutText : generalFailureText;
    } catch (...) {
        return generalFailureText;
    }
}

void MobileSpeechController::releasePlayer(bool stopPlayback)
{
    // Advanced even when there is no player, which makes reports of earlier ones stale.
    ++m_playerSerial;
    if (auto player = std::move(m_player)) {
        player->disconnect(this);
        if (stopPlayback)
            player->stop();
        // Never destroyed inside one of its own reports.
        player.release()->deleteLater();
    }
}

void MobileSpeechController::deactivateSession()
{
    // A failure here is swallowed, since otherwise finish() would not reach its completion.
    try {
        m_platform.audioSession->setActive(false, AudioSession::notifyOthersOnDeactivation);
    } catch (...) {
    }
}

void MobileSpeechController::setSpeakingMessageID(std::optional<QUuid> id)
{
    // Replacing one reading by another emits twice, because speak() passes through "no message" in
    // stop() before it sets the new id.
    if (m_speakingMessageID == id)
        return;
    m_speakingMessageID = id;
    emit speakingMessageIDChanged();
}

void MobileSpeechController::setPreparing(bool preparing)
{
    if (m_isPreparing == preparing)
        return;
    m_isPreparing = preparing;
    emit isPreparingChanged();
}

void MobileSpeechController::setErrorMessage(std::optional<QString> text)
{
    if (m_errorMessage == text)
        return;
    m_errorMessage = std::move(text);
    emit errorMessageChanged();
}

} // namespace brivel
