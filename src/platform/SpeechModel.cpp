/*
 * Describes the speech model, works out where its file lives and walks a model file's structure to
 * tell whether it is whole. activePath() falls back to installedPath(), which builds on the
 * standard descriptor. checkModelFile() goes strictly from front to back through one Reader: the
 * counts and sizes it reads decide how far it reads or skips next, so its steps cannot change
 * places. The first rule that fails ends the check with its reason.
 */
#include "SpeechModel.h"

#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <ggml.h>

namespace brivel {

SpeechModelDescriptor SpeechModelDescriptor::standard()
{
    SpeechModelDescriptor d;
    d.name = QStringLiteral("whisper base (multilingual)");
    d.filename = QStringLiteral("ggml-base.bin");
    d.sha1 = QStringLiteral("465707469ff3a37a2b9b8d8f89f2f99de7299dac");
    d.approximateSize = QStringLiteral("142 MiB");
    const QString configured = qEnvironmentVariable("BRIVEL_SPEECH_MODEL_MIRRORS").trimmed();
    if (!configured.isEmpty()) {
        // Any run of white space separates two entries, line breaks included. Strict parsing does
        // not repair a malformed address but yields an invalid QUrl.
        for (const QString &url : configured.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            d.downloadURLs.append(QUrl(url, QUrl::StrictMode));
    } else {
        d.downloadURLs = {QUrl(QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin")),
                          QUrl(QStringLiteral("https://ggml.ggerganov.com/ggml-model-whisper-base.bin"))};
    }
    return d;
}

namespace speechmodel {

QString installedPath(const SpeechModelDescriptor &descriptor)
{
    QString base = paths::applicationSupportDirectory();
    if (base.isEmpty())
        base = paths::privateTemporaryDirectory();
    return base + QStringLiteral("/BrivelMobile/Models/") + descriptor.filename;
}

QString activePath()
{
    // Returned as it stands, with no test that the file exists; checkModelFile() reports a missing
    // one.
    const QString configured = qEnvironmentVariable("BRIVEL_SPEECH_MODEL");
    if (!configured.isEmpty())
        return configured;
    return installedPath();
}

namespace {

class Reader {
public:
    explicit Reader(QFile &file) : m_file(file), m_size(file.size()) {}

    // Takes four bytes in the machine's own byte order, without swapping. A short read at the end
    // of the file gives false.
    bool int32(qint32 &value)
    {
        return m_file.read(reinterpret_cast<char *>(&value), sizeof value) == qint64(sizeof value);
    }
    bool skip(qint64 bytes)
    {
        const qint64 target = m_file.pos() + bytes;
        // seek() can succeed beyond the end of a file, so this bound is what notices data that was
        // cut off.
        if (bytes < 0 || target > m_size)
            return false;
        return m_file.seek(target);
    }
    bool atEnd() const { return m_file.pos() == m_size; }

private:
    QFile &m_file;
    // Taken once at construction; skip() and atEnd() both measure against it.
    qint64 m_size;
};

constexpr qint32 kMagic = 0x67676d6c;

} // namespace

std::optional<QString> checkModelFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return QStringLiteral("no such file");
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    Reader r(file);
    // The magic number and eleven parameters. The last one is read only to move past it; no check
    // below looks at it.
    qint32 h[12];
    for (qint32 &v : h) {
        if (!r.int32(v))
            return QStringLiteral("truncated header");
    }
    if (h[0] != kMagic)
        return QStringLiteral("not a whisper model (bad magic)");
    const qint32 vocabulary = h[1], audioState = h[3], audioLayers = h[5], textState = h[7], textLayers = h[9];
    const qint32 mels = h[10];
    for (qint32 v : {h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10]}) {
        if (v <= 0 || v > 1'000'000)
            return QStringLiteral("implausible header");
    }
    // The layer limits also bound the tensor count expected below: at most 11 + 15 * 128 + 24 *
    // 128 = 5003.
    if (audioState > 8192 || textState > 8192 || audioLayers > 128 || textLayers > 128 || mels > 512)
        return QStringLiteral("implausible header");

    qint32 filterMels = 0, filterBins = 0;
    // The size is computed in 64 bits, because the number of rows has no upper limit of its own
    // here; skip() then refuses a table larger than the rest of the file.
    if (!r.int32(filterMels) || !r.int32(filterBins) || filterMels <= 0 || filterBins <= 0 || filterBins > 4096
        || !r.skip(qint64(filterMels) * filterBins * 4))
        return QStringLiteral("truncated mel filters");

    qint32 tokens = 0;
    // The file may list fewer tokens than the header's vocabulary, but not more.
    if (!r.int32(tokens) || tokens <= 0 || tokens > vocabulary)
        return QStringLiteral("bad vocabulary");
    for (qint32 i = 0; i < tokens; ++i) {
        qint32 length = 0;
        if (!r.int32(length) || length < 0 || length > 1024 || !r.skip(length))
            return QStringLiteral("truncated vocabulary");
    }

    // Encoder: position, two convolutions with biases, final norm; 15 per
    // block. Decoder: position, tokens, final norm; 24 per block.
    const qint64 expected = 11 + 15 * qint64(audioLayers) + 24 * qint64(textLayers);
    // With 6 audio and 6 text layers, 11 + 90 + 144 = 245 tensors are expected.
    qint64 seen = 0;
    // No tensor count is read from the file, so the end must fall exactly between two tensors.
    // Stray bytes after the last one are taken for another header and checked as such.
    while (!r.atEnd()) {
        qint32 dims = 0, nameLength = 0, type = 0;
        if (!r.int32(dims) || !r.int32(nameLength) || !r.int32(type))
            return QStringLiteral("truncated tensor header");
        if (dims < 1 || dims > 4 || nameLength < 1 || nameLength > 256 || type < 0 || type >= GGML_TYPE_COUNT)
            return QStringLiteral("bad tensor header");
        const auto ggmlType = ggml_type(type);
        const qint64 typeSize = qint64(ggml_type_size(ggmlType));
        const qint64 block = qint64(ggml_blck_size(ggmlType));
        // Must come before the division by the block size below, which a zero would break.
        if (typeSize <= 0 || block <= 0)
            return QStringLiteral("bad tensor type");
        qint64 elements = 1;
        for (qint32 d = 0; d < dims; ++d) {
            qint32 extent = 0;
            if (!r.int32(extent))
                return QStringLiteral("truncated tensor header");
            if (extent <= 0 || extent > 1'000'000)
                return QStringLiteral("bad tensor shape");
            elements *= extent;
        }
        // The name lies between the extents and the data. Quantised types store whole blocks: at
        // 32 elements in 18 bytes, 64 elements take 64 / 32 * 18 = 36 bytes.
        if (elements % block != 0 || !r.skip(nameLength) || !r.skip(elements / block * typeSize))
            return QStringLiteral("truncated tensor");
        ++seen;
    }
    if (seen != expected)
        return QStringLiteral("%1 of %2 tensors").arg(seen).arg(expected);
    return std::nullopt;
}

} // namespace speechmodel
} // namespace brivel
