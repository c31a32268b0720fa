#pragma once
// The program with its window: the Qt application, the program's event loop
// inside Qt's, the workstation and the main window, run until the main
// window closes.

#include "app/command_line.h"

namespace vesk2::gui {

// Whether a window can be shown here: a display is named, or Qt is told to
// draw somewhere without one (QT_QPA_PLATFORM, as the tests do).
bool displayAvailable();

int runWindowProgram(int argc, char** argv, const app::CommandLine& options);

} // namespace vesk2::gui
