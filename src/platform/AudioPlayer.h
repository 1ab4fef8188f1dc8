#pragma once
// Plays one WAV file held in memory. A player is made for one file, started
// once, and reports how playback ended through its signals, which are
// emitted from the event loop (never from inside play() or stop()).
#include <QByteArray>
#include <QObject>
#include <QString>

#include "AudioError.h"

#include <functional>
#include <memory>

class QAudioSink;
class QBuffer;

namespace brivel {

class AudioPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioPlayer() override;

    // Prepares and starts playback; false when it did not start (no audio
    // output, a format the output cannot take, a device error).
    virtual bool play() = 0;
    // Stops at once; no signal follows.
    virtual void stop() = 0;

signals:
    // Playback ended: played through (true) or cut short (false).
    void finishedPlaying(bool successfully);
    // The audio turned out to be damaged while playing.
    void decodeErrorOccurred(const QString &detail);
};

using AudioPlayerFactory = std::function<std::unique_ptr<AudioPlayer>(const QByteArray &wav)>;

// A player on the default audio output (QAudioSink), fed from our own WAV
// reader. Throws AudioError when `wav` is not a WAV file it can play.
class QtAudioPlayer final : public AudioPlayer {
    Q_OBJECT
public:
    explicit QtAudioPlayer(const QByteArray &wav, QObject *parent = nullptr);
    ~QtAudioPlayer() override;

    bool play() override;
    void stop() override;
    // Why play() returned false (for diagnostics).
    QString lastProblem() const { return m_problem; }

    static std::unique_ptr<AudioPlayer> create(const QByteArray &wav);

private:
    void onStateChanged();
    void end(bool successfully);

    struct Decoded;
    std::unique_ptr<Decoded> m_decoded;
    std::unique_ptr<QAudioSink> m_sink;
    std::unique_ptr<QBuffer> m_buffer;
    QString m_problem;
    bool m_started = false;
    bool m_ended = false;
};

} // namespace brivel
