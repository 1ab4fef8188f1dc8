/*
 * Filters Qt's messages through one process-wide handler: warnings about missing OpenType tables
 * end here, and everything else goes on to the handler saved in g_next.
 */
#include "AppLogging.h"

#include <QMessageLogContext>

#include <atomic>
#include <cstring>

namespace brivel {

namespace {
std::atomic<QtMessageHandler> g_next{nullptr};
std::atomic<bool> g_installed{false};

void filterMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (isFontScriptWarning(type, context.category, message))
        return;
    if (QtMessageHandler next = g_next.load())
        next(type, context, message);
}
} // namespace

bool isFontScriptWarning(QtMsgType type, const char *category, const QString &message)
{
    return type == QtWarningMsg && (!category || std::strcmp(category, "default") == 0)
           && message.trimmed().startsWith(QLatin1String("OpenType support missing for \""));
}

void quietFontScriptWarnings()
{
    // The exchange lets one call through: a second install would save filterMessage as its own
    // successor, and each message passed on would recurse without end.
    if (g_installed.exchange(true))
        return;
    // (The handler before ours: Qt's own output unless one was set.)
    g_next = qInstallMessageHandler(filterMessage);
}

} // namespace brivel
