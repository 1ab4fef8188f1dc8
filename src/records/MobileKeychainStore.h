#pragma once
// Small secret values (the hub login, the online API keys) kept as
// generic-password items of one service in the Secret Service. A value is
// stored as its plain JSON encoding; a text as a JSON string literal. No
// cache: every call goes to the keychain.
#include "Errors.h"
#include "MobileModels.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace brivel {

class MobileKeychainError : public BrivelError {
public:
    enum class Kind { unexpectedStatus };

    // A keychain call answered with a status the store does not accept.
    static MobileKeychainError unexpectedStatus(std::int32_t status)
    {
        return MobileKeychainError(Kind::unexpectedStatus, status);
    }

    Kind kind() const { return m_kind; }
    std::int32_t status() const { return m_status; }
    // What the owner is told: that the desktop's keyring is locked (its
    // unlock prompt was refused or could not show), that no keyring was made
    // (its prompt refused), or that the keyring cannot be used.
    QString localizedDescription() const override;
    bool isLocked() const;

private:
    MobileKeychainError(Kind kind, std::int32_t status) : m_kind(kind), m_status(status) {}
    Kind m_kind;
    std::int32_t m_status;
};

// Any thread; each call waits for the keyring within the backend's bounds.
class MobileKeychainStore {
public:
    explicit MobileKeychainStore(QString service) : m_service(std::move(service)) {}

    QString service() const { return m_service; }

    // Makes sure an item can be added: a locked keyring is unlocked through
    // the desktop's own prompt, and a first one made through its password
    // prompt; throws MobileKeychainError when it stays locked or is not
    // made. Asked before work that cannot be undone ends in a save.
    void ensureWritable() const;

    // Absent when there is no item; throws MobileKeychainError or the
    // DecodingError of a stored value that no longer reads as T.
    template <typename T>
    std::optional<T> load(const QString &account) const
    {
        const std::optional<QByteArray> bytes = loadData(account);
        if (!bytes)
            return std::nullopt;
        return json::decode<T>(*bytes);
    }

    // Replaces the item's value, adding the item when there is none. The
    // value is encoded before the keychain is touched.
    template <typename T>
    void save(const T &value, const QString &account) const
    {
        saveData(json::encode(value), account);
    }

    // Deleting an item that is not there is no error.
    void deleteItem(const QString &account) const;

    std::optional<QByteArray> loadData(const QString &account) const;
    void saveData(const QByteArray &data, const QString &account) const;

private:
    QString m_service;
};

} // namespace brivel
