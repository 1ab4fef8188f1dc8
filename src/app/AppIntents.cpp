/*
 * Carries out the two intents by leaving a value in the UserDefaults under a pending key and
 * returning the text that reports the outcome, and lists the texts of their shortcuts.
 */
#include "AppIntents.h"

#include "TextLimits.h"

namespace brivel {

IntentResult AskBrivelIntent::perform(UserDefaults &defaults) const
{
    // Trimming comes before the cut, so leading blanks use up none of promptLimit. A prompt of
    // blanks alone ends up empty and returns before the write, so a question stored earlier stays.
    const QString question = text::prefixCharacters(text::trimmedWhitespaceAndNewlines(prompt), promptLimit);
    if (question.isEmpty())
        return {QStringLiteral("请先告诉我想问什么。")};
    defaults.setString(pendingPromptKey, question);
    if (!defaults.lastWriteSucceeded())
        return {QStringLiteral("问题没能交给 Brivel：设置文件正被另一个进程占用或无法写入，请稍后再试。"), false};
    return {QStringLiteral("已交给 Brivel。")};
}

IntentResult StartBrivelVoiceIntent::perform(UserDefaults &defaults) const
{
    defaults.setBool(pendingVoiceCallKey, true);
    if (!defaults.lastWriteSucceeded())
        return {QStringLiteral("语音通话没能交给 Brivel：设置文件正被另一个进程占用或无法写入，请稍后再试。"), false};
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
