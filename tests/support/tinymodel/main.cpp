// Writes the tiny random-weight qwen2 model the engine tests load.
// Usage: brivel_tinymodel <vocab.gguf> <output.gguf> [seed]
#include "TinyModelWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <vocab.gguf> <output.gguf> [seed]\n", argv[0]);
        return 2;
    }
    const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20260101u;
    std::string error;
    if (!brivel::test::writeQwen2Model(argv[2], argv[1], brivel::test::Qwen2Shape{}, seed, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
