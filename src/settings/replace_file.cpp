/*
 * Replaces a file's whole content by writing the bytes to a hidden sibling named by
 * pendingFileName() and renaming it over the target. Unlike writeIniText(), it does not follow
 * symbolic links, create directories or change permissions.
 */
#include "settings/replace_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace vesk2::settings {

namespace fs = std::filesystem;

std::string pendingFileName(const std::string& path)
{
    const fs::path target(path);
    // For "/a/b.txt" this gives "/a/.b.txt.new"; a bare "b.txt" gives ".b.txt.new" in the current
    // directory.
    return (target.parent_path() / ("." + target.filename().string() + ".new")).string();
}

FileWriteResult replaceFile(const std::string& path, std::string_view bytes)
{
    FileWriteResult result;
    std::error_code ec;
    // symlink_status() looks at the link itself, so a link to a directory is not refused here and
    // is replaced by the file.
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        result.error = path + " is a directory";
        return result;
    }
    const std::string pending = pendingFileName(path);
    // A pending file left by an earlier failure is made anew, not reused.
    fs::remove(pending, ec);
    {
        std::ofstream out(pending, std::ios::binary | std::ios::trunc);
        if (!out) {
            result.error = "cannot create " + pending;
            return result;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (out.fail()) {
            fs::remove(pending, ec);
            result.error = "cannot write " + pending;
            return result;
        }
    }
    // rename() acts on the directory entry, so a symbolic link at path is replaced, not followed.
    fs::rename(pending, path, ec);
    if (ec) {
        result.error = "cannot replace " + path + ": " + ec.message();
        std::error_code ignored;
        fs::remove(pending, ignored);
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace vesk2::settings
