#pragma once
// Animation time that moves only when a test moves it: while installed,
// every Qt Quick animation (a sheet sliding in or out, a transition) sees
// the time the test has stepped to, not the wall clock, so what happens
// "50 ms into a closing sheet" is the same on an idle and a loaded machine.
#include <QAnimationDriver>
#include <QCoreApplication>
#include <QEvent>

namespace brivel::test {

class SteppedAnimations final : public QAnimationDriver {
public:
    SteppedAnimations() { install(); }
    ~SteppedAnimations() override { uninstall(); }
    SteppedAnimations(const SteppedAnimations &) = delete;
    SteppedAnimations &operator=(const SteppedAnimations &) = delete;

    qint64 elapsed() const override { return m_elapsed; }

    // Moves animation time on by `ms` in steps of 5 ms, letting the events
    // each step causes run before the next.
    void run(int ms)
    {
        settle();
        for (int done = 0; done < ms; done += 5) {
            m_elapsed += qMin(5, ms - done);
            advance();
            settle();
        }
    }

private:
    static void settle()
    {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

    qint64 m_elapsed = 0;
};

} // namespace brivel::test
