/*
 * Each icon asks themeIcon for a desktop-theme name and passes the matching QStyle standard icon
 * as the fallback.
 */
#include "gui/file_icons.h"

#include <QApplication>
#include <QStyle>

namespace vesk2::gui {

QIcon folderIcon() { return themeIcon("folder", QStyle::SP_DirIcon); }
QIcon fileIcon() { return themeIcon("text-x-generic", QStyle::SP_FileIcon); }
QIcon linkIcon() { return themeIcon("emblem-symbolic-link", QStyle::SP_FileLinkIcon); }

} // namespace vesk2::gui
