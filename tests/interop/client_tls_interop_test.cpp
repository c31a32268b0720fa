// The client's FTP over TLS against real peers on 127.0.0.1, all started by
// the test with a certificate the test makes: vsftpd demanding TLS on login
// and data (and session reuse on every data connection), through the engine,
// through a SOCKS 5 proxy and through `vesk2 client`; pure-ftpd with TLS
// required; vesk2's own server with TLS and the Blowfish key check together.

#include "crypto/key_check.h"
#include "ftpclient/ftp_client.h"
#include "ftpclient/test_certificate.h"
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
constexpr char kPeerRoot[] = "/opt/vesk2-peers";
constexpr char kUnprivileged[] = "65534"; // nobody: who pure-ftpd serves its virtual user as
// crypt(3) SHA-512 of "secret", for pure-ftpd's virtual user.
constexpr char kPasswordHash[] =
    "$6$vesk2salt$qkIlJfksCu4OAO9d7wCwv5wN4TX79yE6WIwFdzAXA0F7NZhlVoecwVxGgmagQKCmJsuX9eyTLgaejEu1W79GM1";

std::string patternBytes(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 7u;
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

std::string sh(const std::string& word) { return test::shellQuote(word); }

// A peer program on the PATH, or unpacked under kPeerRoot; empty when neither.
std::string peerProgram(const std::string& name, const char* folder)
{
    if (test::haveTool(name))
        return name;
    const std::string unpacked = std::string(kPeerRoot) + "/usr/" + folder + "/" + name;
    return std::filesystem::exists(unpacked) ? unpacked : std::string();
}

// Drives a TFtpClient over TLS request by request; the certificate is the
// test's own (verified through TlsCaFile).
struct Engine {
    Engine(net::EventLoop& l, int port, const test::TestCertificate& cert) : loop(l), client(l)
    {
        client.HostName = "127.0.0.1";
        client.Port = std::to_string(port);
        client.UserName = "anonymous";
        client.PassWord = "test@";
        client.TlsMode = TFtpTlsMode::explicitRequired;
        client.TlsCaFile = cert.certFile;
        client.OnRequestDone = [this](TFtpClient&, TFtpRequestKind k, int e) {
            error = e;
            ++done;
        };
        client.OnDisplay = [this](TFtpClient&, std::string& m) { log += m + "\n"; };
        client.OnCertificate = [this](TFtpClient&, const net::TlsPeerInfo& info, bool& accept) {
            seen.push_back(info);
            (void)accept; // verified through TlsCaFile: accepted as it comes
        };
    }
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
    int error = -1;
    int done = 0;
    std::string log;
    std::vector<net::TlsPeerInfo> seen;
};

class ClientTlsInteropTest : public vesk2::test::Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        namespace fs = std::filesystem;
        for (const char* d : {"root", "local", "home", "empty"})
            fs::create_directories(path(d));
        // The peers serve as an unprivileged user: the way in must be open.
        fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        cert = test::makeTestCertificate(dir());
        if (!cert)
            GTEST_SKIP() << cert.error;
    }

    void TearDown() override
    {
        m_children.clear();
        m_server.reset();
        Sandbox::TearDown();
    }

    // vsftpd with TLS forced for the anonymous login and its data
    // connections; require_ssl_reuse stays at its default (YES).
    int startVsftpd()
    {
        const int port = test::freeLoopbackPort();
        const int pasv = test::freeLoopbackPort();
        writeFile("vsftpd.conf", "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                                 "listen_port=" + std::to_string(port) + "\n"
                                 "background=NO\nanonymous_enable=YES\nno_anon_password=YES\n"
                                 "anon_root=" + path("root") + "\n"
                                 "write_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\n"
                                 "anon_umask=022\nlocal_enable=NO\npasv_enable=YES\n"
                                 "pasv_min_port=" + std::to_string(pasv) + "\n"
                                 "pasv_max_port=" + std::to_string(pasv) + "\n"
                                 "port_enable=YES\nconnect_from_port_20=NO\n"
                                 "secure_chroot_dir=" + path("empty") + "\n"
                                 "run_as_launching_user=YES\nseccomp_sandbox=NO\nisolate=NO\n"
                                 "isolate_network=NO\nxferlog_enable=NO\n"
                                 "ssl_enable=YES\nallow_anon_ssl=YES\n"
                                 "force_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                                 "rsa_cert_file=" + cert.certFile + "\n"
                                 "rsa_private_key_file=" + cert.keyFile + "\n"
                                 "ssl_ciphers=HIGH\n");
        return start({"vsftpd", path("vsftpd.conf")}, port, "vsftpd.log") ? port : 0;
    }

    // pure-ftpd with TLS required (-Y 2) and the user tester/secret chrooted
    // to root/; the certificate and key come with -2.
    int startPureFtpd(const std::string& program, const std::string& purePw)
    {
        runCommand("chown -R " + std::string(kUnprivileged) + ":" + kUnprivileged + " " + sh(path("root")), 10);
        writeFile("pure.passwd", std::string("tester:") + kPasswordHash + ":" + kUnprivileged + ":" + kUnprivileged +
                                     "::" + path("root") + "/./::::::::::::\n");
        const CommandResult made = runCommand(purePw + " mkdb " + sh(path("pure.pdb")) + " -f " +
                                                  sh(path("pure.passwd")),
                                              30);
        if (made.exitCode != 0) {
            ADD_FAILURE() << "pure-pw mkdb failed: " << made.output;
            return 0;
        }
        const int port = test::freeLoopbackPort();
        const int pasv = test::freeLoopbackPort();
        return start({program, "-S", "127.0.0.1," + std::to_string(port), "-l", "puredb:" + path("pure.pdb"), "-E",
                      "-H", "-Y", "2", "-2", cert.certFile + "," + cert.keyFile, "-p",
                      std::to_string(pasv) + ":" + std::to_string(pasv)},
                     port, "pure-ftpd.log")
                   ? port
                   : 0;
    }

    int startMicrosocks()
    {
        const int port = test::freeLoopbackPort();
        return start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)}, port, "microsocks.log") ? port
                                                                                                         : 0;
    }

    // vesk2's headless server with TLS required, the account user/pass and
    // its key text `key`, serving root/.
    int startOwnServer(const std::string& key)
    {
        std::filesystem::create_directories(path("serverdata"));
        test::Vesk2ServerOptions options;
        options.settings = "[Server Options]\nTlsCertificateFile=" + cert.certFile +
                           "\nTlsKeyFile=" + cert.keyFile + "\nTlsRequired=1\n";
        m_server = std::make_unique<test::Vesk2ServerProcess>(
            path("serverdata"), path("root") + "/", std::vector<test::Vesk2Account>{{"user", "pass", key}},
            path("server.log"), options);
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

    std::vector<std::string> errorLines(const std::string& output) const
    {
        std::vector<std::string> lines;
        for (const std::string& line : test::linesOf(output))
            if (line.rfind("ERROR ", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    // Downloads, uploads and a listing over TLS: byte-identical.
    void transferThrough(Engine& e, const std::string& tag, const std::string& down,
                         const std::string& up)
    {
        // pure-ftpd converts line ends in its default type (ASCII).
        ASSERT_EQ(e.run(&TFtpClient::TypeBinary), 0) << e.log;
        e.client.HostFileName = "down.bin";
        e.client.LocalFileName = path("local/down-" + tag);
        ASSERT_EQ(e.run(&TFtpClient::Get), 0) << e.client.ErrorMessage() << "\n" << e.log;
        EXPECT_TRUE(readFile("local/down-" + tag) == down) << tag;

        writeFile("local/up-" + tag, up);
        e.client.HostFileName = "up-" + tag;
        e.client.LocalFileName = path("local/up-" + tag);
        ASSERT_EQ(e.run(&TFtpClient::Put), 0) << e.client.ErrorMessage() << "\n" << e.log;
        EXPECT_TRUE(readFile("root/up-" + tag) == up) << tag;

        e.client.HostFileName.clear();
        e.client.LocalFileName = path("local/list-" + tag);
        ASSERT_EQ(e.run(&TFtpClient::Dir), 0) << e.client.ErrorMessage() << "\n" << e.log;
        EXPECT_TRUE(contains(readFile("local/list-" + tag), "down.bin")) << readFile("local/list-" + tag);
    }

    net::EventLoop loop;
    test::TestCertificate cert;

private:
    std::vector<std::unique_ptr<ChildProcess>> m_children;
    std::unique_ptr<test::Vesk2ServerProcess> m_server;
};

} // namespace

TEST_F(ClientTlsInteropTest, EngineAgainstVsftpdInBothModes)
{
    if (!test::haveTool("vsftpd"))
        GTEST_SKIP() << "vsftpd is not installed (scripts/setup.sh --tests installs it)";
    const int port = startVsftpd();
    ASSERT_NE(port, 0);
    const std::string down = patternBytes(3 * 1024 * 1024 + 17, 1);
    writeFile("root/down.bin", down);
    for (const bool passive : {true, false}) {
        const std::string tag = passive ? "passive" : "active";
        SCOPED_TRACE(tag);
        Engine e(loop, port, cert);
        e.client.SetPassive(passive);
        ASSERT_EQ(e.run(&TFtpClient::Connect), 0) << e.client.ErrorMessage() << "\n" << e.log;
        EXPECT_TRUE(e.client.TlsActive());
        EXPECT_TRUE(e.client.DataProtected());
        ASSERT_EQ(e.seen.size(), 1u);
        EXPECT_TRUE(e.seen[0].verified) << e.seen[0].verifyResult;
        EXPECT_EQ(e.seen[0].fingerprint, cert.fingerprint);
        EXPECT_TRUE(contains(e.log, "! TLS established: TLSv1.")) << e.log;
        // Two rounds: every data connection must resume a session vsftpd
        // accepts, also after the first resumption.
        for (int round = 0; round < 2; ++round)
            transferThrough(e, tag + std::to_string(round), down,
                            patternBytes(2 * 1024 * 1024 + 5, static_cast<unsigned>(round) + (passive ? 10 : 20)));
        EXPECT_EQ(e.run(&TFtpClient::Quit), 0);
    }
}

TEST_F(ClientTlsInteropTest, EngineThroughSocksProxyToVsftpd)
{
    if (!test::haveTool("vsftpd") || !test::haveTool("microsocks"))
        GTEST_SKIP() << "vsftpd or microsocks is not installed (scripts/setup.sh --tests installs them)";
    const int port = startVsftpd();
    ASSERT_NE(port, 0);
    const int proxy = startMicrosocks();
    ASSERT_NE(proxy, 0);
    const std::string down = patternBytes(1024 * 1024 + 9, 4);
    writeFile("root/down.bin", down);
    Engine e(loop, port, cert);
    e.client.SetSocksServer("127.0.0.1");
    e.client.SetSocksPort(std::to_string(proxy));
    e.client.SetPassive(true);
    ASSERT_EQ(e.run(&TFtpClient::Connect), 0) << e.client.ErrorMessage() << "\n" << e.log;
    EXPECT_TRUE(e.client.TlsActive());
    transferThrough(e, "socks", down, patternBytes(700000, 5));
    ASSERT_EQ(e.run(&TFtpClient::Quit), 0);
    test::runFor(loop, 200);
    // The control connection and three data connections, each through the proxy.
    EXPECT_EQ(countOf(readFile("microsocks.log"), "connected to 127.0.0.1:"), 4u) << readFile("microsocks.log");
}

TEST_F(ClientTlsInteropTest, CommandLineClientAgainstVsftpd)
{
    if (!test::haveTool("vsftpd"))
        GTEST_SKIP() << "vsftpd is not installed (scripts/setup.sh --tests installs it)";
    const int port = startVsftpd();
    ASSERT_NE(port, 0);
    const std::string bytes = patternBytes(2 * 1024 * 1024 + 3, 7);
    writeFile("root/file.bin", bytes);
    const std::string base = "127.0.0.1:" + std::to_string(port) + "/";

    // ftps:// with --insecure: the listing, in both modes.
    for (const std::string mode : {"--passive", ""}) {
        auto r = client("ftps://" + base, "--ls --insecure " + mode);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(contains(r.output, "file.bin")) << r.output;
        EXPECT_TRUE(contains(r.output, "SEND -> AUTH TLS")) << r.output;
        EXPECT_TRUE(contains(r.output, "TLS established: TLSv1.")) << r.output;
        EXPECT_TRUE(contains(r.output, "SEND -> PROT P")) << r.output;
        EXPECT_TRUE(contains(r.output, "Certificate accepted (--insecure): SHA-256 " + cert.fingerprint)) << r.output;
    }
    // --tls-explicit with ftp://, trusting the certificate file: download and upload.
    auto r = client("ftp://" + base + "file.bin", "--get " + sh(path("local/got.bin")) + " --tls-explicit --cacert " +
                                                      sh(cert.certFile) + " --passive");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(readFile("local/got.bin") == bytes);
    EXPECT_FALSE(contains(r.output, "Certificate accepted")) << r.output;
    r = client("ftps://" + base + "sent.bin", "--put " + sh(path("local/got.bin")) + " --insecure");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(readFile("root/sent.bin") == bytes);

    // Unverified without --insecure: one ERROR line naming the fingerprint,
    // and nothing of the login sent.
    r = client("ftps://" + base, "--ls --passive");
    EXPECT_NE(r.exitCode, 0) << r.output;
    const std::vector<std::string> errors = errorLines(r.output);
    ASSERT_EQ(errors.size(), 1u) << r.output;
    EXPECT_TRUE(contains(errors[0], cert.fingerprint)) << errors[0];
    EXPECT_TRUE(contains(errors[0], "--insecure")) << errors[0];
    EXPECT_FALSE(contains(r.output, "SEND -> USER")) << r.output;
}

TEST_F(ClientTlsInteropTest, EngineAgainstPureFtpdWithTlsRequired)
{
    const std::string program = peerProgram("pure-ftpd", "sbin");
    const std::string purePw = peerProgram("pure-pw", "bin");
    if (program.empty() || purePw.empty() || runCommand("id -u", 10).output != "0\n")
        GTEST_SKIP() << "pure-ftpd needs root and scripts/setup.sh --tests";
    const std::string down = patternBytes(1500 * 1024 + 1, 8);
    writeFile("root/down.bin", down);
    const int port = startPureFtpd(program, purePw);
    ASSERT_NE(port, 0);
    for (const bool passive : {true, false}) {
        const std::string tag = passive ? "passive" : "active";
        SCOPED_TRACE(tag);
        Engine e(loop, port, cert);
        e.client.UserName = "tester";
        e.client.PassWord = "secret";
        e.client.SetPassive(passive);
        ASSERT_EQ(e.run(&TFtpClient::Connect), 0) << e.client.ErrorMessage() << "\n" << e.log;
        EXPECT_TRUE(e.client.DataProtected());
        transferThrough(e, tag, down, patternBytes(900001, passive ? 30 : 31));
        EXPECT_EQ(e.run(&TFtpClient::Quit), 0);
    }
    // Without TLS pure-ftpd refuses the login: the plain client fails.
    Engine plain(loop, port, cert);
    plain.client.TlsMode = TFtpTlsMode::none;
    plain.client.UserName = "tester";
    plain.client.PassWord = "secret";
    EXPECT_NE(plain.run(&TFtpClient::Connect), 0) << plain.log;
}

// vesk2's own server with TLS required: the command-line client with the
// key check, so every transfer is enciphered inside the TLS.
TEST_F(ClientTlsInteropTest, OwnServerWithTlsAndTheKeyCheck)
{
    const std::string key = "tenletters";
    const int port = startOwnServer(key);
    ASSERT_NE(port, 0);
    const std::string url = "ftps://user:pass@127.0.0.1:" + std::to_string(port) + "/";
    for (const std::string mode : {"--passive", ""}) {
        const std::string name = mode.empty() ? "active.bin" : "passive.bin";
        const std::string bytes = patternBytes(3 * 1024 * 1024 + 1515, mode.empty() ? 40 : 41);
        writeFile("root/" + name, bytes);
        auto r = client(url + name, "--get " + sh(path("local/" + name)) + " --key " + key + " --cacert " +
                                        sh(cert.certFile) + " " + mode);
        ASSERT_EQ(r.exitCode, 0) << r.output << "\n" << readFile("server.log");
        EXPECT_TRUE(readFile("local/" + name) == bytes);
        EXPECT_TRUE(contains(r.output, "TLS established: TLSv1.")) << r.output;
        EXPECT_TRUE(contains(r.output, crypto::kMsgEncryptionNegotiated)) << r.output;

        r = client(url + "up-" + name, "--put " + sh(path("local/" + name)) + " --key " + key + " --cacert " +
                                           sh(cert.certFile) + " " + mode);
        ASSERT_EQ(r.exitCode, 0) << r.output << "\n" << readFile("server.log");
        EXPECT_TRUE(readFile("root/up-" + name) == bytes);
    }
    // Plain FTP is refused before the login.
    auto r = client("ftp://user:pass@127.0.0.1:" + std::to_string(port) + "/", "--ls --passive");
    EXPECT_NE(r.exitCode, 0) << r.output;
}
