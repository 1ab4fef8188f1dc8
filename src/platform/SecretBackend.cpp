// libsecret first: GLib's headers use names ("signals") that Qt's keywords
// would otherwise turn into macros.
#include <libsecret/secret.h>
#include <sys/stat.h>

#include "SecretBackend.h"

#include <QByteArray>
#include <QFileInfo>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brivel::secrets {

namespace {

// One call to the Secret Service, run on a thread of its own while its
// caller (often the screen's thread) waits for it, at most `reachWait` for
// the service to answer and at most `promptWait` while the service shows
// one of its own prompts. Past that the call is cancelled (its prompt goes
// away) and its thread joined; the caller hears that the keyring is not
// available, or, during a prompt, that it stayed locked.
class BoundedCall {
public:
    BoundedCall() : m_cancel(g_cancellable_new()) {}
    ~BoundedCall() { g_object_unref(m_cancel); }
    BoundedCall(const BoundedCall &) = delete;
    BoundedCall &operator=(const BoundedCall &) = delete;

    GCancellable *cancellable() const { return m_cancel; }

    // Called by the work before it asks for a prompt: from then on the
    // owner may be typing a password.
    void prompting()
    {
        const std::lock_guard lock(m_mutex);
        m_prompting = true;
        m_changed.notify_all();
    }

    std::int32_t run(const std::function<std::int32_t(BoundedCall &)> &work)
    {
        std::int32_t result = errSecNotAvailable;
        std::thread worker([&] {
            const std::int32_t status = work(*this);
            const std::lock_guard lock(m_mutex);
            result = status;
            m_done = true;
            m_changed.notify_all();
        });
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_done)
                break;
            const auto deadline = start + (m_prompting ? promptWait : reachWait);
            if (std::chrono::steady_clock::now() >= deadline) {
                g_cancellable_cancel(m_cancel);
                break;
            }
            m_changed.wait_until(lock, deadline);
        }
        const bool answered = m_done;
        const bool prompted = m_prompting;
        lock.unlock();
        worker.join();
        if (answered)
            return result;
        return prompted ? errSecInteractionNotAllowed : errSecNotAvailable;
    }

private:
    GCancellable *m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_prompting = false;
    bool m_done = false;
};

std::int32_t bounded(const std::function<std::int32_t(BoundedCall &)> &work)
{
    BoundedCall call;
    return call.run(work);
}

// Whether there is a session bus to ask, without starting one: with no
// address set and no bus at the runtime folder's usual place, GLib would
// launch a bus daemon of its own (which outlives the app) and wait for it.
bool hasSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return false;
    const QByteArray socket = QFile::encodeName(runtime + QStringLiteral("/bus"));
    struct stat info {};
    return ::stat(socket.constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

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
SecretService *openService(std::int32_t *status, GCancellable *cancel)
{
    if (!hasSessionBus()) {
        *status = errSecNotAvailable;
        return nullptr;
    }
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &error);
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

// Unlocks `object` (an item or a collection) through the Secret Service's
// own prompt: errSecSuccess once it is open, errSecInteractionNotAllowed
// when it stays locked.
std::int32_t unlockThroughPrompt(SecretService *service, gpointer object, BoundedCall &call)
{
    call.prompting();
    GError *error = nullptr;
    GList *objects = g_list_append(nullptr, object);
    GList *unlocked = nullptr;
    secret_service_unlock_sync(service, objects, call.cancellable(), &unlocked, &error);
    const bool isOpen = !error && unlocked != nullptr;
    g_list_free_full(unlocked, g_object_unref);
    g_list_free(objects);
    if (error)
        return failed(error);
    return isOpen ? errSecSuccess : errSecInteractionNotAllowed;
}

// errSecSuccess with the bytes, errSecItemNotFound, or a failure. A locked
// keyring is unlocked through the Secret Service's own prompt first; when
// it stays locked the answer is errSecInteractionNotAllowed, never "no item".
std::int32_t lookup(const Attributes &a, QByteArray *data, BoundedCall &call)
{
    if (!a.table())
        return errSecParam;
    std::int32_t status = errSecSuccess;
    SecretService *service = openService(&status, call.cancellable());
    if (!service)
        return status;
    GError *error = nullptr;
    GList *items = secret_service_search_sync(service, schema(), a.table(), SECRET_SEARCH_NONE, call.cancellable(),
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
    if (secret_item_get_locked(item))
        status = unlockThroughPrompt(service, item, call);
    if (status == errSecSuccess && secret_item_get_locked(item))
        status = errSecInteractionNotAllowed;
    if (status == errSecSuccess) {
        SecretValue *value = secret_item_get_secret(item);
        if (!value && secret_item_load_secret_sync(item, call.cancellable(), &error))
            value = secret_item_get_secret(item);
        if (error) {
            status = failed(error);
        } else if (!value) {
            status = errSecNotAvailable;
        } else if (data) {
            gsize length = 0;
            const gchar *bytes = secret_value_get(value, &length);
            *data = QByteArray(bytes, qsizetype(length));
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
std::int32_t store(const Attributes &a, const QByteArray &data, BoundedCall &call)
{
    if (!a.table())
        return errSecParam;
    std::int32_t status = errSecSuccess;
    SecretService *service = openService(&status, call.cancellable());
    if (!service)
        return status;
    SecretValue *value = secret_value_new(data.constData(), gssize(data.size()), "application/octet-stream");
    const QByteArray label = a.label();
    GError *error = nullptr;
    const gboolean ok = secret_service_store_sync(service, schema(), a.table(), SECRET_COLLECTION_DEFAULT,
                                                  label.constData(), value, call.cancellable(), &error);
    secret_value_unref(value);
    g_object_unref(service);
    if (error)
        return failed(error);
    return ok ? errSecSuccess : errSecNotAvailable;
}

std::int32_t openDefaultCollection(BoundedCall &call)
{
    std::int32_t status = errSecSuccess;
    SecretService *service = openService(&status, call.cancellable());
    if (!service)
        return status;
    GError *error = nullptr;
    SecretCollection *collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, call.cancellable(), &error);
    if (error) {
        if (collection)
            g_object_unref(collection);
        g_object_unref(service);
        return failed(error);
    }
    if (!collection) {
        // No keyring yet: made now, with the password prompt of the Secret
        // Service, so that a refused prompt stops the work that would end
        // in a save before anything is done.
        call.prompting();
        collection = secret_collection_create_sync(service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                                   SECRET_COLLECTION_CREATE_NONE, call.cancellable(), &error);
        // A refused prompt comes back as a collection at no path; only a
        // service that went away is told apart from it.
        const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED);
        if (gone) {
            g_object_unref(service);
            return failed(error);
        }
        g_clear_error(&error);
        if (!collection) {
            g_object_unref(service);
            return errSecUserCanceled;
        }
    }
    if (secret_collection_get_locked(collection))
        status = unlockThroughPrompt(service, collection, call);
    g_object_unref(collection);
    g_object_unref(service);
    return status;
}

} // namespace

std::int32_t unlockDefaultCollection()
{
    return bounded([](BoundedCall &call) { return openDefaultCollection(call); });
}

std::int32_t copyMatching(const QString &service, const QString &account, QByteArray *data)
{
    return bounded([&](BoundedCall &call) { return lookup(Attributes(service, account), data, call); });
}

std::int32_t update(const QString &service, const QString &account, const QByteArray &data)
{
    return bounded([&](BoundedCall &call) {
        const Attributes a(service, account);
        // An update only changes an item that is there; the caller adds one
        // when told that none is.
        const std::int32_t status = lookup(a, nullptr, call);
        if (status != errSecSuccess)
            return status;
        return store(a, data, call);
    });
}

std::int32_t add(const QString &service, const QString &account, const QByteArray &data)
{
    return bounded([&](BoundedCall &call) { return store(Attributes(service, account), data, call); });
}

std::int32_t remove(const QString &service, const QString &account)
{
    return bounded([&](BoundedCall &call) {
        const Attributes a(service, account);
        if (!a.table())
            return errSecParam;
        std::int32_t status = errSecSuccess;
        SecretService *secrets = openService(&status, call.cancellable());
        if (!secrets)
            return status;
        GError *error = nullptr;
        const gboolean removed = secret_service_clear_sync(secrets, schema(), a.table(), call.cancellable(), &error);
        g_object_unref(secrets);
        if (error)
            return failed(error);
        return removed ? errSecSuccess : errSecItemNotFound;
    });
}

} // namespace brivel::secrets
