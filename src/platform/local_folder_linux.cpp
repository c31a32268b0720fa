// Making directories and the freedesktop trash on Linux.

#include "platform/local_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vesk2::platform {

namespace {

// Permissions for the trash folders made here: only the owner can enter them.
constexpr mode_t kTrashMode = 0700;
// Limit on the names tried per entry: NAME, then NAME.2 up to NAME.10000.
constexpr int kMaxTrashNames = 10000;

bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

bool ensureDirectory(const std::string& path)
{
    struct stat st {};
    // An existing path counts only if it is a directory, and stat follows links. An EEXIST from
    // mkdir, when something appeared between the two calls, also counts as success.
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    return ::mkdir(path.c_str(), kTrashMode) == 0 || errno == EEXIST;
}

// The Path value of a .trashinfo file: the absolute path, percent-encoded
// except for unreserved characters and "/".
std::string trashInfoPath(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Each byte is handled alone, so a multi-byte UTF-8 character becomes several escapes; a space
    // becomes "%20".
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    // getcwd with a null buffer and size 0 allocates the result, which std::free releases.
    char* cwd = ::getcwd(nullptr, 0);
    std::string base = cwd ? cwd : "";
    std::free(cwd);
    return base + "/" + path;
}

std::string deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    // Local time as YYYY-MM-DDThh:mm:ss, with no zone.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

bool makeDirectory(const std::string& path)
{
    // Mode 0777 is reduced by the process umask.
    return !hasNul(path) && ::mkdir(path.c_str(), 0777) == 0;
}

std::optional<std::string> homeTrashDirectory()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Only absolute values are used; a relative XDG_DATA_HOME falls through to HOME.
    if (dataHome && dataHome[0] == '/')
        return std::string(dataHome) + "/Trash";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/Trash";
    return std::nullopt;
}

std::string moveToTrash(const std::string& path, const std::string& trashDir)
{
    if (hasNul(path) || hasNul(trashDir))
        return "invalid name";
    std::string source = absolutePath(path);
    // Trailing slashes are removed so that "dir/" yields the name "dir"; a lone "/" is kept.
    while (source.size() > 1 && source.back() == '/')
        source.pop_back();
    struct stat st {};
    // lstat checks that the entry exists without following a link, so a link is trashed as itself.
    if (::lstat(source.c_str(), &st) != 0)
        return std::strerror(errno);
    const std::string files = trashDir + "/files";
    const std::string info = trashDir + "/info";
    if (!ensureDirectory(trashDir) || !ensureDirectory(files) || !ensureDirectory(info))
        return "cannot make the trash folder " + trashDir;

    const std::string name = source.substr(source.rfind('/') + 1);
    for (int n = 1; n <= kMaxTrashNames; ++n) {
        const std::string trashName = n == 1 ? name : name + "." + std::to_string(n);
        const std::string infoFile = info + "/" + trashName + ".trashinfo";
        // The info file claims the name: made exclusively, before the move.
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A taken name moves on to the next suffix: "a.txt" already in the trash leads to
            // "a.txt.2".
            if (errno == EEXIST)
                continue;
            return std::strerror(errno);
        }
        const std::string text =
            "[Trash Info]\nPath=" + trashInfoPath(source) + "\nDeletionDate=" + deletionDate() + "\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        const std::string target = files + "/" + trashName;
        // A files/NAME left without its info file also blocks the name: the new info file is
        // removed and the next suffix tried.
        if (!written || ::access(target.c_str(), F_OK) == 0) {
            ::unlink(infoFile.c_str());
            if (!written)
                return "cannot write " + infoFile;
            continue;
        }
        // rename fails across file systems; the info file is then removed and the entry stays in
        // place.
        if (::rename(source.c_str(), target.c_str()) != 0) {
            const std::string error = std::strerror(errno);
            ::unlink(infoFile.c_str());
            return error;
        }
        return {};
    }
    return "no free name in the trash for " + name;
}

} // namespace vesk2::platform
