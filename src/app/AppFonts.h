#pragma once
// The app's text is Chinese: its default font is a CJK font the bootstrap
// installs, so no character renders as a box.
#include <QString>

namespace brivel::fonts {

inline const QString appFontFamily = QStringLiteral("Noto Sans CJK SC");
// Makes the CJK font the application's default (when it is installed).
void applyAppFont();

} // namespace brivel::fonts
