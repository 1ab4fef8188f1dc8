#pragma once
// A wait bound to the screen that holds it: start() yields once, waits on
// the app's clock and then reports finished(). Leaving the screen cancels
// the wait; the error of an early end is dropped and finished() follows all
// the same while the object is still there.
#include "Async.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace brivel {

// Lets the event loop run once before the caller goes on.
QCoro::Task<> yieldOnce();

class GateWait : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int milliseconds READ milliseconds WRITE setMilliseconds NOTIFY millisecondsChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    explicit GateWait(QObject *parent = nullptr);
    ~GateWait() override;

    int milliseconds() const { return m_milliseconds; }
    void setMilliseconds(int ms);
    bool isRunning() const { return m_task.isRunning(); }

    Q_INVOKABLE void start();
    Q_INVOKABLE void cancel();

signals:
    void millisecondsChanged();
    void runningChanged();
    void finished();

private:
    int m_milliseconds = 0;
    TaskHandle m_task;
};

} // namespace brivel
