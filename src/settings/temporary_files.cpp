/*
 * Removes the clean-up's files from the program directory in two rounds: "*.tmp" names first, then
 * key-file names, each through deleteMatching with its own name test. The second round runs only
 * when the first could read the directory. Both rounds fill the same TemporaryFilesResult.
 */
#include "settings/temporary_files.h"

#include "platform/file_system.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

namespace vesk2::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeyCheckPrefix = "encryption.key";

// Removes the matching entries of `dir`; false when the directory could not be read.
bool deleteMatching(const fs::path& dir, const std::function<bool(std::string_view)>& matches,
                    TemporaryFilesResult& result)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        result.error = "cannot read " + dir.string() + ": " + ec.message();
        return false;
    }
    // Names are gathered first and removed after the listing ends, so the directory is not changed
    // while it is being iterated. An entry whose status cannot be read is skipped.
    std::vector<std::string> names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!matches(name))
            continue;
        // The entry itself, not what a link points to.
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            continue;
        if (fs::is_regular_file(status) || fs::is_symlink(status))
            names.push_back(name);
    }
    if (ec) {
        result.error = "cannot read " + dir.string() + ": " + ec.message();
        return false;
    }
    // Sorting makes the removal order, and so the order of `deleted`, ascending by byte value.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const fs::path entry = dir / name;
        // Looked at again just before removing: a directory put in its place meanwhile stays.
        const fs::file_status status = fs::symlink_status(entry, ec);
        if (ec || fs::is_directory(status)) {
            // An entry that is already gone is reported in neither list. Any other status error
            // puts it in notDeleted.
            if (ec && ec != std::errc::no_such_file_or_directory)
                result.notDeleted.push_back(name);
            continue;
        }
        if (fs::remove(entry, ec) && !ec)
            result.deleted.push_back(name);
        else if (ec)
            result.notDeleted.push_back(name);
    }
    return true;
}

} // namespace

bool isTemporaryFileName(std::string_view name) { return platform::wildcardMatch("*.tmp", std::string(name)); }

bool isKeyFileName(std::string_view name)
{
    if (platform::wildcardMatch("*.key", std::string(name)))
        return true;
    // At least one character must follow the prefix. "encryption.key7" and "encryption.key12"
    // match; "encryption.key12a" does not.
    if (name.size() <= kKeyCheckPrefix.size() || name.substr(0, kKeyCheckPrefix.size()) != kKeyCheckPrefix)
        return false;
    const std::string_view number = name.substr(kKeyCheckPrefix.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TemporaryFilesResult deleteTemporaryFiles(const std::string& programDir)
{
    TemporaryFilesResult result;
    // Never the current directory by accident.
    if (programDir.empty()) {
        result.error = "no program directory";
        return result;
    }
    const fs::path dir(programDir);
    if (deleteMatching(dir, isTemporaryFileName, result))
        deleteMatching(dir, isKeyFileName, result);
    return result;
}

} // namespace vesk2::settings
