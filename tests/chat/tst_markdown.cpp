// The chats as one Markdown text.
#include "MarkdownBackup.h"

#include <QtTest>

using namespace brivel;

namespace {
// The fixed time and the "a.pdf" entry appear in none of the expected texts below, so the exact
// comparisons would fail if the export began to print either of them.
MobileMessage message(MobileMessage::Role role, const QString &text)
{
    return {QUuid::createUuid(), role, text, Date{100}, QStringList{"a.pdf"}};
}
MobileConversation conversation(const QString &title, double created, double updated, QList<MobileMessage> messages)
{
    return {QUuid::createUuid(), title, Date{created}, Date{updated}, std::move(messages)};
}
} // namespace

class TestMarkdown : public QObject {
    Q_OBJECT

private slots:
    void noConversation();
    void oneConversation();
    void severalNewestFirst();
    void chosenConversationsOnly();
};

void TestMarkdown::noConversation()
{
    // No set and an empty set differ: std::nullopt means every conversation, while an empty set
    // chooses none. The list is empty here, so the next two checks are the ones that tell them
    // apart from a real choice.
    QCOMPARE(markdownBackupText({}, std::nullopt), QString());
    const QList<MobileConversation> list = {conversation("A", 1, 2, {})};
    QCOMPARE(markdownBackupText(list, QSet<QUuid>{}), QString());
    QCOMPARE(markdownBackupText(list, QSet<QUuid>{QUuid::createUuid()}), QString());
}

void TestMarkdown::oneConversation()
{
    const MobileConversation chat = conversation(
        "新对话", 1, 2,
        {message(MobileMessage::Role::user, "**粗体** # 不是标题"), message(MobileMessage::Role::assistant, "好的\n\n- 一\n- 二")});
    // Message text goes out as it stands: the bold marks, the "#" and the list items are not
    // escaped, and only the title and the role headings are added around them.
    const QString expected = "# 新对话\n\n### 你\n\n**粗体** # 不是标题\n\n### Brivel\n\n好的\n\n- 一\n- 二";
    QCOMPARE(markdownText(chat), expected);
    QCOMPARE(markdownBackupText({chat}, std::nullopt), expected);
    // Without messages the heading still ends in its blank line. The text is not trimmed, which is
    // why an empty chat is followed by four line breaks before the rule in the tests below.
    QCOMPARE(markdownText(conversation("空", 1, 1, {})), QString("# 空\n\n"));
}

void TestMarkdown::severalNewestFirst()
{
    // Newest update first whatever the creation time; equal times keep list order.
    const QList<MobileConversation> list = {
        conversation("old", 50, 10, {message(MobileMessage::Role::user, "1")}),
        conversation("newest", 1, 30, {}),
        conversation("tie-a", 2, 20, {message(MobileMessage::Role::assistant, "2")}),
        conversation("tie-b", 3, 20, {}),
    };
    // Update times 30, 20, 20, 10 give this order. The separator stands between chats only, so
    // nothing follows the last one.
    QCOMPARE(markdownBackupText(list, std::nullopt),
             QString("# newest\n\n"
                     "\n\n---\n\n"
                     "# tie-a\n\n### Brivel\n\n2"
                     "\n\n---\n\n"
                     "# tie-b\n\n"
                     "\n\n---\n\n"
                     "# old\n\n### 你\n\n1"));
}

void TestMarkdown::chosenConversationsOnly()
{
    const QList<MobileConversation> list = {conversation("a", 1, 1, {}), conversation("b", 1, 2, {}),
                                            conversation("c", 1, 3, {})};
    // Chats a (1) and c (3) are chosen and come out newest first. The random id matches no chat
    // and is passed over without leaving an extra separator.
    QCOMPARE(markdownBackupText(list, QSet<QUuid>{list[0].id, list[2].id, QUuid::createUuid()}),
             QString("# c\n\n\n\n---\n\n# a\n\n"));
}

QTEST_GUILESS_MAIN(TestMarkdown)
#include "tst_markdown.moc"
