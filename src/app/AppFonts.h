#pragma once
// The app's text is Chinese: its default font is a CJK font the bootstrap
// installs, so no character renders as a box.
#include <QString>

namespace brivel::fonts {

inline const QString appFontFamily = QStringLiteral("Noto Sans CJK SC");
// The colour emoji font the bootstrap installs; other scripts (Thai, Arabic,
// Devanagari and the rest) come from its Noto fonts through the system's
// own fallbacks.
inline const QString emojiFontFamily = QStringLiteral("Noto Color Emoji");
// Makes the CJK font the application's default (when it is installed), with
// the colour emoji font as its first fallback: the system's fallback order
// would draw many emoji from fonts that hold them as black outlines.
void applyAppFont();

} // namespace brivel::fonts
