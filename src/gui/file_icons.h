#pragma once
// Icons of the panes and the queue: the desktop theme's, with the style's
// own as fallbacks when the theme has none.

#include "gui/theme_icon.h"

#include <QIcon>

namespace vesk2::gui {

QIcon folderIcon();
QIcon fileIcon();
QIcon linkIcon();

} // namespace vesk2::gui
