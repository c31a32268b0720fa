#pragma once
// A picture of a window as it would be drawn on screen, for the screenshot
// script: works on the offscreen platform too.

#include <QString>

class QWidget;

namespace vesk2::gui {

// Lays out `widget` when it has not been shown yet, draws it into a PNG (or
// any format the file's suffix names) at `path`, making its directory.
// False when the picture could not be written.
bool writeScreenshot(QWidget& widget, const QString& path);

} // namespace vesk2::gui
