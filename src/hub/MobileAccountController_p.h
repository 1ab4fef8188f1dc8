// Shared by the controller's source files: the fixed status texts, the
// error text a line shows, and the guard every piece of hub work runs under.
#pragma once

#include "MobileAccountController.h"
#include "MobileAccountError.h"

namespace brivel::account {

inline const QString offlineText = QStringLiteral("账户暂时离线 · 本机仍可使用");
inline const QString deletionOfflineText = QStringLiteral("账户暂时离线 · 删除会在联网后同步");
inline const QString signedOutText = QStringLiteral("仅保存在这台 iPhone");
inline const QString connectedText = QStringLiteral("已连接本机所有者账户");

// Work that began under one login and finds another (or none) when it wakes.
struct StaleWork {};

// The text an error line shows: the hub's own words for its replies, our
// fixed texts, and the view model's general text for anything else (an
// error of a library is in English, if it says anything useful at all).
QString describe(const std::exception &error);

} // namespace brivel::account

namespace brivel {

// One piece of hub work: cancelled with its caller's token or with the
// controller, and stale once the login it started under has ended.
class MobileAccountController::Work {
public:
    Work(MobileAccountController *controller, CancelToken cancel)
        : m_controller(controller), m_lifetime(controller->m_lifetime), m_cancel(std::move(cancel)),
          m_epoch(controller->m_sessionEpoch)
    {
        m_lifetimeId = m_lifetime.onCancel([linked = m_linked] { linked.cancel(); });
        m_cancelId = m_cancel.onCancel([linked = m_linked] { linked.cancel(); });
    }
    ~Work()
    {
        m_lifetime.removeCallback(m_lifetimeId);
        m_cancel.removeCallback(m_cancelId);
    }
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;

    CancelToken token() const { return m_linked; }
    // The controller still exists (check before touching it).
    bool alive() const { return !m_lifetime.isCancelled(); }
    bool cancelled() const { return m_linked.isCancelled(); }
    bool stale() const { return m_controller->m_sessionEpoch != m_epoch; }
    // Throws CancelledError or StaleWork when the work must not go on.
    void check() const
    {
        if (cancelled())
            throw CancelledError{};
        if (stale())
            throw account::StaleWork{};
    }

private:
    MobileAccountController *m_controller;
    CancelToken m_lifetime;
    CancelToken m_cancel;
    CancelToken m_linked;
    quint64 m_epoch;
    int m_lifetimeId = 0;
    int m_cancelId = 0;
};

} // namespace brivel
