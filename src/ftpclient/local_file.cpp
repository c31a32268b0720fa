/*
 * Wraps the local file of a transfer in an unbuffered stdio stream. For downloads, prepareWrite
 * only checks the path and remembers it. The first write then calls materialize, which creates,
 * truncates or seeks the file, so a transfer that ends before any data leaves an existing file as
 * it was. Uploads open the file at once with openForRead. localFileSize supplies the resume point,
 * and localPathFor builds a download path from a remote name that isSafeRemoteName accepts.
 */
#include "ftpclient/local_file.h"

#include "platform/file_system.h"

#include <filesystem>
#include <system_error>

namespace vesk2::ftpclient {

namespace {

bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Transfers move large blocks: each read or write goes to the system as it
// is, without being cut into stdio's small buffer.
std::FILE* unbuffered(std::FILE* file)
{
    if (file)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// Whether an existing file opens for writing, without changing it: opening
// for appending neither truncates nor writes.
bool opensForWriting(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

} // namespace

bool TLocalFile::prepareWrite(const std::string& path, std::int64_t offset)
{
    close();
    if (path.empty() || hasNul(path) || offset < 0)
        return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::exists(status)) {
        // A directory cannot take the data, and a FIFO would block the loop.
        if (fs::is_directory(status) || fs::is_fifo(status) || fs::is_socket(status))
            return false;
        if (!opensForWriting(path))
            return false;
    } else {
        // A missing file cannot be resumed into, so any offset above 0 fails. A new file only
        // needs its parent folder to exist, which is the current folder for a bare name.
        if (offset > 0)
            return false;
        fs::path folder = fs::path(path).parent_path();
        if (folder.empty())
            folder = ".";
        if (!fs::is_directory(folder, ec))
            return false;
    }
    m_prepared = true;
    m_preparedPath = path;
    m_preparedOffset = offset;
    return true;
}

bool TLocalFile::materialize()
{
    if (!m_prepared)
        return true;
    m_prepared = false;
    std::FILE* file = nullptr;
    // With an offset, the file is opened r+b, which keeps its bytes, and is positioned there. For
    // offset 1000, the download overwrites from byte 1000 on. Without an offset, wb creates or
    // truncates the file.
    if (m_preparedOffset > 0) {
        file = std::fopen(m_preparedPath.c_str(), "r+b");
        if (file && std::fseek(file, static_cast<long>(m_preparedOffset), SEEK_SET) != 0) {
            std::fclose(file);
            file = nullptr;
        }
    } else {
        file = std::fopen(m_preparedPath.c_str(), "wb");
    }
    m_file = unbuffered(file);
    return m_file != nullptr;
}

bool TLocalFile::openForRead(const std::string& path, std::int64_t offset)
{
    close();
    if (path.empty() || hasNul(path))
        return false;
    // Only regular files: a FIFO or device would block the loop.
    if (!platform::fileExists(path))
        return false;
    m_file = unbuffered(std::fopen(path.c_str(), "rb"));
    if (!m_file)
        return false;
    if (offset > 0 && std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0) {
        close();
        return false;
    }
    return true;
}

bool TLocalFile::write(const void* data, std::size_t n)
{
    // The first write materializes a prepared file. A zero-length write still opens it and returns
    // true.
    if (!m_file && (!m_prepared || !materialize()))
        return false;
    return n == 0 || std::fwrite(data, 1, n, m_file) == n;
}

std::optional<std::size_t> TLocalFile::read(void* data, std::size_t n)
{
    if (!m_file)
        return std::nullopt;
    const std::size_t got = std::fread(data, 1, n, m_file);
    // A short count without a stream error means end of file, so 0 comes back at the end. nullopt
    // comes back only on a failure or when no file is open.
    if (got < n && std::ferror(m_file))
        return std::nullopt;
    return got;
}

bool TLocalFile::close()
{
    // Clearing m_prepared means a prepared file that never got data is never created or truncated.
    m_prepared = false;
    if (!m_file)
        return true;
    const bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    return ok;
}

std::int64_t localFileSize(const std::string& path)
{
    const auto entry = platform::statEntry(path);
    // Returns -1 for a missing path or a directory. restStep treats any value at or below 0 as
    // nothing to resume.
    if (!entry || entry->isDirectory)
        return -1;
    return entry->size;
}

bool isSafeRemoteName(std::string_view remoteName)
{
    // A name is accepted only as a single path component: not empty, not . or .., and with no /
    // and no NUL. Appending it to a folder therefore adds exactly one component.
    if (remoteName.empty() || remoteName == "." || remoteName == "..")
        return false;
    return remoteName.find('/') == std::string_view::npos && remoteName.find('\0') == std::string_view::npos;
}

std::optional<std::string> localPathFor(const std::string& folder, std::string_view remoteName)
{
    if (!isSafeRemoteName(remoteName))
        return std::nullopt;
    std::string path = folder;
    // A / is added only when the folder lacks one. Both downloads and downloads/ with a.txt give
    // downloads/a.txt.
    if (path.empty() || path.back() != '/')
        path += '/';
    path.append(remoteName);
    return path;
}

} // namespace vesk2::ftpclient
