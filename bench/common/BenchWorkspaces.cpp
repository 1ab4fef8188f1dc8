/*
 * Builds made-up chat conversations from a few fixed sentences and code lines, picked by a small
 * seeded generator. One state value runs through everything: realisticWorkspace draws message
 * counts and lengths from it and passes it by reference to realisticText, which draws block kinds
 * and contents. An added, dropped or reordered draw therefore changes all the text after it.
 */
#include "BenchWorkspaces.h"

#include <QStringList>

namespace brivel::bench {

namespace {

// Unsigned overflow wraps, which the recurrence relies on. The low 8 bits are dropped because they
// repeat after at most 256 steps; the 24 bits left always fit an int.
unsigned next(unsigned &state)
{
    state = state * 1103515245u + 12345u;
    return (state >> 8) & 0xffffff;
}

// The number and order of entries here and in codeLines decide what text a seed gives.
const QStringList sentences = {
    QStringLiteral("这个问题可以分成几个部分来看。"),
    QStringLiteral("首先要确认输入的数据是否完整，然后再决定下一步。"),
    QStringLiteral("The function returns early when the list is empty, so the caller never sees a null."),
    QStringLiteral("如果你愿意，我可以把每一步都写得更详细一些。"),
    QStringLiteral("Keep the cache small: it only needs the last few entries."),
    QStringLiteral("周末的天气不错，适合去西湖边走走，傍晚的时候人会少一些。"),
    QStringLiteral("总的来说，这种做法简单可靠，也容易测试。"),
};

const QStringList codeLines = {
    QStringLiteral("for (const auto &item : items) {"),
    QStringLiteral("    if (item.size() > limit)"),
    QStringLiteral("        result.append(item.left(limit));"),
    QStringLiteral("}"),
    QStringLiteral("return result;"),
    QStringLiteral("let total = values.reduce((a, b) => a + b, 0);"),
};

} // namespace

// Adds whole blocks until `length` is reached, so the text usually runs past it; a length of 0 or
// less gives an empty string.
QString realisticText(unsigned &state, int length)
{
    QString text;
    while (text.size() < length) {
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        // Values 2 and 3 both fall to the paragraph, so about half the blocks are paragraphs.
        switch (next(state) % 4) {
        case 0: { // a list
            const int items = 2 + int(next(state) % 4);
            for (int i = 0; i < items; ++i)
                text += QStringLiteral("%1. %2%3").arg(i + 1).arg(sentences.at(next(state) % sentences.size()),
                                                           i + 1 < items ? QStringLiteral("\n") : QString());
            break;
        }
        case 1: { // a code block
            text += QStringLiteral("```\n");
            const int lines = 3 + int(next(state) % 6);
            for (int i = 0; i < lines; ++i)
                text += codeLines.at(next(state) % codeLines.size()) + QLatin1Char('\n');
            text += QStringLiteral("```");
            break;
        }
        default: { // a paragraph
            const int count = 1 + int(next(state) % 5);
            for (int i = 0; i < count; ++i)
                text += sentences.at(next(state) % sentences.size());
        }
        }
    }
    return text;
}

// Only counts, lengths and texts repeat for a seed; ids and dates are new on each call.
QList<MobileConversation> realisticWorkspace(unsigned seed)
{
    unsigned state = seed;
    const Date start = Date::now().addingSeconds(-60.0 * 24 * 3600);
    QList<MobileConversation> result;
    for (int c = 0; c < 50; ++c) {
        // Starts are 3600 s apart and 40 messages span 39 * 30 = 1170 s, so conversations never
        // overlap and updatedAt rises with the index.
        const Date at = start.addingSeconds(c * 3600.0);
        MobileConversation conversation{QUuid::createUuid(), QStringLiteral("对话 %1 · plan").arg(c + 1),
                                        at, {}, {}};
        // The newest (shown) one is long; the others vary.
        const int messages = c == 49 ? 40 : 2 + int(next(state) % 39);
        for (int m = 0; m < messages; ++m) {
            const bool answer = m % 2;
            const int length = answer ? 200 + int(next(state) % 2800) : 40 + int(next(state) % 200);
            conversation.messages.append(MobileMessage{QUuid::createUuid(),
                                                       answer ? MobileMessage::Role::assistant
                                                              : MobileMessage::Role::user,
                                                       realisticText(state, length),
                                                       at.addingSeconds(m * 30.0), std::nullopt});
        }
        // last() needs a non-empty list; the count above is at least 2.
        conversation.updatedAt = conversation.messages.last().createdAt;
        result.append(conversation);
    }
    return result;
}

} // namespace brivel::bench
