#pragma once
// Writes a whisper model with random weights in whisper.cpp's own (legacy
// ggml) file layout, so the real engine loads and decodes it without any
// downloaded weights. The text it decodes is noise, but it is made of a
// small vocabulary of Traditional Chinese characters (plus the few tokens
// the engine's decoder looks up by name), so recognised text shows whether
// it was turned into Simplified characters.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace brivel::test {

struct WhisperShape {
    int32_t vocabulary = 51865; // multilingual
    int32_t audioContext = 1500;
    int32_t audioState = 64;
    int32_t audioHeads = 1;
    int32_t audioLayers = 1;
    int32_t textContext = 448;
    int32_t textState = 64;
    int32_t textHeads = 1;
    int32_t textLayers = 1;
    int32_t mels = 80;
    // The tokens " ", " -" and " '", which the engine's decoder looks up by
    // name: without them every decoding fails (the engine throws).
    bool namedTokens = true;

    // The published multilingual shapes (weights random, of course).
    static WhisperShape base();
    static WhisperShape small();
};

// The Traditional characters the text tokens are made of, and their
// Simplified forms, position for position.
const QStringList &tinyWhisperTraditionalCharacters();
const QStringList &tinyWhisperSimplifiedCharacters();

// Where the first tensor starts in a model of this writer: a file cut there
// has a whole header and vocabulary but no weights at all.
qint64 whisperModelTensorsOffset(const WhisperShape &shape);

// One tensor as the file stores it.
struct WhisperTensor {
    QByteArray name;
    int32_t type = 0;          // ggml's: 0 F32, 1 F16; others get random bytes
    std::vector<int32_t> dims; // innermost first
    float offset = 0.0f;       // F32/F16 values are this plus up to +-0.1
};

// A whole model file spelled out, for tests that change any part of it:
// the writer's model of a shape is whisperFile(shape) written unchanged.
struct WhisperFile {
    std::array<int32_t, 12> header{}; // the magic, then the eleven hyper-parameters
    int32_t filterRows = 80;
    int32_t filterBins = 201;
    int32_t textTokens = 50257;
    bool namedTokens = true;
    std::vector<WhisperTensor> tensors;
    // Every F32/F16 weight this value (NaN, infinity) instead of random.
    std::optional<float> fill;
};

// The file of a model of this shape: F16 weights, F32 norms, biases and
// embeddings of position, in the order whisper's converter writes them.
WhisperFile whisperFile(const WhisperShape &shape);

// Writes `file` to `path` through a temporary file renamed at the end.
// False with `error` filled on any failure.
bool writeWhisperFile(const QString &path, const WhisperFile &file, quint32 seed, QString *error = nullptr);

// writeWhisperFile(path, whisperFile(shape), ...).
bool writeWhisperModel(const QString &path, const WhisperShape &shape, quint32 seed, QString *error = nullptr);

} // namespace brivel::test
