#pragma once
// Checks that an object that must stay on one thread is used there. A use
// from another thread is a fault of ours (a data race): it is logged with
// where it happened; with BRIVEL_THREAD_CHECKS=fatal in the environment (the
// tests set it) the program ends at once, so that no test passes over one.
#include <thread>

class QObject;

namespace brivel {

// `owner` is used on the thread it lives on (QObject::thread()).
void assertOnThread(const QObject *owner, const char *where);
// The calling thread is `owner`.
void assertOnThread(std::thread::id owner, const char *where);

} // namespace brivel
