/*
 * Opens a transfer's file at its resolved path through platform::openWithoutLinks, turns each
 * failure into the text the client sees, and positions the stream for a download offset, an append
 * or a resumed upload. readFull and writeAll then move whole buffers through that stream: a failed
 * read gives -1, a failed write false.
 */
#include "ftpserver/data_files.h"

#include "platform/checked_file.h"

#include <cerrno>
#include <cstring>
#include <algorithm>

namespace vesk2::ftpserver {

namespace {

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// A zero errno gives "Unknown error" rather than whatever strerror(0) says.
std::string systemReason(int savedErrno)
{
    return savedErrno != 0 ? std::strerror(savedErrno) : "Unknown error";
}

// Example: failed(kCannotOpen, "a.txt", "Is a directory") gives the error Cannot open file
// "a.txt". Is a directory, with no stream, so ok() is false.
OpenedFile failed(const char* what, const std::string& path, const std::string& reason)
{
    OpenedFile result;
    result.error = std::string(what) + quoted(path) + ". " + reason;
    return result;
}

constexpr const char* kCannotOpen = "Cannot open file ";
constexpr const char* kCannotCreate = "Cannot create file ";
constexpr const char* kInvalidName = "Invalid file name";

bool invalidName(const std::string& path) { return path.empty() || path.find('\0') != std::string::npos; }

// Opens the checked path; on failure, the text the client sees.
OpenedFile openChecked(const char* what, const std::string& path, const std::string& checkedPath,
                       platform::CheckedOpenMode mode, std::int64_t cutAt)
{
    if (invalidName(path))
        return failed(what, path, kInvalidName);
    if (checkedPath.empty())
        return failed(what, path, systemReason(ENOENT)); // not even its directory exists
    platform::CheckedOpenResult opened = platform::openWithoutLinks(checkedPath, mode, cutAt);
    if (!opened.ok()) {
        // The directory and non-regular cases are tested before the errno, so their texts win
        // whenever those flags are set.
        if (opened.isDirectory)
            return failed(what, path, "Is a directory");
        if (opened.notRegular)
            return failed(what, path, "Not a regular file");
        return failed(what, path, systemReason(opened.error));
    }
    OpenedFile result;
    result.stream = std::move(opened.stream);
    return result;
}

} // namespace

OpenedFile openForDownload(const std::string& path, const std::string& checkedPath, std::int64_t offset)
{
    OpenedFile result = openChecked(kCannotOpen, path, checkedPath, platform::CheckedOpenMode::comRead, -1);
    // A zero or negative offset leaves the stream at the start.
    if (result.ok() && offset > 0) {
        result.stream->seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        // Without the clear, readFull's good() test would stop at once, and a set bad bit would
        // make it return -1.
        if (!*result.stream)
            result.stream->clear(); // past the end: the next read simply finds nothing
    }
    return result;
}

// Only umResume passes a cut point, clamped to 0 for a negative offset; umCreate and umAppend pass
// -1.
OpenedFile openForUpload(const std::string& path, const std::string& checkedPath, UploadOpenMode mode,
                         std::int64_t offset)
{
    // A resumed upload keeps the file up to the offset: what lies past it is
    // what the client sends again.
    OpenedFile result =
        mode == UploadOpenMode::umCreate
            ? openChecked(kCannotCreate, path, checkedPath, platform::CheckedOpenMode::comCreate, -1)
            : openChecked(kCannotOpen, path, checkedPath, platform::CheckedOpenMode::comUpdate,
                          mode == UploadOpenMode::umResume ? std::max<std::int64_t>(offset, 0) : -1);
    if (!result.ok())
        return result;
    if (mode == UploadOpenMode::umAppend)
        result.stream->seekp(0, std::ios::end);
    else if (mode == UploadOpenMode::umResume && offset > 0)
        result.stream->seekp(static_cast<std::streamoff>(offset), std::ios::beg);
    // A failed seek turns into an open failure, and the opened stream is dropped with the result.
    if (!*result.stream)
        return failed(kCannotOpen, path, "Cannot position the file");
    return result;
}

std::int64_t readFull(std::iostream& stream, std::uint8_t* buffer, std::size_t size)
{
    std::size_t got = 0;
    // One read may return fewer bytes than asked, so the loop goes on until size is reached or the
    // stream stops being good. A 5000-byte file read with size 262144 returns 5000.
    while (got < size && stream.good()) {
        stream.read(reinterpret_cast<char*>(buffer + got), static_cast<std::streamsize>(size - got));
        got += static_cast<std::size_t>(stream.gcount());
    }
    // Only the bad bit counts as failure; the eof and fail bits at the end just give a short
    // count.
    if (stream.bad())
        return -1;
    return static_cast<std::int64_t>(got);
}

bool writeAll(std::iostream& stream, const std::uint8_t* data, std::size_t size)
{
    // An empty write returns true without looking at the stream's state.
    if (size == 0)
        return true;
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(stream);
}

} // namespace vesk2::ftpserver
