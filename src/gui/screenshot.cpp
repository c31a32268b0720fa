#include "gui/screenshot.h"

#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace vesk2::gui {

bool writeScreenshot(QWidget& widget, const QString& path)
{
    if (!widget.isVisible()) {
        // A window never shown has no geometry from its layout yet.
        widget.ensurePolished();
        if (QLayout* layout = widget.layout())
            layout->activate();
        if (!widget.testAttribute(Qt::WA_Resized))
            widget.adjustSize();
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    return widget.grab().save(path);
}

} // namespace vesk2::gui
