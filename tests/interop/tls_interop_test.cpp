// Real FTPS clients against the vesk2 program's server with a certificate
// the test makes: curl (protected data in every data mode, control-only
// protection, resumed transfers), lftp and Python's ftplib.FTP_TLS, and the
// server's answers to a missing or mismatched key and to TlsRequired.

#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/vesk2_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::test;

namespace {

namespace fs = std::filesystem;

// This limit is in seconds and covers whole-client runs that move several MiB over TLS.
constexpr int kClientTimeoutSeconds = 120;

// Produces deterministic pseudo-random bytes. The seed is mixed into the start state, and each
// byte is the low 8 bits of the state after three shift-xor steps. The same size and seed always
// give the same content, so copies on both sides can be compared byte for byte.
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

// Binary mode and truncation make the file hold exactly these bytes, replacing any earlier
// content.
void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TlsInteropTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // The skip comes before any directory, key or server exists, so TearDown's server.reset()
        // acts on an empty pointer.
        if (!haveTool("openssl"))
            GTEST_SKIP() << "openssl is not installed";
        // "home" is the tree the server serves; "local" holds the client-side copies of
        // transferred files.
        home = dir() + "home/";
        fs::create_directories(path("home"));
        fs::create_directories(path("local"));
        // Makes a self-signed certificate for localhost with its key, plus a second, unrelated RSA
        // key for the mismatch test. The commands are joined by &&, so a failure stops the chain,
        // and 2>&1 puts OpenSSL's messages into the failure output. The clients all turn
        // verification off, so the self-signed certificate is accepted.
        const CommandResult r = runCommand("cd " + dir() +
                                               " && openssl req -x509 -newkey rsa:2048 -nodes -subj "
                                               "/CN=localhost -days 2"
                                               " -keyout key.pem -out cert.pem 2>&1"
                                               " && openssl genpkey -algorithm RSA -pkeyopt "
                                               "rsa_keygen_bits:2048 -out other_key.pem 2>&1",
                                           120);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    void TearDown() override
    {
        // The server log is printed only when the test has failed.
        if (HasFailure())
            std::cerr << "---- server log ----\n" << readFile("server.log") << "\n";
        server.reset();
        Sandbox::TearDown();
    }

    // Starts the server with these TLS settings; its start-up error, if any.
    std::string startServer(const std::string& certFile, const std::string& keyFile, bool required)
    {
        Vesk2ServerOptions options;
        // The settings text has a section header and the three TLS keys; TlsRequired is written as
        // 1 or 0.
        options.settings = "[Server Options]\nTlsCertificateFile=" + certFile + "\nTlsKeyFile=" + keyFile +
                           "\nTlsRequired=" + (required ? "1" : "0") + "\n";
        // One account, bob with password pw; its other fields are left empty.
        server = std::make_unique<Vesk2ServerProcess>(
            path("data"), home, std::vector<Vesk2Account>{{"bob", "pw", "", "", {}}}, path("server.log"), options);
        port = server->port();
        // The port is read before the error is returned; callers check that the error is empty
        // before using the port.
        return server->error();
    }
    void startWithCertificate(bool required = false)
    {
        ASSERT_EQ(startServer(path("cert.pem"), path("key.pem"), required), "") << readFile("server.log");
    }

    // url("") gives the root with a trailing slash, which curl treats as a directory to list.
    std::string url(const std::string& name) const { return "ftp://127.0.0.1:" + std::to_string(port) + "/" + name; }
    std::string local(const std::string& name) const { return path("local/" + name); }

    // Runs curl verbosely (the trace shows every command and reply).
    CommandResult curl(const std::string& flags, const std::string& args)
    {
        // With -sS, curl stays quiet except for errors. -v writes the "> command" and "< reply"
        // trace to stderr, which 2>&1 merges into the output the tests search. --max-time 60 is
        // below runCommand's limit of 90, so curl gives up first.
        return runCommand("curl -sS -v --max-time 60 -u bob:pw " + flags + " " + args + " 2>&1", 90);
    }

    std::string home;
    int port = 0;
    std::unique_ptr<Vesk2ServerProcess> server;
};

TEST_F(TlsInteropTest, CurlProtectsControlAndDataInEveryDataMode)
{
    if (!haveTool("curl"))
        GTEST_SKIP() << "curl is not installed (scripts/setup.sh --tests installs it)";
    startWithCertificate();
    struct Mode {
        const char* name;
        const char* flags;
        const char* command; // what curl's trace shows it sending for the data connection
        const char* prot;    // and the protection it asks for
    };
    // curl 7.88 never starts TLS on an active data connection it accepted
    // (it waits for clear data; against vsftpd as well): its active modes run
    // with the control connection protected only. lftp and ftplib below
    // cover protected active connections.
    const Mode modes[] = {
        {"EPSV", "--ssl-reqd", "> EPSV\r\n", "P"},
        {"PASV", "--ssl-reqd --disable-epsv", "> PASV\r\n", "P"},
        {"EPRT", "--ftp-ssl-control --ftp-port 127.0.0.1", "> EPRT |1|127.0.0.1|", "C"},
        {"PORT", "--ftp-ssl-control --ftp-port 127.0.0.1 --disable-eprt", "> PORT 127,0,0,1,", "C"},
    };
    // (3u << 20) + 123 gives 3145851 bytes. The same content is the server-side download source
    // and the local upload source.
    const std::string bytes = patternBytes((3u << 20) + 123, 5);
    writeBytes(home + "big.bin", bytes);
    writeBytes(local("up.bin"), bytes);
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        // -k accepts the self-signed certificate made in SetUp.
        const std::string flags = std::string("-k ") + mode.flags;
        const std::string tag = mode.name;
        const std::string prot = mode.prot;

        CommandResult r = curl(flags, "-o " + local("dl" + tag) + " " + url("big.bin"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(readWholeFile(local("dl" + tag)) == bytes);
        // Each step only has to appear somewhere in the trace; find() does not check their order.
        const std::vector<std::string> steps = {"> AUTH ",           "< 234 AUTH ",
                                                "> PBSZ 0",          "< 200 PBSZ=0",
                                                "> PROT " + prot,    "< 200 Protection level set to " + prot + ".",
                                                "< 226 File sent ok"};
        for (const std::string& want : steps)
            EXPECT_NE(r.output.find(want), std::string::npos) << want << "\n" << r.output;
        // The data-connection command shows that curl really used this mode.
        EXPECT_NE(r.output.find(mode.command), std::string::npos) << r.output;

        // Each mode uploads to its own name, so one mode's upload cannot satisfy another mode's
        // check.
        r = curl(flags, "-T " + local("up.bin") + " " + url("up" + tag + ".bin"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("< 226 File received ok"), std::string::npos) << r.output;
        EXPECT_TRUE(readWholeFile(home + "up" + tag + ".bin") == bytes);

        r = curl(flags, url(""));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The leading space matches the name as the last field of a listing line.
        EXPECT_NE(r.output.find(" big.bin"), std::string::npos) << r.output;
    }

    // Resumed transfers: a download that had 1 MiB, an upload the server had 1
    // MiB of.
    writeBytes(local("part.bin"), bytes.substr(0, 1u << 20));
    // "-C -" makes curl take the resume offset from the size of the local file: 1u << 20 is
    // 1048576, hence "REST 1048576". The remainder is then appended to make the whole file.
    CommandResult r = curl("--ssl-reqd -k -C -", "-o " + local("part.bin") + " " + url("big.bin"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("> REST 1048576"), std::string::npos) << r.output;
    EXPECT_TRUE(readWholeFile(local("part.bin")) == bytes);
    writeBytes(home + "partup.bin", bytes.substr(0, 1u << 20));
    // Here the offset comes from the server's partial copy, and the rest is sent with APPE, as the
    // trace check shows.
    r = curl("--ssl-reqd -k -C -", "-T " + local("up.bin") + " " + url("partup.bin"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("> APPE partup.bin"), std::string::npos) << r.output;
    EXPECT_TRUE(readWholeFile(home + "partup.bin") == bytes);

    // The session log names the TLS of each session.
    const std::string log = readFile("server.log");
    // The log must record a TLSv1.3 session and the certificate path that AUTH TLS was offered
    // with.
    EXPECT_NE(log.find("TLS established: TLSv1.3 "), std::string::npos) << log;
    EXPECT_NE(log.find("TLS offered (AUTH TLS) with the certificate " + path("cert.pem")), std::string::npos) << log;
}

TEST_F(TlsInteropTest, CurlProtectsTheControlConnectionOnly)
{
    if (!haveTool("curl"))
        GTEST_SKIP() << "curl is not installed (scripts/setup.sh --tests installs it)";
    startWithCertificate();
    const std::string bytes = patternBytes(200000, 8);
    writeBytes(home + "clear.bin", bytes);
    // --ftp-ssl-control protects only the control connection, so curl sends PROT C and the data
    // travels in clear.
    const CommandResult r = curl("--ftp-ssl-control -k", "-o " + local("clear.bin") + " " + url("clear.bin"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("< 234 AUTH "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("> PROT C"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("< 200 Protection level set to C."), std::string::npos) << r.output;
    EXPECT_TRUE(readWholeFile(local("clear.bin")) == bytes);
}

TEST_F(TlsInteropTest, TlsRequiredTurnsAwayClientsInClear)
{
    if (!haveTool("curl"))
        GTEST_SKIP() << "curl is not installed (scripts/setup.sh --tests installs it)";
    startWithCertificate(true);
    writeBytes(home + "a.txt", "secret\n");
    // Without any TLS flag, the login is refused with 530 and no local file is created.
    CommandResult r = curl("", "-o " + local("a1.txt") + " " + url("a.txt"));
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("< 530 TLS required."), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(local("a1.txt")));

    // With only the control connection protected, login passes but the transfer is refused with
    // 521, because TlsRequired also demands protected data.
    r = curl("--ftp-ssl-control -k", "-o " + local("a2.txt") + " " + url("a.txt"));
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("< 521 Data connections must be encrypted."), std::string::npos) << r.output;

    // Full protection with --ssl-reqd is the one combination that fetches the file.
    r = curl("--ssl-reqd -k", "-o " + local("a3.txt") + " " + url("a.txt"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readWholeFile(local("a3.txt")), "secret\n");
    EXPECT_NE(readFile("server.log").find("required before login"), std::string::npos);
}

TEST_F(TlsInteropTest, LftpListsFetchesAndStoresOverTls)
{
    if (!haveTool("lftp"))
        GTEST_SKIP() << "lftp is not installed (scripts/setup.sh --tests installs it)";
    startWithCertificate(true);
    const std::string bytes = patternBytes((1u << 20) + 77, 3);
    writeBytes(home + "get.bin", bytes);
    writeBytes(local("put.bin"), bytes);
    // Each data mode gets its own tag, so the downloaded and uploaded files of the two passes do
    // not overwrite each other.
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        const std::string tag = passive ? "p" : "a";
        // "debug 5" makes lftp print "--->" for commands and "<---" for replies, which the checks
        // search. ssl-force and ssl-protect-data lead to PROT P. Verification is off because the
        // certificate is self-signed. With -c, lftp exits after the script.
        const std::string script = "debug 5; set ftp:ssl-force true; set ftp:ssl-protect-data true; set "
                                   "ssl:verify-certificate no; "
                                   "set ftp:passive-mode " +
                                   std::string(passive ? "on" : "off") +
                                   "; set ftp:port-range 1024-65535; set net:max-retries 1; set "
                                   "net:timeout 20; open -u bob,pw 127.0.0.1:" +
                                   std::to_string(port) + "; ls; get get.bin -o " + local("got" + tag + ".bin") +
                                   "; put " + local("put.bin") + " -o put" + tag + ".bin";
        // HOME points into the sandbox, so lftp keeps its own files there.
        const CommandResult r = runCommand("HOME=" + dir() + " lftp -c \"" + script + "\" 2>&1", kClientTimeoutSeconds);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("---> AUTH TLS"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("<--- 200 Protection level set to P."), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(passive ? "---> PASV" : "---> PORT"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("get.bin"), std::string::npos) << r.output;
        EXPECT_TRUE(readWholeFile(local("got" + tag + ".bin")) == bytes);
        EXPECT_TRUE(readWholeFile(home + "put" + tag + ".bin") == bytes);
    }
}

TEST_F(TlsInteropTest, FtplibTransfersWithProtP)
{
    if (!haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed (scripts/setup.sh --tests installs it)";
    startWithCertificate();
    const std::string bytes = patternBytes(700000, 4);
    writeBytes(home + "py.bin", bytes);
    writeBytes(local("pyup.bin"), bytes);
    // The script takes the port, the download path, the upload path and a passive flag "1" or "0".
    // prot_p() runs after login. The last printed value is the TLS version of the control socket.
    writeFile("client.py", R"PY(import ftplib, ssl, sys
port, got, up, passive = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4] == "1"
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
ftp = ftplib.FTP_TLS(context=context)
ftp.connect("127.0.0.1", port, timeout=30)
print("auth|" + ftp.auth(), flush=True)
print("login|" + ftp.login("bob", "pw"), flush=True)
print("prot|" + ftp.prot_p(), flush=True)
ftp.set_pasv(passive)
with open(got, "wb") as f:
    print("retr|" + ftp.retrbinary("RETR py.bin", f.write), flush=True)
with open(up, "rb") as f:
    print("stor|" + ftp.storbinary("STOR pyup.bin", f), flush=True)
names = ftp.nlst()
print("nlst|" + ",".join(n for n in sorted(names) if n.startswith("py")), flush=True)
print("ccc|" + str(ftp.sock.version()), flush=True)
ftp.quit()
)PY");
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        // The old upload is removed so that the content check reflects this pass's STOR rather
        // than the previous pass's.
        fs::remove(home + "pyup.bin");
        const CommandResult r =
            runCommand("python3 " + path("client.py") + " " + std::to_string(port) + " " + local("py.bin") + " " +
                           local("pyup.bin") + " " + (passive ? "1" : "0") + " 2>&1",
                       kClientTimeoutSeconds);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::vector<std::string> want = {
            "auth|234 AUTH TLS successful.",
            "login|230 User bob logged in.",
            "prot|200 Protection level set to P.",
            "retr|226 File sent ok",
            "stor|226 File received ok",
            "nlst|py.bin,pyup.bin",
            "ccc|TLSv1.3",
        };
        // Every printed line must match exactly and in order.
        EXPECT_EQ(linesOf(r.output), want);
        // local("py.bin") is the download target passed as the script's second argument.
        EXPECT_TRUE(readWholeFile(local("py.bin")) == bytes);
        EXPECT_TRUE(readWholeFile(home + "pyup.bin") == bytes);
    }
}

TEST_F(TlsInteropTest, AKeyThatDoesNotMatchIsLoggedAndTlsStaysOff)
{
    if (!haveTool("curl"))
        GTEST_SKIP() << "curl is not installed (scripts/setup.sh --tests installs it)";
    // With a mismatched key and TlsRequired off, the server still starts and returns an empty
    // error.
    ASSERT_EQ(startServer(path("cert.pem"), path("other_key.pem"), false), "") << readFile("server.log");
    const std::string log = readFile("server.log");
    EXPECT_NE(log.find("TLS: The private key file " + path("other_key.pem") + " does not match the certificate file " +
                       path("cert.pem") + "; the server runs without TLS"),
              std::string::npos)
        << log;
    // A client that asks for TLS is refused as by a server that never had it.
    const CommandResult r = curl("--ssl-reqd -k", url(""));
    EXPECT_NE(r.exitCode, 0) << r.output;
    // AUTH is answered as an unknown command, so curl with --ssl-reqd fails.
    EXPECT_NE(r.output.find("< 500 'AUTH': command not understood."), std::string::npos) << r.output;
}

TEST_F(TlsInteropTest, TlsRequiredWithoutAUsableCertificateDoesNotStart)
{
    // With TlsRequired set and an unreadable certificate, start-up returns a non-empty error and
    // the process is not running.
    EXPECT_NE(startServer(path("missing.pem"), path("key.pem"), true), "");
    EXPECT_FALSE(server->running());
    const std::string log = readFile("server.log");
    EXPECT_NE(log.find("TLS: Cannot read the certificate file " + path("missing.pem")), std::string::npos) << log;
    EXPECT_NE(log.find("with TlsRequired set the server will not start"), std::string::npos) << log;
    EXPECT_NE(log.find("TLS is required for every login, but no TLS certificate is loaded"), std::string::npos) << log;
}

} // namespace
