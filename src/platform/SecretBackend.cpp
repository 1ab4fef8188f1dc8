// libsecret first: GLib's headers use names ("signals") that Qt's keywords
// would otherwise turn into macros.
#include <libsecret/secret.h>

#include "SecretBackend.h"

namespace brivel::secrets {

namespace {

// One schema for every item of the app: the pair (service, account) names an
// item, as the keychain's generic passwords do.
const SecretSchema *schema()
{
    static const SecretSchema itemSchema = {
        "local.brivel.mobile.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &itemSchema;
}

// Every failure of the Secret Service (none on the bus, no bus at all, a
// refused or broken call) reads as "not available"; the error text is
// dropped, as it may name the item.
std::int32_t failed(GError *error)
{
    g_clear_error(&error);
    return errSecNotAvailable;
}

// The attributes that name one item.
class Attributes {
public:
    Attributes(const QString &service, const QString &account)
        : m_service(service.toUtf8()), m_account(account.toUtf8()),
          m_table(secret_attributes_build(schema(), "service", m_service.constData(), "account",
                                          m_account.constData(), nullptr))
    {
    }
    ~Attributes()
    {
        if (m_table)
            g_hash_table_unref(m_table);
    }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;

    GHashTable *table() const { return m_table; }
    QByteArray label() const { return m_service + " (" + m_account + ")"; }

private:
    QByteArray m_service;
    QByteArray m_account;
    GHashTable *m_table;
};

// The calls below go to the Secret Service over D-Bus (the default service
// object, nullptr) and never through libsecret's pluggable backends, one of
// which keeps secrets in a file of its own.

// errSecSuccess with the bytes, errSecItemNotFound, or a failure.
std::int32_t lookup(const Attributes &a, QByteArray *data)
{
    if (!a.table())
        return errSecParam;
    GError *error = nullptr;
    SecretValue *value = secret_service_lookup_sync(nullptr, schema(), a.table(), nullptr, &error);
    if (error) {
        if (value)
            secret_value_unref(value);
        return failed(error);
    }
    if (!value)
        return errSecItemNotFound;
    if (data) {
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        *data = QByteArray(bytes, qsizetype(length));
    }
    secret_value_unref(value);
    return errSecSuccess;
}

// Creates the item in the default collection, or replaces the secret of the
// one with these attributes.
std::int32_t store(const Attributes &a, const QByteArray &data)
{
    if (!a.table())
        return errSecParam;
    SecretValue *value = secret_value_new(data.constData(), gssize(data.size()), "application/octet-stream");
    const QByteArray label = a.label();
    GError *error = nullptr;
    const gboolean ok = secret_service_store_sync(nullptr, schema(), a.table(), SECRET_COLLECTION_DEFAULT,
                                                  label.constData(), value, nullptr, &error);
    secret_value_unref(value);
    if (error)
        return failed(error);
    return ok ? errSecSuccess : errSecNotAvailable;
}

} // namespace

std::int32_t copyMatching(const QString &service, const QString &account, QByteArray *data)
{
    return lookup(Attributes(service, account), data);
}

std::int32_t update(const QString &service, const QString &account, const QByteArray &data)
{
    const Attributes a(service, account);
    // An update only changes an item that is there; the caller adds one when
    // told that none is.
    const std::int32_t status = lookup(a, nullptr);
    if (status != errSecSuccess)
        return status;
    return store(a, data);
}

std::int32_t add(const QString &service, const QString &account, const QByteArray &data)
{
    return store(Attributes(service, account), data);
}

std::int32_t remove(const QString &service, const QString &account)
{
    const Attributes a(service, account);
    if (!a.table())
        return errSecParam;
    GError *error = nullptr;
    const gboolean removed = secret_service_clear_sync(nullptr, schema(), a.table(), nullptr, &error);
    if (error)
        return failed(error);
    return removed ? errSecSuccess : errSecItemNotFound;
}

} // namespace brivel::secrets
