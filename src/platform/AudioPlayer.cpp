/*
 * Decodes a WAV file once in the constructor, then streams the samples from memory through a
 * buffer into an audio sink. play() sets up the sink; its state changes come back through the
 * event loop to onStateChanged(), which judges whether the data ran out or the device failed and
 * passes the verdict to end(). end() and stop() share m_ended, so at most one closing signal is
 * emitted and none follows a stop. The buffer reads the decoded samples in place, so they must
 * stay unchanged while the sink runs.
 */
#include "AudioPlayer.h"

#include "WavAudio.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QMetaObject>

namespace brivel {

AudioPlayer::~AudioPlayer() = default;

struct QtAudioPlayer::Decoded {
    QAudioFormat format;
    QByteArray samples;
    bool truncated = false;
};

namespace {

// Qt's sinks take 8-bit unsigned, 16/32-bit signed and 32-bit float samples;
// 24-bit samples are widened to 32 bits.
QByteArray widen24To32(const QByteArray &samples)
{
    const qsizetype count = samples.size() / 3;
    QByteArray out(count * 4, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const unsigned char *>(samples.constData());
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    for (qsizetype i = 0; i < count; ++i) {
        // The zero goes into the lowest byte, which scales by 256 and keeps the sign bit on top:
        // 01 02 03 becomes 00 01 02 03, the little-endian form of 0x03020100. An incomplete last
        // sample is dropped: 7 bytes in give 8 bytes out.
        o[4 * i] = 0;
        o[4 * i + 1] = in[3 * i];
        o[4 * i + 2] = in[3 * i + 1];
        o[4 * i + 3] = in[3 * i + 2];
    }
    return out;
}

} // namespace

QtAudioPlayer::QtAudioPlayer(const QByteArray &wav, QObject *parent)
    : AudioPlayer(parent), m_decoded(std::make_unique<Decoded>())
{
    QString problem;
    auto pcm = audio::parseWav(wav, &problem);
    if (!pcm)
        throw AudioError(problem);
    QAudioFormat format;
    format.setSampleRate(pcm->sampleRate);
    format.setChannelCount(pcm->channelCount);
    switch (pcm->bitsPerSample) {
    case 8:
        format.setSampleFormat(QAudioFormat::UInt8);
        m_decoded->samples = pcm->samples;
        break;
    case 16:
        format.setSampleFormat(QAudioFormat::Int16);
        m_decoded->samples = pcm->samples;
        break;
    case 24:
        format.setSampleFormat(QAudioFormat::Int32);
        m_decoded->samples = widen24To32(pcm->samples);
        break;
    default:
        format.setSampleFormat(pcm->kind == audio::WavSampleKind::floatingPoint ? QAudioFormat::Float
                                                                                 : QAudioFormat::Int32);
        m_decoded->samples = pcm->samples;
        break;
    }
    m_decoded->format = format;
    m_decoded->truncated = pcm->truncated;
}

QtAudioPlayer::~QtAudioPlayer()
{
    // Members are destroyed in reverse order, so the buffer goes before the sink; stopping here
    // ends the sink's reads first.
    if (m_sink) {
        m_sink->disconnect(this);
        m_sink->stop();
    }
}

std::unique_ptr<AudioPlayer> QtAudioPlayer::create(const QByteArray &wav)
{
    return std::make_unique<QtAudioPlayer>(wav);
}

bool QtAudioPlayer::play()
{
    if (m_started)
        return false;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        m_problem = QStringLiteral("no audio output");
        return false;
    }
    if (!device.isFormatSupported(m_decoded->format)) {
        m_problem = QStringLiteral("the audio output does not take this format");
        return false;
    }
    // Set only once the device and format checks pass, so play() can be tried again after either
    // of those fails, but not after a start.
    m_started = true;
    if (m_decoded->samples.isEmpty()) {
        // Nothing to play: it ends at once, from the event loop.
        QMetaObject::invokeMethod(this, [this] { end(!m_decoded->truncated); }, Qt::QueuedConnection);
        return true;
    }
    m_buffer = std::make_unique<QBuffer>(&m_decoded->samples);
    m_buffer->open(QIODevice::ReadOnly);
    m_sink = std::make_unique<QAudioSink>(device, m_decoded->format);
    // Queued, because start() can change the state while play() is still running, and no signal
    // may leave from inside play().
    connect(m_sink.get(), &QAudioSink::stateChanged, this, &QtAudioPlayer::onStateChanged, Qt::QueuedConnection);
    m_sink->start(m_buffer.get());
    if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        m_problem = QStringLiteral("the audio output did not start");
        m_sink->disconnect(this);
        m_sink->stop();
        m_sink.reset();
        return false;
    }
    return true;
}

void QtAudioPlayer::stop()
{
    m_ended = true;
    if (m_sink) {
        m_sink->disconnect(this);
        m_sink->stop();
    }
}

void QtAudioPlayer::onStateChanged()
{
    // A call already queued still arrives after disconnect(), so a stopped player or a discarded
    // sink is filtered out here.
    if (!m_sink || m_ended)
        return;
    switch (m_sink->state()) {
    case QAudio::IdleState:
        // The sink ran dry: everything was played when the buffer is at its end.
        if (m_buffer->atEnd())
            end(true);
        else if (m_sink->error() != QAudio::NoError && m_sink->error() != QAudio::UnderrunError)
            end(false);
        break;
    case QAudio::StoppedState:
        end(m_sink->error() == QAudio::NoError && m_buffer->atEnd());
        break;
    default:
        break;
    }
}

void QtAudioPlayer::end(bool successfully)
{
    if (m_ended)
        return;
    // Set before the sink is stopped and the signal emitted, so a handler that calls back or a
    // late state change cannot end playback twice.
    m_ended = true;
    if (m_sink) {
        m_sink->disconnect(this);
        m_sink->stop();
    }
    if (successfully && m_decoded->truncated)
        emit decodeErrorOccurred(QStringLiteral("the audio data ends early"));
    else
        emit finishedPlaying(successfully);
}

} // namespace brivel
