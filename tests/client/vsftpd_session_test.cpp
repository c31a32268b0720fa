// The connect flow against real peers started by the test on 127.0.0.1:
// vsftpd in both data modes (FEAT after the login, EPSV, LIST), and a SOCKS 5 proxy (microsocks) in front of it
// for the choice between the site's proxy, the default proxy and none.

#include "client/session_fixture.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::client;
using namespace vesk2::client::testing;
using test::ChildProcess;

namespace {

// Time each started peer gets to accept connections on its port before it counts as not started.
constexpr int kStartMs = 10000;

// Counts occurrences of part in text, overlapping ones included since the search resumes one
// character past each hit: countOf("aaa", "aa") is 2.
std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Adds real peer processes, vsftpd and microsocks, to the session fixture; each one that starts is
// kept as a child until teardown.
class PeerSessionTest : public SessionTest {
protected:
    // A session still open is closed first so that the base teardown's checks for sockets and
    // timers left on the loop can pass; the peer processes are released only after that, once the
    // client no longer uses them.
    void TearDown() override
    {
        if (client && client->Connected()) {
            controller->Disconnect();
            waitForEnd();
        }
        SessionTest::TearDown();
        m_children.clear();
    }

    // vsftpd on 127.0.0.1 serving root/ to anonymous (who gives any password).
    int startVsftpd()
    {
        std::filesystem::create_directories(path("empty"));
        // Two free loopback ports: one for the control connection, and one that is both the lowest
        // and the highest passive port, so every passive data connection goes to that single port.
        const int port = test::freeLoopbackPort();
        const int pasv = test::freeLoopbackPort();
        // background=NO keeps vsftpd in the foreground as the process the test started; anonymous
        // is served from root/ and both PORT and passive data connections are allowed.
        writeFile("vsftpd.conf", "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                                 "listen_port=" + std::to_string(port) + "\n"
                                 "background=NO\nanonymous_enable=YES\nno_anon_password=NO\n"
                                 "anon_root=" + path("root") + "\n"
                                 "local_enable=NO\npasv_enable=YES\n"
                                 "pasv_min_port=" + std::to_string(pasv) + "\n"
                                 "pasv_max_port=" + std::to_string(pasv) + "\n"
                                 "port_enable=YES\nconnect_from_port_20=NO\n"
                                 "secure_chroot_dir=" + path("empty") + "\n"
                                 "run_as_launching_user=YES\nseccomp_sandbox=NO\nisolate=NO\n"
                                 "isolate_network=NO\nxferlog_enable=NO\n");
        // A port of 0 means the start failed; the callers assert against it.
        return start({"vsftpd", path("vsftpd.conf")}, port, "vsftpd.log") ? port : 0;
    }

    int startMicrosocks(const std::string& log)
    {
        const int port = test::freeLoopbackPort();
        // Each proxy writes its own log, which the proxy test later reads to tell which proxy
        // carried the connections.
        return start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)}, port, log) ? port : 0;
    }

    bool start(const std::vector<std::string>& argv, int port, const std::string& log)
    {
        auto child = std::make_unique<ChildProcess>(argv, path(log));
        // An open port alone is not enough: a child that has already exited also fails, and its
        // log shows the reason. A failed child is dropped here rather than kept.
        if (!test::waitForPort(port, kStartMs) || !child->running()) {
            ADD_FAILURE() << argv[0] << " did not start; its log:\n" << readFile(log);
            return false;
        }
        m_children.push_back(std::move(child));
        return true;
    }

    sites::SiteRecord vsftpdSite(int port)
    {
        sites::SiteRecord s = site("Peer", std::to_string(port), "anonymous", "guest@");
        s.DefaultRemoteDir = path("root/sub"); // anonymous is not confined to its root here
        return s;
    }

    // The commands sent and the reply codes received from the `from`-th log
    // line on; the text lines inside a reply (vsftpd's features) are left out.
    std::vector<std::string> conversation(std::size_t from) const
    {
        std::vector<std::string> lines;
        for (std::size_t i = from; i < clientLog.lines().size(); ++i) {
            const settings::LogLine& l = clientLog.lines()[i];
            // Commands are kept whole except PORT, whose argument carries the client's address and
            // a port that changes from run to run. A reply is cut to 11 characters, the prefix and
            // the three-digit code, so "RECV <- 257 ..." becomes "RECV <- 257"; lines with two
            // spaces after the arrow are inner lines of a multi-line reply and are dropped.
            if (l.text.rfind("SEND -> ", 0) == 0)
                lines.push_back(l.text.rfind("SEND -> PORT ", 0) == 0 ? "SEND -> PORT" : l.text);
            else if (l.text.rfind("RECV <- ", 0) == 0 && l.text.rfind("RECV <-  ", 0) != 0)
                lines.push_back(l.text.substr(0, 11));
        }
        return lines;
    }

private:
    std::vector<std::unique_ptr<ChildProcess>> m_children;
};

TEST_F(PeerSessionTest, VsftpdSessionInBothModes)
{
    if (!test::haveTool("vsftpd"))
        GTEST_SKIP() << "vsftpd is not installed (scripts/setup.sh --tests installs it)";
    const int port = startVsftpd();
    ASSERT_NE(port, 0);
    struct Case {
        const char* name;
        bool passive;
        std::string remoteDir;
        const char* cwdReply;
        std::string wantDir; // what PWD says and the listing shows
        const char* wantEntry;
    };
    const Case cases[] = {
        {"active", false, path("root/sub"), "RECV <- 250", path("root/sub"), " b.txt"},
        {"passive", true, path("root/sub"), "RECV <- 250", path("root/sub"), " b.txt"},
        // A failed CWD still shows the directory the server is in.
        {"missing directory", true, path("root/missing"), "RECV <- 550", path("root"), " a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client for each case, so no state of the previous session carries over.
        renewClient();
        sites.site = vsftpdSite(port);
        sites.site.Passive = c.passive;
        sites.site.DefaultRemoteDir = c.remoteDir;
        // Only the log lines from here on belong to this case.
        const std::size_t from = clientLog.lines().size();
        const std::size_t listingsBefore = listing.listings.size();
        ASSERT_TRUE(controller->QuickConnect());
        ASSERT_TRUE(waitForListing(listingsBefore + 1)) << clientLogText();

        // The two 211 entries are the first and last lines of the FEAT reply. The password shows
        // as thirteen stars for the six characters of guest@, as for pass in the site command
        // test, so the mask does not follow its length.
        EXPECT_EQ(conversation(from), (std::vector<std::string>{
                                          "RECV <- 220", "SEND -> USER anonymous", "RECV <- 331",
                                          "SEND -> PASS *************", "RECV <- 230",
                                          // vsftpd names its features (211-Features: ... 211 End),
                                          // EPSV among them, MLST not.
                                          "SEND -> FEAT", "RECV <- 211", "RECV <- 211", "SEND -> SYST", "RECV <- 215",
                                          "SEND -> CWD " + c.remoteDir, c.cwdReply, "SEND -> PWD", "RECV <- 257",
                                          "SEND -> TYPE A", "RECV <- 200", c.passive ? "SEND -> EPSV" : "SEND -> PORT",
                                          c.passive ? "RECV <- 229" : "RECV <- 200", "SEND -> LIST", "RECV <- 150",
                                          "RECV <- 226"}))
            << clientLogText();
        EXPECT_EQ(clientLog.lines()[from].text,
                  "Attempting to connect to Peer (127.0.0.1:" + std::to_string(port) + ")");
        EXPECT_TRUE(logged("Connected to 127.0.0.1:" + std::to_string(port)));
        EXPECT_TRUE(logged("RECV <- 215 UNIX Type: L8")) << clientLogText();
        // vsftpd answers SYST with UNIX Type: L8, which gives the generic style.
        EXPECT_EQ(controller->ListingStyle, lsGeneric);
        EXPECT_EQ(listing.directories.back(), c.wantDir);
        EXPECT_EQ(listing.listings.back().status, 0);
        EXPECT_NE(listing.listings.back().text.find(c.wantEntry), std::string::npos) << listing.listings.back().text;
        EXPECT_TRUE(controller->commands().enabled(scUpOneLevel));

        controller->Disconnect();
        ASSERT_TRUE(waitForEnd()) << clientLogText();
        EXPECT_TRUE(logged("Disconnected From 127.0.0.1"));
        // No file from the listing is left in the client's program directory after the session.
        EXPECT_TRUE(programDirFiles().empty());
    }
}

// NoSocks wins over the site's and the default proxy; a site without a proxy
// of its own takes the default proxy with all four of its values.
TEST_F(PeerSessionTest, ProxyChoiceThroughARealSocks5Proxy)
{
    if (!test::haveTool("vsftpd") || !test::haveTool("microsocks"))
        GTEST_SKIP() << "vsftpd or microsocks is not installed (scripts/setup.sh --tests installs them)";
    const int port = startVsftpd();
    ASSERT_NE(port, 0);
    const int siteProxy = startMicrosocks("site-proxy.log");
    const int defaultProxy = startMicrosocks("default-proxy.log");
    ASSERT_NE(siteProxy, 0);
    ASSERT_NE(defaultProxy, 0);
    // The default proxy comes from the settings with a user and password, while the site's proxy
    // gets only an address and port, so the credentials the client ends up with show which source
    // it took.
    settings.SocksServer = "127.0.0.1";
    settings.SocksPort = std::to_string(defaultProxy);
    settings.SocksUsername = "proxy user";
    settings.SocksPassword = "proxy pass";
    settings.PassiveMode = true; // listening through a proxy is not possible

    struct Case {
        const char* name;
        bool noSocks;
        bool siteHasProxy;
        const char* wantProxyLog; // empty: straight to the server
        int wantProxy;
    };
    const Case cases[] = {
        {"the default proxy", false, false, "default-proxy.log", defaultProxy},
        {"the site's proxy", false, true, "site-proxy.log", siteProxy},
        {"NoSocks", true, true, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renewClient();
        sites.site = vsftpdSite(port);
        sites.site.NoSocks = c.noSocks;
        if (c.siteHasProxy) {
            sites.site.SocksServer = "127.0.0.1";
            sites.site.SocksPort = std::to_string(siteProxy);
        }
        // Each proxy log is read before the session, so that later only the text appended during
        // this case is searched.
        const std::string siteLogBefore = readFile("site-proxy.log");
        const std::string defaultLogBefore = readFile("default-proxy.log");
        const std::size_t listingsBefore = listing.listings.size();
        // The attempt line and the client's proxy values are checked before the loop runs, so
        // QuickConnect must already have set them by the time it returns.
        ASSERT_TRUE(controller->QuickConnect());
        const std::string attempt = "Attempting to connect to Peer (127.0.0.1:" + std::to_string(port) + ")";
        if (c.wantProxy) {
            EXPECT_TRUE(logged(attempt + " via Socks Server 127.0.0.1:" + std::to_string(c.wantProxy)))
                << clientLogText();
            EXPECT_EQ(client->SocksPort(), std::to_string(c.wantProxy));
        } else {
            EXPECT_TRUE(logged(attempt)) << clientLogText();
            EXPECT_EQ(client->SocksServer(), "");
        }
        // The default proxy comes with its user and password; a site's proxy
        // and NoSocks leave none.
        const bool viaDefault = c.wantProxy == defaultProxy;
        EXPECT_EQ(client->SocksUserCode(), viaDefault ? "proxy user" : "");
        EXPECT_EQ(client->SocksPassword(), viaDefault ? "proxy pass" : "");
        EXPECT_TRUE(client->Passive());
        ASSERT_TRUE(waitForListing(listingsBefore + 1)) << clientLogText();
        EXPECT_NE(listing.listings.back().text.find(" b.txt"), std::string::npos);
        controller->Disconnect();
        ASSERT_TRUE(waitForEnd()) << clientLogText();

        // The control connection and the listing's data connection went
        // through the chosen proxy, and none through the other.
        const std::string viaSite = readFile("site-proxy.log").substr(siteLogBefore.size());
        const std::string viaDefaultLog = readFile("default-proxy.log").substr(defaultLogBefore.size());
        const std::string target = "connected to 127.0.0.1:" + std::to_string(port);
        // In passive mode the control connection and the listing's data connection both go through
        // the proxy, one to the server's control port, counted by target, and one to the passive
        // port: two connections in all through the chosen proxy, none through the other, and none
        // for NoSocks.
        EXPECT_EQ(countOf(viaSite, target), c.wantProxy == siteProxy ? 1u : 0u) << viaSite;
        EXPECT_EQ(countOf(viaDefaultLog, target), viaDefault ? 1u : 0u) << viaDefaultLog;
        EXPECT_EQ(countOf(viaSite + viaDefaultLog, "connected to 127.0.0.1:"), c.wantProxy ? 2u : 0u)
            << viaSite << viaDefaultLog;
    }
}

} // namespace
