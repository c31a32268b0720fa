// vesk2: FTP client and server. The program entry.

#include "app/account_commands.h"
#include "app/client_command.h"
#include "app/command_line.h"
#include "app/headless_server.h"
#include "app/list_commands.h"
#include "app/site_commands.h"
#ifdef VESK2_GUI
#include "gui/window_program.h"
#endif
#include "net/event_loop.h"
#include "net/signal_watcher.h"
#include "platform/program_dir.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace vesk2;

namespace {

// Runs the server without a window until SIGINT or SIGTERM; 1 when the program directory cannot be
// opened or the server does not start.
int runHeadless(const app::CommandLine& options)
{
    const platform::ProgramDirResult dir = platform::openProgramDirectory();
    if (!dir.ok()) {
        std::fprintf(stderr, "vesk2: %s\n", dir.error.c_str());
        return 1;
    }
    net::EventLoop loop;
    app::HeadlessServer server(loop, options, dir.dir, std::cout);
    // The handler only quits the loop; the server is stopped after run() returns.
    net::SignalWatcher signals(loop, [&](int signo) {
        std::cout << "Received " << (signo == SIGINT ? "SIGINT" : "SIGTERM") << ", shutting down" << std::endl;
        loop.quit();
    });
    std::string error;
    if (!server.start(error)) {
        // Flushing first keeps the server's earlier output ahead of the error line.
        std::cout.flush();
        std::fprintf(stderr, "vesk2: cannot start the server: %s\n", error.c_str());
        // stop() runs on this failure path as well, before the server is destroyed.
        server.stop();
        return 1;
    }
    loop.run();
    server.stop();
    // Let the closing sessions leave the loop before it goes.
    for (int i = 0; i < 10 && loop.runOnce(10);)
        ++i;
    std::cout.flush();
    return 0;
}

// `args` no longer holds "client"; a parse error exits with 2.
int runClient(const std::vector<std::string>& args)
{
    const app::ParsedClientCommandLine parsed = app::parseClientCommandLine(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "vesk2 client: %s\nTry 'vesk2 client --help'.\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::cout << app::clientUsageText();
        return 0;
    }
    return app::runClientCommand(
        parsed.options,
        [](const std::string& line) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fputc('\n', stderr);
            std::fflush(stderr);
        },
        stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // The program name is left out, so args[0] is the first word given.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == "client")
        return runClient(std::vector<std::string>(args.begin() + 1, args.end()));
    // These commands need the program directory but no event loop or window.
    if (!args.empty() && (args[0] == "user" || args[0] == "group" || args[0] == "list" || args[0] == "site")) {
        const platform::ProgramDirResult dir = platform::openProgramDirectory();
        if (!dir.ok()) {
            std::fprintf(stderr, "vesk2: %s\n", dir.error.c_str());
            return 1;
        }
        // The list command gets the whole argument vector, "list" included.
        if (args[0] == "list")
            return app::runListCommand(args, dir.dir, std::cout, std::cerr);
        if (args[0] == "site")
            return app::runSiteCommand(args, dir.dir, std::cout, std::cerr);
        // Both "user" and "group" go to the account command.
        return app::runAccountCommand(args, dir.dir, std::cout, std::cerr);
    }
    const app::ParsedCommandLine parsed = app::parseCommandLine(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "vesk2: %s\nTry 'vesk2 --help'.\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::cout << app::usageText();
        return 0;
    }
    if (parsed.options.version) {
        std::cout << app::versionText();
        return 0;
    }
    // Without --headless the window is the default.
    if (!parsed.options.headless) {
#ifdef VESK2_GUI
        if (!gui::displayAvailable()) {
            std::fprintf(stderr, "vesk2: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
                                 "run the server without a window with: vesk2 --headless\n");
            return 1;
        }
        return gui::runWindowProgram(argc, argv, parsed.options);
#else
        // A build without the window treats the request for one as misuse (exit code 2).
        std::fprintf(stderr, "vesk2: this build has no window; run it with --headless (see --help)\n");
        return 2;
#endif
    }
    return runHeadless(parsed.options);
}
