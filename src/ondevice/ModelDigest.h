#pragma once
// SHA-256 of a model file (or SHA-1, for files whose publisher lists only
// that), read front to back in 4 MiB blocks so memory stays bounded whatever
// the file's size. Runs on any thread; keeps no state.
#include <QString>

#include <cstdint>

namespace brivel {

inline constexpr std::int64_t kModelDigestBlockBytes = 4'194'304;

// Lower-case hexadecimal characters (64, or 40 for SHA-1). Throw
// std::system_error with the file system's error when the file cannot be
// opened or a read fails.
QString sha256Hex(const QString &filePath);
QString sha1Hex(const QString &filePath);

} // namespace brivel
