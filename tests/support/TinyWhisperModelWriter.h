#pragma once
// Writes a whisper model with random weights in whisper.cpp's own (legacy
// ggml) file layout, so the real engine loads and decodes it without any
// downloaded weights. The text it decodes is noise, but it is made of a
// small vocabulary of Traditional Chinese characters (plus the few tokens
// the engine's decoder looks up by name), so recognised text shows whether
// it was turned into Simplified characters.
#include <QString>
#include <QStringList>

#include <cstdint>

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

// Writes the model (F16 weights, F32 norms, biases and embeddings of
// position) to `path` through a temporary file renamed at the end. False
// with `error` filled on any failure.
bool writeWhisperModel(const QString &path, const WhisperShape &shape, quint32 seed, QString *error = nullptr);

} // namespace brivel::test
