// The server's path resolution on a work directory and a client argument
// (input: work dir, a NUL byte, the argument). Every result is absolute and
// collapsed: no empty, "." or ".." segment is left, collapsing it again
// changes nothing, and a relative argument without ".." stays below the work
// directory.
#include "ftpserver/path_rules.h"
#include "ftpserver/virtual_tables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace vesk2::ftpserver;

namespace {

bool hasSegment(const std::string& path, std::string_view segment)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        // The first segment is before the leading "/" and the last after a
        // trailing one: both empty in an absolute directory path.
        const bool edge = start == 0 || slash == path.size();
        if (std::string_view(path).substr(start, slash - start) == segment && !(segment.empty() && edge))
            return true;
        start = slash + 1;
    }
    return false;
}

void checkCollapsed(const std::string& path)
{
    if (path.empty() || path[0] != '/' || hasSegment(path, "") || hasSegment(path, ".") || hasSegment(path, ".."))
        __builtin_trap();
    if (CollapsePath(path) != path)
        __builtin_trap();
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

VirtualDirTable makeTable()
{
    VirtualDirTable table;
    table.rebuild({{"/srv/ftp/pub/", "/pub/"}, {"/home/bob/", "/Bob/"}, {"/", "/root/"}});
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const VirtualDirTable table = makeTable();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    // A session's work directory is always a collapsed directory path.
    const std::string workDir = CollapsePath(input.substr(0, nul) + "/");
    const std::string argument = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    checkCollapsed(workDir);
    if (workDir.back() != '/')
        __builtin_trap();

    const std::string file = BuildFilePath(workDir, argument);
    checkCollapsed(file);
    std::string slashed = argument;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const bool relative = slashed.empty() || slashed[0] != '/';
    const bool climbs = hasSegment("/" + slashed, "..");
    if (relative && !climbs && !startsWith(file + "/", workDir))
        __builtin_trap();

    const ChangeDirResult cd = ChangeWorkDir(workDir, argument);
    if (cd.ok()) {
        checkCollapsed(cd.WorkDir);
        if (cd.WorkDir.back() != '/')
            __builtin_trap();
        if (relative && !climbs && !startsWith(cd.WorkDir, workDir))
            __builtin_trap();
    } else if (slashed.find("./") == std::string::npos) {
        __builtin_trap(); // only dot notation is refused
    }

    const std::string real = ResolveClientPath(table, workDir, argument);
    checkCollapsed(real);
    checkCollapsed(MapVirtualToReal(table, file));
    checkCollapsed(MapRealToVirtual(table, file));
    checkCollapsed(PwdDisplay(table, workDir));
    return 0;
}
