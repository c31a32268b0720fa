#pragma once
// Icons follow the desktop: the icon theme's own when it has one, else the
// style's standard pixmap, so a desktop without a theme still shows something.

#include <QApplication>
#include <QIcon>
#include <QStyle>

namespace vesk2::gui {

inline QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback)
{
    return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(fallback));
}

} // namespace vesk2::gui
