#include "CurlLibrary.h"

#include <QThreadPool>

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

namespace brivel {

namespace {

// The soname of libcurl's ABI, unchanged since 2006.
constexpr const char *curlSoname = "libcurl.so.4";

template <typename Function>
void resolve(void *handle, const char *name, Function &slot)
{
    void *symbol = dlsym(handle, name);
    if (!symbol)
        throw std::runtime_error(std::string("libcurl has no ") + name);
    slot = reinterpret_cast<Function>(symbol);
}

CurlLibrary load()
{
    void *handle = dlopen(curlSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        throw std::runtime_error(std::string("libcurl could not be loaded: ") + (why ? why : curlSoname));
    }
    // Never closed: libcurl keeps global state and threads of its own.
    CurlLibrary curl{};
    CURLcode (*globalInit)(long) = nullptr;
    resolve(handle, "curl_global_init", globalInit);
    resolve(handle, "curl_easy_init", curl.easyInit);
    resolve(handle, "curl_easy_setopt", curl.easySetopt);
    resolve(handle, "curl_easy_getinfo", curl.easyGetinfo);
    resolve(handle, "curl_easy_cleanup", curl.easyCleanup);
    resolve(handle, "curl_easy_strerror", curl.easyStrerror);
    resolve(handle, "curl_multi_init", curl.multiInit);
    resolve(handle, "curl_multi_setopt", curl.multiSetopt);
    resolve(handle, "curl_multi_add_handle", curl.multiAddHandle);
    resolve(handle, "curl_multi_remove_handle", curl.multiRemoveHandle);
    resolve(handle, "curl_multi_socket_action", curl.multiSocketAction);
    resolve(handle, "curl_multi_info_read", curl.multiInfoRead);
    resolve(handle, "curl_multi_cleanup", curl.multiCleanup);
    resolve(handle, "curl_slist_append", curl.slistAppend);
    resolve(handle, "curl_slist_free_all", curl.slistFreeAll);
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw std::runtime_error("libcurl could not be initialised");
    return curl;
}

} // namespace

const CurlLibrary &curlLibrary()
{
    // A mutex rather than std::call_once, whose flag a throwing first call
    // can leave stuck with some libstdc++ versions.
    static std::mutex mutex;
    static CurlLibrary library{};
    static bool loaded = false;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!loaded) {
        library = load();
        loaded = true;
    }
    return library;
}

void loadCurlLibraryAhead()
{
    static std::atomic_bool started{false};
    if (started.exchange(true))
        return;
    // On Qt's shared pool, which the application waits for when it ends, so
    // that the program never exits while libcurl is half loaded.
    QThreadPool::globalInstance()->start([] {
        try {
            curlLibrary();
        } catch (const std::exception &) {
            // The first request tries again and says why.
        }
    });
}

} // namespace brivel
