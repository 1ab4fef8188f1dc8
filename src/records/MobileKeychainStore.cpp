/*
 * Calls the secrets backend and sorts its status codes into a result, an absence or a thrown
 * MobileKeychainError, which then words the status for the owner. The calls share nothing but the
 * service name.
 */
#include "MobileKeychainStore.h"

#include "SecretBackend.h"

namespace brivel {

bool MobileKeychainError::isLocked() const { return m_status == secrets::errSecInteractionNotAllowed; }

QString MobileKeychainError::localizedDescription() const
{
    if (isLocked())
        return QStringLiteral("系统钥匙串已锁定：请在系统弹出的窗口中解锁钥匙串（密钥环）后重试。");
    if (m_status == secrets::errSecUserCanceled)
        return QStringLiteral("系统钥匙串还没有建立：请在系统弹出的窗口中为新钥匙串设定密码后再试，配对码还没有用掉。");
    if (m_status == secrets::errSecNotAvailable)
        return QStringLiteral("无法使用系统钥匙串：请确认桌面的密钥环服务正在运行。");
    return QStringLiteral("系统钥匙串操作失败（%1）。").arg(m_status);
}

void MobileKeychainStore::ensureWritable() const
{
    const std::int32_t status = secrets::unlockDefaultCollection();
    if (status != secrets::errSecSuccess)
        throw MobileKeychainError::unexpectedStatus(status);
}

std::optional<QByteArray> MobileKeychainStore::loadData(const QString &account) const
{
    QByteArray data;
    const std::int32_t status = secrets::copyMatching(m_service, account, &data);
    // Only this status reads as "no value"; a locked keyring throws, so a caller can't mistake it
    // for an empty one.
    if (status == secrets::errSecItemNotFound)
        return std::nullopt;
    if (status != secrets::errSecSuccess)
        throw MobileKeychainError::unexpectedStatus(status);
    return data;
}

void MobileKeychainStore::saveData(const QByteArray &data, const QString &account) const
{
    // Update goes first and says whether an item exists. Only "not found" leads on to the add;
    // another failure is thrown at once, and so is a failure of the add itself.
    const std::int32_t status = secrets::update(m_service, account, data);
    if (status == secrets::errSecSuccess)
        return;
    if (status != secrets::errSecItemNotFound)
        throw MobileKeychainError::unexpectedStatus(status);
    const std::int32_t added = secrets::add(m_service, account, data);
    if (added != secrets::errSecSuccess)
        throw MobileKeychainError::unexpectedStatus(added);
}

void MobileKeychainStore::deleteItem(const QString &account) const
{
    const std::int32_t status = secrets::remove(m_service, account);
    if (status != secrets::errSecSuccess && status != secrets::errSecItemNotFound)
        throw MobileKeychainError::unexpectedStatus(status);
}

} // namespace brivel
