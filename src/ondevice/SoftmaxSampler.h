#pragma once
// One token drawn from softmax(logits / temperature), straight over the
// model's logits: the largest logit, then the exponentials and their sum in
// one vectorised pass, then the draw. It gives the distribution of the
// library's temperature sampler followed by its distribution sampler, with
// the same random engine and the same single uniform draw per token, so a
// given seed draws the same tokens (up to float rounding at the edges of a
// token's share), without building a candidate entry per vocabulary token.
#include <cstdint>
#include <random>
#include <vector>

namespace brivel {

class SoftmaxSampler {
public:
    // Restarts the random sequence, as the library's reset does.
    void seed(uint32_t seed) { m_random.seed(seed); }

    // The index of the drawn token among `count` logits. A temperature of
    // zero or below, or one so small that the largest logit divided by it is
    // no finite number, keeps the first largest logit (the greedy choice); a
    // draw is made in every case, so the random sequence moves on by one per
    // token.
    int32_t sample(const float *logits, int32_t count, float temperature);

    // The softmax weights exp(logit / temperature - max / temperature),
    // unnormalised, as sample() computes them (for tests that compare them to
    // the exact ones).
    static void weights(const float *logits, int32_t count, float temperature, float *out);

private:
    std::mt19937 m_random;
    std::vector<double> m_blockSums;
};

} // namespace brivel
