#pragma once
// The help page, "vesk2.html": the program directory's copy when there is one,
// else the copy installed with the program.

#include <optional>
#include <string>
#include <vector>

namespace vesk2::settings {

inline constexpr const char* kHelpFileName = "vesk2.html";

// The directories an installation under `installPrefix` ("/usr", "/usr/local")
// keeps the help page in: <prefix>/share/doc/vesk2 and <prefix>/share/vesk2.
std::vector<std::string> installedHelpDirs(const std::string& installPrefix);

// The help page to show: "vesk2.html" in `programDir` (ending in "/") when it
// is a file there, else in the first of `installedDataDirs` that has it;
// nullopt when none has it.
std::optional<std::string> helpFilePath(const std::string& programDir,
                                        const std::vector<std::string>& installedDataDirs);

// The red line logged (both logs) when no help page was found; the help menu
// entries are disabled then.
std::string helpFileNotFoundText(const std::string& programDir);

} // namespace vesk2::settings
