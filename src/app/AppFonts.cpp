/*
 * Switches the application's default font to the CJK family while keeping the current point size,
 * and changes nothing when that family is not installed.
 */
#include "AppFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace brivel::fonts {

void applyAppFont()
{
    if (!QFontDatabase::families().contains(appFontFamily))
        return;
    // The check keeps a repeated call from adding the substitution twice.
    if (!QFont::substitutes(appFontFamily).contains(emojiFontFamily))
        QFont::insertSubstitution(appFontFamily, emojiFontFamily);
    QFont font(appFontFamily);
    font.setPointSizeF(QGuiApplication::font().pointSizeF());
    QGuiApplication::setFont(font);
}

} // namespace brivel::fonts
