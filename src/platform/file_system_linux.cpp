/*
 * Lists directory entries that match a file-name pattern, and answers stat, read and time-stamp
 * questions about single paths, using POSIX calls. A DirectorySearch splits the pattern into a
 * directory and a last component. A pattern without wildcards becomes one statEntry lookup.
 * Otherwise readdir names are filtered by wildcardMatch, possibly read ahead and sorted, and each
 * one is turned into a DirEntry by makeEntry relative to the open directory's descriptor. Symbolic
 * links are reported as links but carry their target's type, size and times when the target
 * exists.
 */
#include "platform/file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk2::platform {

namespace {

// The C calls would stop at the first NUL and act on a shorter path than the one given, so callers
// reject such text.
bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Offset of the character after the one that starts at `at` (UTF-8 aware;
// a stray continuation byte counts as one character).
std::size_t nextChar(const std::string& text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    ++at;
    // Only a lead byte of 0xC0 or above starts a multi-byte sequence; ASCII and stray continuation
    // bytes advance by one. The loop stops at the end of the text, so a truncated sequence ends
    // there. For example, a two-byte character starting at 3 returns 5.
    if (lead >= 0xC0) {
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
            ++at;
        }
    }
    return at;
}

TimePoint toTimePoint(const struct timespec& when)
{
    // Seconds and nanoseconds are summed exactly first; duration_cast then truncates to the
    // TimePoint resolution.
    const auto sinceEpoch = std::chrono::seconds(when.tv_sec) + std::chrono::nanoseconds(when.tv_nsec);
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(sinceEpoch));
}

void fillFromStat(DirEntry& entry, const struct stat& info)
{
    // Called once with the entry's own stat and, for a link whose target exists, again with the
    // target's, which overwrites every field set here.
    entry.isDirectory = S_ISDIR(info.st_mode);
    // Only the owner's write bit is consulted, not whether this process may write.
    entry.isReadOnly = (info.st_mode & S_IWUSR) == 0;
    // Directories always report size 0, whatever st_size holds.
    entry.size = entry.isDirectory ? 0 : static_cast<std::int64_t>(info.st_size);
    entry.modified = toTimePoint(info.st_mtim);
    entry.device = static_cast<std::uint64_t>(info.st_dev);
    entry.inode = static_cast<std::uint64_t>(info.st_ino);
}

bool isHiddenName(const std::string& name)
{
    // "." and ".." start with a dot but are not counted as hidden.
    return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

// Builds the entry for `name` inside the directory open as `dirFd` (or
// AT_FDCWD with a full path as the name).
std::optional<DirEntry> makeEntry(int dirFd, const std::string& statName, const std::string& shownName)
{
    struct stat own {};
    // AT_SYMLINK_NOFOLLOW stats the link itself, so a dangling link still yields an entry. nullopt
    // comes back only when the name itself cannot be stat'ed, for example after it was removed
    // following the listing.
    if (::fstatat(dirFd, statName.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    DirEntry entry;
    entry.name = shownName;
    entry.isHidden = isHiddenName(shownName);
    fillFromStat(entry, own);
    if (S_ISLNK(own.st_mode)) {
        entry.isSymlink = true;
        std::string target(4096, '\0');
        // readlinkat does not NUL-terminate, so its returned length is what trims the buffer; a
        // failure or zero length leaves linkTarget unset.
        const ssize_t length = ::readlinkat(dirFd, statName.c_str(), target.data(), target.size());
        if (length > 0) {
            target.resize(static_cast<std::size_t>(length));
            entry.linkTarget = target;
        }
        struct stat pointed {};
        // Flags 0 follows the link. On failure (a dangling or looping link) the link's own data
        // from above stays, with isSymlink still true.
        if (::fstatat(dirFd, statName.c_str(), &pointed, 0) == 0) {
            fillFromStat(entry, pointed);
        }
    }
    return entry;
}

std::string lastComponent(const std::string& path)
{
    std::size_t end = path.size();
    // Trailing slashes are dropped but never the first character, so "///" keeps one slash and
    // returns "/". For "/a/b//", end becomes 4, the slash before it is at 2, and the result is
    // "b".
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    const std::size_t slash = path.rfind('/', end - 1);
    // With no slash before end, the whole trimmed text is the name, as with "abc".
    if (slash == std::string::npos) {
        return path.substr(0, end);
    }
    if (slash == 0 && end == 1) {
        return "/";
    }
    return path.substr(slash + 1, end - slash - 1);
}

// Deleter for the unique_ptr that holds the open directory; unique_ptr does not call it for a null
// DIR, so a failed opendir needs no check.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

bool hasWildcards(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

bool wildcardMatch(const std::string& pattern, const std::string& name)
{
    // "*.*" is taken to match everything, including names without a dot, before the general loop
    // could reject them.
    if (pattern == "*" || pattern == "*.*") {
        return true;
    }
    // Greedy matching that backtracks to the most recent "*": starP and starN record where that
    // star is in the pattern and how much of the name it has taken. Tracing "a*c" on "abbc": 'a'
    // matches, the star is recorded with starN 1, and 'c' fails against 'b' twice. Each failure
    // lets the star take one more character, until 'c' matches at 3 and the pattern is used up.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starP = std::string::npos;
    std::size_t starN = 0;
    while (n < name.size()) {
        // '?' and backtracking step over a whole UTF-8 character through nextChar, while literal
        // characters are compared byte by byte and case-sensitively.
        if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = nextChar(name, n);
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP != std::string::npos) {
            // Let the last "*" swallow one more character and try again.
            p = starP + 1;
            starN = nextChar(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    // The name is used up, so any pattern left must be stars only, each matching the empty rest.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// Holds either a single lookup (one statEntry call) or a readdir listing. names holds read-ahead
// names in the order they are served, and taken indexes the next one.
struct DirectorySearch::State {
    std::string directory;          // where the names are looked up
    std::string last;               // the pattern's last component
    std::unique_ptr<DIR, DirCloser> dir;
    std::vector<std::string> names; // read ahead: all of them (sorted) or the first ones
    std::size_t taken = 0;          // of names
    bool single = false;            // a pattern without wildcards: one lookup
    // Makes next() answer the single lookup only once.
    bool singleDone = false;
    std::string singlePath;

    // The next matching name the system lists, or nullopt at the end.
    std::optional<std::string> readName()
    {
        if (!dir)
            return std::nullopt;
        // readdir also yields "." and "..", which are kept when the pattern matches them, as "*"
        // does.
        while (const struct dirent* item = ::readdir(dir.get())) {
            std::string name = item->d_name;
            if (wildcardMatch(last, name))
                return name;
        }
        return std::nullopt;
    }
};

DirectorySearch::DirectorySearch(const std::string& pattern, std::size_t sortedUpTo) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    // For an empty or NUL-holding pattern, and below for a trailing "/", the state has neither
    // single set nor an open directory, so next() returns nullopt at once.
    if (pattern.empty() || hasNul(pattern))
        return;
    const std::size_t slash = pattern.rfind('/');
    s.directory = slash == std::string::npos ? std::string("./") : pattern.substr(0, slash + 1);
    s.last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (s.last.empty())
        return;
    if (!hasWildcards(s.last)) {
        s.single = true;
        // The full pattern, not just its last component, is looked up, so "dir/name" resolves from
        // the current directory.
        s.singlePath = pattern;
        return;
    }
    // A failed opendir leaves dir null, so readName returns nullopt and next() ends the search.
    s.dir.reset(::opendir(s.directory.c_str()));
    // Read ahead: a directory that fits is served sorted.
    while (s.names.size() <= sortedUpTo) {
        std::optional<std::string> name = s.readName();
        if (!name) {
            auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
            std::sort(s.names.begin(), s.names.end(), [&](const std::string& a, const std::string& b) {
                return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
            });
            break;
        }
        s.names.push_back(std::move(*name));
    }
}

DirectorySearch::~DirectorySearch() = default;

std::optional<DirEntry> DirectorySearch::next()
{
    State& s = *m_state;
    if (s.single) {
        if (s.singleDone)
            return std::nullopt;
        s.singleDone = true;
        return statEntry(s.singlePath);
    }
    if (!s.dir)
        return std::nullopt; // the directory cannot be read
    // Names are stat'ed relative to this descriptor, so they need no joining with directory.
    const int dirFd = ::dirfd(s.dir.get());
    for (;;) {
        std::optional<std::string> name;
        if (s.taken < s.names.size()) {
            name = std::move(s.names[s.taken++]);
            // Once the buffer is used up, it is cleared and its memory released; from then on
            // names come straight from readdir.
            if (s.taken == s.names.size()) {
                s.names.clear();
                s.names.shrink_to_fit();
                s.taken = 0;
            }
        } else {
            name = s.readName();
        }
        if (!name)
            return std::nullopt;
        // A name that can no longer be stat'ed is skipped, and the loop tries the next one.
        std::optional<DirEntry> entry = makeEntry(dirFd, *name, *name);
        if (entry)
            return entry;
    }
}

std::vector<DirEntry> findFiles(const std::string& pattern)
{
    std::vector<DirEntry> found;
    // No names vector reaches this limit, so findFiles always reads the whole listing and returns
    // it sorted.
    DirectorySearch search(pattern, static_cast<std::size_t>(-1) - 1);
    while (std::optional<DirEntry> entry = search.next())
        found.push_back(std::move(*entry));
    return found;
}

std::optional<DirEntry> statEntry(const std::string& path)
{
    if (path.empty() || hasNul(path)) {
        return std::nullopt;
    }
    // The shown name is the path's last component, while the stat uses the whole path relative to
    // the current directory.
    return makeEntry(AT_FDCWD, path, lastComponent(path));
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    // stat follows links, so a link to a regular file counts as a file and a dangling link counts
    // as nothing.
    return !path.empty() && !hasNul(path) && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool directoryExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && !hasNul(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

ReadResult readFileHead(const std::string& path, std::size_t maxBytes)
{
    ReadResult result;
    // Each failure returns empty bytes and an error text built from the errno value.
    auto fail = [&](int code) {
        result.bytes.clear();
        result.error = "Cannot open file \"" + path + "\". " + std::strerror(code);
        return result;
    };
    if (path.empty() || hasNul(path)) {
        return fail(ENOENT);
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return fail(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        // Anything that is not a regular file is refused: a directory reports EISDIR, everything
        // else EINVAL.
        return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    // The buffer is sized to maxBytes up front and trimmed to what was read; maxBytes 0 returns
    // empty bytes and no error.
    result.bytes.resize(maxBytes);
    std::size_t filled = 0;
    while (filled < maxBytes) {
        const ssize_t got = ::read(fd, result.bytes.data() + filled, maxBytes - filled);
        // A read interrupted by a signal is retried. A short read just continues the loop until
        // maxBytes is reached or end of file gives 0.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int code = errno;
            ::close(fd);
            return fail(code);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    result.bytes.resize(filled);
    return result;
}

bool setModifiedTime(const std::string& path, TimePoint time)
{
    if (path.empty() || hasNul(path)) {
        return false;
    }
    const auto sinceEpoch = time.time_since_epoch();
    // floor rather than truncation keeps tv_nsec in 0..999999999 for times before the epoch: -1.5
    // s gives tv_sec -2 and tv_nsec 500000000.
    const auto secs = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    struct timespec times[2] {};
    times[0].tv_sec = static_cast<time_t>(secs.count());
    times[0].tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - secs).count());
    // times[0] is the access time and times[1] the modification time, and both get the same value.
    // Flags 0 follows a symbolic link and changes its target.
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

} // namespace vesk2::platform
