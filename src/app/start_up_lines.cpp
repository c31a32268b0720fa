/*
 * Writes the opening lines of a start to both logs, in this order: the version in black, the
 * program directory in green, the settings file's pending message in purple when there is one,
 * then each problem in red.
 */
#include "app/start_up_lines.h"

#include "admin/server_messages.h"

namespace vesk2::app {

void logStartUpLines(settings::LogWriter& log, const settings::SettingsFile& file, const std::string& programDir)
{
    using settings::LogTarget;
    log.Log(LogTarget::Both, std::string("Application Initialization Begin - ") + admin::kVersionString,
            settings::clBlack);
    log.Log(LogTarget::Both, "PATH = " + programDir, settings::clGreen);
    if (!file.pendingMessage().empty())
        log.Log(LogTarget::Both, file.pendingMessage(), settings::clPurple);
    for (const auto& problem : file.problems())
        log.Log(LogTarget::Both, problem, settings::clRed);
}

} // namespace vesk2::app
