// Real clients against the vesk2 program's server using the protocol's
// extensions: curl, which tries EPSV and EPRT before PASV and PORT; Python's
// ftplib reading FEAT, machine listings and their "perm" facts under an
// account's rights; lftp mirroring a tree through MLSD.

#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/vesk2_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::test;

namespace {

namespace fs = std::filesystem;

// Limit handed to runCommand for the Python and lftp clients.
constexpr int kClientTimeoutSeconds = 120;

// Same generator as in the data tests: one byte per three shift-and-xor steps on a 32-bit state,
// so a given size and seed always give the same bytes.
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

// The tree: home/ with "a.txt" (6 bytes, last written 2003-04-05 06:07:08
// UTC), "sub/in.txt", "up/" and the symbolic link "link.txt" to "a.txt";
// "secret/" beside home. "subway" is a permanent link to home/sub/, which
// clients see as the virtual directory "/subv/".
//
// bob has every right on home (and may walk to it from "/"); amy has Read,
// List, Write and Rename on home, Read, List and Delete on sub, and Write
// and Create on up and below.
class ExtensionInteropTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // home keeps its trailing slash. It is joined directly with names and passed as is to the
        // server and to the Python client.
        home = dir() + "home/";
        writeFile("home/a.txt", "hello\n");
        writeFile("home/sub/in.txt", "inside");
        fs::create_directories(path("home/up"));
        fs::create_directories(path("secret"));
        writeFile("secret/x.txt", "no");
        fs::create_directories(path("local"));
        // The link target is relative, so clients see it as "a.txt". The MLSD fact reads
        // slink:a.txt, and lftp's mirror recreates the same link.
        fs::create_symlink("a.txt", home + "link.txt");
        // The fixed time set on a.txt is what the modify fact must show in the mlst-all check. A
        // failed conversion or update stops the test here.
        const auto when = platform::fromUtcTime(platform::DateTime{2003, 4, 5, 6, 7, 8, 0});
        ASSERT_TRUE(when);
        ASSERT_TRUE(platform::setModifiedTime(home + "a.txt", *when));

        Vesk2ServerOptions options;
        // The link entry makes "subway" point at "/subv/", and the virtual directory maps "/subv/"
        // to home/sub/. Listings therefore show subway as a link to /subv/.
        options.commands = {{"list", "link", "add", home + "sub/", "subway"},
                            {"list", "vdir", "add", home + "sub/", "/subv/"}};
        // amy's list pairs each directory with its rights letters. The ftplib test sees these as
        // the perm facts in MLSD.
        server = std::make_unique<Vesk2ServerProcess>(
            path("data"), home,
            std::vector<Vesk2Account>{
                {"bob", "pw", "", "", {}},
                {"amy", "pw", "", "",
                 {{home, "RLWN"}, {home + "sub/", "RLD"}, {home + "up/", "WCI"}}},
            },
            path("server.log"), options);
        ASSERT_EQ(server->error(), "") << readFile("server.log");
        port = server->port();
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "---- server log ----\n" << readFile("server.log") << "\n";
        // This is checked before the server is stopped, so a test whose commands ended the server
        // fails even if all its own checks passed.
        EXPECT_TRUE(server->running()) << "the server ended";
        server.reset();
        Sandbox::TearDown();
    }

    std::string url(const std::string& name) const
    {
        return "ftp://127.0.0.1:" + std::to_string(port) + "/" + name;
    }
    std::string local(const std::string& name) const { return path("local/" + name); }

    // Runs curl verbosely (the trace shows every command and reply); true when it worked.
    bool curl(const std::string& flags, const std::string& args, std::string& trace)
    {
        // -v writes every command ("> ") and reply ("< ") to stderr, which is merged here. trace
        // is replaced on each call, so callers check it right after each command.
        const CommandResult r = runCommand("curl -sS -v --max-time 60 -u bob:pw " + flags + " " + args + " 2>&1", 90);
        trace = r.output;
        EXPECT_EQ(r.exitCode, 0) << "curl " << flags << " " << args << "\n" << r.output;
        return r.exitCode == 0;
    }

    std::string home;
    int port = 0;
    std::unique_ptr<Vesk2ServerProcess> server;
};

TEST_F(ExtensionInteropTest, CurlUsesTheExtendedCommandsFirstAndTheOldOnesOnRequest)
{
    if (!haveTool("curl"))
        GTEST_SKIP() << "curl is not installed (scripts/setup.sh --tests installs it)";
    // Describes one way of opening the data connection: curl's flags, the command and reply its
    // trace must show, and the command curl must not have fallen back to.
    struct Mode {
        const char* name;
        const char* flags;
        const char* command; // what curl's trace shows it sending
        const char* reply;   // and the server answering
        const char* unused;  // the command curl must not have needed
    };
    // With no flags curl starts with EPSV and must never send PASV; --disable-epsv forces PASV;
    // --ftp-port makes curl send EPRT, which the server accepts, so no PORT follows. The first two
    // commands end in CR LF, so "> EPSV\r\n" matches only the bare command.
    const Mode modes[] = {
        {"EPSV", "", "> EPSV\r\n", "< 229 Entering Extended Passive Mode (|||", "> PASV"},
        {"PASV", "--disable-epsv", "> PASV\r\n", "< 227 Entering Passive Mode (127,0,0,1,", "> EPSV"},
        {"EPRT", "--ftp-port 127.0.0.1", "> EPRT |1|127.0.0.1|", "< 200 EPRT command successful.", "> PORT"},
    };
    const std::string bytes = patternBytes(3u << 20, 5);
    {
        std::ofstream out(home + "big.bin", std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream up(local("up.bin"), std::ios::binary);
        up.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        const std::string tag = mode.name;
        std::string trace;
        ASSERT_TRUE(curl(mode.flags, "-o " + local("dl" + tag) + " " + url("big.bin"), trace));
        EXPECT_TRUE(readWholeFile(local("dl" + tag)) == bytes);
        for (const std::string& want : {std::string(mode.command), std::string(mode.reply)})
            EXPECT_NE(trace.find(want), std::string::npos) << want << "\n" << trace;
        EXPECT_EQ(trace.find(mode.unused), std::string::npos) << trace;

        // The upload goes into up/. The mode's reply must appear again, which shows the upload
        // used the same kind of data connection.
        ASSERT_TRUE(curl(mode.flags, "-T " + local("up.bin") + " " + url("up/" + tag + ".bin"), trace));
        EXPECT_TRUE(readWholeFile(home + "up/" + tag + ".bin") == bytes);
        EXPECT_NE(trace.find(mode.reply), std::string::npos) << trace;

        ASSERT_TRUE(curl(mode.flags, url(""), trace));
        // 3145728 is big.bin's size (3u << 20). The spaces around it mark the size column of the
        // root listing.
        EXPECT_NE(trace.find(" 3145728 "), std::string::npos) << trace;
        EXPECT_NE(trace.find(" big.bin\n"), std::string::npos) << trace;
        EXPECT_NE(trace.find("subway -> /subv/"), std::string::npos) << trace;
        ASSERT_TRUE(curl(mode.flags, "--list-only " + url("sub/"), trace));
        EXPECT_NE(trace.find("\nin.txt\n"), std::string::npos) << trace;
        // The names-only listing of sub/ must show in.txt as a whole line and must also have used
        // the mode's command.
        EXPECT_NE(trace.find(mode.command), std::string::npos) << trace;
    }
}

TEST_F(ExtensionInteropTest, FtplibReadsFeaturesAndFactsUnderTheAccountsRights)
{
    if (!haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed (scripts/setup.sh --tests installs it)";
    // The script logs in as amy. run() prints a tag, then "|" and the reply on success, or "!" and
    // the error text on any ftplib error, so a refused command does not end the script. Newlines
    // in multi-line replies become "/" so each result fits on one line. ftplib's mlsd with facts
    // sends OPTS MLST for type, size and perm first, which is why the later MLST shows only those.
    writeFile("client.py", R"PY(import ftplib, socket, sys
home, secret = sys.argv[2], sys.argv[3]
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", int(sys.argv[1]), timeout=30)

def run(tag, call):
    try:
        print(tag + "|" + str(call()), flush=True)
    except ftplib.all_errors as e:
        print(tag + "!" + str(e), flush=True)

run("feat", lambda: ftp.sendcmd("FEAT").replace("\n", "/"))
run("utf8", lambda: ftp.sendcmd("OPTS UTF8 ON"))
ftp.login("amy", "pw")
for name, facts in ftp.mlsd(facts=["type", "size", "perm"]):
    print("entry|" + name + "|" + ";".join(k + "=" + facts[k] for k in sorted(facts)), flush=True)
run("mlst", lambda: ftp.sendcmd("MLST a.txt").replace("\n", "/"))
run("mlst-all", lambda: (ftp.sendcmd("OPTS MLST type;size;modify;perm;unique;") + "\n" +
                         ftp.sendcmd("MLST a.txt")).replace("\n", "/"))
run("mlst-secret", lambda: ftp.sendcmd("MLST " + secret + "x.txt"))
for command in ("LIST", "MLSD"):
    lines = []
    run(command.lower() + "-secret", lambda: ftp.retrlines(command + " " + secret, lines.append))
    print(command.lower() + "-secret-lines|" + str(len(lines)), flush=True)
run("eprt-foreign", lambda: ftp.sendcmd("EPRT |1|10.0.0.5|5000|"))
run("eprt-v6", lambda: ftp.sendcmd("EPRT |2|::1|5000|"))
run("epsv-all", lambda: ftp.sendcmd("EPSV ALL"))
run("port-after", lambda: ftp.sendcmd("PORT 127,0,0,1,19,136"))
run("pasv-after", lambda: ftp.sendcmd("PASV"))
# ftplib sends EPSV instead of PASV on anything but IPv4.
ftp.af = socket.AF_INET6
with open(sys.argv[4], "wb") as f:
    run("retr-epsv", lambda: ftp.retrbinary("RETR a.txt", f.write))
ftp.quit()
)PY");
    const CommandResult r = runCommand("python3 " + path("client.py") + " " + std::to_string(port) + " " + home +
                                           " " + dir() + "secret/ " + local("a.txt") + " 2>&1",
                                       kClientTimeoutSeconds);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::map<std::string, std::string> results;
    std::map<std::string, std::string> entries;
    // Every output line must carry a mark. "entry|a.txt|perm=afrw;size=6;type=file" files its
    // facts under "a.txt". Any other line keeps its mark, so "utf8|200 UTF8 set to on." is stored
    // as "|200 UTF8 set to on." and errors start with "!".
    for (const std::string& line : linesOf(r.output)) {
        const std::size_t mark = line.find_first_of("|!");
        ASSERT_NE(mark, std::string::npos) << line;
        const std::string tag = line.substr(0, mark);
        if (tag == "entry") {
            const std::size_t bar = line.find('|', mark + 1);
            entries[line.substr(mark + 1, bar - mark - 1)] = line.substr(bar + 1);
        } else {
            results[tag] = line.substr(mark);
        }
    }
    // FEAT is sent before login. Each line of the multi-line reply appears between the "/"
    // separators the script added.
    EXPECT_EQ(results["feat"], "|211-Extensions supported:/ MLST type*;size*;modify*;perm*;unique*;/ EPSV/ EPRT/"
                               " UTF8/ SIZE/ MDTM/211 End");
    EXPECT_EQ(results["utf8"], "|200 UTF8 set to on.");

    // amy's rights turned into "perm": on home Read, List, Write and Rename
    // (nothing on the directory above it); Read, List and Delete on sub;
    // Write and Create passed down from up.
    const std::map<std::string, std::string> wantEntries = {
        {".", "perm=cel;type=cdir"},
        {"..", "perm=;type=pdir"},
        {"a.txt", "perm=afrw;size=6;type=file"},
        {"link.txt", "perm=afrw;size=6;type=OS.unix=slink:a.txt"},
        {"sub", "perm=eflp;type=dir"},
        {"up", "perm=cfm;type=dir"},
        {"subway", "perm=elp;type=OS.unix=slink:/subv/"},
    };
    // The map is compared whole, so any extra or missing entry fails. The script sorts facts by
    // name, which is why type comes last in each entry.
    EXPECT_EQ(entries, wantEntries);
    // OPTS MLST chose fewer facts for the listing; MLST shows those.
    EXPECT_EQ(results["mlst"], "|250-Listing " + home + "a.txt/ type=file;size=6;perm=afrw; " + home +
                                   "a.txt/250 End");
    // rfind with position 0 checks only the prefix, because the unique fact's value is not fixed.
    // Every fact named in OPTS MLST is shown, modify included.
    EXPECT_EQ(results["mlst-all"].rfind("|200 MLST OPTS type;size;modify;perm;unique;/250-Listing " + home +
                                            "a.txt/ type=file;size=6;modify=20030405060708;perm=afrw;unique=",
                                        0),
              0u)
        << results["mlst-all"];

    // A directory outside the account's rights: LIST and MLSD answer alike,
    // with an empty listing; MLST as if there were nothing.
    EXPECT_EQ(results["list-secret"], "|226 File sent ok");
    // Both listings must end normally with no lines at all. MLST gives the same 550 that a missing
    // file would.
    EXPECT_EQ(results["mlsd-secret"], "|226 File sent ok");
    EXPECT_EQ(results["list-secret-lines"], "|0");
    EXPECT_EQ(results["mlsd-secret-lines"], "|0");
    EXPECT_EQ(results["mlst-secret"], "!550 '" + dir() + "secret/x.txt': no such file or directory.");

    // An EPRT naming an address other than the client's is refused. One of family 2 gets a 522
    // that names the supported family 1.
    EXPECT_EQ(results["eprt-foreign"], "!501 Invalid EPRT command.");
    EXPECT_EQ(results["eprt-v6"], "!522 Network protocol not supported, use (1)");
    // After EPSV ALL the server refuses PORT and PASV with 503. The download that follows still
    // works because ftplib, with af set to IPv6, asks for EPSV.
    EXPECT_EQ(results["epsv-all"], "|200 EPSV ALL command successful.");
    EXPECT_EQ(results["port-after"], "!503 PORT not allowed after EPSV ALL.");
    EXPECT_EQ(results["pasv-after"], "!503 PASV not allowed after EPSV ALL.");
    EXPECT_EQ(results["retr-epsv"], "|226 File sent ok");
    EXPECT_EQ(readWholeFile(local("a.txt")), "hello\n");
}

TEST_F(ExtensionInteropTest, LftpMirrorsATreeThroughMachineListings)
{
    if (!haveTool("lftp"))
        GTEST_SKIP() << "lftp is not installed (scripts/setup.sh --tests installs it)";
    // Passive mode with EPSV preferred, so the trace must show the 229 reply. "mirror ." copies
    // the account's whole root into local/tree.
    const std::string script = "debug 5; set ftp:ssl-allow no; set ftp:passive-mode on; set ftp:prefer-epsv yes; "
                               "set net:max-retries 1; set net:timeout 20; open -u bob,pw 127.0.0.1:" +
                               std::to_string(port) + "; mirror . " + local("tree");
    // HOME points at the sandbox, so lftp looks for its per-user files there rather than in the
    // real home directory.
    const CommandResult r = runCommand("HOME=" + dir() + " lftp -c \"" + script + "\" 2>&1", kClientTimeoutSeconds);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("---> MLSD"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("<--- 229 Entering Extended Passive Mode (|||"), std::string::npos) << r.output;
    EXPECT_EQ(readWholeFile(local("tree/a.txt")), "hello\n");
    EXPECT_EQ(readWholeFile(local("tree/sub/in.txt")), "inside");
    EXPECT_TRUE(fs::is_directory(local("tree/up")));
    // Links stay links, as the listing says.
    EXPECT_TRUE(fs::is_symlink(local("tree/link.txt")));
    EXPECT_EQ(fs::read_symlink(local("tree/link.txt")).string(), "a.txt");
    // subway keeps its absolute target "/subv/" as listed; it is not replaced by a copy of the
    // directory it leads to.
    EXPECT_TRUE(fs::is_symlink(local("tree/subway")));
    EXPECT_EQ(fs::read_symlink(local("tree/subway")).string(), "/subv/");
}

} // namespace
