// Feeds arbitrary bytes to the readers of the hub's answers and to the hub
// address and pairing-code rules. The first byte picks the reader; the rest
// is the answer body or the typed text. A reader may only answer with a
// record or a DecodingError; the rules only with a result or a
// MobileAccountError. Anything else escaping, or a crash, is a finding.
#include "HubAddress.h"
#include "HubResponses.h"
#include "MobileAccountError.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace brivel;

namespace {

void readAnswer(std::uint8_t selector, const QByteArray &body)
{
    switch (selector % 8) {
    case 0:
        (void)hub::decodeResponse<hub::MobilePairResponse>(body);
        break;
    case 1:
        (void)hub::decodeResponse<hub::MobileDevicesResponse>(body);
        break;
    case 2: {
        const hub::MobileSyncResponse page = hub::decodeResponse<hub::MobileSyncResponse>(body);
        for (const MobileSyncConversation &record : page.conversations)
            (void)record.localConversation();
        break;
    }
    case 3:
        (void)hub::decodeResponse<hub::MobileTasksResponse>(body);
        break;
    case 4:
        (void)hub::decodeResponse<MobileDeviceTask>(body);
        break;
    case 5:
        (void)hub::decodeResponse<MobileDeviceSummary>(body);
        break;
    case 6:
        (void)hub::decodeResponse<hub::EmptyResponse>(body);
        break;
    case 7:
        (void)hub::decodeErrorText(body);
        break;
    }
}

void applyRules(std::uint8_t selector, const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    switch (selector % 3) {
    case 0: {
        const QUrl url = hub::normalizedHubURL(text);
        // A base URL that came out of the rule may always carry the token,
        // and has the fixed port and no path.
        if (!hub::mayCarryToken(url) || url.port() != hub::hubPort || !url.path().isEmpty())
            std::abort();
        break;
    }
    case 1:
        (void)hub::isLocalHost(text);
        break;
    case 2:
        (void)hub::pairingCode(text);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t selector = data[0];
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        if (selector & 0x80)
            applyRules(selector, rest);
        else
            readAnswer(selector, rest);
    } catch (const DecodingError &) {
    } catch (const MobileAccountError &) {
    }
    return 0;
}
