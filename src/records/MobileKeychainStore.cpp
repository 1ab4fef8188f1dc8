#include "MobileKeychainStore.h"

#include "SecretBackend.h"

namespace brivel {

QString MobileKeychainError::localizedDescription() const
{
    return QStringLiteral("The operation couldn’t be completed. (MobileKeychainError error 0.)");
}

std::optional<QByteArray> MobileKeychainStore::loadData(const QString &account) const
{
    QByteArray data;
    const std::int32_t status = secrets::copyMatching(m_service, account, &data);
    if (status == secrets::errSecItemNotFound)
        return std::nullopt;
    if (status != secrets::errSecSuccess)
        throw MobileKeychainError::unexpectedStatus(status);
    return data;
}

void MobileKeychainStore::saveData(const QByteArray &data, const QString &account) const
{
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
