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
// refused or broken call) reads as "not available", except a keyring that
// stayed locked (its unlock prompt refused or unable to show), which reads
// as "interaction not allowed", as the phone's keychain answers while the
// device is locked. The error text is dropped, as it may name the item.
std::int32_t failed(GError *error)
{
    const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)
        || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    return locked ? errSecInteractionNotAllowed : errSecNotAvailable;
}

// The desktop's Secret Service with a session for secrets, or null.
SecretService *openService(std::int32_t *status)
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) {
        if (service)
            g_object_unref(service);
        *status = failed(error);
        return nullptr;
    }
    if (!service)
        *status = errSecNotAvailable;
    return service;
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

// The calls below go to the Secret Service over D-Bus and never through
// libsecret's pluggable backends, one of which keeps secrets in a file of
// its own.

// errSecSuccess with the bytes, errSecItemNotFound, or a failure. A locked
// keyring is unlocked through the Secret Service's own prompt first; when
// it stays locked the answer is errSecInteractionNotAllowed, never "no item".
std::int32_t lookup(const Attributes &a, QByteArray *data)
{
    if (!a.table())
        return errSecParam;
    std::int32_t status = errSecSuccess;
    SecretService *service = openService(&status);
    if (!service)
        return status;
    GError *error = nullptr;
    GList *items = secret_service_search_sync(
        service, schema(), a.table(), SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    if (error) {
        g_list_free_full(items, g_object_unref);
        g_object_unref(service);
        return failed(error);
    }
    if (!items) {
        g_object_unref(service);
        return errSecItemNotFound;
    }
    SecretItem *item = SECRET_ITEM(items->data);
    if (secret_item_get_locked(item)) {
        status = errSecInteractionNotAllowed;
    } else {
        SecretValue *value = secret_item_get_secret(item);
        if (!value && secret_item_load_secret_sync(item, nullptr, &error))
            value = secret_item_get_secret(item);
        if (error) {
            status = failed(error);
        } else if (!value) {
            status = errSecNotAvailable;
        } else {
            if (data) {
                gsize length = 0;
                const gchar *bytes = secret_value_get(value, &length);
                *data = QByteArray(bytes, qsizetype(length));
            }
            status = errSecSuccess;
        }
        if (value)
            secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return status;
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

std::int32_t unlockDefaultCollection()
{
    std::int32_t status = errSecSuccess;
    SecretService *service = openService(&status);
    if (!service)
        return status;
    GError *error = nullptr;
    SecretCollection *collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) {
        if (collection)
            g_object_unref(collection);
        g_object_unref(service);
        return failed(error);
    }
    // No default collection yet: the first store makes one (and asks for
    // its password itself).
    if (!collection || !secret_collection_get_locked(collection)) {
        if (collection)
            g_object_unref(collection);
        g_object_unref(service);
        return errSecSuccess;
    }
    GList *objects = g_list_append(nullptr, collection);
    GList *unlocked = nullptr;
    secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
    const bool isOpen = !error && unlocked != nullptr;
    g_list_free_full(unlocked, g_object_unref);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    if (error)
        return failed(error);
    return isOpen ? errSecSuccess : errSecInteractionNotAllowed;
}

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
