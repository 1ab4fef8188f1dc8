#include "LlamaLog.h"

#include <mutex>
#include <string>

namespace brivel::llamalog {

Q_LOGGING_CATEGORY(category, "brivel.llama")

namespace {

// The library hands over lines in pieces (a piece at the "continue" level
// belongs to the one before), so each line is gathered until its end.
struct Pending {
    std::mutex mutex;
    ggml_log_level level = GGML_LOG_LEVEL_NONE;
    std::string line;
};

Pending &pending()
{
    static Pending state;
    return state;
}

void emitLine(ggml_log_level level, const std::string &line)
{
    if (line.empty())
        return;
    if (level == GGML_LOG_LEVEL_ERROR)
        qCCritical(category, "%s", line.c_str());
    else if (level == GGML_LOG_LEVEL_WARN)
        qCWarning(category, "%s", line.c_str());
}

bool kept(ggml_log_level level)
{
    return level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR;
}

} // namespace

void forward(ggml_log_level level, const char *text, void *)
{
    if (!text)
        return;
    Pending &state = pending();
    const std::lock_guard lock(state.mutex);
    if (level != GGML_LOG_LEVEL_CONT) {
        // A new message ends one left without its line break.
        emitLine(state.level, state.line);
        state.line.clear();
        state.level = level;
    }
    if (!kept(state.level))
        return;
    for (const char *c = text; *c; ++c) {
        if (*c == '\n') {
            emitLine(state.level, state.line);
            state.line.clear();
        } else {
            state.line.push_back(*c);
        }
    }
}

} // namespace brivel::llamalog
