// Merging the hub's conversations into the phone's list.
#include "MobileAccountController.h"

#include <QTest>

using namespace brivel;

namespace {

// Keeps the tests in small offsets: at(10) is ten seconds after a fixed moment, so results do not
// depend on the clock.
Date at(double seconds) { return Date::fromUnixSeconds(1'700'000'000 + seconds); }

MobileMessage message(double seconds, const QString &text = QStringLiteral("m"), QUuid id = QUuid::createUuid())
{
    MobileMessage m;
    m.id = id;
    m.text = text;
    m.createdAt = at(seconds);
    return m;
}

// createdAt comes from the first message, or equals updatedAt when there is none. It is read
// before the list is moved into the conversation, as a moved-from list can no longer be relied on.
MobileConversation local(double updated, QList<MobileMessage> messages = {}, QUuid id = QUuid::createUuid())
{
    MobileConversation c;
    c.id = id;
    c.title = QStringLiteral("本机");
    c.createdAt = messages.isEmpty() ? at(updated) : messages.first().createdAt;
    c.updatedAt = at(updated);
    c.messages = std::move(messages);
    return c;
}

// Turns a phone conversation into the record a hub would send, with the same id. The different
// title lets a test see which side supplied it.
MobileSyncConversation pulled(const MobileConversation &c, const QString &title = QStringLiteral("电脑"))
{
    MobileSyncConversation s = MobileSyncConversation::fromConversation(c);
    s.title = title;
    return s;
}

QList<QUuid> ids(const QList<MobileConversation> &list)
{
    QList<QUuid> out;
    for (const auto &c : list)
        out << c.id;
    return out;
}

// The arguments are the pulled records, the phone's list and the ids to leave out, in that order.
// The function needs no controller object, so these tests run without a hub or a keychain.
const auto merge = &MobileAccountController::mergeRemoteConversations;

} // namespace

class TestHubMerge : public QObject {
    Q_OBJECT
private slots:
    void emptyLists() { QVERIFY(merge({}, {}, {}).isEmpty()); }

    void keepsFiftyMostRecent()
    {
        QList<MobileConversation> phone;
        // The update times run from 1000 down to 410, newest first. Keeping fifty leaves 1000 to
        // 510, and everything from 500 down is dropped.
        for (int i = 0; i < 60; ++i)
            phone << local(1000 - i * 10);
        const auto merged = merge({}, phone, {});
        QCOMPARE(merged.size(), 50);
        QList<MobileConversation> expected = phone.mid(0, 50);
        // The merged list comes back oldest first, the reverse of how the phone list was built
        // here.
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(ids(merged), ids(expected));
        QCOMPARE(merged.first().messages, expected.first().messages);
    }

    void deletedAndExcluded()
    {
        const MobileConversation a = local(10);
        const MobileConversation b = local(20);
        const MobileConversation d = local(30);
        const MobileConversation hubOnly = local(40, {message(40)});
        MobileSyncConversation gone = pulled(a);
        // A deletion mark on the hub's record removes the phone's copy too, instead of merging the
        // two.
        gone.deleted = true;
        const auto merged = merge({gone, pulled(b), pulled(hubOnly)}, {a, b, d}, {b.id});
        // a deleted on the hub, b excluded whichever side has it, d phone-only, hubOnly added.
        QCOMPARE(ids(merged), (QList<QUuid>{d.id, hubOnly.id}));
    }

    void phoneCopyWinsForTheSameMessage()
    {
        const QUuid shared = QUuid::createUuid();
        const MobileConversation phone = local(100, {message(1, QStringLiteral("手机上的"), shared)});
        // Copying keeps the message id, so both sides hold the same message with different text.
        // Matching goes by id, not by content.
        MobileConversation hubSide = phone;
        hubSide.messages[0].text = QStringLiteral("电脑上的");
        hubSide.messages << message(2, QStringLiteral("新的"));
        hubSide.updatedAt = at(200);
        const auto merged = MobileAccountController::mergeConversation(phone, hubSide);
        QCOMPARE(merged.messages.size(), 2);
        // The shared message appears once with the phone's text, although the hub's conversation
        // is the newer one; the newer time decides the title, not the messages.
        QCOMPARE(merged.messages[0].text, QStringLiteral("手机上的"));
        QCOMPARE(merged.updatedAt, at(200));
    }

    void titleAndTimes_data()
    {
        QTest::addColumn<double>("phoneUpdated");
        QTest::addColumn<double>("hubUpdated");
        QTest::addColumn<QString>("title");
        QTest::addColumn<double>("updated");
        // The tie matters: the phone's title survives only when its time is strictly later.
        QTest::newRow("equal times: the hub's title") << 50.0 << 50.0 << "电脑" << 50.0;
        QTest::newRow("hub newer") << 50.0 << 60.0 << "电脑" << 60.0;
        QTest::newRow("phone newer") << 70.0 << 60.0 << "本机" << 70.0;
    }
    void titleAndTimes()
    {
        QFETCH(double, phoneUpdated);
        QFETCH(double, hubUpdated);
        QFETCH(QString, title);
        QFETCH(double, updated);
        MobileConversation phone = local(phoneUpdated);
        phone.createdAt = at(5);
        MobileConversation hubSide = phone;
        // Both sides start from one copy, so only the title and the two times differ and each
        // result can be traced to its side.
        hubSide.title = QStringLiteral("电脑");
        hubSide.updatedAt = at(hubUpdated);
        hubSide.createdAt = at(3);
        const auto merged = MobileAccountController::mergeConversation(phone, hubSide);
        QCOMPARE(merged.title, title);
        QCOMPARE(merged.updatedAt, at(updated));
        QCOMPARE(merged.createdAt, at(3)); // the earlier of the two
    }

    void equalTimesOrderById()
    {
        const QUuid first(QStringLiteral("0A000000-0000-4000-8000-000000000000"));
        const QUuid second(QStringLiteral("B0000000-0000-4000-8000-000000000000"));
        // Both messages carry the same second, so time cannot order them and the id decides. The
        // phone's message has the higher id, so putting phone messages first would fail here.
        const MobileConversation phone = local(10, {message(1, QStringLiteral("b"), second)});
        MobileConversation hubSide = phone;
        hubSide.messages = {message(1, QStringLiteral("a"), first)};
        const auto merged = MobileAccountController::mergeConversation(phone, hubSide);
        QCOMPARE(merged.messages.size(), 2);
        QCOMPARE(merged.messages[0].id, first);
        QCOMPARE(merged.messages[1].id, second);
    }

    void capsAtTwoThousandMessages()
    {
        QList<MobileMessage> phoneMessages;
        // 1800 phone messages at seconds 0 to 1799 and 400 hub messages from 1800 on make 2200
        // distinct ones, 200 over the limit.
        for (int i = 0; i < 1800; ++i)
            phoneMessages << message(i);
        QList<MobileMessage> hubMessages;
        for (int i = 0; i < 400; ++i)
            hubMessages << message(1800 + i);
        const MobileConversation phone = local(5000, phoneMessages);
        MobileConversation hubSide = phone;
        hubSide.messages = hubMessages;
        const auto merged = MobileAccountController::mergeConversation(phone, hubSide);
        QCOMPARE(merged.messages.size(), 2000);
        // The oldest 200 go, so the phone's message at index 200 is now the first and the hub's
        // newest is still the last.
        QCOMPARE(merged.messages.first().id, phoneMessages[200].id);
        QCOMPARE(merged.messages.last().id, hubMessages.last().id);
    }

    void sameIdTwiceAmongPulled()
    {
        const MobileConversation base = local(10);
        MobileConversation first = base;
        first.messages = {message(1, QStringLiteral("一"))};
        first.updatedAt = at(20);
        MobileConversation second = base;
        second.messages = {message(2, QStringLiteral("二"))};
        second.updatedAt = at(15);
        // With no phone copy, the first record creates the conversation and the second is merged
        // into it. Messages from both survive, and the title stays because 20 is later than 15.
        const auto merged = merge({pulled(first, QStringLiteral("第一")), pulled(second, QStringLiteral("第二"))}, {}, {});
        QCOMPARE(merged.size(), 1);
        QCOMPARE(merged[0].messages.size(), 2);
        QCOMPARE(merged[0].title, QStringLiteral("第一")); // the first record took the phone side and was newer
    }

    void hubOnlyKeepsLastFiveHundred()
    {
        QList<MobileMessage> messages;
        for (int i = 0; i < 700; ++i)
            messages << message(i);
        // No phone conversation has this id, so the record is added as new instead of being
        // merged.
        MobileSyncConversation record;
        record.id = QUuid::createUuid();
        record.title = QStringLiteral("长对话");
        record.updatedAt = at(800);
        for (const auto &m : messages)
            record.messages << MobileSyncMessage{m.id, QStringLiteral("user"), m.text, m.createdAt, {}};
        const auto merged = merge({record}, {}, {});
        QCOMPARE(merged.size(), 1);
        // A conversation taken over from the hub alone has a lower limit than a merged one, 500
        // instead of 2000. Of 700 messages the first 200 go, which leaves index 200 at the front.
        QCOMPARE(merged[0].messages.size(), 500);
        QCOMPARE(merged[0].messages.first().id, messages[200].id);
    }
};

QTEST_GUILESS_MAIN(TestHubMerge)
#include "tst_hub_merge.moc"
