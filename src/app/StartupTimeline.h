#pragma once
// Marks of the start-up road (the waits, the graph build, the first frame,
// the first frame of the chat screen), read by the start-up benchmark.
// Costs a clock read per mark.
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>

#include <time.h>

namespace brivel {

class StartupTimeline {
public:
    StartupTimeline() { m_clock.start(); }
    void mark(const QString &name) { m_marks.append({name, m_clock.nsecsElapsed()}); }
    // Nanoseconds since the app was made; may be read on any thread.
    qint64 elapsed() const { return m_clock.nsecsElapsed(); }
    // A mark of a moment read earlier with elapsed(), on another thread.
    void markAt(const QString &name, qint64 nanoseconds) { m_marks.append({name, nanoseconds}); }
    // The marks as lines of text: "start <ns>", the app's creation on the
    // system's monotonic clock, then "<name> <ns since then>" for each.
    QByteArray text() const
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const qint64 start = qint64(now.tv_sec) * 1000000000 + now.tv_nsec - m_clock.nsecsElapsed();
        QByteArray out = "start " + QByteArray::number(start) + '\n';
        for (const auto &mark : m_marks)
            out += mark.first.toUtf8() + ' ' + QByteArray::number(mark.second) + '\n';
        return out;
    }
    // Nanoseconds since the app was made, of the first mark of that name; -1.
    qint64 at(const QString &name) const
    {
        for (const auto &mark : m_marks) {
            if (mark.first == name)
                return mark.second;
        }
        return -1;
    }
    const QList<QPair<QString, qint64>> &marks() const { return m_marks; }

private:
    QElapsedTimer m_clock;
    QList<QPair<QString, qint64>> m_marks;
};

} // namespace brivel
