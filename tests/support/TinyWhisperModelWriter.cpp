/*
 * Builds a description of a whisper model from a shape, then streams it to disk with random
 * weights. whisperFile fills in the header and an ordered tensor list of names, types and sizes
 * without data. writeWhisperFile turns that into bytes: header, mel filters, vocabulary, then the
 * tensors up to the end of the file. Values are made one tensor at a time, so the largest tensor
 * sets the memory needed. One seeded generator serves the filters first and the tensors after, so
 * a change in the filter count shifts the random weights too.
 */
#include "TinyWhisperModelWriter.h"

#include <QFile>
#include <QSaveFile>

#include <ggml.h>

#include <random>
#include <vector>

namespace brivel::test {

namespace {

constexpr int32_t kMagic = 0x67676d6c; // "ggml"
constexpr int32_t kTypeF32 = 0;
constexpr int32_t kTypeF16 = 1;
// The byte-level text tokens a multilingual vocabulary stores; the loader
// adds the special, language and timestamp tokens after them itself.
constexpr int32_t kTextTokens = 50257;

// A binary writer with a sticky error: after one short write m_ok stays false, later writes are
// skipped and commit refuses, so callers check only open and commit. Without a successful commit,
// QSaveFile leaves a file already at the path as it was.
class ModelFile {
public:
    ModelFile(const QString &path, quint32 seed) : m_file(path), m_random(seed) {}

    bool open() { return m_file.open(QIODevice::WriteOnly); }
    bool commit() { return m_ok && m_file.commit(); }
    QString errorString() const { return m_file.errorString(); }

    // Numbers go out as they lie in memory, in the byte order of the machine that writes them.
    void int32(int32_t value) { bytes(&value, sizeof value); }
    void float32(float value) { bytes(&value, sizeof value); }
    void bytes(const void *data, qint64 size)
    {
        if (m_ok && m_file.write(static_cast<const char *>(data), size) != size)
            m_ok = false;
    }

    // One tensor: its header (dimensions innermost first), then its data.
    void tensor(const WhisperTensor &t, std::optional<float> fill)
    {
        // Nothing marks the end of a tensor, so a reader finds the next one only if the data
        // length matches the type and dimensions written here.
        int32(int32_t(t.dims.size()));
        int32(int32_t(t.name.size()));
        int32(t.type);
        size_t count = 1;
        for (int32_t d : t.dims) {
            int32(d);
            count *= size_t(d);
        }
        bytes(t.name.constData(), t.name.size());
        // Other ggml types may pack values in blocks, so the size is ggml's row size for the
        // innermost dimension times the product of the rest. Neither fill nor offset applies to
        // them.
        if (t.type != kTypeF32 && t.type != kTypeF16) {
            size_t rows = 1;
            for (size_t i = 1; i < t.dims.size(); ++i)
                rows *= size_t(t.dims[i]);
            std::vector<char> raw(ggml_row_size(ggml_type(t.type), t.dims.at(0)) * rows);
            // The standard allows no char type for this distribution, hence int and a cast.
            std::uniform_int_distribution<int> byte(0, 255);
            for (char &c : raw)
                c = char(byte(m_random));
            bytes(raw.data(), qint64(raw.size()));
            return;
        }
        std::uniform_real_distribution<float> uniform(-0.1f, 0.1f);
        std::vector<float> values(count);
        // An offset of 1 gives values around 1, from 0.9 to 1.1. With fill set, the generator is
        // not advanced.
        for (float &v : values)
            v = fill ? *fill : t.offset + uniform(m_random);
        if (t.type == kTypeF16) {
            std::vector<ggml_fp16_t> halves(count);
            ggml_fp32_to_fp16_row(values.data(), halves.data(), int64_t(count));
            bytes(halves.data(), qint64(halves.size() * sizeof(ggml_fp16_t)));
        } else {
            bytes(values.data(), qint64(values.size() * sizeof(float)));
        }
    }

    std::mt19937 &random() { return m_random; }

private:
    QSaveFile m_file;
    std::mt19937 m_random;
    bool m_ok = true;
};

using Tensors = std::vector<WhisperTensor>;

void add(Tensors &t, QByteArray name, bool half, std::vector<int32_t> dims, float offset = 0.0f)
{
    t.push_back(WhisperTensor{std::move(name), half ? kTypeF16 : kTypeF32, std::move(dims), offset});
}

// Adds nine tensors. The key has no bias, as in whisper's own network. The norm's name joins the
// prefix with an underscore: "encoder.blocks.0.attn" gives "encoder.blocks.0.attn_ln.weight".
void attentionBlock(Tensors &t, const QByteArray &prefix, int32_t s)
{
    add(t, prefix + "_ln.weight", false, {s}, 1.0f);
    add(t, prefix + "_ln.bias", false, {s});
    add(t, prefix + ".query.weight", true, {s, s});
    add(t, prefix + ".query.bias", false, {s});
    add(t, prefix + ".key.weight", true, {s, s});
    add(t, prefix + ".value.weight", true, {s, s});
    add(t, prefix + ".value.bias", false, {s});
    add(t, prefix + ".out.weight", true, {s, s});
    add(t, prefix + ".out.bias", false, {s});
}

// Adds 15 tensors, or 24 with cross attention, which the decoder's blocks have. The prefix must
// end in a dot. The inner layer is four times as wide as the state: for s = 64, mlp.0.weight is 64
// by 256 and mlp.2.weight 256 by 64.
void block(Tensors &t, const QByteArray &prefix, int32_t s, bool cross)
{
    add(t, prefix + "mlp_ln.weight", false, {s}, 1.0f);
    add(t, prefix + "mlp_ln.bias", false, {s});
    add(t, prefix + "mlp.0.weight", true, {s, 4 * s});
    add(t, prefix + "mlp.0.bias", false, {4 * s});
    add(t, prefix + "mlp.2.weight", true, {4 * s, s});
    add(t, prefix + "mlp.2.bias", false, {s});
    attentionBlock(t, prefix + "attn", s);
    if (cross)
        attentionBlock(t, prefix + "cross_attn", s);
}

} // namespace

WhisperShape WhisperShape::base()
{
    WhisperShape s;
    s.audioState = s.textState = 512;
    // Heads split the state evenly, so they must divide it: 512 / 8 is 64 per head, as 768 / 12 is
    // in small().
    s.audioHeads = s.textHeads = 8;
    s.audioLayers = s.textLayers = 6;
    return s;
}

WhisperShape WhisperShape::small()
{
    WhisperShape s;
    s.audioState = s.textState = 768;
    s.audioHeads = s.textHeads = 12;
    s.audioLayers = s.textLayers = 12;
    return s;
}

const QStringList &tinyWhisperTraditionalCharacters()
{
    // An empty separator splits between characters, and SkipEmptyParts drops the empty strings at
    // both ends. Each character must take three bytes in UTF-8, because whisperModelTensorsOffset
    // counts on it.
    static const QStringList chars = QString::fromUtf8("說話們這個來時國學會對語經電開門長東車馬魚鳥龍體書聽見氣問題讀寫燈飛機場愛聲樂買")
                                         .split(QString(), Qt::SkipEmptyParts);
    return chars;
}

const QStringList &tinyWhisperSimplifiedCharacters()
{
    static const QStringList chars = QString::fromUtf8("说话们这个来时国学会对语经电开门长东车马鱼鸟龙体书听见气问题读写灯飞机场爱声乐买")
                                         .split(QString(), Qt::SkipEmptyParts);
    return chars;
}

// For 80 mels this is 48 + 8 + 64320 + 4 + 5 + 12 + 351778 = 416175 bytes. Any change to what
// writeWhisperFile puts before the tensors has to be made here as well.
qint64 whisperModelTensorsOffset(const WhisperShape &shape)
{
    // Header, mel filters, token count, three ASCII tokens, then the rest
    // as one three-byte character each, every token behind its length.
    return 12 * 4 + 8 + qint64(shape.mels) * 201 * 4 + 4 + (4 + 1) + 2 * (4 + 2) + qint64(kTextTokens - 3) * (4 + 3);
}

WhisperFile whisperFile(const WhisperShape &shape)
{
    WhisperFile file;
    file.header = {kMagic,           shape.vocabulary, shape.audioContext, shape.audioState,
                   shape.audioHeads, shape.audioLayers, shape.textContext, shape.textState,
                   shape.textHeads,  shape.textLayers,  shape.mels,        kTypeF16};
    file.filterRows = shape.mels;
    file.namedTokens = shape.namedTokens;

    Tensors &t = file.tensors;
    const int32_t as = shape.audioState;
    add(t, "encoder.positional_embedding", false, {as, shape.audioContext});
    add(t, "encoder.conv1.weight", true, {3, shape.mels, as});
    // The leading dimension of 1 lets ggml repeat the bias along the time axis when it is added to
    // the convolution's output.
    add(t, "encoder.conv1.bias", false, {1, as});
    add(t, "encoder.conv2.weight", true, {3, as, as});
    add(t, "encoder.conv2.bias", false, {1, as});
    for (int32_t i = 0; i < shape.audioLayers; ++i)
        block(t, "encoder.blocks." + QByteArray::number(i) + ".", as, false);
    add(t, "encoder.ln_post.weight", false, {as}, 1.0f);
    add(t, "encoder.ln_post.bias", false, {as});

    const int32_t ts = shape.textState;
    add(t, "decoder.positional_embedding", false, {ts, shape.textContext});
    // One row for each vocabulary entry, 51865 by default, though only 50257 token texts are
    // stored; the other 1608 rows belong to the tokens the loader adds.
    add(t, "decoder.token_embedding.weight", true, {ts, shape.vocabulary});
    for (int32_t i = 0; i < shape.textLayers; ++i)
        block(t, "decoder.blocks." + QByteArray::number(i) + ".", ts, true);
    add(t, "decoder.ln.weight", false, {ts}, 1.0f);
    add(t, "decoder.ln.bias", false, {ts});
    return file;
}

// Fields are written as given, with no check that header, counts and tensors agree, so a
// deliberately inconsistent file can be produced.
bool writeWhisperFile(const QString &path, const WhisperFile &file, quint32 seed, QString *error)
{
    ModelFile f(path, seed);
    if (!f.open()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    for (int32_t v : file.header)
        f.int32(v);

    // Mel filters: n_mel x n_fft (201 bins of a 400-point transform).
    f.int32(file.filterRows);
    f.int32(file.filterBins);
    std::uniform_real_distribution<float> filter(0.0f, 0.05f);
    for (int64_t i = 0; i < int64_t(file.filterRows) * file.filterBins; ++i)
        f.float32(filter(f.random()));

    // The decoder's logit filters look up " ", " -" and " '" by name.
    f.int32(file.textTokens);
    const QStringList &chars = tinyWhisperTraditionalCharacters();
    // From index 3 on the 40 characters repeat in a cycle: token 3 is 這, and token 40 is 說, the
    // first of the list.
    for (int32_t i = 0; i < file.textTokens; ++i) {
        QByteArray token;
        if (i == 0 && file.namedTokens)
            token = " ";
        else if (i == 1 && file.namedTokens)
            token = " -";
        else if (i == 2 && file.namedTokens)
            token = " '";
        else if (i < 3)
            token = "!"; // plain punctuation instead
        else
            token = chars.at(i % chars.size()).toUtf8();
        f.int32(int32_t(token.size()));
        f.bytes(token.constData(), token.size());
    }

    for (const WhisperTensor &t : file.tensors)
        f.tensor(t, file.fill);

    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

bool writeWhisperModel(const QString &path, const WhisperShape &shape, quint32 seed, QString *error)
{
    return writeWhisperFile(path, whisperFile(shape), seed, error);
}

} // namespace brivel::test
