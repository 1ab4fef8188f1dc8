#pragma once
// Checks that an object that must stay on one thread is used there, and
// that no thread of ours outlives the program's end. A use from another
// thread (a data race) or a thread left running is a fault of ours: it is
// logged with where it happened; with BRIVEL_THREAD_CHECKS=fatal in the
// environment (the tests set it) the program ends at once, so that no test
// passes over one.
#include <thread>

class QObject;

namespace brivel {

// `owner` is used on the thread it lives on (QObject::thread()).
void assertOnThread(const QObject *owner, const char *where);
// The calling thread is `owner`.
void assertOnThread(std::thread::id owner, const char *where);

// Held by each thread of ours (the engine's worker, a decoding thread, a
// save writer) for as long as it runs; gives the thread its name.
class RunningThread {
public:
    // `name`: at most 15 bytes, shown by `top -H` and debuggers.
    explicit RunningThread(const char *name);
    ~RunningThread();
    RunningThread(const RunningThread &) = delete;
    RunningThread &operator=(const RunningThread &) = delete;
};

// How many threads of ours run now.
int threadsOfOursRunning();
// None may run any more (the program's end, before main returns).
void assertNoThreadOfOursRuns(const char *where);

} // namespace brivel
