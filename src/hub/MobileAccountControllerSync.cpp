// Conversation sync: declaring the phone, flushing deletions, pushing and
// pulling conversations.
#include "MobileAccountController_p.h"

#include <QJsonArray>

#include <algorithm>

namespace brivel {

using namespace account;

namespace {

// The hub's reply carries no separate conflict code here, so a conflict is recognised by its
// words: a server error whose text contains 版本 (version) or 较新 (newer).
bool isConflict(const MobileAccountError &error)
{
    return error.kind() == MobileAccountError::Kind::server
        && (error.serverText().contains(QStringLiteral("版本")) || error.serverText().contains(QStringLiteral("较新")));
}

} // namespace

// Without a login the list comes back as it was given. A login that changes midway surfaces as
// CancelledError, not as a failure of the new login.
QCoro::Task<QList<MobileConversation>> MobileAccountController::synchronize(QList<MobileConversation> conversations,
                                                                           CancelToken token)
{
    if (!m_session)
        co_return conversations;
    // A copy, because m_session can be replaced or reset at any co_await below, while these
    // requests must keep the token and address they began with.
    const MobileAccountSession session = *m_session;
    Work work(this, token);
    setSyncStatus(QStringLiteral("正在同步…"));
    try {
        co_await declareImpl(session, work);
        // After each co_await the controller may be gone or the login changed. check() looks at
        // cancellation first, which the controller's end also triggers, and so throws before
        // stale() would touch the controller.
        work.check();
        // Taken before the flush, which removes each id the hub has deleted. The conversations
        // argument may still hold those, and without the snapshot they would be pushed straight
        // back.
        const QSet<QUuid> snapshot = m_deletionOutbox;
        co_await flushImpl(work);
        work.check();
        QSet<QUuid> excluded = snapshot | m_deletionOutbox;

        int pushed = 0;
        for (const MobileConversation &conversation : std::as_const(conversations)) {
            // One run pushes from the front of the list and stops at 50; later entries still take
            // part in the merge.
            if (pushed == 50)
                break;
            if (excluded.contains(conversation.id))
                continue;
            ++pushed;
            // Deleted while earlier pushes ran: pushing it would bring it back.
            if (m_deletionOutbox.contains(conversation.id))
                continue;
            try {
                co_await upload(MobileSyncConversation::fromConversation(conversation),
                                QStringLiteral("/v1/conversations/") + uuidText(conversation.id), "PUT", session.token,
                                session.baseURL, work.token());
            } catch (const MobileAccountError &error) {
                work.check();
                // A conflict is not fatal: the pull and merge below still run with both the hub's
                // list and the local one.
                if (!isConflict(error))
                    throw;
            } catch (const json::EncodingError &) {
                // A time the hub's form cannot carry (a hand-edited file):
                // this one stays on the phone, the others still go.
                work.check();
            }
            work.check();
        }

        const QList<MobileSyncConversation> pulled = co_await fetchImpl(session, work);
        work.check();
        // Deletions queued while the pushes and the pull ran must not return through the merge.
        excluded |= m_deletionOutbox;
        // Captured by value, since the merge runs on a pool thread and must not read the
        // controller.
        std::function<QList<MobileConversation>()> merge = [pulled, conversations, excluded] {
            return mergeRemoteConversations(pulled, conversations, excluded);
        };
        auto merging = runInPoolRethrowing<QList<MobileConversation>>(std::move(merge));
        QList<MobileConversation> merged = co_await merging;
        work.check();
        const QString count = QString::number(merged.size());
        setSyncStatus(m_deletionOutbox.isEmpty()
                          ? QStringLiteral("已同步 · ") + count + QStringLiteral(" 个对话")
                          : QStringLiteral("已同步 · ") + count + QStringLiteral(" 个对话 · 删除待重试"));
        co_return merged;
    } catch (const StaleWork &) {
        throw CancelledError{};
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        // With the controller gone, neither stale() nor setSyncStatus may be called, so this test
        // comes first.
        if (!work.alive())
            throw;
        // A failure met after the login changed belongs to the old login.
        if (work.stale())
            throw CancelledError{};
        // A failed sync must not leave the line at "syncing".
        setSyncStatus(offlineText);
        throw;
    }
}

// Best effort: every failure ends here, cancellation included, so the caller learns nothing from
// it.
QCoro::Task<> MobileAccountController::declareCapabilitiesIfNeeded(MobileAccountSession session, CancelToken token)
{
    Work work(this, token);
    try {
        co_await declareImpl(std::move(session), work);
    } catch (...) {
    }
}

QCoro::Task<> MobileAccountController::declareImpl(MobileAccountSession session, Work &work)
{
    // Pairing records the device id too, because redeeming the code already sent the capabilities;
    // sign-out clears it.
    if (m_declaredCapabilityDeviceID == session.device.id)
        co_return;
    try {
        const QJsonObject body{{QStringLiteral("capabilities"), QJsonArray::fromStringList(capabilityList())}};
        const MobileDeviceSummary device = co_await request<MobileDeviceSummary>(
            QStringLiteral("/v1/devices/") + uuidText(session.device.id), "PUT", body, session.token, session.baseURL,
            work.token());
        // Must precede the save: an answer arriving after sign-out would otherwise write the old
        // login back to the keychain.
        work.check();
        MobileAccountSession updated = session;
        updated.device = device;
        m_keychain.save(updated, sessionAccount);
        // Announced even when the hub returned the record unchanged.
        m_session = updated;
        emit sessionChanged();
        m_declaredCapabilityDeviceID = device.id;
    } catch (const CancelledError &) {
        throw;
    } catch (const StaleWork &) {
        throw;
    } catch (...) {
        // Other failures only change the status line, so a sync carries on. The device id stays
        // unrecorded, and the next call declares again.
        work.check();
        setSyncStatus(offlineText);
    }
}

QCoro::Task<> MobileAccountController::flushDeletionOutbox(CancelToken token)
{
    Work work(this, token);
    try {
        co_await flushImpl(work);
    } catch (...) {
    }
}

QCoro::Task<> MobileAccountController::flushImpl(Work &work)
{
    if (!m_session)
        co_return;
    const MobileAccountSession session = *m_session;
    // The ids are copied out first because the outbox can change during each request; sorting
    // gives the unordered set a fixed sequence.
    QStringList ids;
    for (const QUuid &id : std::as_const(m_deletionOutbox))
        ids << uuidText(id);
    std::sort(ids.begin(), ids.end());
    for (const QString &id : std::as_const(ids)) {
        try {
            co_await request<hub::EmptyResponse>(QStringLiteral("/v1/conversations/") + id, "DELETE", std::nullopt,
                                                 session.token, session.baseURL, work.token());
            work.check();
            // Removed only once the hub has answered, and saved each time, so an interruption
            // loses no deletion still to be sent.
            m_deletionOutbox.remove(*uuidFromText(id));
            saveDeletionOutbox();
        } catch (const CancelledError &) {
            throw;
        } catch (const StaleWork &) {
            throw;
        } catch (...) {
            // The id stays in the outbox for a later flush, and the loop goes on to the next one.
            work.check();
            setSyncStatus(deletionOfflineText);
        }
    }
}

QCoro::Task<QList<MobileSyncConversation>> MobileAccountController::fetchRemoteConversations(
    MobileAccountSession session, CancelToken token)
{
    Work work(this, token);
    try {
        co_return co_await fetchImpl(std::move(session), work);
    } catch (const StaleWork &) {
        throw CancelledError{};
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        if (work.alive() && work.stale())
            throw CancelledError{};
        throw;
    }
}

QCoro::Task<QList<MobileSyncConversation>> MobileAccountController::fetchImpl(MobileAccountSession session, Work &work)
{
    qint64 cursor = 0;
    int pages = 0;
    QList<MobileSyncConversation> result;
    for (;;) {
        const QByteArray answer = co_await send(QStringLiteral("/v1/conversations?cursor=") + QString::number(cursor),
                                                "GET", std::nullopt, session.token, session.baseURL, work.token());
        // Read off the screen's thread: a page can hold the whole workspace.
        std::function<hub::MobileSyncResponse()> read = [answer] {
            return hub::decodeResponse<hub::MobileSyncResponse>(answer);
        };
        auto reading = runInPoolRethrowing<hub::MobileSyncResponse>(std::move(read));
        const hub::MobileSyncResponse page = co_await reading;
        work.check();
        if (page.conversations.isEmpty())
            co_return result;
        // The cursor must grow with every page, or the loop could fetch the same one forever.
        // After cursor=0 answers 40, the next request asks for cursor=40, and a filled page
        // answering 40 again is refused.
        if (!(cursor < page.cursor))
            throw MobileAccountError::badResponse();
        result.append(page.conversations);
        // The thousandth filled page is an error, so a complete pull has at most 999 of them
        // before the empty page that ends it.
        if (++pages >= 1000)
            throw MobileAccountError::badResponse();
        cursor = page.cursor;
    }
}

void MobileAccountController::queueDeletion(const QUuid &conversationID)
{
    if (!m_session)
        return;
    // A set, so queueing the same id twice sends one deletion.
    m_deletionOutbox.insert(conversationID);
    saveDeletionOutbox();
}

void MobileAccountController::saveDeletionOutbox()
{
    if (!m_session)
        return;
    QStringList texts;
    for (const QUuid &id : std::as_const(m_deletionOutbox))
        texts << uuidText(id);
    // The key includes the account id, which keeps one account's pending deletions apart from
    // another's.
    m_defaults.setStringArray(deletionOutboxPrefix + uuidText(m_session->account.id), texts);
}

} // namespace brivel
