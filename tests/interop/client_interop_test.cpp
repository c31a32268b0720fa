// The FTP client against real peers on 127.0.0.1, all started by the test:
// vsftpd (downloads, uploads, appends, resumes and listings in both modes,
// through the engine and through `vesk2 client`), pyftpdlib (which connects
// to a PORT address before it answers the PORT command), a SOCKS 5 proxy
// (microsocks) in front of vsftpd, and vesk2's own headless server with the
// key check and enciphered transfers.

#include "crypto/key_check.h"
#include "ftpclient/ftp_client.h"
#include "support/child_process.h"
#include "support/loop_runner.h"
#include "support/sandbox.h"
#include "support/vesk2_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::ftpclient;
using vesk2::test::ChildProcess;
using vesk2::test::CommandResult;
using vesk2::test::runCommand;
using vesk2::test::runUntil;

namespace {

constexpr int kStartMs = 10000;
constexpr int kTransferMs = 60000;

bool haveProgram(const std::string& name)
{
    return runCommand("command -v " + name + " >/dev/null 2>&1", 10).exitCode == 0;
}

std::string patternBytes(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1u;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Quotes a word for /bin/sh.
std::string sh(const std::string& word) { return "'" + word + "'"; }

class ClientInteropTest : public vesk2::test::Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        std::filesystem::create_directories(path("root"));
        std::filesystem::create_directories(path("local"));
        std::filesystem::create_directories(path("home"));
        std::filesystem::create_directories(path("empty"));
    }

    void TearDown() override
    {
        m_children.clear();
        m_server.reset();
        Sandbox::TearDown();
    }

    // vsftpd on 127.0.0.1, anonymous with writes, serving root/. Returns its port, 0 when it did not start.
    int startVsftpd()
    {
        const int port = test::freeLoopbackPort();
        const int pasv = test::freeLoopbackPort();
        writeFile("vsftpd.conf", "listen=YES\n"
                                 "listen_ipv6=NO\n"
                                 "listen_address=127.0.0.1\n"
                                 "listen_port=" + std::to_string(port) + "\n"
                                 "background=NO\n"
                                 "anonymous_enable=YES\n"
                                 "no_anon_password=YES\n"
                                 "anon_root=" + path("root") + "\n"
                                 "write_enable=YES\n"
                                 "anon_upload_enable=YES\n"
                                 "anon_mkdir_write_enable=YES\n"
                                 "anon_other_write_enable=YES\n"
                                 "anon_umask=022\n"
                                 "local_enable=NO\n"
                                 "pasv_enable=YES\n"
                                 "pasv_min_port=" + std::to_string(pasv) + "\n"
                                 "pasv_max_port=" + std::to_string(pasv) + "\n"
                                 "port_enable=YES\n"
                                 "connect_from_port_20=NO\n"
                                 "secure_chroot_dir=" + path("empty") + "\n"
                                 "run_as_launching_user=YES\n"
                                 "seccomp_sandbox=NO\n"
                                 "isolate=NO\n"
                                 "isolate_network=NO\n"
                                 "xferlog_enable=NO\n");
        return start({"vsftpd", path("vsftpd.conf")}, port, "vsftpd.log") ? port : 0;
    }

    // pyftpdlib's stand-alone server on 127.0.0.1 with the user user/pass
    // (writes allowed), serving root/ and one passive port. Returns its port,
    // 0 when it did not start.
    int startPyftpdlib()
    {
        const int port = test::freeLoopbackPort();
        const int pasv = test::freeLoopbackPort();
        const std::string range = std::to_string(pasv) + "-" + std::to_string(pasv);
        return start({pyftpdlibPython(), "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port), "-w",
                      "-d", path("root"), "-u", "user", "-P", "pass", "-r", range},
                     port, "pyftpdlib.log")
                   ? port
                   : 0;
    }

    // A Python that has pyftpdlib: Debian's own first (the package installs
    // for it), then whichever the PATH gives; empty when neither has it.
    static std::string pyftpdlibPython()
    {
        for (const char* python : {"/usr/bin/python3", "python3"})
            if (runCommand(std::string(python) + " -c 'import pyftpdlib' >/dev/null 2>&1", 30).exitCode == 0)
                return python;
        return "";
    }

    // microsocks on 127.0.0.1 (with a user and password when given).
    int startMicrosocks(const std::string& user = "", const std::string& pass = "")
    {
        const int port = test::freeLoopbackPort();
        std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
        if (!user.empty())
            argv.insert(argv.end(), {"-u", user, "-P", pass});
        return start(argv, port, "microsocks.log") ? port : 0;
    }

    // vesk2's headless server with the account user/pass, whose key text is
    // `key` and whose home is root/.
    int startOwnServer(const std::string& key)
    {
        std::filesystem::create_directories(path("serverdata"));
        m_server = std::make_unique<test::Vesk2ServerProcess>(
            path("serverdata"), path("root") + "/", std::vector<test::Vesk2Account>{{"user", "pass", key}},
            path("server.log"));
        if (!m_server->error().empty()) {
            ADD_FAILURE() << m_server->error() << "\n" << readFile("server.log");
            return 0;
        }
        return m_server->port();
    }

    bool start(const std::vector<std::string>& argv, int port, const std::string& log)
    {
        auto child = std::make_unique<ChildProcess>(argv, path(log));
        if (!test::waitForPort(port, kStartMs) || !child->running()) {
            ADD_FAILURE() << argv[0] << " did not start; its log:\n" << readFile(log);
            return false;
        }
        m_children.push_back(std::move(child));
        return true;
    }

    // Runs `vesk2 client URL ARGS`; the output holds the log and any listing.
    CommandResult client(const std::string& url, const std::string& args)
    {
        return runCommand("VESK2_HOME=" + sh(path("home")) + " " + sh(test::vesk2Binary()) + " client " + sh(url) +
                              " " + args + " 2>&1",
                          120);
    }

    net::EventLoop loop;

private:
    std::vector<std::unique_ptr<ChildProcess>> m_children;
    std::unique_ptr<test::Vesk2ServerProcess> m_server;
};

// Drives a TFtpClient request by request.
struct Engine {
    explicit Engine(net::EventLoop& l, int port) : loop(l), client(l)
    {
        client.HostName = "127.0.0.1";
        client.Port = std::to_string(port);
        client.UserName = "anonymous";
        client.PassWord = "test@";
        client.OnRequestDone = [this](TFtpClient&, TFtpRequestKind k, int e) {
            kind = k;
            error = e;
            ++done;
        };
        client.OnDisplay = [this](TFtpClient&, std::string& m) { log += m + "\n"; };
    }
    // Starts the request and waits for its completion; returns its error (-1: none came).
    int run(void (TFtpClient::*request)())
    {
        const int before = done;
        (client.*request)();
        if (!runUntil(loop, [&] { return done > before; }, kTransferMs))
            return -1;
        return error;
    }
    net::EventLoop& loop;
    TFtpClient client;
    TFtpRequestKind kind = rkNone;
    int error = -1;
    int done = 0;
    std::string log;
};

} // namespace

TEST_F(ClientInteropTest, EngineAgainstVsftpdInBothModes)
{
    if (!haveProgram("vsftpd"))
        GTEST_SKIP() << "vsftpd is not installed (scripts/setup.sh --tests installs it)";
    const int port = startVsftpd();
    ASSERT_NE(port, 0);
    const std::string big = patternBytes(3 * 1024 * 1024 + 17, 1);
    writeFile("root/big.bin", big);
    for (bool passive : {false, true}) {
        const std::string mode = passive ? "passive" : "active";
        Engine e(loop, port);
        e.client.SetPassive(passive);
        ASSERT_EQ(e.run(&TFtpClient::Connect), 0) << mode << e.log;
        ASSERT_TRUE(e.client.TypeBinarySync()) << mode;

        // Download.
        e.client.HostFileName = "big.bin";
        e.client.LocalFileName = path("local/big.bin");
        ASSERT_EQ(e.run(&TFtpClient::Get), 0) << mode << e.log;
        EXPECT_EQ(e.kind, rkGet);
        EXPECT_EQ(readFile("local/big.bin"), big) << mode;

        // Upload, then append to it.
        const std::string up = patternBytes(1024 * 1024 + 3, 2);
        writeFile("local/up.bin", up);
        e.client.HostFileName = mode + "-up.bin";
        e.client.LocalFileName = path("local/up.bin");
        ASSERT_EQ(e.run(&TFtpClient::Put), 0) << mode << e.log;
        EXPECT_EQ(readFile("root/" + mode + "-up.bin"), up) << mode;
        ASSERT_EQ(e.run(&TFtpClient::Append), 0) << mode << e.log;
        EXPECT_EQ(e.kind, rkAppend);
        EXPECT_EQ(readFile("root/" + mode + "-up.bin"), up + up) << mode;

        // A download resumed from a partial local copy.
        writeFile("local/part.bin", big.substr(0, 1000000));
        e.client.HostFileName = "big.bin";
        e.client.LocalFileName = path("local/part.bin");
        ASSERT_EQ(e.run(&TFtpClient::RestGet), 0) << mode << e.log;
        EXPECT_TRUE(contains(e.log, "> REST 1000000")) << mode;
        EXPECT_EQ(e.client.ByteCount(), static_cast<std::int64_t>(big.size() - 1000000)) << mode;
        EXPECT_EQ(readFile("local/part.bin"), big) << mode;

        // An upload resumed where the remote copy ends.
        writeFile("root/" + mode + "-rest.bin", up.substr(0, 400000));
        e.client.HostFileName = mode + "-rest.bin";
        e.client.LocalFileName = path("local/up.bin");
        e.client.ResumeAt = 400000;
        ASSERT_EQ(e.run(&TFtpClient::RestPut), 0) << mode << e.log;
        EXPECT_EQ(readFile("root/" + mode + "-rest.bin"), up) << mode;

        // A listing.
        e.client.HostFileName.clear();
        e.client.LocalFileName = path("local/listing.txt");
        ASSERT_EQ(e.run(&TFtpClient::Dir), 0) << mode << e.log;
        EXPECT_TRUE(contains(readFile("local/listing.txt"), "big.bin")) << mode;
        EXPECT_TRUE(contains(readFile("local/listing.txt"), mode + "-up.bin")) << mode;

        // A missing file fails with the server's code, leaves the local file
        // as it was, and the session goes on.
        writeFile("local/missing.bin", "kept");
        e.client.HostFileName = "missing.bin";
        e.client.LocalFileName = path("local/missing.bin");
        EXPECT_EQ(e.run(&TFtpClient::Get), 550) << mode;
        EXPECT_EQ(readFile("local/missing.bin"), "kept") << mode;
        EXPECT_TRUE(e.client.ControlConnected());

        EXPECT_EQ(e.run(&TFtpClient::Quit), 0) << mode;
        EXPECT_FALSE(e.client.Connected());
    }
}

TEST_F(ClientInteropTest, EngineAgainstPyftpdlibInBothModes)
{
    if (pyftpdlibPython().empty())
        GTEST_SKIP() << "pyftpdlib is not installed (scripts/setup.sh --tests installs python3-pyftpdlib)";
    const int port = startPyftpdlib();
    ASSERT_NE(port, 0);
    const std::string big = patternBytes(2 * 1024 * 1024 + 29, 5);
    writeFile("root/big.bin", big);
    const std::string kept = "a local file the refused download must not touch";
    for (bool passive : {false, true}) {
        const std::string mode = passive ? "passive" : "active";
        Engine e(loop, port);
        e.client.UserName = "user";
        e.client.PassWord = "pass";
        e.client.SetPassive(passive);
        ASSERT_EQ(e.run(&TFtpClient::Connect), 0) << mode << e.log;
        ASSERT_TRUE(e.client.TypeBinarySync()) << mode;

        // Several transfers in a row, each with its own PORT or PASV: in
        // active mode the server connects before its 200 every time.
        for (int round = 0; round < 3; ++round) {
            const std::string tag = mode + std::to_string(round);
            e.client.HostFileName = "big.bin";
            e.client.LocalFileName = path("local/" + tag + ".bin");
            ASSERT_EQ(e.run(&TFtpClient::Get), 0) << tag << e.log << readFile("pyftpdlib.log");
            EXPECT_EQ(readFile("local/" + tag + ".bin"), big) << tag;

            const std::string up = patternBytes(700000 + round, 6 + round);
            writeFile("local/up-" + tag, up);
            e.client.HostFileName = "up-" + tag;
            e.client.LocalFileName = path("local/up-" + tag);
            ASSERT_EQ(e.run(&TFtpClient::Put), 0) << tag << e.log << readFile("pyftpdlib.log");
            EXPECT_EQ(e.kind, rkPut);
            EXPECT_EQ(readFile("root/up-" + tag), up) << tag;
        }
        // pyftpdlib answers EPSV: PASV is never asked.
        EXPECT_TRUE(contains(e.log, passive ? "< 229 " : "> PORT 127,0,0,1,")) << e.log;
        EXPECT_FALSE(contains(e.log, "> PASV")) << e.log;

        // Append, and a download resumed from a partial local copy.
        const std::string tail = patternBytes(100000, 9);
        writeFile("local/tail", tail);
        e.client.HostFileName = "up-" + mode + "0";
        e.client.LocalFileName = path("local/tail");
        ASSERT_EQ(e.run(&TFtpClient::Append), 0) << mode << e.log;
        EXPECT_EQ(readFile("root/up-" + mode + "0"), readFile("local/up-" + mode + "0") + tail) << mode;
        writeFile("local/part.bin", big.substr(0, 654321));
        e.client.HostFileName = "big.bin";
        e.client.LocalFileName = path("local/part.bin");
        ASSERT_EQ(e.run(&TFtpClient::RestGet), 0) << mode << e.log;
        EXPECT_TRUE(contains(e.log, "> REST 654321")) << mode;
        EXPECT_EQ(readFile("local/part.bin"), big) << mode;

        // A listing.
        e.client.HostFileName.clear();
        e.client.LocalFileName = path("local/listing.txt");
        ASSERT_EQ(e.run(&TFtpClient::Dir), 0) << mode << e.log;
        EXPECT_TRUE(contains(readFile("local/listing.txt"), "big.bin")) << mode;

        // A download the server refuses leaves the local file as it was.
        writeFile("local/kept", kept);
        e.client.HostFileName = "missing.bin";
        e.client.LocalFileName = path("local/kept");
        EXPECT_EQ(e.run(&TFtpClient::Get), 550) << mode << e.log;
        EXPECT_EQ(readFile("local/kept"), kept) << mode;
        EXPECT_TRUE(e.client.ControlConnected());

        EXPECT_EQ(e.run(&TFtpClient::Quit), 0) << mode;
    }

    // The command-line client, a download and an upload in each mode.
    const std::string url = "ftp://user:pass@127.0.0.1:" + std::to_string(port) + "/";
    for (const std::string mode : {"", "--passive"}) {
        const std::string tag = mode.empty() ? "cli-active" : "cli-passive";
        auto r = client(url + "big.bin", "--get " + sh(path("local/" + tag)) + " " + mode);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(readFile("local/" + tag), big) << tag;
        r = client(url + tag + "-up", "--put " + sh(path("local/" + tag)) + " " + mode);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(readFile("root/" + tag + "-up"), big) << tag;
    }
}

TEST_F(ClientInteropTest, CommandLineClientAgainstVsftpd)
{
    if (!haveProgram("vsftpd"))
        GTEST_SKIP() << "vsftpd is not installed (scripts/setup.sh --tests installs it)";
    const int port = startVsftpd();
    ASSERT_NE(port, 0);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/";
    const std::string file = patternBytes(2 * 1024 * 1024 + 5, 3);
    writeFile("root/file.bin", file);
    for (const std::string mode : {"", "--passive"}) {
        const std::string tag = mode.empty() ? "active" : "passive";
        auto r = client(url + "file.bin", "--get " + sh(path("local/" + tag + ".bin")) + " " + mode);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(readFile("local/" + tag + ".bin"), file);
        EXPECT_TRUE(contains(r.output, "SEND -> RETR file.bin")) << r.output;
        // vsftpd answers EPSV: PASV is never asked.
        EXPECT_TRUE(contains(r.output, mode.empty() ? "SEND -> PORT 127,0,0,1," : "RECV <- 229 ")) << r.output;
        EXPECT_FALSE(contains(r.output, "SEND -> PASV")) << r.output;
        EXPECT_TRUE(contains(r.output, "! " + std::to_string(file.size()) + " bytes received/sent in"))
            << r.output;

        // Into a folder: the remote name is kept.
        r = client(url + "file.bin", "--get " + sh(path("local") + "/") + " " + mode);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(readFile("local/file.bin"), file);

        // Resume a partial download.
        writeFile("local/part-" + tag, file.substr(0, 777777));
        r = client(url + "file.bin", "--get " + sh(path("local/part-" + tag)) + " --resume " + mode);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(contains(r.output, "SEND -> REST 777777")) << r.output;
        EXPECT_EQ(readFile("local/part-" + tag), file);

        // Upload, append, resume an upload.
        r = client(url + tag + "-up.bin", "--put " + sh(path("local/" + tag + ".bin")) + " " + mode);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(readFile("root/" + tag + "-up.bin"), file);
        r = client(url + tag + "-up.bin", "--put " + sh(path("local/" + tag + ".bin")) + " --append " + mode);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(contains(r.output, "SEND -> APPE " + tag + "-up.bin")) << r.output;
        EXPECT_EQ(readFile("root/" + tag + "-up.bin"), file + file);
        writeFile("root/" + tag + "-rest.bin", file.substr(0, 123456));
        r = client(url + tag + "-rest.bin", "--put " + sh(path("local/" + tag + ".bin")) + " --resume " + mode);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(readFile("root/" + tag + "-rest.bin"), file);

        // A listing on standard output.
        r = client(url, "--ls " + mode);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(contains(r.output, " file.bin\n")) << r.output;
        EXPECT_TRUE(contains(r.output, " " + tag + "-up.bin\n")) << r.output;
    }
    // Failures exit non-zero.
    auto r = client(url + "missing.bin", "--get " + sh(path("local/missing.bin")));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "ERROR 550")) << r.output;
    r = client("ftp://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/x", "--get " + sh(path("x")));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    r = client(url + "x", "--bogus");
    EXPECT_EQ(r.exitCode, 2) << r.output;
}

TEST_F(ClientInteropTest, EveryConnectionGoesThroughTheSocksProxy)
{
    if (!haveProgram("vsftpd") || !haveProgram("microsocks"))
        GTEST_SKIP() << "vsftpd or microsocks is not installed (scripts/setup.sh --tests installs them)";
    const int port = startVsftpd();
    ASSERT_NE(port, 0);
    const int proxy = startMicrosocks();
    ASSERT_NE(proxy, 0);
    const std::string file = patternBytes(1024 * 1024 + 9, 4);
    writeFile("root/file.bin", file);

    // One session, two downloads and an upload: three data connections, each
    // through the proxy, besides the control connection.
    Engine e(loop, port);
    e.client.SetSocksServer("127.0.0.1");
    e.client.SetSocksPort(std::to_string(proxy));
    e.client.SetPassive(true);
    ASSERT_EQ(e.run(&TFtpClient::Connect), 0) << e.log;
    e.client.HostFileName = "file.bin";
    for (int i = 0; i < 2; ++i) {
        e.client.LocalFileName = path("local/via" + std::to_string(i));
        ASSERT_EQ(e.run(&TFtpClient::Get), 0) << e.log;
        EXPECT_EQ(readFile("local/via" + std::to_string(i)), file);
    }
    e.client.HostFileName = "socks-up.bin";
    e.client.LocalFileName = path("local/via0");
    ASSERT_EQ(e.run(&TFtpClient::Put), 0) << e.log;
    EXPECT_EQ(readFile("root/socks-up.bin"), file);
    ASSERT_EQ(e.run(&TFtpClient::Quit), 0);
    test::runFor(loop, 200);
    const std::string proxyLog = readFile("microsocks.log");
    EXPECT_EQ(countOf(proxyLog, "connected to 127.0.0.1:"), 4u) << proxyLog;
    EXPECT_EQ(countOf(proxyLog, "connected to 127.0.0.1:" + std::to_string(port)), 1u) << proxyLog;

    // The command-line client, with and without a proxy login.
    const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/file.bin";
    auto r = client(url, "--get " + sh(path("local/cli")) + " --socks 127.0.0.1:" + std::to_string(proxy));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readFile("local/cli"), file);
    EXPECT_TRUE(contains(r.output, "via Socks Server 127.0.0.1:" + std::to_string(proxy))) << r.output;

    const int authProxy = startMicrosocks("proxyuser", "proxypass");
    ASSERT_NE(authProxy, 0);
    r = client(url, "--get " + sh(path("local/auth")) + " --socks 127.0.0.1:" + std::to_string(authProxy) +
                        " --socks-user proxyuser --socks-pass proxypass");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readFile("local/auth"), file);
    r = client(url, "--get " + sh(path("local/denied")) + " --socks 127.0.0.1:" + std::to_string(authProxy) +
                        " --socks-user proxyuser --socks-pass wrong");
    EXPECT_EQ(r.exitCode, 1) << r.output;
}

// Against vesk2's own server. These need the server's data connections
// (PASV/PORT, RETR, STOR and the key-check challenge).
TEST_F(ClientInteropTest, OwnServerWithTheSameKeyEnciphersEveryTransfer)
{
    const std::string key = "tenletters"; // 10 characters: 80 bits reported
    const int port = startOwnServer(key);
    ASSERT_NE(port, 0);
    const std::string url = "ftp://user:pass@127.0.0.1:" + std::to_string(port) + "/";
    const std::size_t sizes[] = {0, 1, 1514, 1515, 2048, 2049, 5000, 10 * 1024 * 1024};
    for (const std::string mode : {"--passive", ""}) {
        for (std::size_t size : sizes) {
            if (mode.empty() && size != 5000 && size != 10 * 1024 * 1024)
                continue; // active mode: two sizes are enough
            const std::string name = "f" + std::to_string(size) + (mode.empty() ? "a" : "p");
            const std::string bytes = patternBytes(size, static_cast<unsigned>(size) + 11);
            writeFile("root/" + name, bytes);
            auto r = client(url + name, "--get " + sh(path("local/" + name)) + " --key " + key + " " + mode);
            ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.output;
            EXPECT_TRUE(contains(r.output, crypto::kMsgEncryptionNegotiated)) << r.output;
            EXPECT_TRUE(contains(r.output, "Using 80 bit BLOWFISH encryption.")) << r.output;
            EXPECT_TRUE(contains(r.output, "RECV <- 215 UNIX Type: VESK Version 2.0.7.337 - Encryption ENABLED"))
                << r.output;
            EXPECT_EQ(readFile("local/" + name), bytes) << name;

            r = client(url + "up-" + name, "--put " + sh(path("local/" + name)) + " --key " + key + " " + mode);
            ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.output;
            EXPECT_TRUE(contains(r.output, "Using 80 bit BLOWFISH encryption.")) << r.output;
            EXPECT_EQ(readFile("root/up-" + name), bytes) << name;
        }
    }
    // A listing of an enciphered session is deciphered too.
    auto r = client(url, "--ls --passive --key " + key);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "f5000p")) << r.output;
    // The downloaded challenge copies are gone.
    for (const auto& entry : std::filesystem::directory_iterator(path("home")))
        EXPECT_FALSE(contains(entry.path().filename().string(), "encryption.key")) << entry.path();
}

TEST_F(ClientInteropTest, OwnServerWithAnotherKeyQuitsOnlyWhenMandatory)
{
    const int port = startOwnServer("the server's key");
    ASSERT_NE(port, 0);
    const std::string url = "ftp://user:pass@127.0.0.1:" + std::to_string(port) + "/plain.bin";
    const std::string bytes = patternBytes(100000, 7);
    writeFile("root/plain.bin", bytes);

    auto r = client(url, "--get " + sh(path("local/mandatory")) + " --passive --key other --mandatory");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, crypto::kMsgEncryptionNotNegotiated)) << r.output;
    EXPECT_TRUE(contains(r.output, crypto::kMsgEncryptionMandatory)) << r.output;
    EXPECT_TRUE(contains(r.output, "SEND -> QUIT")) << r.output;
    EXPECT_FALSE(contains(r.output, "SEND -> RETR plain.bin")) << r.output;

    r = client(url, "--get " + sh(path("local/optional")) + " --passive --key other");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, crypto::kMsgEncryptionNotNegotiated)) << r.output;
    EXPECT_TRUE(contains(r.output, crypto::kMsgEncryptionNotMandatory)) << r.output;
    EXPECT_FALSE(contains(r.output, "Encryption ENABLED")) << r.output;
    EXPECT_EQ(readFile("local/optional"), bytes);

    // Without a key there is no key check at all.
    r = client(url, "--get " + sh(path("local/nokey")) + " --passive");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(contains(r.output, "encryption.key")) << r.output;
    EXPECT_EQ(readFile("local/nokey"), bytes);
}
