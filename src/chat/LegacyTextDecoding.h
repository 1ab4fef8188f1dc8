#pragma once
// How the attachment loader reads a text file's bytes.
#include <QByteArray>
#include <QString>

#include <optional>

namespace brivel {

// UTF-16 in the order of its byte-order mark, or unmarked when its zero
// bytes plainly show the order; else UTF-8 when the bytes are valid UTF-8
// (a NUL byte or not); else a CJK encoding ICU's charset detector names with
// confidence; else unmarked UTF-16 of Chinese or Japanese text (mostly CJK
// characters in one of the two byte orders); else another legacy encoding
// (the Windows code pages) that ICU names or, for short texts, the first of
// GBK, Big5, Shift-JIS and Windows-1252 that reads as text. nullopt when
// nothing fits: binary data, or text that decodes to control or unassigned
// characters in every candidate.
std::optional<QString> decodeTextFile(const QByteArray &bytes);

// The bytes as UTF-8; nullopt when they are not well-formed UTF-8.
std::optional<QString> decodeUtf8Strictly(const QByteArray &bytes);

} // namespace brivel
