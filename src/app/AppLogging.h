#pragma once
// The app's own rules for what reaches the terminal.
#include <QString>
#include <QtGlobal>

namespace brivel {

// The font engine says "OpenType support missing for <font>, script <n>"
// once for every font and writing system it shapes without OpenType
// tables: hundreds of lines for an answer of mixed scripts, none of them
// actionable (the text is drawn all the same). They come in the default
// category, with every other plain warning, so a category rule cannot
// single them out: a message handler drops exactly these and hands all
// else on to the handler that was there before.
void quietFontScriptWarnings();

// Whether a message is one of those lines.
bool isFontScriptWarning(QtMsgType type, const char *category, const QString &message);

} // namespace brivel
