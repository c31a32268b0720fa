// Listings captured from real servers: vsftpd, pure-ftpd and ProFTPD started
// by the test on 127.0.0.1, and our own server, each listing one small
// directory with known entries through the session controller. pure-ftpd and
// ProFTPD name MLST in their features: their listings come by MLSD, with
// exact sizes and times to the second; vsftpd lists by LIST, parsed in the
// style the server's SYST answer chose. All of them answer EPSV.

#include "client/listing_parser.h"
#include "client/machine_listing.h"
#include "client/session_fixture.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/child_process.h"
#include "support/vesk2_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::client;
using namespace vesk2::client::testing;
using test::ChildProcess;

namespace {

constexpr int kStartMs = 10000;
// Where scripts/setup.sh unpacks the servers that Debian does not let be
// installed beside vsftpd.
constexpr char kPeerRoot[] = "/opt/vesk2-peers";
constexpr char kUser[] = "tester";
constexpr char kPassword[] = "secret";
// crypt(3) SHA-512 of kPassword: pure-ftpd and ProFTPD check it quickly.
constexpr char kPasswordHash[] =
    "$6$vesk2salt$qkIlJfksCu4OAO9d7wCwv5wN4TX79yE6WIwFdzAXA0F7NZhlVoecwVxGgmagQKCmJsuX9eyTLgaejEu1W79GM1";
constexpr char kUnprivileged[] = "65534"; // nobody: who the peers serve the test user as

// A peer program: on the PATH, or unpacked under kPeerRoot; empty when neither.
std::string peerProgram(const std::string& name, const char* folder)
{
    if (test::haveTool(name))
        return name;
    const std::string unpacked = std::string(kPeerRoot) + "/usr/" + folder + "/" + name;
    return platform::fileExists(unpacked) ? unpacked : std::string();
}

bool runningAsRoot() { return test::runCommand("id -u", 10).output == "0\n"; }

struct WantRow {
    const char* name;
    int icon;
    const char* size;
    const char* listDate;    // as a LIST line shows it
    const char* machineDate; // from MLSD: the local time the test set, to the second
};

// The entries of list/ as every server shows them, in the pane's order
// (directories first); big.bin is larger than 32 bits can count.
const WantRow kWant[] = {
    {"docs", riDirectory, "<DIR>", "Mar 12  2001", "2001-03-12 12:00:07"},
    {"big.bin", riFile, "5000000123", "Jan 15  2001", "2001-01-15 12:34:56"},
    {"plain.txt", riFile, "5", "Jan 15  2001", "2001-01-15 12:34:56"},
    {"with space.txt", riFile, "1234", "Jan 15  2001", "2001-01-15 12:34:56"},
};
constexpr std::uint64_t kBigSize = 5000000123ULL;

// The remote tree the queue downloads: docs/ of list/.
const std::vector<std::pair<std::string, std::string>> kDocs = {{"docs/inner.txt", "inner"},
                                                                {"docs/sub/deep.txt", "deep!"}};

class ListingPeersTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // The peers serve the directory as an unprivileged user.
        namespace fs = std::filesystem;
        fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(path("root/list/docs/sub"));
        for (const auto& [name, text] : kDocs)
            writeFile("root/list/" + name, text);
        writeFile("root/list/plain.txt", "alpha");
        writeFile("root/list/with space.txt", std::string(1234, 'x'));
        writeFile("root/list/big.bin", "");
        fs::resize_file(path("root/list/big.bin"), kBigSize); // sparse
        for (const char* name : {"plain.txt", "with space.txt", "big.bin"})
            setTime(std::string("root/list/") + name, {2001, 1, 15, 12, 34, 56, 0});
        setTime("root/list/docs", {2001, 3, 12, 12, 0, 7, 0});
    }

    void TearDown() override
    {
        if (client && client->Connected()) {
            controller->Disconnect();
            waitForEnd();
        }
        SessionTest::TearDown();
        m_children.clear();
    }

    void setTime(const std::string& name, const platform::DateTime& local)
    {
        const std::optional<platform::TimePoint> when = platform::fromLocalTime(local);
        ASSERT_TRUE(when && platform::setModifiedTime(path(name), *when)) << name;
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

    int startVsftpd()
    {
        std::filesystem::create_directories(path("empty"));
        const int port = test::freeLoopbackPort();
        writeFile("vsftpd.conf", "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                                 "listen_port=" + std::to_string(port) + "\n"
                                 "background=NO\nanonymous_enable=YES\nno_anon_password=NO\n"
                                 "anon_root=" + path("root") + "\nlocal_enable=NO\npasv_enable=YES\n"
                                 "secure_chroot_dir=" + path("empty") + "\n"
                                 "run_as_launching_user=YES\nseccomp_sandbox=NO\nisolate=NO\n"
                                 "isolate_network=NO\nxferlog_enable=NO\n");
        return start({"vsftpd", path("vsftpd.conf")}, port, "vsftpd.log") ? port : 0;
    }

    // pure-ftpd with one virtual user chrooted to list/.
    int startPureFtpd(const std::string& program, const std::string& purePw)
    {
        writeFile("pure.passwd", std::string(kUser) + ":" + kPasswordHash + ":" + kUnprivileged + ":" +
                                     kUnprivileged + "::" + path("root/list") + "/./::::::::::::\n");
        const test::CommandResult made =
            test::runCommand(purePw + " mkdb '" + path("pure.pdb") + "' -f '" + path("pure.passwd") + "'", 30);
        if (made.exitCode != 0) {
            ADD_FAILURE() << "pure-pw mkdb failed: " << made.output;
            return 0;
        }
        const int port = test::freeLoopbackPort();
        return start({program, "-S", "127.0.0.1," + std::to_string(port), "-l", "puredb:" + path("pure.pdb"), "-E",
                      "-H"},
                     port, "pure-ftpd.log")
                   ? port
                   : 0;
    }

    // ProFTPD in the foreground with one user of its own file, chrooted to list/.
    int startProftpd(const std::string& program)
    {
        writeFile("ftpd.passwd", std::string(kUser) + ":" + kPasswordHash + ":" + kUnprivileged + ":" +
                                     kUnprivileged + "::" + path("root/list") + ":/bin/sh\n");
        std::filesystem::permissions(path("ftpd.passwd"), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write);
        const int port = test::freeLoopbackPort();
        writeFile("proftpd.conf", "ServerType standalone\nDefaultServer on\nDefaultAddress 127.0.0.1\n"
                                  "Port " + std::to_string(port) + "\nUseIPv6 off\nUser nobody\nGroup nogroup\n"
                                  "PidFile " + path("proftpd.pid") + "\n"
                                  "ScoreboardFile " + path("proftpd.scoreboard") + "\n"
                                  "DelayTable none\nWtmpLog off\nTransferLog none\nUseReverseDNS off\n"
                                  "SystemLog " + path("proftpd.system.log") + "\n"
                                  "RequireValidShell off\nAuthOrder mod_auth_file.c\n"
                                  "AuthUserFile " + path("ftpd.passwd") + "\nDefaultRoot ~\n");
        return start({program, "-n", "-c", path("proftpd.conf")}, port, "proftpd.log") ? port : 0;
    }

    // Connects, lists the site's remote directory, and parses the listing in
    // the style SYST chose.
    std::vector<RemoteRow> listThrough(sites::SiteRecord s)
    {
        s.Passive = true;
        sites.site = s;
        const std::size_t before = listing.listings.size();
        if (!controller->QuickConnect() || !waitForListing(before + 1)) {
            ADD_FAILURE() << "no listing:\n" << clientLogText();
            return {};
        }
        EXPECT_EQ(listing.listings.back().status, 0);
        std::vector<RemoteRow> rows;
        for (std::string_view line : listingLines(listing.listings.back().text)) {
            RemoteRow row;
            if (ParseListingLine(line, controller->ListingStyle, row))
                rows.push_back(row);
        }
        sortRemoteRows(rows, scolName, true);
        return rows;
    }

    // The rows in the format of the listing's command: LIST's dates, or
    // MLSD's times to the second.
    void expectRows(const std::vector<RemoteRow>& rows)
    {
        const bool machine = controller->ListingStyle == lsMachine;
        std::string text;
        for (const RemoteRow& r : rows)
            text += remoteRowTsv(r) + "\n";
        SCOPED_TRACE("parsed:\n" + text + "listing:\n" + listing.listings.back().text);
        ASSERT_EQ(rows.size(), std::size(kWant));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].name, kWant[i].name);
            EXPECT_EQ(rows[i].icon, kWant[i].icon);
            ASSERT_EQ(rows[i].details.size(), 2u);
            EXPECT_EQ(rows[i].details[0], kWant[i].size);
            EXPECT_EQ(rows[i].details[1], machine ? kWant[i].machineDate : kWant[i].listDate);
        }
    }

    // The client log's commands and reply codes say the listing went by
    // EPSV and `command`.
    void expectExtendedPassiveAnd(const std::string& command)
    {
        EXPECT_TRUE(logged("SEND -> EPSV")) << clientLogText();
        EXPECT_TRUE(loggedStart("RECV <- 229 ")) << clientLogText();
        EXPECT_FALSE(logged("SEND -> PASV")) << clientLogText();
        EXPECT_TRUE(logged("SEND -> " + command)) << clientLogText();
    }

    // `vesk2 client URL ARGS`, its standard output (the listing) alone.
    test::CommandResult commandLine(const std::string& url, const std::string& args)
    {
        return test::runCommand("VESK2_HOME=" + test::shellQuote(path("client")) + " " +
                                    test::shellQuote(test::vesk2Binary()) + " client " + test::shellQuote(url) + " " +
                                    args + " 2>>" + test::shellQuote(path("client.log")),
                                60);
    }

    // The command line against a peer that lists by MLSD: --ls prints the
    // rows (type, size, time, name), --format tsv the pane's rows, and
    // --get-tree walks docs/ through the queue.
    void expectCommandLineByMlsd(const std::string& url)
    {
        test::CommandResult run = commandLine(url, "--ls --passive");
        ASSERT_EQ(run.exitCode, 0) << readFile("client.log");
        std::vector<std::string> lines = test::linesOf(run.output);
        std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
            return a.substr(38) < b.substr(38); // by name
        });
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "-      5000000123  2001-01-15 12:34:56  big.bin",
                             "d           <DIR>  2001-03-12 12:00:07  docs",
                             "-               5  2001-01-15 12:34:56  plain.txt",
                             "-            1234  2001-01-15 12:34:56  with space.txt"}))
            << run.output;

        run = commandLine(url, "--ls --format tsv --passive");
        ASSERT_EQ(run.exitCode, 0) << readFile("client.log");
        lines = test::linesOf(run.output);
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"big.bin\tfile\t5000000123\t2001-01-15 12:34:56",
                                                   "docs\tdir\t<DIR>\t2001-03-12 12:00:07",
                                                   "plain.txt\tfile\t5\t2001-01-15 12:34:56",
                                                   "with space.txt\tfile\t1234\t2001-01-15 12:34:56"}))
            << run.output;

        std::filesystem::create_directories(path("local"));
        run = commandLine(url, "--get-tree /docs " + test::shellQuote(path("local")) + " --passive");
        ASSERT_EQ(run.exitCode, 0) << readFile("client.log");
        for (const auto& [name, text] : kDocs)
            EXPECT_EQ(readFile("local/" + name), text) << name;
        const std::string log = readFile("client.log");
        EXPECT_NE(log.find("SEND -> MLSD"), std::string::npos) << log;
        EXPECT_EQ(log.find("SEND -> LIST"), std::string::npos) << log;
    }

private:
    std::vector<std::unique_ptr<ChildProcess>> m_children;
};

TEST_F(ListingPeersTest, Vsftpd)
{
    if (!test::haveTool("vsftpd"))
        GTEST_SKIP() << "vsftpd is not installed (scripts/setup.sh --tests installs it)";
    const int port = startVsftpd();
    ASSERT_NE(port, 0);
    sites::SiteRecord s = site("vsftpd", std::to_string(port), "anonymous", "guest@");
    s.DefaultRemoteDir = path("root/list"); // anonymous is not confined to its root here
    expectRows(listThrough(s));
    EXPECT_EQ(controller->ListingStyle, lsGeneric);
    EXPECT_FALSE(client->Features().has("MLST"));
    expectExtendedPassiveAnd("LIST");
}

// The command line prints the parsed rows: name, kind, size and date.
TEST_F(ListingPeersTest, CommandLineTsvRows)
{
    if (!test::haveTool("vsftpd"))
        GTEST_SKIP() << "vsftpd is not installed (scripts/setup.sh --tests installs it)";
    const int port = startVsftpd();
    ASSERT_NE(port, 0);
    const std::string url = "ftp://anonymous:guest@127.0.0.1:" + std::to_string(port) + "/" + path("root/list");
    const std::string command = "VESK2_HOME='" + path("client") + "' '" + test::vesk2Binary() + "' client '" + url +
                                "' --ls --format tsv --passive 2>/dev/null";
    const test::CommandResult run = test::runCommand(command, 60);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> lines = test::linesOf(run.output);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"big.bin\tfile\t5000000123\tJan 15  2001",
                                               "docs\tdir\t<DIR>\tMar 12  2001",
                                               "plain.txt\tfile\t5\tJan 15  2001",
                                               "with space.txt\tfile\t1234\tJan 15  2001"}));
}

TEST_F(ListingPeersTest, PureFtpd)
{
    const std::string program = peerProgram("pure-ftpd", "sbin");
    const std::string purePw = peerProgram("pure-pw", "bin");
    if (program.empty() || purePw.empty() || !runningAsRoot())
        GTEST_SKIP() << "pure-ftpd needs root and scripts/setup.sh --tests";
    const int port = startPureFtpd(program, purePw);
    ASSERT_NE(port, 0);
    expectRows(listThrough(site("pure-ftpd", std::to_string(port), kUser, kPassword)));
    EXPECT_EQ(controller->ListingStyle, lsMachine);
    expectExtendedPassiveAnd("MLSD");
    expectCommandLineByMlsd("ftp://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(port) +
                            "/");
}

TEST_F(ListingPeersTest, Proftpd)
{
    const std::string program = peerProgram("proftpd", "sbin");
    if (program.empty() || !runningAsRoot())
        GTEST_SKIP() << "ProFTPD needs root and scripts/setup.sh --tests";
    const int port = startProftpd(program);
    ASSERT_NE(port, 0);
    expectRows(listThrough(site("proftpd", std::to_string(port), kUser, kPassword)));
    EXPECT_EQ(controller->ListingStyle, lsMachine);
    expectExtendedPassiveAnd("MLSD");
    expectCommandLineByMlsd("ftp://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(port) +
                            "/");
}

TEST_F(ListingPeersTest, OwnServer)
{
    startOwnServer({{kUser, kPassword, ""}});
    sites::SiteRecord s = site("own", ownPort(), kUser, kPassword);
    s.DefaultRemoteDir = path("root/list");
    expectRows(listThrough(s));
    // Whether our own server lists by MLSD depends on its features: by
    // LIST it keeps the style its SYST answer chose.
    EXPECT_EQ(controller->ListingStyle, client->Features().has("MLST") ? lsMachine : lsOwnServer);
}

} // namespace
