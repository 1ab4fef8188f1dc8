#include "SoftmaxSampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Eight floats at a time through GCC's vector extensions; each hot loop is
// built for AVX-512, AVX2 and the baseline, and the best one for the running
// processor is chosen when the program loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define BRIVEL_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define BRIVEL_VECTOR_CLONES
#endif

// Vectors pass only between inlined helpers, never across a call, so the
// ABI for passing them does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace brivel {

namespace {

using Floats = float __attribute__((vector_size(32)));
using Ints = int32_t __attribute__((vector_size(32)));
constexpr int lanes = 8;
// The draw walks block sums first, then the tokens of one block.
constexpr int32_t blockSize = 1024;

// Below this, exp() is no longer a normal float; such weights count as 0
// (next to the largest logit's weight of 1 they are below any float's
// precision anyway).
constexpr float lowestExponent = -87.3365f;

inline __attribute__((always_inline)) Floats splat(float v)
{
    return Floats{v, v, v, v, v, v, v, v};
}

inline __attribute__((always_inline)) Floats load(const float *p)
{
    Floats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// exp(x) for x <= 0 (minus infinity included): range reduction to
// x = n ln 2 + r with |r| <= ln 2 / 2, a degree-6 polynomial for exp(r),
// then 2^n put straight into the exponent bits. Relative error about 2e-7.
inline __attribute__((always_inline)) Floats expNonPositive(const Floats &argument)
{
    const Ints under = argument < splat(lowestExponent);
    const Floats x = under ? splat(lowestExponent) : argument;
    // Rounds to the nearest whole number: adding 1.5 * 2^23 leaves no bits
    // for a fraction.
    const Floats shifter = splat(12582912.0f);
    const Floats n = (x * splat(1.44269504088896341f) + shifter) - shifter;
    const Floats r = (x - n * splat(0.693359375f)) - n * splat(-2.12194440e-4f);
    Floats p = splat(1.9875691500e-4f);
    p = p * r + splat(1.3981999507e-3f);
    p = p * r + splat(8.3334519073e-3f);
    p = p * r + splat(4.1665795894e-2f);
    p = p * r + splat(1.6666665459e-1f);
    p = p * r + splat(5.0000001201e-1f);
    p = p * r * r + r + splat(1.0f);
    const Ints bits = (__builtin_convertvector(n, Ints) + 127) << 23;
    Floats scale;
    std::memcpy(&scale, &bits, sizeof scale);
    const Floats result = p * scale;
    return under ? splat(0.0f) : result;
}

// The eight logits from `p`, or the `valid` first of them and minus infinity
// (weight 0) for the rest.
inline __attribute__((always_inline)) Floats loadPart(const float *p, int valid)
{
    if (valid >= lanes)
        return load(p);
    float part[lanes];
    std::fill(part, part + lanes, -std::numeric_limits<float>::infinity());
    std::copy(p, p + valid, part);
    return load(part);
}

BRIVEL_VECTOR_CLONES
float maximumOf(const float *logits, int32_t count)
{
    Floats best = splat(-std::numeric_limits<float>::infinity());
    int32_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const Floats v = load(logits + i);
        best = v > best ? v : best;
    }
    float result = best[0];
    for (int k = 1; k < lanes; ++k)
        result = std::max(result, best[k]);
    for (; i < count; ++i)
        result = std::max(result, logits[i]);
    return result;
}

// The argument of each weight is worked out as the library's samplers do
// it, logit / temperature - largest / temperature, so that only the
// exponential itself differs from theirs (by a unit or two in its last
// place); the sums are kept in double, as theirs are.

// The sum of the weights of each block of `blockSize` logits.
BRIVEL_VECTOR_CLONES
void blockSums(const float *logits, int32_t count, float scaledMaximum, float temperature, double *sums)
{
    using Doubles = double __attribute__((vector_size(32)));
    const Floats top = splat(scaledMaximum);
    const Floats divisor = splat(temperature);
    for (int32_t start = 0, block = 0; start < count; start += blockSize, ++block) {
        const int32_t end = std::min(count, start + blockSize);
        Doubles total = {0, 0, 0, 0};
        for (int32_t i = start; i < end; i += lanes) {
            const Floats w = expNonPositive(loadPart(logits + i, end - i) / divisor - top);
            total += __builtin_convertvector(__builtin_shufflevector(w, w, 0, 1, 2, 3), Doubles)
                     + __builtin_convertvector(__builtin_shufflevector(w, w, 4, 5, 6, 7), Doubles);
        }
        sums[block] = (total[0] + total[1]) + (total[2] + total[3]);
    }
}

BRIVEL_VECTOR_CLONES
void weightsOf(const float *logits, int32_t count, float scaledMaximum, float temperature, float *out)
{
    const Floats top = splat(scaledMaximum);
    const Floats divisor = splat(temperature);
    for (int32_t i = 0; i < count; i += lanes) {
        const Floats w = expNonPositive(loadPart(logits + i, count - i) / divisor - top);
        std::memcpy(out + i, &w, sizeof(float) * size_t(std::min(lanes, count - i)));
    }
}

int32_t firstIndexOf(const float *logits, int32_t count, float value)
{
    for (int32_t i = 0; i < count; ++i)
        if (logits[i] == value)
            return i;
    return 0;
}

} // namespace

void SoftmaxSampler::weights(const float *logits, int32_t count, float temperature, float *out)
{
    if (count <= 0)
        return;
    weightsOf(logits, count, maximumOf(logits, count) / temperature, temperature, out);
}

int32_t SoftmaxSampler::sample(const float *logits, int32_t count, float temperature)
{
    // One uniform draw per token whatever follows, as the library makes it.
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double draw = uniform(m_random);
    if (count <= 1)
        return 0;

    // Dividing keeps the order of the logits, so the largest scaled logit
    // is the largest logit scaled.
    const float maximum = maximumOf(logits, count);
    const float scaledMaximum = maximum / temperature;
    if (!(temperature > 0.0f) || !std::isfinite(scaledMaximum))
        return firstIndexOf(logits, count, maximum);

    const int32_t blocks = (count + blockSize - 1) / blockSize;
    m_blockSums.resize(size_t(blocks));
    blockSums(logits, count, scaledMaximum, temperature, m_blockSums.data());
    double total = 0;
    for (double s : m_blockSums)
        total += s;
    const double target = total * draw;

    // The first token whose running sum reaches the target; a token of
    // weight 0 is never drawn. `before` is the sum of the blocks before the
    // chosen one.
    double running = 0, before = 0;
    int32_t block = -1;
    for (int32_t b = 0; b < blocks; ++b) {
        const double sum = m_blockSums[size_t(b)];
        if (!(sum > 0))
            continue;
        block = b;
        before = running;
        running += sum;
        if (running >= target)
            break;
    }
    if (block < 0)
        return firstIndexOf(logits, count, maximum);

    const int32_t start = block * blockSize;
    const int32_t length = std::min(blockSize, count - start);
    float w[blockSize];
    weightsOf(logits + start, length, scaledMaximum, temperature, w);
    int32_t last = -1;
    running = before;
    for (int32_t i = 0; i < length; ++i) {
        if (!(w[i] > 0))
            continue;
        last = i;
        running += w[i];
        if (running >= target)
            return start + i;
    }
    // Rounding left the block's own sum a little short of its block sum.
    return last >= 0 ? start + last : firstIndexOf(logits, count, maximum);
}

} // namespace brivel
