#pragma once
// The first lines of every start, to both logs: the version, the program
// directory, the settings file's pending message and its problems.

#include "settings/log_writer.h"
#include "settings/settings_file.h"

#include <string>

namespace vesk2::app {

void logStartUpLines(settings::LogWriter& log, const settings::SettingsFile& file, const std::string& programDir);

} // namespace vesk2::app
