/*
 * Turns the workspace file's bytes into records in one pass, going down from workspace() through
 * conversation() to message(). Each lambda stores the value of one key and returns its bit, and
 * the joined bits reveal a missing key that would otherwise leave a default in the record
 * unnoticed. Unhandled, thrown at whatever depth, discards the half-built state, and
 * decodeWorkspace starts again from the same bytes with the general coder. Size limits and the
 * version check are left to MobileWorkspaceStore.
 */
#include "WorkspaceCoder.h"

#include "JsonScanner.h"

namespace brivel::json {

namespace {

class Reader : public JsonScanner {
public:
    using JsonScanner::JsonScanner;
    MobileWorkspaceState workspace();

private:
    MobileMessage message();
    MobileConversation conversation();
};

MobileMessage Reader::message()
{
    MobileMessage m;
    const unsigned seen = object([&](std::string_view key) -> unsigned {
        if (key == "id") {
            m.id = uuid();
            return 1;
        }
        if (key == "role") {
            // The role must match one of the two names exactly, case included; another value gives
            // up the direct read instead of picking a default role.
            const std::string_view role = plain();
            if (role == "user")
                m.role = MobileMessage::Role::user;
            else if (role == "assistant")
                m.role = MobileMessage::Role::assistant;
            else
                unhandled();
            return 2;
        }
        if (key == "text") {
            m.text = text();
            return 4;
        }
        if (key == "createdAt") {
            m.createdAt = Date{number()};
            return 8;
        }
        if (key == "attachmentNames") {
            // Null is accepted for this key and leaves the optional without a value, the same as a
            // missing key; an empty array gives a list that is present but empty.
            if (takeWord("null"))
                m.attachmentNames.reset();
            else
                m.attachmentNames = list<QString>([&] { return text(); });
            return 16;
        }
        // Throws, so the lambda needs no return value here.
        unhandled();
    });
    // Only the low four bits are required, as attachmentNames (16) may be absent: 15 and 31 both
    // pass, while 23, with createdAt missing, masks to 7 and fails.
    if ((seen & 15) != 15)
        unhandled();
    return m;
}

MobileConversation Reader::conversation()
{
    MobileConversation c;
    const unsigned seen = object([&](std::string_view key) -> unsigned {
        if (key == "id") {
            c.id = uuid();
            return 1;
        }
        if (key == "title") {
            c.title = text();
            return 2;
        }
        if (key == "createdAt") {
            c.createdAt = Date{number()};
            return 4;
        }
        if (key == "updatedAt") {
            c.updatedAt = Date{number()};
            return 8;
        }
        if (key == "messages") {
            c.messages = list<MobileMessage>([&] { return message(); });
            return 16;
        }
        unhandled();
    });
    if (seen != 31)
        unhandled();
    return c;
}

MobileWorkspaceState Reader::workspace()
{
    MobileWorkspaceState s;
    const unsigned seen = object([&](std::string_view key) -> unsigned {
        if (key == "version") {
            // Stored as read, whatever the number; decodeFile() refuses a version other than 1
            // afterwards.
            s.version = integer();
            return 1;
        }
        if (key == "conversations") {
            s.conversations = list<MobileConversation>([&] { return conversation(); });
            return 2;
        }
        if (key == "selectedConversationID") {
            s.selectedConversationID = uuid();
            return 4;
        }
        if (key == "memoryEnabled") {
            s.memoryEnabled = boolean();
            return 8;
        }
        if (key == "customMemory") {
            s.customMemory = text();
            return 16;
        }
        unhandled();
    });
    // All five keys are needed: a file without customMemory sums to 15 and goes to the general
    // coder.
    if (seen != 31)
        unhandled();
    expectEnd();
    return s;
}

} // namespace

std::optional<MobileWorkspaceState> decodeWorkspaceDirectly(const QByteArray &bytes)
{
    try {
        Reader reader(bytes.constData(), bytes.constData() + bytes.size());
        return reader.workspace();
    } catch (const Unhandled &) {
        return std::nullopt;
    }
}

MobileWorkspaceState decodeWorkspace(const QByteArray &bytes)
{
    if (std::optional<MobileWorkspaceState> state = decodeWorkspaceDirectly(bytes))
        return std::move(*state);
    // Reached only after the direct reader gave up, so a damaged file is scanned twice and the
    // error comes from this second read.
    return decode<MobileWorkspaceState>(bytes);
}

} // namespace brivel::json
