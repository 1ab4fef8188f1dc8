// The engine's token draw: the distribution softmax(logits / temperature),
// the library's seeding and random sequence, and the greedy choice as the
// temperature goes to zero.
#include "LibraryChain.h"
#include "SoftmaxSampler.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

using namespace brivel;
using brivel::test::LibraryChain;

namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

std::vector<double> softmax(const std::vector<float> &logits, double temperature)
{
    double top = -INFINITY;
    for (float l : logits)
        top = std::max(top, double(l));
    std::vector<double> p(logits.size());
    double sum = 0;
    for (size_t i = 0; i < logits.size(); ++i)
        sum += p[i] = std::exp((double(logits[i]) - top) / temperature);
    for (double &v : p)
        v /= sum;
    return p;
}

// The chi-square value at which a fit is rejected with probability 0.001
// (Wilson-Hilferty), for `df` degrees of freedom.
double chiSquareBound(int df)
{
    const double z = 3.0902; // the normal quantile of 0.999
    const double k = 2.0 / (9.0 * df);
    return df * std::pow(1.0 - k + z * std::sqrt(k), 3);
}

std::vector<float> randomLogits(size_t count, uint32_t seed, float spread)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> logits(count);
    for (float &l : logits)
        l = normal(random);
    return logits;
}

} // namespace

class TestSoftmaxSampler : public QObject {
    Q_OBJECT

private slots:
    // Many draws from a small vocabulary come out in the softmax's shares.
    void frequenciesMatchTheSoftmax_data()
    {
        QTest::addColumn<std::vector<float>>("logits");
        QTest::addColumn<float>("temperature");
        QTest::newRow("the engine's temperature")
            << std::vector<float>{1.0f, 2.0f, 0.5f, -1.0f, 1.5f, 0.0f, 2.2f, -0.3f} << 0.55f;
        QTest::newRow("temperature 1, nearly flat") << std::vector<float>{0.1f, 0.0f, 0.2f, 0.15f, -0.1f} << 1.0f;
        QTest::newRow("a hot temperature") << std::vector<float>{3.0f, -2.0f, 1.0f, 0.0f, -4.0f, 2.0f} << 2.5f;
        QTest::newRow("an impossible token among them")
            << std::vector<float>{1.0f, minusInfinity, 0.5f, 0.8f, -0.2f} << 0.55f;
        // Eleven tokens: the last, partial group of eight takes its own path.
        QTest::newRow("a vocabulary that is no multiple of eight")
            << std::vector<float>{0.3f, 1.1f, -0.4f, 0.9f, 0.0f, 0.6f, 1.4f, -1.2f, 0.2f, 1.0f, 0.7f} << 0.8f;
        QTest::newRow("large logits") << std::vector<float>{101.0f, 100.0f, 102.0f, 100.5f} << 0.55f;
    }
    void frequenciesMatchTheSoftmax()
    {
        QFETCH(std::vector<float>, logits);
        QFETCH(float, temperature);
        const std::vector<double> p = softmax(logits, temperature);
        const int draws = 200000;
        std::vector<int> counts(logits.size(), 0);
        SoftmaxSampler sampler;
        sampler.seed(20240611u);
        for (int i = 0; i < draws; ++i)
            ++counts[size_t(sampler.sample(logits.data(), int32_t(logits.size()), temperature))];

        double chiSquare = 0;
        int cells = 0;
        for (size_t i = 0; i < logits.size(); ++i) {
            const double expected = p[i] * draws;
            if (expected == 0) {
                QCOMPARE(counts[i], 0);
                continue;
            }
            chiSquare += (counts[i] - expected) * (counts[i] - expected) / expected;
            ++cells;
        }
        const double bound = chiSquareBound(cells - 1);
        if (chiSquare > bound)
            qWarning("chi-square %.2f above %.2f with %d degrees of freedom", chiSquare, bound, cells - 1);
        QVERIFY(chiSquare <= bound);
    }

    // From one seed, the same tokens as the library's own chain: the same
    // random sequence, one uniform draw per token, the same shares. Only a
    // draw that falls within float rounding of a share's edge may differ.
    void drawsWhatTheLibraryChainDraws_data()
    {
        QTest::addColumn<int>("vocabulary");
        QTest::addColumn<float>("spread");
        QTest::addColumn<float>("temperature");
        QTest::newRow("small, flat") << 16 << 0.5f << 0.55f;
        QTest::newRow("the phone model's vocabulary") << 151936 << 3.0f << 0.55f;
        QTest::newRow("the phone model's vocabulary, sharp") << 151936 << 8.0f << 0.55f;
        QTest::newRow("an odd size, temperature 1") << 1031 << 2.0f << 1.0f;
    }
    void drawsWhatTheLibraryChainDraws()
    {
        QFETCH(int, vocabulary);
        QFETCH(float, spread);
        QFETCH(float, temperature);
        LibraryChain chain(temperature, 4242u);
        SoftmaxSampler sampler;
        sampler.seed(chain.seed());
        const int draws = vocabulary > 10000 ? 300 : 5000;
        int same = 0;
        for (int i = 0; i < draws; ++i) {
            const std::vector<float> logits = randomLogits(size_t(vocabulary), uint32_t(i), spread);
            same += chain.sample(logits) == sampler.sample(logits.data(), vocabulary, temperature);
        }
        QVERIFY2(same >= draws - draws / 200, qPrintable(QStringLiteral("%1 of %2 the same").arg(same).arg(draws)));
    }

    // After a reset the library's chain starts its sequence again; seeding
    // ours with the chain's seed does the same.
    void reseedingRepeatsTheSequence()
    {
        const std::vector<float> logits = randomLogits(5000, 7u, 2.0f);
        SoftmaxSampler sampler;
        sampler.seed(99u);
        std::vector<int32_t> first, second;
        for (int i = 0; i < 50; ++i)
            first.push_back(sampler.sample(logits.data(), 5000, 0.55f));
        sampler.seed(99u);
        for (int i = 0; i < 50; ++i)
            second.push_back(sampler.sample(logits.data(), 5000, 0.55f));
        QCOMPARE(second, first);
        QVERIFY(std::set<int32_t>(first.begin(), first.end()).size() > 1);

        LibraryChain chain(0.55f, 99u);
        for (int i = 0; i < 10; ++i)
            chain.sample(logits);
        chain.reset();
        QCOMPARE(chain.seed(), 99u);
    }

    // At temperatures at or near zero the largest logit wins, the first one
    // among equals when the temperature is zero or below; no temperature
    // gives a token that is not a largest one, and the random sequence still
    // moves on by one draw per token.
    void nearZeroTemperatureIsGreedy_data()
    {
        QTest::addColumn<float>("temperature");
        QTest::newRow("zero") << 0.0f;
        QTest::newRow("negative") << -1.0f;
        QTest::newRow("tiny") << 1e-6f;
        QTest::newRow("tinier still") << 1e-30f;
        QTest::newRow("so small its inverse is infinite") << 1e-45f;
    }
    void nearZeroTemperatureIsGreedy()
    {
        QFETCH(float, temperature);
        std::vector<float> logits = randomLogits(3000, 3u, 2.0f);
        logits[1234] = 50.0f;
        logits[2900] = 49.999f;
        SoftmaxSampler sampler;
        sampler.seed(5u);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(sampler.sample(logits.data(), 3000, temperature), 1234);

        // Two tokens share the largest logit.
        logits[2900] = 50.0f;
        for (int i = 0; i < 20; ++i) {
            const int32_t token = sampler.sample(logits.data(), 3000, temperature);
            QVERIFY(token == 1234 || token == 2900);
            if (temperature <= 0)
                QCOMPARE(token, 1234);
        }

        // 40 greedy draws moved the sequence on by 40.
        SoftmaxSampler after, fresh;
        after.seed(11u);
        fresh.seed(11u);
        const std::vector<float> other = randomLogits(3000, 4u, 1.0f);
        for (int i = 0; i < 40; ++i) {
            after.sample(logits.data(), 3000, temperature);
            fresh.sample(other.data(), 3000, 0.55f);
        }
        std::vector<int32_t> a, b;
        for (int i = 0; i < 30; ++i) {
            a.push_back(after.sample(other.data(), 3000, 0.55f));
            b.push_back(fresh.sample(other.data(), 3000, 0.55f));
        }
        QCOMPARE(a, b);
    }

    // The weights are the exact exponentials to float precision, over the
    // whole range a model's logits take; minus infinity weighs nothing.
    void weightsAreTheExponentials()
    {
        std::vector<float> logits;
        for (float x = -120.0f; x <= 0.0f; x += 0.0137f)
            logits.push_back(x);
        logits.push_back(minusInfinity);
        logits.push_back(-1e30f);
        std::vector<float> weights(logits.size());
        for (const float temperature : {1.0f, 0.55f, 2.0f}) {
            SoftmaxSampler::weights(logits.data(), int32_t(logits.size()), temperature, weights.data());
            float top = minusInfinity;
            for (float l : logits)
                top = std::max(top, l);
            for (size_t i = 0; i < logits.size(); ++i) {
                const double argument = (double(logits[i]) - double(top)) / temperature;
                const double exact = std::exp(argument);
                if (exact < 1.3e-38) {
                    QVERIFY2(weights[i] < 1.3e-38f, qPrintable(QString::number(logits[i])));
                    continue;
                }
                // Float arithmetic on the exponent's argument costs a few
                // units in its last place.
                const double tolerance = (1e-6 + 1e-7 * std::abs(argument)) * exact;
                QVERIFY2(std::abs(weights[i] - exact) <= tolerance,
                         qPrintable(QStringLiteral("logit %1: %2 against %3").arg(logits[i]).arg(weights[i]).arg(exact)));
            }
        }
    }

    // A token that cannot be drawn never is, wherever it sits, and a lone
    // possible token is always drawn, also in the last partial group.
    void impossibleTokensAreNeverDrawn()
    {
        for (const int32_t size : {1, 2, 7, 8, 9, 1023, 1024, 1025, 2049}) {
            for (const int32_t possible : {0, size / 2, size - 1}) {
                std::vector<float> logits(size_t(size), minusInfinity);
                logits[size_t(possible)] = -3.0f;
                SoftmaxSampler sampler;
                sampler.seed(uint32_t(size));
                for (int i = 0; i < 50; ++i)
                    QCOMPARE(sampler.sample(logits.data(), size, 0.55f), possible);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSoftmaxSampler)
#include "tst_softmaxsampler.moc"
