#pragma once
// A bounds-checked reader of RIFF/WAVE files holding uncompressed audio
// (integer PCM of 8, 16, 24 or 32 bits, or 32-bit float, also in the
// extensible form). Every offset and size read from the file is checked
// against the bytes actually present before it is used.
#include <QByteArray>
#include <QString>

#include <optional>

namespace brivel::audio {

enum class WavSampleKind { unsignedInteger, signedInteger, floatingPoint };

struct WavPcm {
    int sampleRate = 0;
    int channelCount = 0;
    int bitsPerSample = 0;
    WavSampleKind kind = WavSampleKind::signedInteger;
    int bytesPerFrame = 0;
    // Whole frames only, little-endian as stored in the file.
    QByteArray samples;
    // The data chunk claimed more bytes than the file holds, or ended inside
    // a frame: `samples` holds the whole frames that were present.
    bool truncated = false;

    qint64 frameCount() const { return bytesPerFrame > 0 ? samples.size() / bytesPerFrame : 0; }
};

// Reads `bytes` as a WAV file. Nothing on failure; `problem` (when given)
// then says what was wrong.
std::optional<WavPcm> parseWav(const QByteArray &bytes, QString *problem = nullptr);

} // namespace brivel::audio
