#pragma once
// libcurl, loaded on the first request instead of at start-up: linking it
// pulls in some sixteen libraries (TLS, Kerberos, LDAP, SSH) that the
// dynamic linker would otherwise load and relocate before main, on every
// start, for a path most starts never take.
#include <curl/curl.h>

namespace brivel {

// The few libcurl functions the send-once path calls.
struct CurlLibrary {
    CURL *(*easyInit)();
    CURLcode (*easySetopt)(CURL *, CURLoption, ...);
    CURLcode (*easyGetinfo)(CURL *, CURLINFO, ...);
    void (*easyCleanup)(CURL *);
    const char *(*easyStrerror)(CURLcode);
    CURLM *(*multiInit)();
    CURLMcode (*multiSetopt)(CURLM *, CURLMoption, ...);
    CURLMcode (*multiAddHandle)(CURLM *, CURL *);
    CURLMcode (*multiRemoveHandle)(CURLM *, CURL *);
    CURLMcode (*multiSocketAction)(CURLM *, curl_socket_t, int, int *);
    CURLMsg *(*multiInfoRead)(CURLM *, int *);
    CURLMcode (*multiCleanup)(CURLM *);
    curl_slist *(*slistAppend)(curl_slist *, const char *);
    void (*slistFreeAll)(curl_slist *);
};

// Loads and initialises libcurl once, from any thread, and keeps it for the
// rest of the run. Throws std::runtime_error (saying why) when the library
// or one of its functions cannot be found; the next call tries again.
const CurlLibrary &curlLibrary();
// The same on a thread of Qt's shared pool, once; returns at once.
void loadCurlLibraryAhead();

} // namespace brivel
