#include "platform/desktop_actions.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace vesk2::platform {

namespace {

// Runs `script` in sh with the file as "$1". The script puts the real program
// in the background, so the shell ends at once and is reaped here: no child
// is left behind and nothing waits for the program.
bool runDetached(const char* script, const std::string& path)
{
    const char* argv[] = {"sh", "-c", script, "sh", path.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool LinuxDesktopActions::playSound(const std::string& path)
{
    return runDetached("p=$(command -v paplay || command -v aplay) || exit 1; "
                       "\"$p\" -- \"$1\" </dev/null >/dev/null 2>&1 &",
                       path);
}

bool LinuxDesktopActions::openWithDefault(const std::string& path)
{
    return runDetached("command -v xdg-open >/dev/null || exit 1; xdg-open \"$1\" </dev/null >/dev/null 2>&1 &", path);
}

} // namespace vesk2::platform
