/*
 * Turns the bytes of a WAV file into a description of its audio plus a block of whole sample
 * frames. parseWav checks the RIFF/WAVE header, then walks the chunks once, decoding the format
 * through readFormat and noting where the first data chunk lies. Only after the walk does it
 * validate the format and cut the samples, so the two chunks may come in either order unless the
 * data runs to the end of the file. Failures pass through fail, which fills the caller's optional
 * message, and the walk stops at the first one.
 */
#include "WavAudio.h"

#include <cstring>

namespace brivel::audio {

namespace {

constexpr quint16 formatPcm = 0x0001;
constexpr quint16 formatFloat = 0x0003;
constexpr quint16 formatExtensible = 0xFFFE;
// A size field of all ones marks a file written while streaming: the chunk
// runs to the end of the file.
constexpr quint32 streamingSize = 0xFFFFFFFFu;

quint16 readU16(const char *p)
{
    // Plain char may be signed; read that way, a byte such as 0xFF would become -1 and spoil the
    // higher bits.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint16(u[0] | (u[1] << 8));
}

quint32 readU32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    // Each byte is widened before shifting, since a top byte of 0x80 or more shifted by 24 does
    // not fit a signed int.
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

bool fail(QString *problem, const char *text)
{
    if (problem)
        *problem = QString::fromLatin1(text);
    return false;
}

struct Format {
    quint16 tag = 0;
    int channels = 0;
    quint32 sampleRate = 0;
    int blockAlign = 0;
    int bits = 0;
};

// The caller must already have checked that `size` bytes are present at `p`; only the minimum
// lengths are tested here. Whether the values make sense is left to parseWav.
bool readFormat(const char *p, quint32 size, Format *format, QString *problem)
{
    if (size < 16)
        return fail(problem, "fmt chunk too short");
    format->tag = readU16(p);
    format->channels = readU16(p + 2);
    format->sampleRate = readU32(p + 4);
    format->blockAlign = readU16(p + 12);
    format->bits = readU16(p + 14);
    if (format->tag == formatExtensible) {
        // cbSize(2) validBits(2) channelMask(4) subFormat GUID(16): the
        // GUID's first two bytes carry the real format tag.
        if (size < 40)
            return fail(problem, "extensible fmt chunk too short");
        format->tag = readU16(p + 24);
    }
    return true;
}

} // namespace

std::optional<WavPcm> parseWav(const QByteArray &bytes, QString *problem)
{
    const qint64 total = bytes.size();
    const char *base = bytes.constData();
    if (total < 12 || std::memcmp(base, "RIFF", 4) != 0 || std::memcmp(base + 8, "WAVE", 4) != 0) {
        fail(problem, "not a RIFF/WAVE file");
        return std::nullopt;
    }

    std::optional<Format> format;
    // -1 means no data chunk yet, which keeps an empty one (length 0) distinct from a missing one.
    qint64 dataOffset = -1;
    qint64 dataLength = 0;
    bool dataTruncated = false;

    qint64 offset = 12;
    // A chunk header takes 8 bytes, so a shorter tail is ignored.
    while (offset + 8 <= total) {
        const char *header = base + offset;
        const quint32 declared = readU32(header + 4);
        const qint64 payload = offset + 8;
        const qint64 available = total - payload;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (format) {
                fail(problem, "more than one fmt chunk");
                return std::nullopt;
            }
            if (qint64(declared) > available) {
                fail(problem, "fmt chunk runs past the end");
                return std::nullopt;
            }
            Format f;
            if (!readFormat(base + payload, declared, &f, problem))
                return std::nullopt;
            format = f;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // Only the first data chunk supplies samples.
            if (dataOffset < 0) {
                dataOffset = payload;
                if (declared == streamingSize) {
                    dataLength = available;
                } else if (qint64(declared) > available) {
                    dataLength = available;
                    dataTruncated = true;
                } else {
                    dataLength = declared;
                }
            }
            // This chunk reaches the end of the file, so no header can follow it.
            if (declared == streamingSize || qint64(declared) >= available)
                break;
        }
        // Chunks are padded to an even length.
        const qint64 next = payload + qint64(declared) + (declared & 1u);
        if (next <= offset)
            break;
        offset = next;
    }

    if (!format) {
        fail(problem, "no fmt chunk");
        return std::nullopt;
    }
    if (dataOffset < 0) {
        fail(problem, "no data chunk");
        return std::nullopt;
    }

    WavPcm pcm;
    pcm.channelCount = format->channels;
    pcm.bitsPerSample = format->bits;
    if (format->channels < 1 || format->channels > 32) {
        fail(problem, "unsupported channel count");
        return std::nullopt;
    }
    // The upper limit also guarantees that the rate fits the int below.
    if (format->sampleRate < 1 || format->sampleRate > 768000) {
        fail(problem, "unsupported sample rate");
        return std::nullopt;
    }
    pcm.sampleRate = int(format->sampleRate);
    if (format->tag == formatPcm) {
        if (format->bits != 8 && format->bits != 16 && format->bits != 24 && format->bits != 32) {
            fail(problem, "unsupported PCM sample size");
            return std::nullopt;
        }
        pcm.kind = format->bits == 8 ? WavSampleKind::unsignedInteger : WavSampleKind::signedInteger;
    } else if (format->tag == formatFloat) {
        if (format->bits != 32) {
            fail(problem, "unsupported float sample size");
            return std::nullopt;
        }
        pcm.kind = WavSampleKind::floatingPoint;
    } else {
        fail(problem, "compressed audio is not supported");
        return std::nullopt;
    }
    pcm.bytesPerFrame = format->channels * (format->bits / 8);
    // Frames are cut by the computed size, so a file with padded samples, such as 24 bits stored
    // in 4 bytes, is refused.
    if (format->blockAlign != pcm.bytesPerFrame) {
        fail(problem, "block alignment does not match the sample format");
        return std::nullopt;
    }

    // With 16-bit stereo a frame is 4 bytes: 1003 data bytes give 250 frames, 1000 usable bytes
    // and the truncated flag.
    const qint64 wholeFrames = dataLength / pcm.bytesPerFrame;
    const qint64 usable = wholeFrames * pcm.bytesPerFrame;
    pcm.truncated = dataTruncated || usable != dataLength;
    pcm.samples = bytes.mid(dataOffset, usable);
    return pcm;
}

} // namespace brivel::audio
