// Writes a random-weight whisper model, for trying the recogniser by hand
// and for whisper.cpp's own tools. Usage:
//   brivel_tinywhisper <output.bin> [tiny|base|small] [seed]
#include "TinyWhisperModelWriter.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output.bin> [tiny|base|small] [seed]\n", argv[0]);
        return 2;
    }
    brivel::test::WhisperShape shape;
    if (argc > 2 && std::strcmp(argv[2], "base") == 0)
        shape = brivel::test::WhisperShape::base();
    else if (argc > 2 && std::strcmp(argv[2], "small") == 0)
        shape = brivel::test::WhisperShape::small();
    const quint32 seed = argc > 3 ? quint32(std::strtoul(argv[3], nullptr, 10)) : 20260101u;
    QString error;
    if (!brivel::test::writeWhisperModel(QString::fromLocal8Bit(argv[1]), shape, seed, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
