#pragma once
// The two hand-offs that outside callers (the command line, the desktop's
// launcher actions) give the app: ask a question, start a voice call. Each
// leaves its request in the user defaults for the chat screen to take over
// and answers with a short dialog text; it does no chat work itself.
#include "UserDefaults.h"

#include <QList>
#include <QString>

namespace brivel {

struct IntentResult {
    QString dialog;
    // False when the request could not be stored (the defaults stayed
    // locked by another process, or the disk refused the write): the
    // dialog then says so, and nothing waits for the app.
    bool handedOver = true;
};

struct AskBrivelIntent {
    static inline const QString title = QStringLiteral("询问 Brivel");
    static inline const QString promptTitle = QStringLiteral("问题");
    static inline const QString pendingPromptKey = QStringLiteral("brivel.pendingShortcutPrompt");
    static constexpr qsizetype promptLimit = 4000;
    static constexpr bool openAppWhenRun = true;

    QString prompt;

    // Trims the question, keeps its first 4000 characters and stores it,
    // replacing an earlier one; a blank question stores nothing.
    IntentResult perform(UserDefaults &defaults) const;
};

struct StartBrivelVoiceIntent {
    static inline const QString title = QStringLiteral("开始 Brivel 语音通话");
    static inline const QString pendingVoiceCallKey = QStringLiteral("brivel.pendingVoiceCall");
    static constexpr bool openAppWhenRun = true;

    IntentResult perform(UserDefaults &defaults) const;
};

// The published shortcuts of the two intents, in order.
struct BrivelAppShortcut {
    QString intentTitle;
    QString phrasePrefix; // the application's name goes between prefix and suffix
    QString phraseSuffix;
    QString shortTitle;
    QString systemImage;

    QString phrase(const QString &applicationName) const { return phrasePrefix + applicationName + phraseSuffix; }
};

struct BrivelAppShortcuts {
    static QList<BrivelAppShortcut> appShortcuts();
};

} // namespace brivel
