#pragma once
// SHA-256 of a model file, read front to back in 4 MiB blocks so memory stays
// bounded whatever the file's size. Runs on any thread; keeps no state.
#include <QString>

#include <cstdint>

namespace brivel {

inline constexpr std::int64_t kModelDigestBlockBytes = 4'194'304;

// 64 lower-case hexadecimal characters. Throws std::system_error with the
// file system's error when the file cannot be opened or a read fails.
QString sha256Hex(const QString &filePath);

} // namespace brivel
