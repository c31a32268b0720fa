/*
 * Opens files by walking an absolute path one component at a time with openat, starting from a
 * descriptor of "/". Each directory is opened with O_PATH and O_NOFOLLOW, so no symbolic link on
 * the way is followed. resolvedPath, by contrast, resolves every link with realpath for the
 * earlier rights check. Descriptor owns each descriptor until it is replaced or released into a
 * DescriptorStream, which then closes it with the stream. The file is opened non-blocking,
 * confirmed a regular file with fstat, only then truncated, and set back to blocking before the
 * stream is made.
 */
#include "platform/checked_file.h"

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk2::platform {

namespace {

// An iostream over a descriptor it owns (closed with the stream).
class DescriptorStream : public std::iostream {
public:
    DescriptorStream(int fd, std::ios::openmode mode) : std::iostream(nullptr), m_buffer(fd, mode)
    {
        // The iostream base is built before m_buffer, so it starts with no buffer and gets
        // m_buffer only here, once m_buffer exists.
        rdbuf(&m_buffer);
    }

private:
    __gnu_cxx::stdio_filebuf<char> m_buffer;
};

// Closes its descriptor on every early return; release hands ownership out and leaves -1, so the
// destructor then closes nothing.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd)
    {
        // Closes the directory held so far before taking the next, so the walk keeps one directory
        // descriptor open at a time.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

std::optional<std::string> realPathOf(const std::string& path)
{
    // realpath with a null buffer allocates the result with malloc, hence the free below.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return std::nullopt;
    std::string out = real;
    std::free(real);
    return out;
}

} // namespace

std::optional<std::string> resolvedPath(const std::string& path)
{
    // A NUL inside the path would cut it short at c_str, so such a path resolves to nothing.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return std::nullopt;
    std::string trimmed = path;
    // Trailing slashes are dropped so "/srv/ftp/" resolves as "/srv/ftp"; a lone "/" is kept.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    if (auto whole = realPathOf(trimmed))
        return whole;
    // Only the directory must exist for a missing entry: "/srv/link/new.txt" with link pointing to
    // /data gives "/data/new.txt".
    const std::size_t slash = trimmed.rfind('/');
    const std::string name = trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    // slash is 0 when the entry sits in the root, as in "/new", whose directory is "/".
    auto directory = realPathOf(slash == 0 ? std::string("/") : trimmed.substr(0, slash));
    if (!directory)
        return std::nullopt;
    // realpath gives "/" with its slash already and every other directory without one.
    if (directory->back() != '/')
        *directory += '/';
    return *directory + name;
}

CheckedOpenResult openWithoutLinks(const std::string& path, CheckedOpenMode mode, std::int64_t cutAt)
{
    CheckedOpenResult result;
    // A trailing slash is refused because the last component must name the file itself.
    if (path.empty() || path[0] != '/' || path.back() == '/' || path.find('\0') != std::string::npos) {
        result.error = EINVAL;
        return result;
    }
    Descriptor directory(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        result.error = errno;
        return result;
    }
    std::size_t at = 1;
    // Every slash ends one directory component; afterwards `at` points past the last slash.
    // "/a/b/f" opens "a", then "b", and leaves "f" as the name. Empty parts from "//", "." and
    // ".." are refused so the walk stays on the checked path.
    for (std::size_t slash; (slash = path.find('/', at)) != std::string::npos; at = slash + 1) {
        const std::string part = path.substr(at, slash - at);
        if (part.empty() || part == "." || part == "..") {
            result.error = EINVAL;
            return result;
        }
        const int next = ::openat(directory.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link where a directory was: O_PATH|O_NOFOLLOW opens the link
            // itself, and O_DIRECTORY refuses it with ENOTDIR.
            result.error = errno;
            return result;
        }
        directory.reset(next);
    }
    const std::string name = path.substr(at);
    if (name == "." || name == "..") {
        result.error = EINVAL;
        return result;
    }

    // O_NONBLOCK: a FIFO must not hold the open (it is refused just below).
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    std::ios::openmode streamMode = std::ios::binary;
    switch (mode) {
    case CheckedOpenMode::comRead:
        flags |= O_RDONLY;
        streamMode |= std::ios::in;
        break;
    case CheckedOpenMode::comCreate:
        flags |= O_WRONLY | O_CREAT;
        streamMode |= std::ios::out;
        break;
    case CheckedOpenMode::comUpdate:
        flags |= O_RDWR | O_CREAT;
        streamMode |= std::ios::in | std::ios::out;
        break;
    }
    // O_NOFOLLOW makes a link in the last component fail with ELOOP; 0666 is still reduced by the
    // umask.
    Descriptor file(::openat(directory.get(), name.c_str(), flags, 0666));
    if (file.get() < 0) {
        result.error = errno;
        // Opening a directory for writing fails with EISDIR before any fstat can look at it.
        result.isDirectory = errno == EISDIR;
        result.notRegular = result.isDirectory;
        return result;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.notRegular = true;
        result.isDirectory = S_ISDIR(info.st_mode);
        // A FIFO or device, opened without blocking, is refused here with EINVAL.
        result.error = result.isDirectory ? EISDIR : EINVAL;
        return result;
    }
    // Emptied only now that it is known to be the regular file that was meant.
    if (mode == CheckedOpenMode::comCreate && ::ftruncate(file.get(), 0) != 0) {
        result.error = errno;
        return result;
    }
    // Cut only when longer: cutAt 100 leaves a 250-byte file with 100 bytes and a 50-byte file as
    // it was.
    if (mode == CheckedOpenMode::comUpdate && cutAt >= 0 && info.st_size > cutAt &&
        ::ftruncate(file.get(), static_cast<off_t>(cutAt)) != 0) {
        result.error = errno;
        return result;
    }
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    result.stream = std::make_unique<DescriptorStream>(file.release(), streamMode);
    return result;
}

} // namespace vesk2::platform
