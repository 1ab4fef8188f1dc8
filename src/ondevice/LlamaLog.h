#pragma once
// llama.cpp's log, routed into the app's own: its warnings and errors become
// messages of the "brivel.llama" category, one per line; everything else it
// says (thousands of lines on every load) is dropped.
#include <llama.h>

#include <QLoggingCategory>

namespace brivel::llamalog {

Q_DECLARE_LOGGING_CATEGORY(category)

// The callback given to llama_log_set; the library may call it from any of
// its threads.
void forward(ggml_log_level level, const char *text, void *userData);

} // namespace brivel::llamalog
