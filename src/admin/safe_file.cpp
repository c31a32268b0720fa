/*
 * Whole-file reads and the write-then-rename replacement used for the account files. readWholeFile
 * tells a file that is not there from one that cannot be read. writeFileSafely fills
 * pendingWriteName(path), restricts its permissions first when asked, and renames it over the
 * target. copyFileSafely chains the two. Every failure removes the pending file and returns an
 * error text, and an empty string means success.
 */
#include "admin/safe_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vesk2::admin {

namespace fs = std::filesystem;

// The pending file sits next to the target in the same directory, so the final step is a rename
// within that directory.
std::string pendingWriteName(const std::string& path) { return path + ".new"; }

bool fileExists(const std::string& path)
{
    std::error_code ec;
    // The error_code overload never throws: any error, a directory or another non-regular entry
    // all count as no file.
    return fs::is_regular_file(path, ec);
}

void removeFileQuietly(const std::string& path)
{
    std::error_code ec;
    // Only a regular file is removed, so a directory that happens to have this name is left alone,
    // and errors are ignored.
    if (fs::is_regular_file(path, ec))
        fs::remove(path, ec);
}

FileRead readWholeFile(const std::string& path)
{
    FileRead result;
    std::error_code ec;
    // Missing only when exists() answers false without an error; a failed probe falls through to
    // the read and ends as Failed.
    if (!fs::exists(path, ec) && !ec) {
        result.status = FileRead::Status::Missing;
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    // The regular-file check turns a directory or other special path into Failed instead of
    // reading it.
    if (in && fs::is_regular_file(path, ec)) {
        result.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Only badbit counts as a read failure here.
        if (!in.bad())
            return result;
    }
    result.status = FileRead::Status::Failed;
    // Bytes read before a failure are dropped, so a caller never takes a partial file for its
    // content.
    result.bytes.clear();
    result.error = "I/O error: cannot read \"" + path + "\".";
    return result;
}

std::string writeFileSafely(const std::string& path, const std::string& bytes, FileAccess access)
{
    const std::string pending = pendingWriteName(path);
    const std::string failure = "I/O error: cannot write \"" + path + "\".";
    // A pending file left by an earlier crash keeps its permissions when it is
    // merely truncated: it is made anew.
    removeFileQuietly(pending);
    {
        std::ofstream out(pending, std::ios::binary | std::ios::trunc);
        if (!out)
            return failure;
        // Owner read/write replaces the permissions while the pending file is still empty; if that
        // fails, nothing is written and the file is deleted.
        if (access == FileAccess::OwnerOnly) {
            std::error_code ec;
            fs::permissions(pending, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
            if (ec) {
                out.close();
                removeFileQuietly(pending);
                return failure;
            }
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // close() flushes, so an error such as a full disk shows up in fail() here, before the
        // rename can touch the target.
        out.close();
        if (out.fail()) {
            removeFileQuietly(pending);
            return failure;
        }
    }
    std::error_code ec;
    // rename() replaces an existing target; when it fails the target keeps its old content.
    fs::rename(pending, path, ec);
    if (ec) {
        removeFileQuietly(pending);
        return failure;
    }
    return {};
}

std::string copyFileSafely(const std::string& from, const std::string& to, FileAccess access)
{
    FileRead source = readWholeFile(from);
    // A missing source is an error here, worded like a read failure.
    if (source.status == FileRead::Status::Missing)
        return "I/O error: cannot read \"" + from + "\".";
    if (source.status == FileRead::Status::Failed)
        return source.error;
    return writeFileSafely(to, source.bytes, access);
}

} // namespace vesk2::admin
