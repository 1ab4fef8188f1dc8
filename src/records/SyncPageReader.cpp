/*
 * Fills a page in one descent over the bytes: page() lists conversations, each conversation()
 * lists its messages, and every value goes straight into its record. For each key, a lambda reads
 * the value and returns that key's bit; the joined bits then show whether a required key was
 * missing. Anything unfit, at whatever depth, throws Unhandled up to decodeSyncPageDirectly, so a
 * half-filled page is dropped whole.
 */
#include "SyncPageCoder.h"

#include "JsonScanner.h"

namespace brivel::json {

namespace {

class Reader : public JsonScanner {
public:
    using JsonScanner::JsonScanner;
    SyncPage page();

private:
    Date date();
    MobileSyncMessage message();
    MobileSyncConversation conversation();
};

// The hub's RFC 3339 text, read by the same rules as the general coder's.
Date Reader::date()
{
    const std::optional<Date> date = dateFromIso8601(text());
    // One date that does not parse gives up the whole page, not just its record. The throw also
    // keeps the empty optional from being read below.
    if (!date)
        unhandled();
    return *date;
}

MobileSyncMessage Reader::message()
{
    MobileSyncMessage m;
    const unsigned seen = object([&](std::string_view key) -> unsigned {
        if (key == "id") {
            m.id = uuid();
            return 1;
        }
        if (key == "role") {
            m.role = text();
            return 2;
        }
        if (key == "text") {
            m.text = text();
            return 4;
        }
        if (key == "createdAt") {
            m.createdAt = date();
            return 8;
        }
        if (key == "attachmentNames") {
            m.attachmentNames = list<QString>([&] { return text(); });
            return 16;
        }
        // The value has to be consumed even though it is dropped, so that the scanner stands at
        // the next key. Returning 0 leaves the mask as it was.
        skipValue();
        return 0;
    });
    // 1 + 2 + 4 + 8 + 16 = 31, so all five keys are required; without attachmentNames the sum is
    // 15 and the page is given up.
    if (seen != 31)
        unhandled();
    return m;
}

MobileSyncConversation Reader::conversation()
{
    MobileSyncConversation c;
    const unsigned seen = object([&](std::string_view key) -> unsigned {
        if (key == "id") {
            c.id = uuid();
            return 1;
        }
        if (key == "title") {
            c.title = text();
            return 2;
        }
        if (key == "revision") {
            c.revision = integer();
            return 4;
        }
        if (key == "updatedAt") {
            c.updatedAt = date();
            return 8;
        }
        if (key == "deleted") {
            c.deleted = boolean();
            return 16;
        }
        if (key == "messages") {
            c.messages = list<MobileSyncMessage>([&] { return message(); });
            return 32;
        }
        skipValue();
        return 0;
    });
    // Six keys make 63. A conversation without "deleted" gives 47 and is not taken as false by
    // default.
    if (seen != 63)
        unhandled();
    return c;
}

SyncPage Reader::page()
{
    SyncPage p;
    const unsigned seen = object([&](std::string_view key) -> unsigned {
        if (key == "conversations") {
            p.conversations = list<MobileSyncConversation>([&] { return conversation(); });
            return 1;
        }
        if (key == "cursor") {
            p.cursor = integer();
            return 2;
        }
        skipValue();
        return 0;
    });
    if (seen != 3)
        unhandled();
    expectEnd();
    return p;
}

} // namespace

std::optional<SyncPage> decodeSyncPageDirectly(const QByteArray &bytes)
{
    try {
        Reader reader(bytes.constData(), bytes.constData() + bytes.size());
        return reader.page();
    } catch (const Unhandled &) {
        return std::nullopt;
    }
}

} // namespace brivel::json
