#pragma once
// The engine benchmarks' model: a random-weight file of the phone model's
// real shape (qwen2, embedding 1536, 28 blocks, feed-forward 8960, 12 heads,
// 2 KV heads, 151,936 tokens, tied output), written as F16 and quantised to
// Q4_K_M once, then cached outside the repository (BRIVEL_BENCH_CACHE, else
// ~/.cache/brivel-mobile-bench).
#include <QString>

namespace brivel::bench {

// The model file's path; writes and quantises it on the first call.
// Exits the program when it cannot.
QString ensureModel();

} // namespace brivel::bench
