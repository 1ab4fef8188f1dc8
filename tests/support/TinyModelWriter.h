#pragma once
// Writes a random-weight GGUF model of the qwen2 architecture with the real
// qwen2 tokenizer, so the engine can be run end to end on the real library
// without a downloaded model. The tensor data is streamed to disk, so even a
// full-size shape needs no more memory than its largest tensor.
#include <cstdint>
#include <string>

namespace brivel::test {

struct Qwen2Shape {
    int64_t embedding = 64;
    int64_t blocks = 2;
    int64_t feedForward = 128;
    int64_t heads = 4;
    int64_t kvHeads = 2;
    uint32_t contextLength = 4096;
    float ropeFreqBase = 1000000.0f;
    float rmsEpsilon = 1e-6f;
    // Store weight matrices as F16 (norms and biases stay F32); otherwise F32.
    bool halfPrecision = false;
};

// Writes the model to `outputPath` (through a temporary file that is renamed
// at the end), taking every "tokenizer." key from the GGUF at `vocabPath`.
// Returns false and fills `error` when anything fails.
bool writeQwen2Model(const std::string &outputPath, const std::string &vocabPath, const Qwen2Shape &shape,
                     uint64_t seed, std::string *error = nullptr);

} // namespace brivel::test
