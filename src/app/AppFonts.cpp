#include "AppFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace brivel::fonts {

void applyAppFont()
{
    if (!QFontDatabase::families().contains(appFontFamily))
        return;
    QFont font(appFontFamily);
    font.setPointSizeF(QGuiApplication::font().pointSizeF());
    QGuiApplication::setFont(font);
}

} // namespace brivel::fonts
