#pragma once
// A disk that fills up, without root: a child process whose files cannot
// grow past a chosen size (RLIMIT_FSIZE with SIGXFSZ ignored, so the write
// that crosses it is cut short and the next one fails with EFBIG).
#include <QByteArray>

#include <functional>

namespace brivel::test {

struct LimitedRun {
    enum Outcome { Succeeded, Failed, Threw, Crashed };
    Outcome outcome = Crashed;
    QByteArray log; // the child's Qt log lines, one per line
};

// Runs `work` in a forked child under the limit; `work` answers whether the
// operation reported success. Nothing of the child's memory comes back.
LimitedRun runWithFileSizeLimit(qint64 limit, const std::function<bool()> &work);

} // namespace brivel::test
