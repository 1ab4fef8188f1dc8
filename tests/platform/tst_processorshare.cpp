// The share of the processors a speech pass takes: what is free of the
// processors this process may use, less what other programs and an
// on-device answer keep busy, never all of it and never more than four.
#include "ProcessorShare.h"

#include <QTest>

#include <sched.h>

#include <atomic>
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

    // An answer pauses only while a pass someone waits for runs.
    void generationGoesOnWithoutUrgentPasses()
    {
        yieldToUrgentWork(); // returns at once: nothing urgent
        const UrgentClaim pass;
        std::atomic<bool> yielded{false};
        std::thread answer([&] {
            yieldToUrgentWork();
            yielded = true;
        });
        answer.join(); // a held claim pauses it a second at most
        QVERIFY(yielded);
    }
};

QTEST_GUILESS_MAIN(TestProcessorShare)
#include "tst_processorshare.moc"
