#pragma once
// A page of the hub's conversation feed, {"conversations": [...], "cursor": n},
// read straight from its bytes into records. A first sync reads the whole
// workspace back from the hub, and the general coder holds the page three
// times over meanwhile (the bytes, their JSON tree, the records); this
// reader holds the bytes and the records only.
//
// It gives exactly what the general coder (in the hub's date form) reads:
// keys it does not know are stepped over, as the general coder ignores them;
// whatever else it does not expect (a repeated key, a null or mistyped value,
// an unusual number or escape, text that is not valid UTF-8) it leaves to the
// general coder, whose value or error then holds.
#include "MobileModels.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace brivel::json {

struct SyncPage {
    QList<MobileSyncConversation> conversations;
    qint64 cursor = 0;
};

// The page, or nothing when the bytes need the general coder.
std::optional<SyncPage> decodeSyncPageDirectly(const QByteArray &bytes);

} // namespace brivel::json
