/*
 * Measures how loaded the processors are, derives a thread count from it, and lets generation
 * pause for urgent passes. measure() compares two samples of /proc/stat and of this process's own
 * processor time, then adds the threads announced by live GenerationClaims. speechThreads() is
 * plain arithmetic on the resulting Load. Separately, UrgentClaims raise a count under a mutex,
 * and yieldToUrgentWork() waits on a condition variable until that count is zero, its caller is
 * stopped or time runs out.
 */
#include "ProcessorShare.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace brivel::processorshare {

namespace {

std::atomic<int> g_generationThreads{0};

struct Urgent {
    std::mutex lock;
    std::condition_variable released;
    int held = 0;
    int waiting = 0; // threads in yieldToUrgentWork's wait
};

Urgent &urgent()
{
    static Urgent &u = *new Urgent; // never destroyed: threads may use it at exit
    return u;
}

using Clock = std::chrono::steady_clock;
constexpr auto kMinimumInterval = std::chrono::milliseconds(250);

// CPUs this process may run on; empty when the mask cannot be read.
std::vector<int> allowedCpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    // This also fails on a machine with more processors than the fixed-size set can hold;
    // measure() then falls back to the hardware's count.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    }
    return cpus;
}

// Busy clock ticks of each CPU in /proc/stat (index: CPU number), or
// nothing when it cannot be read.
std::vector<unsigned long long> busyTicks()
{
    std::vector<unsigned long long> ticks;
    FILE *stat = std::fopen("/proc/stat", "re");
    if (!stat)
        return ticks;
    char line[512];
    while (std::fgets(line, sizeof line, stat)) {
        if (std::strncmp(line, "cpu", 3) != 0)
            break; // the per-CPU lines come first
        int cpu = -1;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        if (std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle,
                        &iowait, &irq, &softirq, &steal)
                < 9
            || cpu < 0)
            continue; // the total line, or a short one
        if (size_t(cpu) >= ticks.size())
            ticks.resize(size_t(cpu) + 1, 0);
        // Idle and iowait are left out because the processor is free then. Guest time is already
        // part of user and nice.
        ticks[size_t(cpu)] = user + nice + system + irq + softirq + steal;
    }
    std::fclose(stat);
    return ticks;
}

double ownProcessorSeconds()
{
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0)
        return 0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Sample {
    Clock::time_point at;
    std::vector<int> cpus;
    std::vector<unsigned long long> ticks;
    double own = 0;
};

Sample takeSample()
{
    Sample s;
    s.at = Clock::now();
    s.cpus = allowedCpus();
    s.ticks = busyTicks();
    s.own = ownProcessorSeconds();
    return s;
}

} // namespace

int speechThreads(const Load &load)
{
    // With 8 usable, 2.6 busy elsewhere and 2 generating, 2.6 rounds to 3, 3 are free and the
    // answer is 2. A negative remainder still gives 1.
    const int othersBusy = int(std::lround(std::max(0.0, load.othersBusy)));
    const int free = load.usable - othersBusy - std::max(0, load.generationThreads);
    return std::clamp(free - 1, 1, 4);
}

Load measure()
{
    static std::mutex lock;
    static bool sampled = false;
    static Sample previous;
    static double othersBusy = 0;
    // Held through the sampling, so that concurrent callers share one previous sample and do not
    // each start an interval of their own.
    std::lock_guard guard(lock);
    const auto now = Clock::now();
    if (!sampled || now - previous.at >= kMinimumInterval) {
        Sample current = takeSample();
        if (sampled && !current.ticks.empty() && !previous.ticks.empty()) {
            const double wall = std::chrono::duration<double>(current.at - previous.at).count();
            const long hz = std::max(1L, sysconf(_SC_CLK_TCK));
            unsigned long long busy = 0;
            // Only processors in the current mask count; load on others takes nothing from this
            // process.
            for (int cpu : current.cpus) {
                const auto i = size_t(cpu);
                // A processor missing from either sample, or whose counter went backwards, is
                // skipped, since the unsigned subtraction would wrap.
                if (i < current.ticks.size() && i < previous.ticks.size() && current.ticks[i] >= previous.ticks[i])
                    busy += current.ticks[i] - previous.ticks[i];
            }
            // At 100 ticks a second, 150 busy ticks are 1.5 s; less 0.5 s of our own, that leaves
            // 1.0 s. Over 0.5 s of wall time, others kept 2 processors busy. Ticks are coarser
            // than the process clock, so the difference can dip below zero and is raised to 0.
            const double others = double(busy) / double(hz) - (current.own - previous.own);
            othersBusy = wall > 0 ? std::max(0.0, others / wall) : 0;
        }
        previous = std::move(current);
        sampled = true;
    }
    Load load;
    const std::vector<int> cpus = allowedCpus(); // the mask may have changed since
    // hardware_concurrency() may return 0 when unknown; the next line raises that to 1.
    const int usable = cpus.empty() ? int(std::thread::hardware_concurrency()) : int(cpus.size());
    load.usable = std::max(1, usable);
    // The stored figure may date from a wider mask, so it is capped at today's count.
    load.othersBusy = std::min(othersBusy, double(load.usable));
    load.generationThreads = g_generationThreads.load();
    return load;
}

UrgentClaim::UrgentClaim()
{
    std::lock_guard guard(urgent().lock);
    ++urgent().held;
}

UrgentClaim::~UrgentClaim()
{
    {
        std::lock_guard guard(urgent().lock);
        --urgent().held;
    }
    // Notified after the lock is released, so that woken threads can take it at once. While other
    // claims remain, the waiters' condition sends them back to sleep.
    urgent().released.notify_all();
}

void yieldToUrgentWork(const std::function<bool()> &stopped, std::chrono::milliseconds longest)
{
    Urgent &u = urgent();
    std::unique_lock guard(u.lock);
    const auto done = [&] { return u.held == 0 || (stopped && stopped()); };
    // Leaving here keeps threads that never paused out of the count yieldsWaiting() reports.
    if (done())
        return;
    ++u.waiting;
    // The lock is released during the wait and held again afterwards, which keeps both changes of
    // the count guarded.
    u.released.wait_for(guard, longest, done);
    --u.waiting;
}

int yieldsWaiting()
{
    std::lock_guard guard(urgent().lock);
    return urgent().waiting;
}

void wakeYieldingWork()
{
    Urgent &u = urgent();
    // Taken and let go, so that a waiter that has just found the flag low
    // is already waiting when the notification comes.
    { std::lock_guard guard(u.lock); }
    u.released.notify_all();
}

// A negative count becomes 0, and the destructor subtracts this same stored value, so the total
// balances.
GenerationClaim::GenerationClaim(int threads) : m_threads(std::max(0, threads))
{
    g_generationThreads.fetch_add(m_threads);
}

GenerationClaim::~GenerationClaim() { g_generationThreads.fetch_sub(m_threads); }

} // namespace brivel::processorshare
