// The statistics and the verdict line every benchmark uses. A benchmark
// prints its verdict first, one line that starts "PASS: " or "FAIL: " and
// says what was judged against which goal, and exits by it (0 or 1); the
// figures that explain it follow. Exit status 2 is kept for a run that could
// not measure at all (bad arguments, a side that would not start).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace brivel::bench {

// The middle value; the mean of the two middle ones for an even count;
// NaN for none, so that a missing figure never reads as a good one.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value below which `share` (0..1) of the values lie (nearest rank).
inline double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(share * double(values.size()));
    const size_t index = size_t(std::clamp(rank, 1.0, double(values.size()))) - 1;
    return values[index];
}

inline double worst(const std::vector<double> &values)
{
    return values.empty() ? std::nan("") : *std::max_element(values.begin(), values.end());
}

// Runs `pairs` pairs of one measure of each side back to back, the side
// that goes first taking turns, so that a change of load on a shared
// machine touches both sides of a pair alike. Each side returns its figure
// (larger or smaller is better alike for both); the result holds both
// sides' figures and each pair's ratio ours / theirs. A side that returns
// NaN or a non-positive figure marks the pair as failed.
struct PairedRuns {
    std::vector<double> ours, theirs, ratios;
    int failed = 0;
    double medianRatio() const { return median(ratios); }
};

// One pair: both sides once, `oursFirst` deciding the order.
inline void runPair(PairedRuns &runs, bool oursFirst, const std::function<double()> &ourSide,
                    const std::function<double()> &theirSide)
{
    double a = 0, b = 0;
    if (oursFirst) {
        a = ourSide();
        b = theirSide();
    } else {
        b = theirSide();
        a = ourSide();
    }
    if (!(a > 0) || !(b > 0)) {
        ++runs.failed;
        return;
    }
    runs.ours.push_back(a);
    runs.theirs.push_back(b);
    runs.ratios.push_back(a / b);
}

inline PairedRuns alternatePairs(int pairs, const std::function<double()> &ourSide,
                                 const std::function<double()> &theirSide)
{
    PairedRuns runs;
    for (int pair = 0; pair < pairs; ++pair)
        runPair(runs, pair % 2 == 0, ourSide, theirSide);
    return runs;
}

// The verdict line, printed first on standard output; returns the exit
// status that goes with it.
inline int verdict(bool met, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fputs(met ? "PASS: " : "FAIL: ", stdout);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return met ? 0 : 1;
}

// The machine's load average over 1, 5 and 15 minutes, as a benchmark
// prints it beside figures a shared machine may have disturbed.
inline std::string loadAverage()
{
    std::FILE *file = std::fopen("/proc/loadavg", "r");
    if (!file)
        return "unknown";
    double one = 0, five = 0, fifteen = 0;
    const int read = std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen);
    std::fclose(file);
    if (read != 3)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// "1.02 0.98 ..." for a figures line.
inline std::string joined(const std::vector<double> &values, const char *format = "%.3f")
{
    std::string text;
    char buffer[64];
    for (const double value : values) {
        std::snprintf(buffer, sizeof buffer, format, value);
        if (!text.empty())
            text += ' ';
        text += buffer;
    }
    return text;
}

} // namespace brivel::bench
