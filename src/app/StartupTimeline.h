#pragma once
// Marks of the start-up road (the waits, the graph build, the first frame),
// read by the start-up benchmark. Costs a clock read per mark.
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>

namespace brivel {

class StartupTimeline {
public:
    StartupTimeline() { m_clock.start(); }
    void mark(const QString &name) { m_marks.append({name, m_clock.nsecsElapsed()}); }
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
