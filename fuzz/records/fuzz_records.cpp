// Feeds arbitrary bytes to the record decoders. The first byte picks the
// record and the date form; the rest is the JSON text. A decoder may only
// answer with a record or a DecodingError: anything else escaping, a crash or
// a record that does not survive its own round trip is a finding. So is the
// workspace file's own reader or writer disagreeing with the general coder.
#include "MobileModels.h"
#include "MobileWorkspace.h"
#include "WorkspaceCoder.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using namespace brivel;

namespace {

template <typename T>
T roundTrip(const QByteArray &bytes, json::DateForm form)
{
    const T value = json::decode<T>(bytes, form);
    // What was read is written and read back unchanged.
    const QByteArray written = json::encode(value, form);
    if (!(json::decode<T>(written, form) == value))
        std::abort();
    return value;
}

void run(std::uint8_t selector, const QByteArray &bytes)
{
    const json::DateForm form = (selector & 1) ? json::DateForm::Iso8601 : json::DateForm::ReferenceSeconds;
    switch ((selector >> 1) % 6) {
    case 0: {
        std::optional<MobileWorkspaceState> direct;
        if (form == json::DateForm::ReferenceSeconds)
            direct = json::decodeWorkspaceDirectly(bytes);
        // Where the direct reader answers, the general coder must agree.
        const MobileWorkspaceState state = [&] {
            try {
                return roundTrip<MobileWorkspaceState>(bytes, form);
            } catch (const DecodingError &) {
                if (direct)
                    std::abort();
                throw;
            }
        }();
        if (direct && !(*direct == state))
            std::abort();
        if (form == json::DateForm::ReferenceSeconds && json::encodeWorkspace(state) != json::encode(state))
            std::abort();
        const MobileWorkspaceState normalized = MobileWorkspaceStore::normalized(state);
        // Normalising twice changes nothing.
        if (!(MobileWorkspaceStore::normalized(normalized) == normalized))
            std::abort();
        break;
    }
    case 1: {
        const MobileSyncConversation sync = roundTrip<MobileSyncConversation>(bytes, form);
        if (const auto local = sync.localConversation())
            (void)MobileSyncConversation::fromConversation(*local);
        break;
    }
    case 2:
        roundTrip<MobileDeviceTask>(bytes, form);
        break;
    case 3:
        roundTrip<MobileDeviceSummary>(bytes, form);
        break;
    case 4:
        roundTrip<MobileAccountSession>(bytes, form);
        break;
    case 5:
        roundTrip<QString>(bytes, form);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        run(data[0], bytes);
    } catch (const DecodingError &) {
    }
    return 0;
}
