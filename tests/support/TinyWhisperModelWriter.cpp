/*
 * Writes a whisper model front to back in one pass: header, mel filters, tokens, then named
 * tensors. ModelFile carries the output, the random generator and a failure flag through the whole
 * run, so the writing code checks nothing until the final commit. block and attentionBlock emit
 * the tensors repeated in each encoder and decoder layer. whisperModelTensorsOffset repeats the
 * layout of the parts before the tensors as arithmetic and has to change along with
 * writeWhisperModel.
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

// Output file whose first failed write sticks: later writes are skipped and commit refuses.
// Without a commit, QSaveFile discards its temporary file and leaves the target path as it was.
class ModelFile {
public:
    ModelFile(const QString &path, quint32 seed) : m_file(path), m_random(seed) {}

    bool open() { return m_file.open(QIODevice::WriteOnly); }
    bool commit() { return m_ok && m_file.commit(); }
    QString errorString() const { return m_file.errorString(); }

    // Numbers go out as they lie in memory, in the byte order of the machine.
    void int32(int32_t value) { bytes(&value, sizeof value); }
    void float32(float value) { bytes(&value, sizeof value); }
    void bytes(const void *data, qint64 size)
    {
        if (m_ok && m_file.write(static_cast<const char *>(data), size) != size)
            m_ok = false;
    }

    // One tensor: its header (dimensions innermost first), then its data.
    void tensor(const char *name, std::vector<int32_t> dims, bool half, float scale = 0.1f, float offset = 0.0f)
    {
        const QByteArray n(name);
        int32(int32_t(dims.size()));
        int32(int32_t(n.size()));
        int32(half ? kTypeF16 : kTypeF32);
        // The product of the dimensions is the number of values; {64, 256} gives 16384. The whole
        // tensor is built in memory, so the token embedding of small(), 768 by 51865, takes about
        // 160 MB as floats before the F16 copy.
        size_t count = 1;
        for (int32_t d : dims) {
            int32(d);
            count *= size_t(d);
        }
        bytes(n.constData(), n.size());
        std::uniform_real_distribution<float> uniform(-scale, scale);
        std::vector<float> values(count);
        // Values fall around `offset`: the defaults give -0.1 to 0.1, and an offset of 1 gives 0.9
        // to 1.1, as the layer norm weights use.
        for (float &v : values)
            v = offset + uniform(m_random);
        if (half) {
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

// Writes one attention layer with its norm. The suffix joins the prefix directly, so
// "encoder.blocks.0.attn" yields "encoder.blocks.0.attn_ln.weight" and
// "encoder.blocks.0.attn.query.weight". The key projection has no bias in whisper, hence the
// missing entry.
void attentionBlock(ModelFile &f, const QByteArray &prefix, int32_t s)
{
    const auto name = [&](const char *suffix) { return (prefix + suffix).toStdString(); };
    f.tensor(name("_ln.weight").c_str(), {s}, false, 0.1f, 1.0f);
    f.tensor(name("_ln.bias").c_str(), {s}, false);
    f.tensor(name(".query.weight").c_str(), {s, s}, true);
    f.tensor(name(".query.bias").c_str(), {s}, false);
    f.tensor(name(".key.weight").c_str(), {s, s}, true);
    f.tensor(name(".value.weight").c_str(), {s, s}, true);
    f.tensor(name(".value.bias").c_str(), {s}, false);
    f.tensor(name(".out.weight").c_str(), {s, s}, true);
    f.tensor(name(".out.bias").c_str(), {s}, false);
}

// Writes one layer. The feed-forward part widens the state four times and narrows it again, 64 to
// 256 to 64 by default. `cross` adds the attention over the encoder's output, which decoder layers
// alone have.
void block(ModelFile &f, const QByteArray &prefix, int32_t s, bool cross)
{
    const auto name = [&](const char *suffix) { return (prefix + suffix).toStdString(); };
    f.tensor(name("mlp_ln.weight").c_str(), {s}, false, 0.1f, 1.0f);
    f.tensor(name("mlp_ln.bias").c_str(), {s}, false);
    f.tensor(name("mlp.0.weight").c_str(), {s, 4 * s}, true);
    f.tensor(name("mlp.0.bias").c_str(), {4 * s}, false);
    f.tensor(name("mlp.2.weight").c_str(), {4 * s, s}, true);
    f.tensor(name("mlp.2.bias").c_str(), {s}, false);
    attentionBlock(f, prefix + "attn", s);
    if (cross)
        attentionBlock(f, prefix + "cross_attn", s);
}

} // namespace

// The state must divide evenly among the heads; 512 / 8 here and 768 / 12 in small() both give 64
// per head, the same as the default shape.
WhisperShape WhisperShape::base()
{
    WhisperShape s;
    s.audioState = s.textState = 512;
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

// Built on the first call and shared afterwards. Every character must take three bytes in UTF-8,
// because whisperModelTensorsOffset counts on that.
const QStringList &tinyWhisperTraditionalCharacters()
{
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

// Counts the tokens as written with namedTokens set. For the default shape the sum is 48 + 8 +
// 64320 + 4 + 5 + 12 + 351778 = 416175 bytes.
qint64 whisperModelTensorsOffset(const WhisperShape &shape)
{
    // Header, mel filters, token count, three ASCII tokens, then the rest
    // as one three-byte character each, every token behind its length.
    return 12 * 4 + 8 + qint64(shape.mels) * 201 * 4 + 4 + (4 + 1) + 2 * (4 + 2) + qint64(kTextTokens - 3) * (4 + 3);
}

bool writeWhisperModel(const QString &path, const WhisperShape &shape, quint32 seed, QString *error)
{
    ModelFile f(path, seed);
    if (!f.open()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // Fields have no names in this layout, so the order alone tells the loader which is which:
    // twelve values, 48 bytes.
    for (int32_t v : {kMagic, shape.vocabulary, shape.audioContext, shape.audioState, shape.audioHeads,
                      shape.audioLayers, shape.textContext, shape.textState, shape.textHeads, shape.textLayers,
                      shape.mels, kTypeF16})
        f.int32(v);

    // Mel filters: n_mel x n_fft (201 bins of a 400-point transform).
    const int32_t bins = 201;
    f.int32(shape.mels);
    f.int32(bins);
    // The filters draw from the same generator as the tensors, so another mel count changes every
    // weight that follows, even for an equal seed.
    std::uniform_real_distribution<float> filter(0.0f, 0.05f);
    for (int32_t i = 0; i < shape.mels * bins; ++i)
        f.float32(filter(f.random()));

    // The decoder's logit filters look up " ", " -" and " '" by name.
    f.int32(kTextTokens);
    const QStringList &chars = tinyWhisperTraditionalCharacters();
    // From index 3 on the tokens cycle through the 40 characters, so 3 and 43 carry the same text.
    // Many ids sharing one text is intended: whatever id is sampled there, a listed character
    // comes out.
    for (int32_t i = 0; i < kTextTokens; ++i) {
        QByteArray token;
        if (i == 0 && shape.namedTokens)
            token = " ";
        else if (i == 1 && shape.namedTokens)
            token = " -";
        else if (i == 2 && shape.namedTokens)
            token = " '";
        else if (i < 3)
            token = "!"; // plain punctuation instead
        else
            token = chars.at(i % chars.size()).toUtf8();
        f.int32(int32_t(token.size()));
        f.bytes(token.constData(), token.size());
    }

    const int32_t as = shape.audioState;
    f.tensor("encoder.positional_embedding", {as, shape.audioContext}, false);
    // Dimensions are kernel width, input channels and output channels. The bias is stored as {1,
    // as} so that it can be spread over the time frames.
    f.tensor("encoder.conv1.weight", {3, shape.mels, as}, true);
    f.tensor("encoder.conv1.bias", {1, as}, false);
    f.tensor("encoder.conv2.weight", {3, as, as}, true);
    f.tensor("encoder.conv2.bias", {1, as}, false);
    for (int32_t i = 0; i < shape.audioLayers; ++i)
        block(f, "encoder.blocks." + QByteArray::number(i) + ".", as, false);
    f.tensor("encoder.ln_post.weight", {as}, false, 0.1f, 1.0f);
    f.tensor("encoder.ln_post.bias", {as}, false);

    const int32_t ts = shape.textState;
    f.tensor("decoder.positional_embedding", {ts, shape.textContext}, false);
    // One row per id of the full vocabulary, not just per stored token: 51865 rows by default, of
    // which 1608 belong to tokens the loader adds.
    f.tensor("decoder.token_embedding.weight", {ts, shape.vocabulary}, true);
    for (int32_t i = 0; i < shape.textLayers; ++i)
        block(f, "decoder.blocks." + QByteArray::number(i) + ".", ts, true);
    f.tensor("decoder.ln.weight", {ts}, false, 0.1f, 1.0f);
    f.tensor("decoder.ln.bias", {ts}, false);

    // The first place where a failed write shows up; until this succeeds nothing appears at
    // `path`.
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

} // namespace brivel::test
