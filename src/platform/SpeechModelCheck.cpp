// Whether a file is a whisper model the engine can load and run without
// ending the process. The engine trusts its file: it sizes its buffers from
// the header before it reads a tensor, checks some shapes only with
// assertions (gone from a release build) and aborts on others while it
// decodes. So a file is taken only when its header lies in the range of the
// published models and every tensor is exactly the one the header implies:
// its name, type and shape, each once, the whole of its data, nothing more.
#include "SpeechModel.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <ggml.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace brivel::speechmodel {

namespace {

constexpr qint32 kMagic = 0x67676d6c; // "ggml"

// The published models: every attention head 64 wide, 1 to 20 heads
// (384 to 1280 wide), up to 32 blocks on either side, 30 s of audio in
// 1500 positions, 448 text positions, 80 or 128 mel bands over the 201
// bins of a 400-point transform, and a vocabulary of 51,864 (English),
// 51,865 (multilingual) or 51,866 tokens (the third large model).
constexpr qint32 kHeadWidth = 64;
constexpr qint32 kMostHeads = 20;
constexpr qint32 kMostLayers = 32;
constexpr qint32 kAudioContext = 1500;
constexpr qint32 kTextContext = 448;
constexpr qint32 kFilterBins = 201;
constexpr qint32 kFewestTokens = 51864;
constexpr qint32 kMostTokens = 51866;
// Far beyond any real token (the longest are a few dozen bytes).
constexpr qint32 kLongestToken = 1024;
// "decoder.blocks.31.cross_attn.value.weight" and the like.
constexpr qint32 kLongestName = 64;

struct Header {
    qint32 vocabulary, audioContext, audioState, audioHeads, audioLayers;
    qint32 textContext, textState, textHeads, textLayers, mels, fileType;
};

class Reader {
public:
    explicit Reader(QFile &file) : m_file(file), m_size(file.size()) {}

    bool int32(qint32 &value)
    {
        return m_file.read(reinterpret_cast<char *>(&value), sizeof value) == qint64(sizeof value);
    }
    bool bytes(QByteArray &into, qint64 count)
    {
        if (count < 0 || count > remaining())
            return false;
        into = m_file.read(count);
        return into.size() == count;
    }
    bool skip(qint64 count)
    {
        if (count < 0 || count > remaining())
            return false;
        return m_file.seek(m_file.pos() + count);
    }
    qint64 remaining() const { return m_size - m_file.pos(); }

private:
    QFile &m_file;
    qint64 m_size;
};

// The type of the large matrices for the file's type, among those the
// engine's own tools make (their blocks of 32 divide every width); the
// quantisation version in the thousands is at most the current one.
std::optional<ggml_type> weightType(qint32 fileType)
{
    if (fileType < 0 || fileType / GGML_QNT_VERSION_FACTOR > GGML_QNT_VERSION)
        return std::nullopt;
    switch (fileType % GGML_QNT_VERSION_FACTOR) {
    case GGML_FTYPE_ALL_F32: return GGML_TYPE_F32;
    case GGML_FTYPE_MOSTLY_F16: return GGML_TYPE_F16;
    case GGML_FTYPE_MOSTLY_Q4_0: return GGML_TYPE_Q4_0;
    case GGML_FTYPE_MOSTLY_Q4_1: return GGML_TYPE_Q4_1;
    case GGML_FTYPE_MOSTLY_Q5_0: return GGML_TYPE_Q5_0;
    case GGML_FTYPE_MOSTLY_Q5_1: return GGML_TYPE_Q5_1;
    case GGML_FTYPE_MOSTLY_Q8_0: return GGML_TYPE_Q8_0;
    default: return std::nullopt;
    }
}

std::optional<QString> checkHeader(const Header &h)
{
    if (h.vocabulary < kFewestTokens || h.vocabulary > kMostTokens)
        return QStringLiteral("a vocabulary of %1 tokens").arg(h.vocabulary);
    if (h.audioContext != kAudioContext || h.textContext != kTextContext)
        return QStringLiteral("%1 audio and %2 text positions").arg(h.audioContext).arg(h.textContext);
    if (h.audioState != h.textState)
        return QStringLiteral("an audio width of %1 but a text width of %2").arg(h.audioState).arg(h.textState);
    for (const auto &[heads, width] : {std::pair{h.audioHeads, h.audioState}, std::pair{h.textHeads, h.textState}}) {
        if (heads < 1 || heads > kMostHeads || width != heads * kHeadWidth)
            return QStringLiteral("%1 heads in a width of %2").arg(heads).arg(width);
    }
    if (h.audioLayers < 1 || h.audioLayers > kMostLayers || h.textLayers < 1 || h.textLayers > kMostLayers)
        return QStringLiteral("%1 audio and %2 text layers").arg(h.audioLayers).arg(h.textLayers);
    if (h.mels != 80 && h.mels != 128)
        return QStringLiteral("%1 mel bands").arg(h.mels);
    if (!weightType(h.fileType))
        return QStringLiteral("weights of file type %1").arg(h.fileType);
    return std::nullopt;
}

// One tensor as the header implies it: dimensions innermost first, as
// the file stores them.
struct ExpectedTensor {
    ggml_type type = GGML_TYPE_F32;
    std::vector<qint32> dims;
    bool seen = false;

    qint64 dataBytes() const
    {
        qint64 rows = 1;
        for (size_t i = 1; i < dims.size(); ++i)
            rows *= dims[i];
        return qint64(ggml_row_size(type, dims[0])) * rows;
    }
};

class ExpectedTensors {
public:
    explicit ExpectedTensors(const Header &h)
    {
        const ggml_type weights = *weightType(h.fileType);
        // The convolutions stay in half precision unless everything is F32.
        const ggml_type convolution = weights == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
        const qint32 s = h.audioState;

        add("encoder.positional_embedding", GGML_TYPE_F32, {s, h.audioContext});
        add("encoder.conv1.weight", convolution, {3, h.mels, s});
        add("encoder.conv1.bias", GGML_TYPE_F32, {1, s});
        add("encoder.conv2.weight", convolution, {3, s, s});
        add("encoder.conv2.bias", GGML_TYPE_F32, {1, s});
        add("encoder.ln_post.weight", GGML_TYPE_F32, {s});
        add("encoder.ln_post.bias", GGML_TYPE_F32, {s});
        for (qint32 i = 0; i < h.audioLayers; ++i)
            block("encoder.blocks." + QByteArray::number(i) + '.', weights, s, false);

        add("decoder.positional_embedding", GGML_TYPE_F32, {s, h.textContext});
        add("decoder.token_embedding.weight", weights, {s, h.vocabulary});
        add("decoder.ln.weight", GGML_TYPE_F32, {s});
        add("decoder.ln.bias", GGML_TYPE_F32, {s});
        for (qint32 i = 0; i < h.textLayers; ++i)
            block("decoder.blocks." + QByteArray::number(i) + '.', weights, s, true);
    }

    // What the tensors take in the file: each one's header, name and data.
    qint64 fileBytes() const
    {
        qint64 total = 0;
        for (auto it = m_tensors.cbegin(); it != m_tensors.cend(); ++it)
            total += 12 + 4 * qint64(it->dims.size()) + it.key().size() + it->dataBytes();
        return total;
    }

    ExpectedTensor *find(const QByteArray &name)
    {
        const auto it = m_tensors.find(name);
        return it == m_tensors.end() ? nullptr : &*it;
    }

private:
    void add(const QByteArray &name, ggml_type type, std::vector<qint32> dims)
    {
        m_tensors.insert(name, ExpectedTensor{type, std::move(dims)});
    }
    void attention(const QByteArray &prefix, ggml_type weights, qint32 s)
    {
        add(prefix + "_ln.weight", GGML_TYPE_F32, {s});
        add(prefix + "_ln.bias", GGML_TYPE_F32, {s});
        add(prefix + ".query.weight", weights, {s, s});
        add(prefix + ".query.bias", GGML_TYPE_F32, {s});
        add(prefix + ".key.weight", weights, {s, s});
        add(prefix + ".value.weight", weights, {s, s});
        add(prefix + ".value.bias", GGML_TYPE_F32, {s});
        add(prefix + ".out.weight", weights, {s, s});
        add(prefix + ".out.bias", GGML_TYPE_F32, {s});
    }
    void block(const QByteArray &prefix, ggml_type weights, qint32 s, bool cross)
    {
        add(prefix + "mlp_ln.weight", GGML_TYPE_F32, {s});
        add(prefix + "mlp_ln.bias", GGML_TYPE_F32, {s});
        add(prefix + "mlp.0.weight", weights, {s, 4 * s});
        add(prefix + "mlp.0.bias", GGML_TYPE_F32, {4 * s});
        add(prefix + "mlp.2.weight", weights, {4 * s, s});
        add(prefix + "mlp.2.bias", GGML_TYPE_F32, {s});
        attention(prefix + "attn", weights, s);
        if (cross)
            attention(prefix + "cross_attn", weights, s);
    }

    QHash<QByteArray, ExpectedTensor> m_tensors;
};

QString shapeText(const std::vector<qint32> &dims)
{
    QStringList parts;
    for (qint32 d : dims)
        parts.append(QString::number(d));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

std::optional<QString> checkModelFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return QStringLiteral("no such file");
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    Reader r(file);
    qint32 magic = 0;
    std::array<qint32, 11> values{};
    if (!r.int32(magic))
        return QStringLiteral("truncated header");
    if (magic != kMagic)
        return QStringLiteral("not a whisper model (bad magic)");
    for (qint32 &v : values) {
        if (!r.int32(v))
            return QStringLiteral("truncated header");
    }
    const Header h{values[0], values[1], values[2], values[3], values[4], values[5],
                   values[6], values[7], values[8], values[9], values[10]};
    if (const auto problem = checkHeader(h))
        return QStringLiteral("implausible header: %1").arg(*problem);

    // Everything the header implies must be in the file before any of it
    // is believed: the mel filters, one length per token, every tensor.
    ExpectedTensors expected(h);
    const qint64 tensorBytes = expected.fileBytes();
    const qint64 filterBytes = qint64(h.mels) * kFilterBins * 4;
    if (r.remaining() < 8 + filterBytes + 4 + tensorBytes)
        return QStringLiteral("the file is smaller than its header implies");

    qint32 filterRows = 0, filterBins = 0;
    if (!r.int32(filterRows) || !r.int32(filterBins))
        return QStringLiteral("truncated mel filters");
    if (filterRows != h.mels || filterBins != kFilterBins)
        return QStringLiteral("mel filters of %1 x %2 for %3 bands").arg(filterRows).arg(filterBins).arg(h.mels);
    QByteArray filters;
    if (!r.bytes(filters, filterBytes))
        return QStringLiteral("truncated mel filters");
    for (qsizetype i = 0; i < filters.size(); i += 4) {
        float v;
        std::memcpy(&v, filters.constData() + i, sizeof v);
        if (!std::isfinite(v))
            return QStringLiteral("mel filters that are not numbers");
    }

    qint32 tokens = 0;
    if (!r.int32(tokens) || tokens < 1 || tokens > h.vocabulary)
        return QStringLiteral("bad vocabulary");
    for (qint32 i = 0; i < tokens; ++i) {
        qint32 length = 0;
        if (!r.int32(length) || length < 0 || length > kLongestToken || !r.skip(length))
            return QStringLiteral("truncated vocabulary");
    }

    if (r.remaining() != tensorBytes)
        return QStringLiteral("%1 bytes of tensors where the header implies %2").arg(r.remaining()).arg(tensorBytes);
    while (r.remaining() > 0) {
        qint32 rank = 0, nameLength = 0, type = 0;
        if (!r.int32(rank) || !r.int32(nameLength) || !r.int32(type))
            return QStringLiteral("truncated tensor header");
        if (rank < 1 || rank > 3 || nameLength < 1 || nameLength > kLongestName)
            return QStringLiteral("bad tensor header");
        std::vector<qint32> dims;
        dims.resize(size_t(rank));
        for (qint32 &d : dims) {
            if (!r.int32(d))
                return QStringLiteral("truncated tensor header");
        }
        QByteArray name;
        if (!r.bytes(name, nameLength))
            return QStringLiteral("truncated tensor header");
        ExpectedTensor *tensor = expected.find(name);
        const QString shown = QString::fromLatin1(name.toPercentEncoding("._"));
        if (!tensor)
            return QStringLiteral("unknown tensor %1").arg(shown);
        if (tensor->seen)
            return QStringLiteral("tensor %1 twice").arg(shown);
        if (type != qint32(tensor->type))
            return QStringLiteral("tensor %1 of type %2, not %3").arg(shown).arg(type).arg(int(tensor->type));
        if (dims != tensor->dims)
            return QStringLiteral("tensor %1 of shape %2, not %3").arg(shown, shapeText(dims), shapeText(tensor->dims));
        if (!r.skip(tensor->dataBytes()))
            return QStringLiteral("truncated tensor %1").arg(shown);
        tensor->seen = true;
    }
    // Every tensor matched one expected and none twice, and together they
    // fill exactly the bytes all expected ones take: none is missing.
    return std::nullopt;
}

} // namespace brivel::speechmodel
