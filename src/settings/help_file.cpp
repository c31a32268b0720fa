/*
 * Finds the help page by checking the program directory first and then each installed data
 * directory in the order given, stopping at the first file that exists; installedHelpDirs()
 * supplies the two usual candidates under an install prefix.
 */
#include "settings/help_file.h"

#include "platform/file_system.h"

#include <filesystem>

namespace vesk2::settings {

namespace fs = std::filesystem;

std::vector<std::string> installedHelpDirs(const std::string& installPrefix)
{
    const fs::path prefix(installPrefix);
    return {(prefix / "share" / "doc" / "vesk2").string(), (prefix / "share" / "vesk2").string()};
}

std::optional<std::string> helpFilePath(const std::string& programDir,
                                        const std::vector<std::string>& installedDataDirs)
{
    // Plain concatenation, so programDir must already end in a separator: "/opt/v/" gives
    // "/opt/v/vesk2.html".
    const std::string local = programDir + kHelpFileName;
    if (platform::fileExists(local))
        return local;
    for (const std::string& dir : installedDataDirs) {
        if (dir.empty())
            continue;
        const std::string path = (fs::path(dir) / kHelpFileName).string();
        if (platform::fileExists(path))
            return path;
    }
    return std::nullopt;
}

std::string helpFileNotFoundText(const std::string& programDir)
{
    return "Help File " + programDir + kHelpFileName + " not found";
}

} // namespace vesk2::settings
