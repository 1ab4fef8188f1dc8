// The share of the processors a speech pass takes: what is free of the
// processors this process may use, less what other programs and an
// on-device answer keep busy, never all of it and never more than four.
#include "ProcessorShare.h"

#include <QTest>

#include <sched.h>

#include <atomic>
#include <optional>
#include <thread>

using namespace brivel;
using namespace brivel::processorshare;

class TestProcessorShare : public QObject {
    Q_OBJECT

private slots:
    void threadsFollowTheFreeProcessors_data()
    {
        QTest::addColumn<int>("usable");
        QTest::addColumn<double>("othersBusy");
        QTest::addColumn<int>("generation");
        QTest::addColumn<int>("threads");
        QTest::newRow("idle desktop") << 15 << 0.0 << 0 << 4;
        QTest::newRow("eight processors, four busy") << 8 << 4.0 << 0 << 3;
        QTest::newRow("busy share read from ticks rounds") << 8 << 3.4 << 0 << 4;
        QTest::newRow("an answer on six of eight") << 8 << 0.0 << 6 << 1;
        QTest::newRow("answer and busy programs") << 8 << 4.0 << 6 << 1;
        QTest::newRow("everything busy") << 8 << 8.0 << 0 << 1;
        QTest::newRow("two processors") << 2 << 0.0 << 0 << 1;
        QTest::newRow("one processor") << 1 << 0.0 << 0 << 1;
        QTest::newRow("four processors") << 4 << 0.0 << 0 << 3;
    }

    void threadsFollowTheFreeProcessors()
    {
        QFETCH(int, usable);
        QFETCH(double, othersBusy);
        QFETCH(int, generation);
        QFETCH(int, threads);
        QCOMPARE(speechThreads(Load{usable, othersBusy, generation}), threads);
    }

    // What `taskset` allows, not what the machine has.
    void usableProcessorsAreTheAffinityMask()
    {
        cpu_set_t original;
        QCOMPARE(sched_getaffinity(0, sizeof original, &original), 0);
        const int all = CPU_COUNT(&original);
        QCOMPARE(measure().usable, all);
        if (all < 2)
            QSKIP("one processor only");
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &original)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        }
        QCOMPARE(sched_setaffinity(0, sizeof two, &two), 0);
        const Load narrowed = measure();
        sched_setaffinity(0, sizeof original, &original);
        QCOMPARE(narrowed.usable, 2);
        QVERIFY(narrowed.othersBusy >= 0 && narrowed.othersBusy <= 2);
    }

    void generationClaimsAdd()
    {
        QCOMPARE(measure().generationThreads, 0);
        {
            const GenerationClaim first(6);
            const GenerationClaim second(2);
            QCOMPARE(measure().generationThreads, 8);
        }
        QCOMPARE(measure().generationThreads, 0);
    }

    // An answer pauses while a pass someone waits for runs, and goes on
    // when the pass lets go of its claim or when the answer is stopped; with
    // nothing urgent it does not pause at all. The waits here have no time
    // limit of their own, so only the claim or the stop can end them.
    void anAnswerPausesUntilTheClaimGoesOrItIsStopped_data()
    {
        QTest::addColumn<bool>("byStop");
        QTest::newRow("the pass ends") << false;
        QTest::newRow("the answer is stopped") << true;
    }
    void anAnswerPausesUntilTheClaimGoesOrItIsStopped()
    {
        QFETCH(bool, byStop);
        constexpr auto noLimit = std::chrono::hours(24);
        yieldToUrgentWork({}, noLimit); // returns at once: nothing urgent
        QCOMPARE(yieldsWaiting(), 0);

        std::optional<UrgentClaim> pass(std::in_place);
        std::atomic<bool> stopped{false};
        std::atomic<bool> returned{false};
        std::thread answer([&] {
            yieldToUrgentWork([&] { return stopped.load(); }, noLimit);
            returned = true;
        });
        const auto release = qScopeGuard([&] {
            pass.reset(); // whatever failed, the thread is let go
            answer.join();
        });
        // Bounded polling: a claim that pauses nothing never gets here.
        for (int polls = 0; yieldsWaiting() < 1 && !returned && polls < 30000; ++polls)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY2(!returned, "the answer went on while the pass held its claim");
        QCOMPARE(yieldsWaiting(), 1);

        if (byStop) {
            stopped = true;
            wakeYieldingWork();
        } else {
            pass.reset();
        }
        for (int polls = 0; !returned && polls < 30000; ++polls)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY2(returned, byStop ? "a stop did not end the pause" : "the end of the claim did not end the pause");
        QCOMPARE(yieldsWaiting(), 0);
    }

    // An answer is never starved: a claim held past the pause's limit lets
    // the answer go on.
    void aLongClaimPausesTheAnswerOnlyForALimit()
    {
        const UrgentClaim pass;
        yieldToUrgentWork({}, std::chrono::milliseconds(1));
        QCOMPARE(yieldsWaiting(), 0);
        yieldToUrgentWork(); // the answer's own limit: a second
        QCOMPARE(yieldsWaiting(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProcessorShare)
#include "tst_processorshare.moc"
