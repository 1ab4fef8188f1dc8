/*
 * Builds WAV bytes from the inside out: fmtPayload() and raw samples go through chunk(), and
 * riff() joins the chunks under one header, which is how makeWav() gets an intact file. Passing an
 * explicit declared size or block alignment makes a header that disagrees with its contents.
 */
#pragma once
// Builds small WAV files for the voice tests, including damaged ones.
#include <QByteArray>
#include <QList>
#include <QPair>

namespace brivel::test {

// Low byte first, so 0x1234 is written as 34 12; bits above the lowest 16 are dropped.
inline void putU16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

inline void putU32(QByteArray &out, quint32 v)
{
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

inline QByteArray chunk(const QByteArray &id, const QByteArray &payload, qint64 declaredSize = -1)
{
    QByteArray out = id;
    putU32(out, declaredSize >= 0 ? quint32(declaredSize) : quint32(payload.size()));
    out += payload;
    // An odd payload gets a padding byte that the size leaves out: three bytes declare 3 but the
    // chunk takes 12. A forced size adds no padding.
    if (payload.size() % 2 && declaredSize < 0)
        out.append('\0');
    return out;
}

inline QByteArray fmtPayload(int tag, int channels, int rate, int bits, int blockAlign = -1)
{
    QByteArray p;
    // Bytes per frame: 2 channels of 16 bits give 4, and at 16000 Hz a byte rate of 64000.
    const int align = blockAlign >= 0 ? blockAlign : channels * bits / 8;
    putU16(p, tag);
    putU16(p, channels);
    putU32(p, rate);
    putU32(p, rate * align);
    putU16(p, align);
    putU16(p, bits);
    return p;
}

inline QByteArray riff(const QList<QByteArray> &chunks)
{
    QByteArray body = "WAVE";
    for (const auto &c : chunks)
        body += c;
    QByteArray out = "RIFF";
    // Counts "WAVE" and the chunks, but not the eight bytes of "RIFF" and the size itself.
    putU32(out, body.size());
    return out + body;
}

// A plain PCM file of `frames` frames of silence-ish ramp samples.
inline QByteArray makeWav(int rate = 16000, int channels = 1, int bits = 16, int frames = 1600)
{
    QByteArray samples(frames * channels * bits / 8, '\0');
    for (int i = 0; i < samples.size(); ++i)
        samples[i] = char(i % 7);
    return riff({chunk("fmt ", fmtPayload(1, channels, rate, bits)), chunk("data", samples)});
}

} // namespace brivel::test
