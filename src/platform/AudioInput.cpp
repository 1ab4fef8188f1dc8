/*
 * Captures from the default microphone and hands the sound to one tap in buffers of equal size.
 * installTap sets the format and buffer size, start opens the device with that format, and
 * onReadyRead gathers the bytes and cuts them up. Bytes too few for a whole buffer wait in
 * m_pending for the next read.
 */
#include "AudioInput.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>

namespace brivel {

AudioInput::~AudioInput() = default;

QtAudioInput::QtAudioInput(QObject *parent) : QObject(parent) {}

QtAudioInput::~QtAudioInput() { stop(); }

AudioInputFormat QtAudioInput::inputFormat()
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return {};
    const QAudioFormat format = device.preferredFormat();
    if (!format.isValid() || !device.isFormatSupported(format))
        return {};
    return {format.sampleRate(), format.channelCount(), format};
}

void QtAudioInput::installTap(int framesPerBuffer, const AudioInputFormat &format, Tap tap)
{
    m_framesPerBuffer = framesPerBuffer > 0 ? framesPerBuffer : 1024;
    m_tapFormat = format;
    m_tap = std::move(tap);
    // Leftover bytes may be in another format, so they must not open the new tap's first buffer.
    m_pending.clear();
}

void QtAudioInput::removeTap()
{
    m_tap = nullptr;
    m_pending.clear();
}

void QtAudioInput::start()
{
    if (m_source)
        return;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        throw AudioError(QStringLiteral("no audio input"));
    // The format is fixed here for the whole run, so the tap belongs in place before start.
    QAudioFormat format = m_tapFormat.qtFormat.isValid() ? m_tapFormat.qtFormat : device.preferredFormat();
    if (!device.isFormatSupported(format))
        throw AudioError(QStringLiteral("the audio input does not take this format"));
    auto source = std::make_unique<QAudioSource>(device, format);
    QIODevice *io = source->start();
    if (!io || source->error() != QAudio::NoError || source->state() == QAudio::StoppedState) {
        source->stop();
        throw AudioError(QStringLiteral("the audio input did not start"));
    }
    // Stored only once capture runs; after a throw isRunning stays false and start can be tried
    // again.
    m_source = std::move(source);
    m_device = io;
    connect(m_device, &QIODevice::readyRead, this, &QtAudioInput::onReadyRead);
}

void QtAudioInput::stop()
{
    if (!m_source)
        return;
    // Cut off before the source goes, as the device belongs to it and is no longer valid after the
    // reset. The tap is kept for a later start.
    if (m_device)
        m_device->disconnect(this);
    m_source->stop();
    m_source.reset();
    m_device = nullptr;
    m_pending.clear();
}

bool QtAudioInput::isRunning() const { return m_source != nullptr; }

void QtAudioInput::onReadyRead()
{
    if (!m_device)
        return;
    m_pending.append(m_device->readAll());
    const int bytesPerFrame = m_tapFormat.qtFormat.bytesPerFrame();
    // Without a tap the bytes are dropped, or they would pile up.
    if (!m_tap || bytesPerFrame <= 0) {
        m_pending.clear();
        return;
    }
    // With 16-bit stereo a frame has 4 bytes, so 1024 frames make 4096; from 10000 pending bytes
    // come two buffers, and 1808 bytes stay.
    const qsizetype chunk = qsizetype(bytesPerFrame) * m_framesPerBuffer;
    qsizetype offset = 0;
    while (m_pending.size() - offset >= chunk) {
        AudioPcmBuffer buffer{m_pending.mid(offset, chunk), m_framesPerBuffer, m_tapFormat};
        offset += chunk;
        // The tap may remove itself.
        if (auto tap = m_tap)
            tap(buffer);
        // The tap may have called stop, which already emptied m_pending.
        if (!m_source)
            return;
    }
    m_pending.remove(0, offset);
}

} // namespace brivel
