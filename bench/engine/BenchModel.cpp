/*
 * Finds the benchmark model in the cache directory or builds it there: a half-precision file is
 * written, a separate program quantises it under a temporary name, and the result then takes its
 * final name, where later runs find it.
 */
#include "BenchModel.h"

#include "TinyModelWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace brivel::bench {

QString ensureModel()
{
    QString dir = qEnvironmentVariable("BRIVEL_BENCH_CACHE");
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.cache/brivel-mobile-bench");
    QDir().mkpath(dir);
    const QString model = dir + QStringLiteral("/random-qwen2-1.5b-shape-q4_k_m.gguf");
    if (QFile::exists(model))
        return model;

    const QString f16 = dir + QStringLiteral("/random-qwen2-1.5b-shape-f16.gguf");
    std::fprintf(stderr, "writing %s ...\n", qPrintable(f16));
    test::Qwen2Shape shape;
    shape.embedding = 1536;
    shape.blocks = 28;
    shape.feedForward = 8960;
    shape.heads = 12;
    // Each KV head serves 6 of the 12 heads, and each head spans 1536 / 12 = 128 values.
    shape.kvHeads = 2;
    shape.contextLength = 32768;
    shape.ropeFreqBase = 1000000.0f;
    shape.rmsEpsilon = 1e-6f;
    shape.halfPrecision = true;
    std::string error;
    if (!test::writeQwen2Model(f16.toStdString(), BRIVEL_LLAMA_VOCAB, shape, 1536, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    std::fprintf(stderr, "quantising to Q4_K_M ...\n");
    // An interrupted run leaves only this name behind, which the existence check above does not
    // accept as a model.
    const QString partial = model + QStringLiteral(".partial");
    QProcess quantize;
    quantize.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quantize.start(QStringLiteral(BRIVEL_LLAMA_QUANTIZE_EXE), {f16, partial, QStringLiteral("Q4_K_M")});
    // Waits without a time limit; the call also returns false when the program cannot start.
    if (!quantize.waitForFinished(-1) || quantize.exitCode() != 0) {
        std::fprintf(stderr, "llama-quantize failed\n");
        std::exit(1);
    }
    QFile::remove(f16);
    QFile::rename(partial, model);
    return model;
}

} // namespace brivel::bench
