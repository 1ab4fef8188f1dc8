#pragma once
// How many threads a burst of number crunching (a speech-recognition pass)
// may take without fighting the rest of the machine for its processors.
//
// The engines' threads wait for each other at every step by spinning: one
// of them pre-empted by another program stalls them all, so a pass with more
// threads than there are free processors can take many times as long as one
// with fewer. The share is therefore taken from what is free now: the
// processors this process may run on (its affinity mask, which `taskset` or
// a container narrows), less those other programs kept busy lately, less the
// threads of an on-device answer that this process is generating.
#include <chrono>
#include <functional>

namespace brivel::processorshare {

struct Load {
    int usable = 1;            // processors this process may run on
    double othersBusy = 0;     // of them, kept busy by other processes (processor-seconds a second)
    int generationThreads = 0; // threads of on-device generation running in this process
};

// Threads for one recognition pass under `load`: one processor is left for
// the app's own capture and screen, and four at most (more gain little on
// the passes' sizes and cost the rest of the desktop).
int speechThreads(const Load &load);

// The load now. Other processes' share is the processors' busy time in
// /proc/stat since the previous measurement (a quarter of a second at
// least; a sooner call gets the same answer) less this process's own
// processor time; the first call knows only the affinity mask. Thread-safe.
Load measure();

// Held by a pass whose result someone waits for (the pass after the end of
// the speech): on-device generation pauses between two tokens meanwhile, so
// the pass does not share its processors with the answer's spinning
// threads. measure() still counts those: a processor that is busy for the
// whole second hides how many more programs wait for it, so the pass does
// not take more threads for the pause.
class UrgentClaim {
public:
    UrgentClaim();
    ~UrgentClaim();
    UrgentClaim(const UrgentClaim &) = delete;
    UrgentClaim &operator=(const UrgentClaim &) = delete;
};

// Called by on-device generation between two tokens: returns once no urgent
// claim is held, once `stopped` says true, or after `longest` at most (an
// answer is never starved). `stopped` is asked with an internal lock held,
// so it must only read a flag; whoever raises that flag calls
// wakeYieldingWork() afterwards, so that a stop ends the wait at once.
void yieldToUrgentWork(const std::function<bool()> &stopped = {},
                       std::chrono::milliseconds longest = std::chrono::seconds(1));
// Wakes every yieldToUrgentWork() to ask its `stopped` again.
void wakeYieldingWork();
// How many threads are paused in yieldToUrgentWork() now.
int yieldsWaiting();

// Held by on-device generation while it decodes, with its thread count.
class GenerationClaim {
public:
    explicit GenerationClaim(int threads);
    ~GenerationClaim();
    GenerationClaim(const GenerationClaim &) = delete;
    GenerationClaim &operator=(const GenerationClaim &) = delete;

private:
    int m_threads;
};

} // namespace brivel::processorshare
