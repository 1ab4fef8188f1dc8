#pragma once
// The workspace file's own writer and reader. The file is written again
// after every change, and at its largest building a JSON tree first and
// serialising it afterwards costs several times the write itself, so these
// go straight between the records and the bytes.
//
// The writer gives exactly the bytes of the general coder (json::encode in
// the plain date form): the same keys in the same order, the same forms of
// numbers, identifiers and escapes. The direct reader gives exactly what the
// general coder reads; whatever it does not expect (an unknown or repeated
// key, a null or mistyped value, an unusual number or escape, text that is
// not valid UTF-8) it leaves to the general coder, whose value or error then
// holds.
#include "MobileModels.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

namespace brivel::json {

// Throws EncodingError for a point in time that is not a finite number.
QByteArray encodeWorkspace(const MobileWorkspaceState &state);

// The same bytes handed to `sink` in pieces of about a megabyte, in order,
// as they are made. Throws EncodingError before the first piece, or what
// `sink` throws, which stops the writing.
using WorkspaceSink = std::function<void(QByteArrayView piece)>;
void encodeWorkspace(const MobileWorkspaceState &state, const WorkspaceSink &sink);

// The state, or nothing when the bytes need the general coder.
std::optional<MobileWorkspaceState> decodeWorkspaceDirectly(const QByteArray &bytes);

// The direct reader, else the general coder; throws its DecodingError.
MobileWorkspaceState decodeWorkspace(const QByteArray &bytes);

} // namespace brivel::json
