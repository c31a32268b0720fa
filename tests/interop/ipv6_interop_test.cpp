// Real clients reaching the vesk2 program's server over IPv6: curl and lftp
// at [::1] on a server started with --bind :: (which serves IPv4 clients on
// the same port as before), curl over TLS once, and --bind ::1, which listens
// on the IPv6 loopback alone.

#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/vesk2_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::test;

namespace {

namespace fs = std::filesystem;

constexpr int kClientTimeoutSeconds = 120;

// Builds a reproducible block of test data: each byte is the low 8 bits of a xorshift state after
// its shifts by 13, 17 and 5, so the same size and seed always give the same bytes, and a
// different seed starts from a different state.
std::string patternBytes(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 255);
    }
    return out;
}

// Writes in binary mode so every byte, including zero bytes and newlines, reaches the file
// unchanged for the byte-for-byte comparisons.
void writeBytes(const std::string& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Whether a program can listen on [::1] here (the test's own probe, not the server's).
bool loopback6Available()
{
    // The probe exits with 0 only if binding an AF_INET6 socket to ::1 succeeds; a missing python3
    // also gives a nonzero code, so the tests are skipped then as well.
    return runCommand("python3 -c 'import socket; s=socket.socket(socket.AF_INET6); s.bind((\"::1\", 0))' 2>&1", 30)
               .exitCode == 0;
}

class Ipv6InteropTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // Skipping here also skips the test body; TearDown still runs, but with no server started
        // it checks nothing.
        if (!loopback6Available())
            GTEST_SKIP() << "no IPv6 loopback ([::1]) on this machine";
        // Keeps the trailing slash so that home + "big.bin" forms a path inside the served
        // directory.
        home = dir() + "home/";
        fs::create_directories(path("home"));
        fs::create_directories(path("local"));
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "---- server log ----\n" << readFile("server.log") << "\n";
        // A server that stopped during the test fails it here, even if every client check passed.
        if (server) {
            EXPECT_TRUE(server->running()) << "the server ended";
        }
        // Destroys the server object before Sandbox::TearDown runs.
        server.reset();
        Sandbox::TearDown();
    }

    void startServer(const std::string& bind, const std::string& settings = "")
    {
        Vesk2ServerOptions options;
        options.bind = bind;
        options.settings = settings;
        // Starts a single account, bob with password pw, whose files live in home; the log goes to
        // server.log for the failure dump.
        server = std::make_unique<Vesk2ServerProcess>(
            path("data"), home, std::vector<Vesk2Account>{{"bob", "pw", "", "", {}}}, path("server.log"), options);
        // An empty error() means the server came up; otherwise the log is shown with the failure.
        ASSERT_EQ(server->error(), "") << readFile("server.log");
        // Every URL helper builds on this port, so it must be set before url6 or url4 is used.
        port = server->port();
    }

    // An IPv6 literal must be bracketed in a URL, which is why curl needs -g.
    std::string url6(const std::string& name) const { return "ftp://[::1]:" + std::to_string(port) + "/" + name; }
    std::string url4(const std::string& name) const
    {
        return "ftp://127.0.0.1:" + std::to_string(port) + "/" + name;
    }
    std::string local(const std::string& name) const { return path("local/" + name); }

    // Runs curl verbosely (-g: the brackets of [::1] are no glob).
    CommandResult curl(const std::string& flags, const std::string& args)
    {
        // The -v trace goes to stderr, and 2>&1 merges it into the output, where the tests look
        // for the "> " commands and "< " replies; --max-time 60 ends curl before runCommand's
        // 90-second limit.
        return runCommand("curl -g -sS -v --max-time 60 -u bob:pw " + flags + " " + args + " 2>&1", 90);
    }

    std::string home;
    int port = 0;
    std::unique_ptr<Vesk2ServerProcess> server;
};

TEST_F(Ipv6InteropTest, CurlListsDownloadsAndUploadsOverIPv6AndIPv4OnOneServer)
{
    if (!haveTool("curl"))
        GTEST_SKIP() << "curl is not installed (scripts/setup.sh --tests installs it)";
    startServer("::");
    // 2 MiB plus 13 bytes (2097165) makes the transfer large and not a round size.
    const std::string bytes = patternBytes((2u << 20) + 13, 7);
    writeBytes(home + "big.bin", bytes);
    writeBytes(local("up.bin"), bytes);

    struct Mode {
        const char* name;
        bool ipv6;
        const char* flags;
        const char* command; // what curl's trace shows it sending
        const char* reply;   // and the server answering
    };
    // Each mode selects a data-channel command: no flags let curl use EPSV, --ftp-port makes it
    // active with EPRT for the given family, and --disable-epsv forces the old PASV.
    const Mode modes[] = {
        {"IPv6 EPSV", true, "", "> EPSV\r\n", "< 229 Entering Extended Passive Mode (|||"},
        {"IPv6 EPRT", true, "--ftp-port ::1", "> EPRT |2|::1|", "< 200 EPRT command successful."},
        {"IPv4 EPSV", false, "", "> EPSV\r\n", "< 229 Entering Extended Passive Mode (|||"},
        {"IPv4 PASV", false, "--disable-epsv", "> PASV\r\n", "< 227 Entering Passive Mode (127,0,0,1,"},
        {"IPv4 EPRT", false, "--ftp-port 127.0.0.1", "> EPRT |1|127.0.0.1|", "< 200 EPRT command successful."},
    };
    // The counter gives each mode its own download and upload names (dl1, up1.bin, …), so one mode
    // cannot pass on a file that an earlier mode left.
    int n = 0;
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        const std::string tag = std::to_string(++n);
        auto url = [&](const std::string& name) { return mode.ipv6 ? url6(name) : url4(name); };

        // An empty name lists the served root, which must show big.bin.
        CommandResult r = curl(mode.flags, url(""));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("big.bin"), std::string::npos) << r.output;
        // Both the command curl sent and the server's reply must appear in the trace, which proves
        // the mode really used that data channel.
        for (const std::string& want : {std::string(mode.command), std::string(mode.reply)})
            EXPECT_NE(r.output.find(want), std::string::npos) << want << "\n" << r.output;

        r = curl(mode.flags, "-o " + local("dl" + tag) + " " + url("big.bin"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(readWholeFile(local("dl" + tag)) == bytes);

        r = curl(mode.flags, "-T " + local("up.bin") + " " + url("up" + tag + ".bin"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(readWholeFile(home + "up" + tag + ".bin") == bytes);
    }
    const std::string log = readFile("server.log");
    EXPECT_NE(log.find("Connect from [::1]:"), std::string::npos) << log;
    EXPECT_NE(log.find("Connect from 127.0.0.1:"), std::string::npos) << log;
    // With --bind :: the IPv4 clients arrive on the same socket, and the log must still name them
    // by their plain IPv4 address, never in the ::ffff: mapped form.
    EXPECT_EQ(log.find("::ffff:"), std::string::npos) << "IPv4 peers are shown as IPv4\n" << log;
}

TEST_F(Ipv6InteropTest, LftpListsFetchesAndStoresOverIPv6)
{
    if (!haveTool("lftp"))
        GTEST_SKIP() << "lftp is not installed (scripts/setup.sh --tests installs it)";
    startServer("::");
    const std::string bytes = patternBytes((1u << 20) + 5, 8);
    writeBytes(home + "get.bin", bytes);
    writeBytes(local("put.bin"), bytes);
    // Runs the same list, fetch and store once with passive mode on and once with it off.
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        const std::string tag = passive ? "p" : "a";
        // "debug 5" makes lftp print each command it sends as "---> …"; the retry and timeout
        // settings keep a failure from stalling the test.
        const std::string script = "debug 5; set ftp:passive-mode " + std::string(passive ? "on" : "off") +
                                   "; set ftp:port-range 1024-65535; set net:max-retries 1; set net:timeout 20; "
                                   "open -u bob,pw [::1]:" +
                                   std::to_string(port) + "; ls; get get.bin -o " + local("got" + tag + ".bin") +
                                   "; put " + local("put.bin") + " -o put" + tag + ".bin";
        // HOME points into the sandbox, so lftp keeps its per-user files there.
        const CommandResult r =
            runCommand("HOME=" + dir() + " lftp -c \"" + script + "\" 2>&1", kClientTimeoutSeconds);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // lftp names itself "::" in EPRT: the server reads it as the client's own address.
        EXPECT_NE(r.output.find(passive ? "---> EPSV" : "---> EPRT |2|"), std::string::npos) << r.output;
        // lftp must not fall back to the IPv4-only PASV or PORT commands.
        EXPECT_EQ(r.output.find(passive ? "---> PASV" : "---> PORT"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("get.bin"), std::string::npos) << r.output;
        EXPECT_TRUE(readWholeFile(local("got" + tag + ".bin")) == bytes);
        EXPECT_TRUE(readWholeFile(home + "put" + tag + ".bin") == bytes);
    }
}

TEST_F(Ipv6InteropTest, CurlOverTlsOnIPv6)
{
    if (!haveTool("curl") || !haveTool("openssl"))
        GTEST_SKIP() << "curl and openssl are needed (scripts/setup.sh --tests installs them)";
    // Makes a self-signed certificate and a key without a passphrase (-nodes), which the server
    // reads from the sandbox directory.
    const CommandResult made = runCommand("cd " + dir() +
                                              " && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost"
                                              " -days 2 -keyout key.pem -out cert.pem 2>&1",
                                          120);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // TlsRequired=1 makes the server demand TLS, so a session that works proves that TLS was set
    // up.
    startServer("::", "[Server Options]\nTlsCertificateFile=" + path("cert.pem") + "\nTlsKeyFile=" +
                          path("key.pem") + "\nTlsRequired=1\n");
    const std::string bytes = patternBytes(700 * 1024 + 3, 9);
    writeBytes(home + "secret.bin", bytes);
    writeBytes(local("up.bin"), bytes);

    // --ssl-reqd makes curl require TLS, and -k accepts the self-signed certificate.
    CommandResult r = curl("--ssl-reqd -k", "-o " + local("got.bin") + " " + url6("secret.bin"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The AUTH reply shows that the control channel was secured, and the PROT P reply shows that
    // the data channel was secured too.
    EXPECT_NE(r.output.find("< 234 AUTH SSL successful."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("< 200 Protection level set to P."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("> EPSV"), std::string::npos) << r.output;
    EXPECT_TRUE(readWholeFile(local("got.bin")) == bytes);

    // Passive: curl 7.88 fails to secure an accepted IPv6 data connection of
    // its own ("sa_addr inet_ntop() failed") and sends in clear, which the
    // server rightly refuses with 426.
    r = curl("--ssl-reqd -k", "-T " + local("up.bin") + " " + url6("up.bin"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(readWholeFile(home + "up.bin") == bytes);
}

TEST_F(Ipv6InteropTest, BindingTheIPv6LoopbackLeavesIPv4Out)
{
    if (!haveTool("curl"))
        GTEST_SKIP() << "curl is not installed (scripts/setup.sh --tests installs it)";
    startServer("::1");
    writeBytes(home + "a.txt", "over IPv6 only\n");
    CommandResult r = curl("", "-o " + local("a.txt") + " " + url6("a.txt"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readWholeFile(local("a.txt")), "over IPv6 only\n");

    // The short connect timeout keeps the refused IPv4 attempt from waiting long; only curl's
    // failure message is checked.
    r = curl("--connect-timeout 20", url4("a.txt"));
    EXPECT_NE(r.exitCode, 0) << "nothing listens on 127.0.0.1\n" << r.output;
    EXPECT_NE(r.output.find("Failed to connect"), std::string::npos) << r.output;
}

} // namespace
