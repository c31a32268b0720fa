// Real FTP clients (curl, lftp, Python's ftplib) against the vesk2 program
// running headless on 127.0.0.1 with one account (that has a key text):
// downloads, uploads, appends, resumed transfers and listings in active and
// passive mode, byte for byte.

#include "crypto/key_check.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/vesk2_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace vesk2;
using namespace vesk2::test;

namespace {

namespace fs = std::filesystem;

// The key text given to bob's account. The challenge fetched at the end of the ftplib test must
// verify against this same text.
constexpr const char* kKeyText = "interop-key";
// Sizes around the enciphered unit, empty and one byte, and one that takes
// many chunks.
constexpr std::size_t kSizes[] = {0, 1, 2048, 2049, 3u << 20};

// Describes one way of opening the data connection: the setting each client needs for it, and the
// text that proves it was used.
struct Mode {
    const char* name;
    const char* curlFlag;  // how curl is told to open the data connection
    const char* lftpSetting;
    const char* trace;     // what the client's protocol trace shows for it
};
// Both trace strings stop right after the address, so they match whatever port number is picked.
// For active mode lftp's trace shows the PORT command it sends; for passive mode it shows the
// server's 227 reply.
constexpr Mode kModes[] = {
    {"active", "--ftp-port 127.0.0.1", "set ftp:passive-mode off", "PORT 127,0,0,1,"},
    {"passive", "--ftp-pasv", "set ftp:passive-mode on", "227 Entering Passive Mode (127,0,0,1,"},
};

// Produces pseudo-random bytes that depend only on size and seed, so the expected data never has
// to be stored. Each byte is the low eight bits of a 32-bit state after three shift-and-xor steps.
std::string patternBytes(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    // The multiplier is odd, so multiplying is invertible modulo 2^32, and distinct seeds start
    // from distinct states.
    std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 255);
    }
    return out;
}


// Each test gets its own sandbox and a freshly started server. home is what the server serves to
// bob, local is the client's side, and data is the server's own directory.
class DataInteropTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        fs::create_directories(path("home"));
        fs::create_directories(path("local"));
        fs::create_directories(path("data"));
        server = std::make_unique<Vesk2ServerProcess>(path("data"), path("home") + "/",
                                                      std::vector<Vesk2Account>{{"bob", "pw", kKeyText}},
                                                      path("server.log"));
        // An empty error() means the server came up. Otherwise the test stops here and prints the
        // server log.
        ASSERT_EQ(server->error(), "") << readFile("server.log");
        // Every client command line is built from this port, so it is read only after start-up
        // succeeded.
        port = server->port();
    }
    void TearDown() override
    {
        // The log is printed only for failed tests, which keeps passing runs quiet.
        if (HasFailure())
            std::cerr << "---- server log ----\n" << readFile("server.log") << "\n";
        // The server is stopped before the sandbox's own teardown runs, while its directories
        // still exist.
        server.reset();
        Sandbox::TearDown();
    }

    // home() names a file as the server stores it and local() as the client stores it. url() names
    // it as clients request it, relative to the account's root.
    std::string home(const std::string& name) const { return path("home/" + name); }
    std::string local(const std::string& name) const { return path("local/" + name); }
    std::string url(const std::string& name) const
    {
        return "ftp://127.0.0.1:" + std::to_string(port) + "/" + name;
    }
    void writeAt(const std::string& fullPath, const std::string& bytes) const
    {
        // Binary mode keeps the bytes unchanged, and trunc drops any older, longer contents, so
        // the file holds exactly bytes afterwards.
        std::ofstream out(fullPath, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Runs curl with the mode's data-connection flag; true when it succeeded.
    bool curl(const Mode& mode, const std::string& args, std::string* output = nullptr)
    {
        // stderr is merged into the output, so the error text from curl's -sS appears in failure
        // messages.
        const CommandResult r =
            runCommand("curl -sS --max-time 60 -u bob:pw " + std::string(mode.curlFlag) + " " + args + " 2>&1", 90);
        if (output)
            *output = r.output;
        // The EXPECT records the failure together with curl's output. The returned flag lets the
        // caller stop with ASSERT_TRUE.
        EXPECT_EQ(r.exitCode, 0) << "curl " << args << "\n" << r.output;
        return r.exitCode == 0;
    }

    // Runs lftp commands in one session; true when they all succeeded.
    // Both kinds of data connection were really used.
    void expectBothModesUsed()
    {
        const std::string log = readFile("server.log");
        EXPECT_NE(log.find("> PORT 127,0,0,1,"), std::string::npos);
        EXPECT_NE(log.find("< 227 Entering Passive Mode (127,0,0,1,"), std::string::npos);
    }

    // All commands run in one lftp -c session after the settings. debug 9 puts the protocol trace
    // into the output, which must contain mode.trace to show that the chosen data connection was
    // really used.
    bool lftp(const Mode& mode, const std::string& commands, std::string* output = nullptr)
    {
        // prefer-epsv no keeps lftp on PASV, so the passive trace shows a 227 reply. clobber yes
        // lets get overwrite local files that already exist.
        const std::string script = "debug 9; " + std::string(mode.lftpSetting) +
                                   "; set ftp:ssl-allow no; set ftp:prefer-epsv no; set net:max-retries 1; "
                                   "set net:timeout 20; set xfer:clobber yes; open -u bob,pw 127.0.0.1:" +
                                   std::to_string(port) + "; " + commands;
        const CommandResult r = runCommand("lftp -c \"" + script + "\" 2>&1", 120);
        if (output)
            *output = r.output;
        EXPECT_EQ(r.exitCode, 0) << "lftp " << commands << "\n" << r.output;
        EXPECT_NE(r.output.find(mode.trace), std::string::npos) << "lftp " << commands << "\n" << r.output;
        return r.exitCode == 0;
    }

    int port = 0;
    std::unique_ptr<Vesk2ServerProcess> server;
};

// For each mode and size the test runs a download, upload, append, resumed download and resumed
// upload, each checked byte for byte, then two listings per mode.
TEST_F(DataInteropTest, CurlTransfersEveryWayInBothModes)
{
    if (!haveTool("curl"))
        GTEST_SKIP() << "curl is not installed (scripts/setup.sh --tests installs it)";
    for (const Mode& mode : kModes) {
        for (std::size_t size : kSizes) {
            SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(size));
            // The tag keeps names unique across sizes and modes, which share one home. For
            // example, size 2049 in active mode gives "file2049active", "up2049active" and so on.
            const std::string tag = std::to_string(size) + mode.name;
            const std::string bytes = patternBytes(size, static_cast<unsigned>(size) + 1);
            // The resumed transfers start from this half. For 2049 bytes, 1024 are already in
            // place and 1025 must follow; for sizes 0 and 1 nothing is in place.
            const std::size_t half = size / 2;
            writeAt(home("file" + tag), bytes);
            writeAt(local("src" + tag), bytes);

            // Download.
            ASSERT_TRUE(curl(mode, "-o " + local("dl" + tag) + " " + url("file" + tag)));
            // Comparing with == inside EXPECT_TRUE keeps a failure from printing megabytes of
            // data.
            EXPECT_TRUE(readWholeFile(local("dl" + tag)) == bytes);
            // Upload.
            ASSERT_TRUE(curl(mode, "-T " + local("src" + tag) + " " + url("up" + tag)));
            EXPECT_TRUE(readWholeFile(home("up" + tag)) == bytes);
            // Append to a file that already holds something.
            writeAt(home("app" + tag), "head");
            ASSERT_TRUE(curl(mode, "--append -T " + local("src" + tag) + " " + url("app" + tag)));
            // For size 0 the file must read just "head".
            EXPECT_TRUE(readWholeFile(home("app" + tag)) == "head" + bytes);
            // Resumed download: REST at the local size, then RETR.
            writeAt(local("res" + tag), bytes.substr(0, half));
            // curl -C - takes the offset from the local file's size, so only the missing part
            // should come over.
            ASSERT_TRUE(curl(mode, "-C - -o " + local("res" + tag) + " " + url("file" + tag)));
            EXPECT_TRUE(readWholeFile(local("res" + tag)) == bytes);
            // Resumed upload: SIZE, then APPE of the rest.
            writeAt(home("rup" + tag), bytes.substr(0, half));
            ASSERT_TRUE(curl(mode, "-C - -T " + local("src" + tag) + " " + url("rup" + tag)));
            EXPECT_TRUE(readWholeFile(home("rup" + tag)) == bytes);
        }
        // Listings, detailed and names only (curl turns their CR LF into LF).
        std::string listing;
        // With neither -o nor --list-only, curl prints the detailed listing of the root, which
        // holds every file written so far.
        ASSERT_TRUE(curl(mode, url(""), &listing));
        EXPECT_NE(listing.find(" file2049" + std::string(mode.name) + "\n"), std::string::npos) << listing;
        // 3145728, the largest size (3u << 20), must appear as the size column followed by a
        // space.
        EXPECT_NE(listing.find(std::to_string(3u << 20) + " "), std::string::npos) << listing;
        ASSERT_TRUE(curl(mode, "--list-only " + url(""), &listing));
        // The leading newline makes this a whole name on its own line. "rup0active" ends with the
        // same text but does not contain this string.
        EXPECT_NE(listing.find("\nup0" + std::string(mode.name) + "\n"), std::string::npos) << listing;
    }
}

TEST_F(DataInteropTest, LftpTransfersInBothModes)
{
    if (!haveTool("lftp"))
        GTEST_SKIP() << "lftp is not installed (scripts/setup.sh --tests installs it)";
    for (const Mode& mode : kModes) {
        for (std::size_t size : kSizes) {
            SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(size));
            const std::string tag = std::to_string(size) + mode.name;
            const std::string bytes = patternBytes(size, static_cast<unsigned>(size) + 7);
            writeAt(home("file" + tag), bytes);
            writeAt(local("src" + tag), bytes);
            // The partial local copy holds the first half, so get -c must add exactly the rest,
            // for 2049 bytes the last 1025.
            writeAt(local("part" + tag), bytes.substr(0, size / 2));
            ASSERT_TRUE(lftp(mode, "get file" + tag + " -o " + local("dl" + tag) + "; put " + local("src" + tag) +
                                       " -o up" + tag + "; get -c file" + tag + " -o " + local("part" + tag)));
            EXPECT_TRUE(readWholeFile(local("dl" + tag)) == bytes);
            EXPECT_TRUE(readWholeFile(home("up" + tag)) == bytes);
            EXPECT_TRUE(readWholeFile(local("part" + tag)) == bytes);
        }
        std::string listing;
        // "ls" gives the detailed listing, where names follow a space; "nlist" gives bare names,
        // one per line.
        ASSERT_TRUE(lftp(mode, "ls; nlist", &listing));
        EXPECT_NE(listing.find(" file2048" + std::string(mode.name)), std::string::npos) << listing;
        EXPECT_NE(listing.find("\nup1" + std::string(mode.name)), std::string::npos) << listing;
    }
}

// REST, ABOR and the key-check challenge from Python's ftplib, which shows
// each reply exactly as the server sent it.
TEST_F(DataInteropTest, RestartAbortAndChallengeFromFtplib)
{
    if (!haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed (scripts/setup.sh --tests installs it)";
    // rest=100 in the script means the resumed copy must equal these bytes from offset 100 on,
    // that is 3145628 bytes.
    const std::string bytes = patternBytes(3u << 20, 99);
    writeAt(home("three.bin"), bytes);
    // Far more than the system's socket buffers hold: the download is still
    // running when ABOR arrives.
    writeAt(home("huge.bin"), "");
    // resize_file grows the empty file to 268435456 bytes of zeros without writing them.
    fs::resize_file(home("huge.bin"), 256u << 20);

    // The script takes the port and the local directory. In passive mode and then active mode it
    // fetches three.bin from offset 100 and whole, then starts RETR huge.bin. It reads one block
    // so the transfer is under way, sends ABOR straight on the control socket and prints the next
    // two replies. Finally it fetches the challenge and prints the SYST reply.
    const std::string script = R"PY(
import ftplib, sys
out = sys.argv[2]
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", int(sys.argv[1]), timeout=30)
ftp.login("bob", "pw")
ftp.voidcmd("TYPE I")
for passive in (True, False):
    ftp.set_pasv(passive)
    tag = "p" if passive else "a"
    with open(out + "/rest-" + tag, "wb") as f:
        ftp.retrbinary("RETR three.bin", f.write, rest=100)
    with open(out + "/full-" + tag, "wb") as f:
        ftp.retrbinary("RETR three.bin", f.write)
    conn = ftp.transfercmd("RETR huge.bin")
    conn.recv(65536)
    ftp.sock.sendall(b"ABOR\r\n")
    print("after-abor:", ftp.getline())
    print("after-abor:", ftp.getline())
    conn.close()
ftp.set_pasv(True)
with open(out + "/challenge", "wb") as f:
    ftp.retrbinary("RETR *encryption.key*", f.write)
print("syst:", ftp.sendcmd("SYST"))
ftp.quit()
)PY";
    writeAt(path("client.py"), script);
    const CommandResult r =
        runCommand("python3 " + path("client.py") + " " + std::to_string(port) + " " + path("local") + " 2>&1", 120);
    // The script exits nonzero on any uncaught exception, including the errors ftplib raises for
    // error replies.
    ASSERT_EQ(r.exitCode, 0) << r.output;

    for (const char* tag : {"p", "a"}) {
        SCOPED_TRACE(tag);
        EXPECT_TRUE(readWholeFile(local(std::string("rest-") + tag)) == bytes.substr(100));
        EXPECT_TRUE(readWholeFile(local(std::string("full-") + tag)) == bytes);
    }
    std::size_t aborted = 0, abor = 0;
    // Each "after-abor: " line is cut down to the reply after it; 12 is the length of that prefix.
    // The order of the two replies is not checked, only how many of each arrive.
    for (std::size_t at = 0; (at = r.output.find("after-abor: ", at)) != std::string::npos; ++at) {
        const std::string line = r.output.substr(at + 12, r.output.find('\n', at) - at - 12);
        aborted += line == "501 Cannot RETR. ABORT requested by client";
        abor += line == "225 ABOR command successful.";
    }
    // Two of each are expected: one pair from the passive pass, one from the active.
    EXPECT_EQ(aborted, 2u) << r.output;
    EXPECT_EQ(abor, 2u) << r.output;

    const std::string challenge = readWholeFile(local("challenge"));
    // The fetched challenge must verify against the account's key text. On failure the message
    // gives how many bytes arrived.
    EXPECT_EQ(crypto::verifyKeyChallenge(kKeyText, challenge), crypto::KeyCheckResult::kcSuccess)
        << challenge.size() << " bytes came; " << r.output;
    EXPECT_NE(r.output.find("syst: 215 UNIX Type: VESK Version 2.0.7.337 - Encryption ENABLED"), std::string::npos)
        << r.output;
}

} // namespace
