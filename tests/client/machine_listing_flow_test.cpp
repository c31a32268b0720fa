// The session controller with the extensions, against the scripted server on
// the test's loop: FEAT after the login (with OPTS UTF8 ON), EPSV, listings
// by MLSD into the remote pane's rows, the fall-backs to PASV and LIST, and
// the queue's directory-tree walk over MLSD listings.

#include "client/machine_listing.h"
#include "client/queue_fixture.h"
#include "client/remote_pane.h"
#include "ftpclient/scripted_server.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::client;
using namespace vesk2::client::testing;

namespace {

// 2001-01-15 12:00:00 UTC.
constexpr std::int64_t kJan15 = 979560000;

class MachineFlowTest : public QueueTest {
protected:
    void SetUp() override
    {
        QueueTest::SetUp();
        scripted = std::make_unique<test::ScriptedServer>(loop);
        // CWD and PWD keep a current directory; MLSD and LIST send its listings.
        scripted->hook = [this](const std::string& verb, const std::string& arg) {
            if (verb == "CWD") {
                if (machineListings.count(arg) == 0 && unixListings.count(arg) == 0) {
                    scripted->send("550 No such directory\r\n");
                    return true;
                }
                cwd = arg;
                scripted->machineListing = machineListings[cwd];
                scripted->listing = unixListings[cwd];
                scripted->send("250 Directory changed\r\n");
                return true;
            }
            if (verb == "PWD") {
                scripted->send("257 \"" + cwd + "\" is the current directory\r\n");
                return true;
            }
            return false;
        };
        pane = std::make_unique<RemotePane>(*controller, *log, ui);
        pane->OnChange = [this] { ++paneChanges; };
        controller->setRemoteListing(&recorder);
    }

    void TearDown() override
    {
        if (client && client->Connected()) {
            controller->Disconnect();
            waitForEnd();
        }
        // The loop must hold nothing when the fixture checks it.
        scripted.reset();
        QueueTest::TearDown();
        pane.reset();
    }

    // The listing sink: the pane loads every listing, and the fixture keeps a copy.
    class Recorder : public RemoteListingSink {
    public:
        explicit Recorder(MachineFlowTest& t) : m_test(t) {}
        void remoteDirectoryShown(const std::string& d) override
        {
            m_test.listing.remoteDirectoryShown(d);
            m_test.pane->remoteDirectoryShown(d);
        }
        void listingArrived(const std::string& file, int status) override
        {
            m_test.listing.listingArrived(file, status);
            m_test.pane->listingArrived(file, status);
        }
        void sessionClosed() override
        {
            m_test.listing.sessionClosed();
            m_test.pane->sessionClosed();
        }

    private:
        MachineFlowTest& m_test;
    };

    void connect(bool passive = true)
    {
        sites.site = site("Scripted", scripted->port(), "user", "secret");
        sites.site.DefaultRemoteDir = "/pub";
        sites.site.DefaultLocalDir = path("home");
        sites.site.Passive = passive;
        const std::size_t listings = listing.listings.size();
        ASSERT_TRUE(controller->QuickConnect());
        ASSERT_TRUE(waitForListing(listings + 1)) << clientLogText();
    }

    // The protocol lines of the client log from the `from`-th on.
    std::vector<std::string> conversation(std::size_t from) const
    {
        std::vector<std::string> lines;
        for (std::size_t i = from; i < clientLog.lines().size(); ++i) {
            const std::string& text = clientLog.lines()[i].text;
            if (text.rfind("SEND -> ", 0) == 0 || text.rfind("RECV <- ", 0) == 0)
                lines.push_back(text.rfind("SEND -> PORT ", 0) == 0 ? "SEND -> PORT" : text);
        }
        // The data port changes from run to run.
        for (std::string& line : lines)
            if (line.rfind("RECV <- 229 ", 0) == 0 || line.rfind("RECV <- 227 ", 0) == 0)
                line = line.substr(0, 11);
        return lines;
    }

    std::vector<std::string> paneNames() const
    {
        std::vector<std::string> names;
        for (const RemoteRow& row : pane->rows())
            names.push_back(row.name);
        return names;
    }

    Recorder recorder{*this};
    std::unique_ptr<test::ScriptedServer> scripted;
    std::unique_ptr<RemotePane> pane;
    std::map<std::string, std::string> machineListings;
    std::map<std::string, std::string> unixListings;
    std::string cwd = "/";
    int paneChanges = 0;
};

} // namespace

TEST_F(MachineFlowTest, AServerWithTheExtensionsListsByMlsdIntoThePane)
{
    scripted->features = " MLST type*;size*;modify*;\r\n UTF8\r\n EPSV\r\n";
    scripted->replies["OPTS"] = "200 UTF8 set to on\r\n";
    scripted->answerEpsv = true;
    machineListings["/pub"] = "type=cdir;modify=20010115120000; /pub\r\n"
                              "type=pdir;modify=20010115120000; /\r\n"
                              "type=file;size=5;modify=20010115120000; plain.txt\r\n"
                              "type=dir;modify=20010115120000; docs\r\n"
                              "type=file;size=1234;modify=20010115120000; with space.txt\r\n";
    unixListings["/pub"] = "-rw-r--r--   1 ftp ftp 5 Jan 15  2001 plain.txt\r\n";
    connect();
    EXPECT_EQ(conversation(0),
              (std::vector<std::string>{"RECV <- 220 Scripted server ready", "SEND -> USER user",
                                        "RECV <- 331 Password required", "SEND -> PASS *************",
                                        "RECV <- 230 Logged in", "SEND -> FEAT", "RECV <- 211-Features:",
                                        "RECV <-  MLST type*;size*;modify*;", "RECV <-  UTF8", "RECV <-  EPSV",
                                        "RECV <- 211 End", "SEND -> OPTS UTF8 ON", "RECV <- 200 UTF8 set to on",
                                        "SEND -> SYST", "RECV <- 215 UNIX Type: L8", "SEND -> CWD /pub",
                                        "RECV <- 250 Directory changed", "SEND -> PWD",
                                        "RECV <- 257 \"/pub\" is the current directory", "SEND -> TYPE A",
                                        "RECV <- 200 Type set", "SEND -> EPSV", "RECV <- 229", "SEND -> MLSD",
                                        "RECV <- 150 Opening data connection", "RECV <- 226 Transfer complete"}))
        << clientLogText();
    EXPECT_EQ(controller->ListingStyle, lsMachine);
    EXPECT_TRUE(client->Features().has("MLST"));
    const std::string when = machineTimeText(kJan15);
    EXPECT_EQ(pane->rows(), (std::vector<RemoteRow>{{"docs", riDirectory, {kDirMarker, when}},
                                                    {"plain.txt", riFile, {"5", when}},
                                                    {"with space.txt", riFile, {"1234", when}}}));

    // The server stops knowing MLSD (502): the listing comes by LIST at once,
    // parsed in the style of SYST, and the session does not ask MLSD again.
    machineListings["/pub"].clear();
    scripted->machineListing.clear();
    std::size_t from = clientLog.lines().size();
    pane->Refresh();
    ASSERT_TRUE(waitForListing(2)) << clientLogText();
    EXPECT_EQ(conversation(from), (std::vector<std::string>{"SEND -> EPSV", "RECV <- 229", "SEND -> MLSD",
                                                            "RECV <- 502 Command not implemented", "SEND -> EPSV",
                                                            "RECV <- 229", "SEND -> LIST",
                                                            "RECV <- 150 Opening data connection",
                                                            "RECV <- 226 Transfer complete"}))
        << clientLogText();
    EXPECT_EQ(listing.listings.back().status, 0);
    EXPECT_EQ(controller->ListingStyle, lsGeneric);
    EXPECT_EQ(pane->rows(), (std::vector<RemoteRow>{{"plain.txt", riFile, {"5", "Jan 15  2001"}}}));
    from = clientLog.lines().size();
    pane->Refresh();
    ASSERT_TRUE(waitForListing(3)) << clientLogText();
    EXPECT_EQ(conversation(from)[2], "SEND -> LIST");
}

TEST_F(MachineFlowTest, AServerOfTheOriginalProtocolSeesOneRefusalEach)
{
    unixListings["/pub"] = "-rw-r--r--   1 ftp ftp 5 Jan 15  2001 plain.txt\r\n";
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        const std::size_t listings = listing.listings.size();
        const std::size_t from = clientLog.lines().size();
        connect(passive);
        std::vector<std::string> want = {"RECV <- 220 Scripted server ready", "SEND -> USER user",
                                         "RECV <- 331 Password required", "SEND -> PASS *************",
                                         "RECV <- 230 Logged in", "SEND -> FEAT",
                                         "RECV <- 502 Command not implemented", "SEND -> SYST",
                                         "RECV <- 215 UNIX Type: L8", "SEND -> CWD /pub",
                                         "RECV <- 250 Directory changed", "SEND -> PWD",
                                         "RECV <- 257 \"/pub\" is the current directory", "SEND -> TYPE A",
                                         "RECV <- 200 Type set"};
        if (passive)
            want.insert(want.end(), {"SEND -> EPSV", "RECV <- 502 Command not implemented", "SEND -> PASV",
                                     "RECV <- 227"});
        else
            want.insert(want.end(), {"SEND -> PORT", "RECV <- 200 PORT command successful"});
        want.insert(want.end(),
                    {"SEND -> LIST", "RECV <- 150 Opening data connection", "RECV <- 226 Transfer complete"});
        EXPECT_EQ(conversation(from), want) << clientLogText();
        EXPECT_EQ(controller->ListingStyle, lsGeneric);
        EXPECT_EQ(pane->rows(), (std::vector<RemoteRow>{{"plain.txt", riFile, {"5", "Jan 15  2001"}}}));
        EXPECT_FALSE(loggedStart("ERROR", from)) << clientLogText();

        // The next listing goes straight to PASV.
        const std::size_t next = clientLog.lines().size();
        pane->Refresh();
        ASSERT_TRUE(waitForListing(listings + 2)) << clientLogText();
        EXPECT_EQ(conversation(next)[0], passive ? "SEND -> PASV" : "SEND -> PORT");
        controller->Disconnect();
        ASSERT_TRUE(waitForEnd()) << clientLogText();
    }
}

TEST_F(MachineFlowTest, TheQueueWalksATreeListedByMlsd)
{
    // /pub/a holds x, y and b/z; the listings carry entries the walk must
    // pass over (cdir, pdir, a device, a line that is no entry).
    scripted->features = " MLST type*;size*;modify*;\r\n";
    machineListings["/pub"] = "type=dir;modify=20010115120000; a\r\n";
    machineListings["/pub/a"] = "type=cdir; /pub/a\r\ntype=pdir; /pub\r\n"
                                "type=file;size=2;modify=20010115120000; x\r\n"
                                "type=file;size=3;modify=20010115120000; y\r\n"
                                "type=OS.unix=slink:/etc;modify=20010115120000; link\r\n"
                                "garbage without facts\r\n"
                                "type=dir;modify=20010115120000; b\r\n";
    machineListings["/pub/a/b"] = "type=file;size=4;modify=20010115120000; z\r\n";
    scripted->files = {{"/pub/a/x", "xx"}, {"/pub/a/y", "yyy"}, {"/pub/a/b/z", "zzzz"}};
    for (bool throughThePane : {false, true}) {
        SCOPED_TRACE(throughThePane ? "rows from the pane" : "rows from the listing file");
        std::filesystem::remove_all(path("home/a"));
        if (throughThePane)
            queue->LoadListing = [this](const std::string& file) {
                pane->LoadListing(file);
                return pane->rows();
            };
        connect();
        ASSERT_EQ(controller->ListingStyle, lsMachine);
        const int before = idles;
        const std::size_t from = clientLog.lines().size();
        queue->Download("/pub", {dirRow("a")}, path("home"));
        ASSERT_TRUE(waitForIdle(before)) << clientLogText();
        EXPECT_EQ(readFile("home/a/x"), "xx");
        EXPECT_EQ(readFile("home/a/y"), "yyy");
        EXPECT_EQ(readFile("home/a/b/z"), "zzzz");
        EXPECT_FALSE(std::filesystem::exists(path("home/a/link")));
        EXPECT_EQ(queue->failures(), 0) << clientLogText();
        EXPECT_TRUE(queue->entries().empty());
        EXPECT_EQ(linesStarting(from, {"Received Directory ", "Downloaded "}).size(), 5u) << clientLogText();
        EXPECT_FALSE(loggedStart("SEND -> LIST", from)) << clientLogText();
        controller->Disconnect();
        ASSERT_TRUE(waitForEnd()) << clientLogText();
    }
}
