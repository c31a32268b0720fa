/*
 * Starts and supervises peer programs for tests, and runs shell commands with a time limit.
 * ChildProcess forks, sends the child's output to a log file, puts the child in its own process
 * group and execs it. running() and stop() poll waitpid without blocking and record once the child
 * has been reaped, so the destructor signals only a child not yet collected. runCommand wraps a
 * command in timeout and sh -c and reads all its standard output through popen. freeLoopbackPort
 * and waitForPort let a test pick a port, start a server on it and wait until that server accepts
 * connections.
 */
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace vesk2::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logPath)
{
    // The pointers point into the strings of argv, which outlive this constructor's body, and
    // execvp needs the array to end with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Only the child (pid 0) sets up its descriptors and execs; if execvp returns, the child
    // leaves through _exit(127). A failed fork leaves m_pid negative, so running() reports false
    // and the destructor does nothing.
    m_pid = ::fork();
    if (m_pid == 0) {
        // Appending keeps what the log already holds; if the file cannot be opened, the child
        // keeps the test's own standard output and error.
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        // Standard input comes from /dev/null, so the child never reads the test's terminal.
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, 0);
        ::setpgid(0, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    // stop() returns 0 for a child already reaped; only when SIGTERM gets no exit within one
    // second (-1) does SIGKILL follow, with up to five seconds more.
    if (m_pid > 0 && !m_reaped && stop(SIGTERM, 1000) == -1)
        stop(SIGKILL, 5000);
}

bool ChildProcess::running()
{
    if (m_pid <= 0 || m_reaped)
        return false;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs; once it returns m_pid the child
    // is collected, and m_reaped stops any later waitpid on it.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_reaped = true;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

int ChildProcess::stop(int signalNumber, int timeoutMs)
{
    // Without a child, or once it is reaped, this returns 0, the same value as the status of a
    // clean exit with code 0.
    if (m_pid <= 0 || m_reaped)
        return 0;
    ::kill(m_pid, signalNumber);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 10 ms. The raw waitpid status is returned, and m_exitCode is not set here.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

CommandResult runCommand(const std::string& shellCommand, int timeoutSeconds)
{
    CommandResult result;
    // Example: shellCommand echo 'a' with 30 gives timeout -k 5 30 sh -c 'echo '\''a'\'''. timeout
    // ends the command after 30 s (exit code 124) and sends SIGKILL 5 s after that.
    const std::string bounded = "timeout -k 5 " + std::to_string(timeoutSeconds) + " sh -c '" +
                                [&] {
                                    std::string quoted;
                                    for (char c : shellCommand)
                                        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
                                    return quoted;
                                }() +
                                "'";
    // Only standard output is captured; a command must add 2>&1 itself to capture its errors. If
    // popen fails, the result keeps exit code -1 and empty output.
    FILE* pipe = ::popen(bounded.c_str(), "r");
    if (!pipe)
        return result;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        result.output.append(buf, n);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int freeLoopbackPort()
{
    // Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The
    // socket is closed before the number is returned.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

bool waitForPort(int port, int timeoutMs, const std::string& host)
{
    // A colon marks an IPv6 literal. host must be a numeric address, because inet_pton rejects
    // names, and that makes the function return false at once.
    const bool v6 = host.find(':') != std::string::npos;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sockaddr_in6 sa6{};
    sa6.sin6_family = AF_INET6;
    sa6.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (v6 ? ::inet_pton(AF_INET6, host.c_str(), &sa6.sin6_addr) != 1
           : ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each attempt uses a new socket, since a failed connect leaves the old one unusable; attempts
    // repeat every 20 ms until the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        const bool ok = v6 ? ::connect(fd, reinterpret_cast<sockaddr*>(&sa6), sizeof sa6) == 0
                           : ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string vesk2Binary() { return std::string(VESK2_BINARY_DIR) + "/src/app/vesk2"; }

// command -v exits with 0 only when the shell finds the name; the name is passed to the shell
// without quoting.
bool haveTool(const std::string& name) { return runCommand("command -v " + name, 10).exitCode == 0; }

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline splits at LF, and a trailing CR from CR LF ends is dropped. A final newline yields
    // no empty last line, and empty text yields no lines.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace vesk2::test
