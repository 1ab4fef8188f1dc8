/*
 * Carries out the two intents by writing one entry each to the user defaults and returning the
 * text to show, and lists their shortcuts. Nothing here opens a window or notifies a screen.
 */
#include "AppIntents.h"

#include "TextLimits.h"

namespace brivel {

IntentResult AskBrivelIntent::perform(UserDefaults &defaults) const
{
    // Trimming comes before the cut, so surrounding whitespace does not use up the limit.
    const QString question = text::prefixCharacters(text::trimmedWhitespaceAndNewlines(prompt), promptLimit);
    if (question.isEmpty())
        return {QStringLiteral("请先告诉我想问什么。")};
    // Reached only with text left after trimming, so a blank question leaves an earlier pending
    // one in place.
    defaults.setString(pendingPromptKey, question);
    return {QStringLiteral("已交给 Brivel。")};
}

IntentResult StartBrivelVoiceIntent::perform(UserDefaults &defaults) const
{
    defaults.setBool(pendingVoiceCallKey, true);
    return {QStringLiteral("正在打开 Brivel 语音通话。")};
}

QList<BrivelAppShortcut> BrivelAppShortcuts::appShortcuts()
{
    return {
        {AskBrivelIntent::title, QStringLiteral("用 "), QStringLiteral(" 问问题"), QStringLiteral("询问 Brivel"),
         QStringLiteral("sparkles")},
        {StartBrivelVoiceIntent::title, QStringLiteral("打开 "), QStringLiteral(" 语音通话"),
         QStringLiteral("Brivel 语音"), QStringLiteral("waveform")},
    };
}

} // namespace brivel
