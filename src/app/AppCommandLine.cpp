/*
 * Turns the program's arguments into an AppCommand and, for the two intent commands, runs the
 * intent. Parsing only classifies: it reads no input and touches no settings, and bad arguments
 * come back as kind invalid with an error text. performAppCommand then takes the parsed command
 * and passes the question or the voice request to its intent, which stores it in the UserDefaults.
 */
#include "AppCommandLine.h"

#include "AppIntents.h"

namespace brivel {

AppCommand parseAppCommand(const QStringList &arguments)
{
    AppCommand command;
    if (arguments.isEmpty())
        return command;
    const QString &verb = arguments.first();
    if (verb == QLatin1String("--help") || verb == QLatin1String("-h") || verb == QLatin1String("help")) {
        command.kind = AppCommand::Kind::help;
        return command;
    }
    if (verb == QLatin1String("ask")) {
        command.kind = AppCommand::Kind::ask;
        // A lone "-" means standard input only when nothing follows it: "ask - now" becomes the
        // prompt "- now".
        if (arguments.size() > 2) {
            // Several words unquoted: the question is all of them.
            command.prompt = arguments.mid(1).join(QLatin1Char(' '));
        } else if (arguments.size() == 2) {
            if (arguments.at(1) == QLatin1String("-"))
                command.promptFromStandardInput = true;
            else
                command.prompt = arguments.at(1);
        }
        return command;
    }
    if (verb == QLatin1String("voice")) {
        command.kind = arguments.size() == 1 ? AppCommand::Kind::voice : AppCommand::Kind::invalid;
        if (command.kind == AppCommand::Kind::invalid)
            command.error = QStringLiteral("\"voice\" takes no arguments");
        return command;
    }
    if (verb == QLatin1String("install-speech-model")) {
        command.kind = arguments.size() == 1 ? AppCommand::Kind::installSpeechModel : AppCommand::Kind::invalid;
        if (command.kind == AppCommand::Kind::invalid)
            command.error = QStringLiteral("\"install-speech-model\" takes no arguments");
        return command;
    }
    for (const QString &argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            command.kind = AppCommand::Kind::invalid;
            command.error = QStringLiteral("not a URL: %1").arg(argument);
            return command;
        }
        command.urls.append(url);
    }
    return command;
}

IntentResult performAppCommand(const AppCommand &command, UserDefaults &defaults, QIODevice *input)
{
    switch (command.kind) {
    case AppCommand::Kind::ask: {
        AskBrivelIntent intent;
        if (command.promptFromStandardInput) {
            // Without an input the prompt stays empty, and perform answers that without storing
            // anything.
            if (input)
                intent.prompt = QString::fromUtf8(input->read(maximumStandardInput));
        } else {
            intent.prompt = command.prompt;
        }
        return intent.perform(defaults);
    }
    case AppCommand::Kind::voice:
        return StartBrivelVoiceIntent().perform(defaults);
    // The other kinds have no intent to run and get a default result.
    default:
        return {};
    }
}

QString appCommandUsage()
{
    return QStringLiteral("usage: brivel-mobile [brivel://URL ...]\n"
                          "       brivel-mobile ask \"问题\"   (ask - reads the question from standard input)\n"
                          "       brivel-mobile voice\n"
                          "       brivel-mobile install-speech-model   (the on-device recogniser's model)\n");
}

} // namespace brivel
