// The hub double on a thread of its own, for benchmarks of the screen: its
// work on the requests is then not counted as the app's.
#pragma once

#include "HubDouble.h"

#include <QObject>
#include <QThread>

#include <functional>

namespace brivel::bench {

// Every call to the hub double runs on its thread.
class HubThread {
public:
    HubThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        run([this] {
            m_hub = new test::HubDouble;
            if (!m_hub->listen(0))
                qFatal("the hub double cannot listen");
        });
    }
    ~HubThread()
    {
        run([this] { delete m_hub; });
        m_thread.quit();
        m_thread.wait();
    }
    void run(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }
    test::HubDouble &hub() { return *m_hub; }

private:
    QThread m_thread;
    QObject m_context;
    test::HubDouble *m_hub = nullptr;
};

} // namespace brivel::bench
