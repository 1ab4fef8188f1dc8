#pragma once
// What a start of the program asks for: open the app (with URLs such as
// "brivel://voice"), or run one of the two intents first
// ("ask <question>", "ask -" to read the question from standard input, so it
// need not show in the process list, and "voice"), or install the speech
// model ("install-speech-model", which opens no window).
#include "AppIntents.h"
#include "UserDefaults.h"

#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace brivel {

struct AppCommand {
    enum class Kind { open, ask, voice, installSpeechModel, help, invalid };
    Kind kind = Kind::open;
    QString prompt;
    bool promptFromStandardInput = false;
    QList<QUrl> urls;
    QString error;
};

// `arguments` without the program's name.
AppCommand parseAppCommand(const QStringList &arguments);

// Runs the command's intent and returns its result (an empty dialog for a
// plain open). `input` is read only for "ask -", at most
// `maximumStandardInput` bytes.
IntentResult performAppCommand(const AppCommand &command, UserDefaults &defaults, QIODevice *input);
inline constexpr qint64 maximumStandardInput = 1024 * 1024;

QString appCommandUsage();

} // namespace brivel
