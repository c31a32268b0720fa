/*
 * Prepares and starts a vesk2 server for interop tests. The constructor first runs `vesk2 user`
 * commands through the shell to create each account and its access entries, then the extra
 * commands from the options, and stops at the first failure with its output in m_error. It then
 * writes vesk2.ini if settings were given, picks a free loopback port, starts the headless server
 * as a ChildProcess and waits up to ten seconds for the port to accept connections. error() stays
 * empty only when every step succeeded.
 */
#include "support/vesk2_server.h"

#include <filesystem>
#include <fstream>

namespace vesk2::test {

// Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Vesk2ServerProcess::Vesk2ServerProcess(const std::string& dataDir, const std::string& root,
                                       const std::vector<Vesk2Account>& accounts, const std::string& logPath,
                                       const Vesk2ServerOptions& options)
{
    // The leading variable assignment applies only to that one shell command, so every command
    // works in dataDir.
    const std::string vesk2 = "VESK2_HOME=" + shellQuote(dataDir) + " " + shellQuote(vesk2Binary());
    std::vector<std::string> commands;
    for (const auto& a : accounts) {
        const std::string home = a.home.empty() ? root : a.home;
        std::string add = vesk2 + " user add " + shellQuote(a.name) + " --password " + shellQuote(a.password) +
                          " --home " + shellQuote(home) + " --enabled on --yes";
        if (!a.key.empty())
            add += " --key " + shellQuote(a.key);
        commands.push_back(add);
        for (const Vesk2Access& entry : a.access)
            commands.push_back(vesk2 + " user access " + shellQuote(a.name) + " add " + shellQuote(entry.directory) +
                               " --rights " + shellQuote(entry.rights));
        // Accounts with entries of their own get exactly those, with no home or parent entries
        // added.
        if (!a.access.empty())
            continue;
        commands.push_back(vesk2 + " user access " + shellQuote(a.name) + " add " + shellQuote(home) +
                           " --rights all");
        // Clients such as lftp walk to the home directory from "/": they may
        // read and list each directory above it (not what lies in them).
        for (std::string up = home; up.size() > 1;) {
            // The trailing slash is dropped first, so each pass climbs one level. Home
            // "/srv/ftp/data" adds "/srv/ftp/", then "/srv/", then "/", where size 1 ends the
            // loop; home "/" adds nothing.
            if (up.back() == '/')
                up.pop_back();
            up = up.substr(0, up.rfind('/') + 1);
            commands.push_back(vesk2 + " user access " + shellQuote(a.name) + " add " + shellQuote(up) +
                               " --rights RL");
        }
    }
    for (const auto& args : options.commands) {
        std::string command = vesk2;
        for (const std::string& arg : args)
            command += " " + shellQuote(arg);
        commands.push_back(command);
    }
    for (const std::string& command : commands) {
        // 2>&1 sends the command's error output into r.output, so m_error can quote it; each
        // command gets at most 30 seconds.
        const CommandResult r = runCommand(command + " 2>&1", 30);
        if (r.exitCode != 0) {
            m_error = "`" + command + "` failed: " + r.output;
            return;
        }
    }
    if (!options.settings.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(dataDir, ignored);
        // The file is truncated, so settings replace any earlier vesk2.ini in dataDir.
        std::ofstream ini(dataDir + (dataDir.ends_with('/') ? "" : "/") + "vesk2.ini", std::ios::trunc);
        ini << options.settings;
        if (!ini.flush()) {
            m_error = "cannot write vesk2.ini in " + dataDir;
            return;
        }
    }
    m_port = freeLoopbackPort();
    // No shell is involved here, so VESK2_HOME is passed to env unquoted, as a single argument.
    m_process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"env", "VESK2_HOME=" + dataDir, vesk2Binary(), "--headless", "--port",
                                 std::to_string(m_port), "--bind", options.bind},
        logPath);
    // "::" is reached through 127.0.0.1 as well; "::1" only through itself.
    if (!waitForPort(m_port, 10000, options.bind == "::1" ? "::1" : "127.0.0.1"))
        m_error = "the server did not start (see " + logPath + ")";
}

} // namespace vesk2::test
