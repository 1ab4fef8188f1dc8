#pragma once
// Microphone capture: the format of the default input, a tap that receives
// the captured audio in buffers of a fixed number of frames, and start/stop
// of the capture. The real layer runs on QAudioSource; tests use fakes.
#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QString>

#include "AudioError.h"

#include <functional>
#include <memory>

class QAudioSource;
class QIODevice;

namespace brivel {

struct AudioInputFormat {
    int sampleRate = 0;
    int channelCount = 0;
    QAudioFormat qtFormat;

    bool isUsable() const { return sampleRate > 0 && channelCount >= 1; }
};

struct AudioPcmBuffer {
    QByteArray data;
    int frameCount = 0;
    AudioInputFormat format;
};

class AudioInput {
public:
    using Tap = std::function<void(const AudioPcmBuffer &buffer)>;

    virtual ~AudioInput();
    // The capture format of the default input; sample rate 0 and no
    // channels when there is no input.
    virtual AudioInputFormat inputFormat() = 0;
    // One tap at a time; each buffer holds `framesPerBuffer` frames.
    virtual void installTap(int framesPerBuffer, const AudioInputFormat &format, Tap tap) = 0;
    virtual void removeTap() = 0;
    // Throws AudioError when capture cannot start.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

// Capture from the default input device through QAudioSource, in the
// device's preferred format. Permissions: the platform asks nothing of the
// app, so there is nothing to request here.
class QtAudioInput final : public QObject, public AudioInput {
    Q_OBJECT
public:
    explicit QtAudioInput(QObject *parent = nullptr);
    ~QtAudioInput() override;

    AudioInputFormat inputFormat() override;
    void installTap(int framesPerBuffer, const AudioInputFormat &format, Tap tap) override;
    void removeTap() override;
    void start() override;
    void stop() override;
    bool isRunning() const override;

private:
    void onReadyRead();

    std::unique_ptr<QAudioSource> m_source;
    QIODevice *m_device = nullptr;
    Tap m_tap;
    AudioInputFormat m_tapFormat;
    int m_framesPerBuffer = 1024;
    QByteArray m_pending;
};

} // namespace brivel
