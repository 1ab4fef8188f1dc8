#pragma once
// Generic-password items in the desktop's Secret Service (libsecret), with
// the keychain's status codes, so the keychain store keeps the phone's
// algorithm. Items are identified by two string attributes, "service" and
// "account". Nothing ever falls back to a file: without a Secret Service
// every call answers errSecNotAvailable.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

namespace brivel::secrets {

constexpr std::int32_t errSecSuccess = 0;
constexpr std::int32_t errSecItemNotFound = -25300;
constexpr std::int32_t errSecNotAvailable = -25291;
constexpr std::int32_t errSecInteractionNotAllowed = -25308;
constexpr std::int32_t errSecParam = -50;
// The prompt that makes the first keyring was refused or could not show.
constexpr std::int32_t errSecUserCanceled = -128;

// Every call below runs on a thread of its own and its caller waits at most
// `reachWait` for the Secret Service to answer (none at all without a
// session bus: no bus daemon is launched), and at most `promptWait` while
// the service shows one of its own prompts; past that the call is cancelled
// and answers errSecNotAvailable (errSecInteractionNotAllowed during a
// prompt).
constexpr std::chrono::milliseconds reachWait{3000};
constexpr std::chrono::milliseconds promptWait{120000};

// Opens the default collection (where items are added) through the Secret
// Service's own unlock prompt when it is locked, and makes it through the
// service's password prompt when there is none yet: errSecSuccess once it is
// open, errSecInteractionNotAllowed when it stays locked,
// errSecUserCanceled when the new one was not made.
std::int32_t unlockDefaultCollection();
// Reads the item's bytes into `data`; a locked item is unlocked through the
// same prompt, and one that stays locked answers errSecInteractionNotAllowed.
std::int32_t copyMatching(const QString &service, const QString &account, QByteArray *data);
// Replaces the bytes of an existing item; errSecItemNotFound when none.
std::int32_t update(const QString &service, const QString &account, const QByteArray &data);
// Adds a new item.
std::int32_t add(const QString &service, const QString &account, const QByteArray &data);
// Deletes the item; errSecItemNotFound when none.
std::int32_t remove(const QString &service, const QString &account);

} // namespace brivel::secrets
