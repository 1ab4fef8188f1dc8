#pragma once
// A request to end from outside the window: SIGTERM (the desktop session
// ending, `kill`), SIGINT (Ctrl-C in the terminal that started the app) and
// SIGHUP (that terminal closing) end the app the way closing its window
// does, so the last saves are written and every thread of ours is joined.
#include <QObject>
#include <QPointer>
#include <QWindow>

class QSocketNotifier;

namespace brivel {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Catches the signals from now on; one at a time in the process. When
    // one comes, `window` is closed (with no window: the event loop ends).
    explicit QuitSignals(QWindow *window, QObject *parent = nullptr);
    ~QuitSignals() override;

private:
    void received();

    QPointer<QWindow> m_window;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace brivel
