// The connect-time IP decision: entry matching, the Allow and Deny modes with
// their log lines, and the check as a real server runs it.

#include "admin/ip_rules.h"
#include "support/line_client.h"
#include "support/sandbox.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk2::admin {
namespace {

using settings::Colour;
using settings::LogLine;
using test::LineClient;
using test::runFor;
using test::runUntil;

// A zeroed time keeps the log lines independent of the moment the test runs.
class FixedClock : public settings::LogClock {
public:
    std::tm localNow() const override { return std::tm{}; }
};

class IpRulesTest : public test::Sandbox {
protected:
    // The log writer below is built from these four members, so they must stay declared before it:
    // members are initialised in declaration order.
    settings::Settings m_settings;
    settings::LogWindowModel m_clientWindow;
    settings::LogWindowModel m_serverWindow;
    FixedClock m_clock;
    settings::LogWriter m_log{m_settings, m_clientWindow, m_serverWindow, m_clock};

    // Only the server window is read; the client window is checked separately where it matters.
    std::vector<std::string> logTexts() const
    {
        std::vector<std::string> out;
        for (const LogLine& line : m_serverWindow.lines())
            out.push_back(line.text);
        return out;
    }
    std::size_t logged(const std::string& start) const
    {
        const auto texts = logTexts();
        return static_cast<std::size_t>(
            std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(start); }));
    }
    // Each add must report Added, so an entry the list refuses fails the test with that entry
    // named.
    IpList listOf(const std::vector<std::string>& entries)
    {
        IpList list(dir(), kIpListFile);
        for (const std::string& e : entries)
            EXPECT_EQ(list.add(e), AddResult::Added) << e;
        return list;
    }
};

TEST(IpEntryMatch, ThePrefixBeforeTheFirstStarBeginsTheAddress)
{
    struct Case {
        const char* entry;
        const char* address;
        bool want;
    };
    const Case cases[] = {
        {"10.1.", "10.1.2.3", true},
        {"10.1.", "10.10.0.1", false},
        {"192.168.*", "192.168.4.5", true},
        {"192.168.", "192.168.4.5", true},
        {"192.168.*", "192.169.4.5", false},
        {"10.0.0.1", "10.0.0.12", true},
        {"10.0.0.12", "10.0.0.1", false},
        {"10.*.0.1", "10.200.9.9", true},
        {"*", "8.8.8.8", true},
        {"*", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"example.com", "93.184.216.34", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ipEntryMatches(c.entry, c.address), c.want) << c.entry << " vs " << c.address;
    // Everything from the first star on is dropped, later stars included.
    EXPECT_EQ(ipEntryPrefix("192.168.*.1*"), "192.168.");
}

// An IPv6 peer: "*" and its own address as an IPv6 literal match, in any
// spelling; a dotted prefix never does, nor a text prefix of the address.
TEST(IpEntryMatch, AnIPv6PeerIsMatchedByStarOrItsOwnLiteral)
{
    struct Case {
        const char* entry;
        const char* address;
        bool want;
    };
    // IPv6 entries are compared as addresses after removing spaces and brackets, so
    // "0:0:0:0:0:0:0:1" and "[::1]" both match "::1", while text prefixes like "2001:db8::" and
    // zone suffixes like "%eth0" never match.
    const Case cases[] = {
        {"*", "::1", true},
        {"*", "2001:db8::7", true},
        {"::1", "::1", true},
        {"[::1]", "::1", true},
        {"0:0:0:0:0:0:0:1", "::1", true},
        {" ::1 ", "::1", true},
        {"2001:DB8::7", "2001:db8::7", true},
        {"2001:db8:0:0:0:0:0:7", "2001:db8::7", true},
        {"2001:db8::8", "2001:db8::7", false},
        {"2001:db8::", "2001:db8::7", false},
        {"2001:db8:*", "2001:db8::7", false},
        {"2", "2001:db8::7", false},
        {"", "::1", true}, // an empty prefix matches everything, as for IPv4
        {"127.0.0.1", "::1", false},
        {"::ffff:127.0.0.1", "::1", false},
        {"fe80::1%eth0", "fe80::1", false},
        {"::1", "127.0.0.1", false},
        {"::ffff:127.0.0.1", "127.0.0.1", false}, // IPv4 peers keep their text prefixes
    };
    for (const Case& c : cases)
        EXPECT_EQ(ipEntryMatches(c.entry, c.address), c.want) << c.entry << " vs " << c.address;
}

TEST(IpListModeTest, DenyOnlyWhenDenyIsOn)
{
    struct Case {
        bool allow, deny;
        IpListMode want;
    };
    // Deny wins when both flags are set, and Allow is the mode when neither is.
    const Case cases[] = {{true, false, IpListMode::Allow},
                          {false, true, IpListMode::Deny},
                          {false, false, IpListMode::Allow},
                          {true, true, IpListMode::Deny}};
    for (const Case& c : cases) {
        settings::Settings s;
        s.Allow = c.allow;
        s.Deny = c.deny;
        EXPECT_EQ(ipListMode(s), c.want) << c.allow << c.deny;
    }
}

TEST_F(IpRulesTest, DecisionsAndTheirLogLines)
{
    struct Case {
        const char* name;
        IpListMode mode;
        std::vector<std::string> entries;
        const char* address;
        bool admitted;
        std::size_t matches;
    };
    const Case cases[] = {
        {"empty list, allow mode", IpListMode::Allow, {}, "1.2.3.4", true, 0},
        {"empty list, deny mode", IpListMode::Deny, {}, "1.2.3.4", true, 0},
        {"allowed range", IpListMode::Allow, {"10.1."}, "10.1.2.3", true, 1},
        {"outside the allowed range", IpListMode::Allow, {"10.1."}, "10.10.0.1", false, 0},
        {"two denials", IpListMode::Deny, {"10.", "9.", "10.0.*"}, "10.0.0.5", false, 2},
        {"not denied", IpListMode::Deny, {"10.", "9."}, "11.0.0.5", true, 0},
        {"star denies all", IpListMode::Deny, {"*"}, "172.16.0.1", false, 1},
        {"star allows all", IpListMode::Allow, {"*"}, "172.16.0.1", true, 1},
        {"IPv6 not in an IPv4 allow list", IpListMode::Allow, {"10.", "2"}, "2001:db8::1", false, 0},
        {"IPv6 listed as allowed", IpListMode::Allow, {"10.", "2001:db8::1"}, "2001:db8::1", true, 1},
        {"IPv6 not denied by IPv4 prefixes", IpListMode::Deny, {"10.", "2"}, "2001:db8::1", true, 0},
        {"IPv6 listed as denied", IpListMode::Deny, {"[2001:db8::1]"}, "2001:db8::1", false, 1},
        {"star denies IPv6 too", IpListMode::Deny, {"*"}, "::1", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh windows and a fresh writer for each case, so lines from earlier cases don't pile
        // up in the comparison.
        settings::LogWindowModel serverWindow;
        settings::LogWindowModel clientWindow;
        settings::LogWriter log(m_settings, clientWindow, serverWindow, m_clock);
        const IpList list = listOf(c.entries);
        EXPECT_EQ(checkConnection(list, c.mode, c.address, "2121", log), c.admitted);

        // A peer whose address holds a colon is an IPv6 address and is logged in brackets before
        // ":port".
        const std::string address = std::string(c.address).find(':') == std::string::npos
                                        ? std::string(c.address)
                                        : "[" + std::string(c.address) + "]";
        // The expected order: the green connect line first, then one line per matching entry (teal
        // in Deny mode, lime in Allow mode), then a red denial line only when refused.
        std::vector<LogLine> want{{"Connect from " + address + ":2121", settings::clGreen}};
        for (std::size_t i = 0; i < c.matches; ++i)
            want.push_back(c.mode == IpListMode::Deny ? LogLine{kMatchedDeniedText, settings::clTeal}
                                                      : LogLine{kMatchedAllowedText, settings::clLime});
        if (!c.admitted)
            want.push_back({"Denied Access For " + address + ":2121 because of IP Allow/Deny rules", settings::clRed});
        EXPECT_EQ(std::vector<LogLine>(serverWindow.lines().begin(), serverWindow.lines().end()), want);
        // The decision writes nothing to the client window.
        EXPECT_TRUE(clientWindow.lines().empty());
    }
}

TEST_F(IpRulesTest, MatchedLinesCarryThePeerAsTheirAddress)
{
    // With LogIPs on, each matched line starts with the peer's address and port and a space.
    m_settings.LogIPs = true;
    const IpList list = listOf({"10."});
    EXPECT_FALSE(checkConnection(list, IpListMode::Deny, "10.0.0.9", "40000", m_log));
    EXPECT_EQ(logged(std::string("10.0.0.9:40000 ") + kMatchedDeniedText), 1u);
}

TEST_F(IpRulesTest, PeerTextInTheLogIsPrintable)
{
    m_settings.LogIPs = true;
    const IpList list = listOf({"*"});
    // The peer and port text carry CR, LF, ESC, DEL and a lone C1 byte; none of them may reach the
    // log text of the three lines (connect, match, denial).
    EXPECT_FALSE(checkConnection(list, IpListMode::Deny, "10.0.0.1\r\n\x1b[2J\x7f", "21\n\x9b", m_log));
    ASSERT_EQ(m_serverWindow.lines().size(), 3u);
    for (const std::string& text : logTexts()) {
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7f;
        })) << text;
        EXPECT_EQ(text.find("\x9b"), std::string::npos) << "a lone C1 byte: " << text;
    }
    // The printable start of the peer text is kept, so the connect line still begins with the real
    // address.
    EXPECT_EQ(logTexts()[0].rfind("Connect from 10.0.0.1", 0), 0u);
}

TEST_F(IpRulesTest, EntriesBeyondTheLimitAreNotInForce)
{
    std::string bytes;
    // Exactly kMaxListEntries entries of the form "10.0.<i>.", none of which begins "192.168.",
    // followed by a star as one entry past the limit.
    for (std::size_t i = 0; i < kMaxListEntries; ++i)
        bytes += "10.0." + std::to_string(i) + ".\r\n";
    writeFile(kIpListFile, bytes + "*\r\n");
    IpList list(dir(), kIpListFile);
    list.load();
    // The list loads the entry past the limit, but the check ignores it: otherwise the star would
    // deny 192.168.1.1.
    ASSERT_EQ(list.size(), kMaxListEntries + 1);
    EXPECT_TRUE(checkConnection(list, IpListMode::Deny, "192.168.1.1", "21", m_log));
}

// A bad line in the file costs that line only: the addresses after it, and
// the last one without its line end, are still refused in deny mode.
TEST_F(IpRulesTest, DeniedAddressesAfterABadLineStayDenied)
{
    writeFile(kIpListFile, "10.0.0.1\r\n10.0.0.\x1b\r\n10.9.9.9\r\n172.16.0.5");
    IpList list(dir(), kIpListFile);
    list.load();
    struct Case {
        const char* address;
        bool admitted;
    };
    const Case cases[] = {{"10.0.0.1", false}, {"10.9.9.9", false}, {"172.16.0.5", false}, {"10.0.0.2", true}};
    for (const Case& c : cases)
        EXPECT_EQ(checkConnection(list, IpListMode::Deny, c.address, "21", m_log), c.admitted) << c.address;
}

// The check attached to a real server on 127.0.0.1.
class ClientConnectTest : public IpRulesTest {
protected:
    void SetUp() override
    {
        IpRulesTest::SetUp();
        // Port "0" lets the system choose a free port; ListeningPort reads back the one chosen,
        // and clients connect to it.
        m_server = std::make_unique<ftpserver::TFtpServer>(m_loop);
        m_server->Addr = m_serverAddr;
        m_server->Port = "0";
        m_server->Banner = "220 VESK Server ready.";
        m_check.attach(*m_server);
        m_server->Start();
        m_port = m_server->ListeningPort();
    }
    void TearDown() override
    {
        // The server is destroyed first and the loop run briefly so its closing sockets leave the
        // loop; only then can the watch count be required to be zero.
        m_server.reset();
        runFor(m_loop, 10);
        EXPECT_EQ(m_loop.watchCount(), 0u) << "sockets left on the loop";
        IpRulesTest::TearDown();
    }
    // Connects and waits until the server has decided (a greeting or a close).
    std::unique_ptr<LineClient> connect(std::size_t lines, const std::string& host = "127.0.0.1")
    {
        auto c = std::make_unique<LineClient>(m_loop, m_port, host);
        // A count of zero means the client expects to be closed without a greeting; otherwise it
        // waits for that many lines.
        EXPECT_TRUE(lines == 0 ? c->waitClosed() : c->waitLines(lines));
        return c;
    }

    std::string m_serverAddr = "127.0.0.1"; // set another before SetUp to listen there
    net::EventLoop m_loop;
    // The directory is never read; entries come only from add().
    IpList m_list{"/unused/", kIpListFile}; // filled in memory only
    ServerMessages m_messages{m_settings, {}};
    // The check refers to the list, settings, log and messages declared above it, so those must
    // stay declared first.
    ClientConnectCheck m_check{m_list, m_settings, m_log, m_messages};
    std::unique_ptr<ftpserver::TFtpServer> m_server;
    std::string m_port;
};

TEST_F(ClientConnectTest, ADeniedAddressIsClosedWithoutAWord)
{
    // Deny mode: the peer is closed with no line sent, its session goes away, and one match line
    // and one denial line are logged.
    m_settings.setDeny(true);
    m_list.add("127.0.0.");
    auto c = connect(0);
    runFor(m_loop, 20);
    EXPECT_TRUE(c->lines.empty());
    EXPECT_TRUE(runUntil(m_loop, [&] { return m_server->SessionCount() == 0; }));
    EXPECT_EQ(logged("Denied Access For 127.0.0.1:"), 1u);
    EXPECT_EQ(logged(kMatchedDeniedText), 1u);
}

TEST_F(ClientConnectTest, AllowModeRefusesAddressesNotListed)
{
    m_list.add("10.1.");
    auto refused = connect(0);
    EXPECT_TRUE(refused->lines.empty());

    m_list.add("127.0.0.1");
    auto admitted = connect(1);
    EXPECT_EQ(admitted->lines, std::vector<std::string>{"220 VESK Version 2.0.7.337"});
    EXPECT_FALSE(admitted->closed);
    EXPECT_EQ(logged(kMatchedAllowedText), 1u);
    // Both connections are logged on arrival, the refused one included, before the decision.
    EXPECT_EQ(logged("Connect from 127.0.0.1:"), 2u);
}

TEST_F(ClientConnectTest, TheConnectMessageComesBeforeTheGreeting)
{
    // Lines ending in CRLF and in LF are both accepted, and the blank line is sent as a bare
    // "220-"; the greeting itself ends the reply with "220 ".
    writeFile("connect.txt", "Welcome\r\n\r\nto vesk2\n");
    m_settings.ConnectMessage = path("connect.txt");
    auto c = connect(4);
    EXPECT_EQ(c->lines, (std::vector<std::string>{"220-Welcome", "220-", "220-to vesk2", "220 VESK Version 2.0.7.337"}));

    // Read at every connection: a message removed since is simply not sent.
    std::filesystem::remove(path("connect.txt"));
    // The file is read at each connection, so once it is removed only the greeting is sent.
    auto later = connect(1);
    EXPECT_EQ(later->lines, std::vector<std::string>{"220 VESK Version 2.0.7.337"});
}

TEST_F(ClientConnectTest, OneTooManyHearsOnlyTheRefusal)
{
    writeFile("connect.txt", "Welcome\r\n");
    m_settings.ConnectMessage = path("connect.txt");
    // With one client allowed, a second gets only the "421" reply and a close, not the connect
    // message.
    m_server->MaxClients = 1;
    auto first = connect(2);
    EXPECT_EQ(first->lines, (std::vector<std::string>{"220-Welcome", "220 VESK Version 2.0.7.337"}));
    auto second = std::make_unique<LineClient>(m_loop, m_port);
    EXPECT_TRUE(second->waitClosed());
    EXPECT_EQ(second->lines, std::vector<std::string>{"421 Too many users connected."});
}

bool loopback6Available()
{
    // Listening on ::1 with port "0" is the probe; an exception from any step means the machine
    // has no IPv6 loopback.
    net::EventLoop loop;
    net::TWSocket probe(loop);
    try {
        probe.SetAddr("::1");
        probe.SetPort("0");
        probe.Listen();
    } catch (const std::exception&) {
        return false;
    }
    probe.Close();
    return true;
}

// The same check on a dual-stack server ("::"), with IPv4 and IPv6 clients.
class DualStackConnectTest : public ClientConnectTest {
protected:
    void SetUp() override
    {
        // Skipped before the base SetUp, so no server is made; TearDown then skips the base chain
        // when there is no server.
        if (!loopback6Available())
            GTEST_SKIP() << "no IPv6 loopback ([::1]) on this machine";
        // "::" listens for both IPv4 and IPv6 peers.
        m_serverAddr = "::";
        ClientConnectTest::SetUp();
    }
    void TearDown() override
    {
        if (m_server)
            ClientConnectTest::TearDown();
    }
};

TEST_F(DualStackConnectTest, AnAllowListAdmitsOnlyTheIPv6AddressesItNames)
{
    m_list.add("127.0.0.1");
    auto ipv4 = connect(1);
    EXPECT_FALSE(ipv4->closed);
    auto ipv6 = connect(0, "::1");
    EXPECT_TRUE(ipv6->lines.empty()) << "an IPv6 peer is not on an IPv4 allow list";
    EXPECT_EQ(logged("Denied Access For [::1]:"), 1u);

    m_list.add("::1");
    auto listed = connect(1, "::1");
    EXPECT_EQ(listed->lines, std::vector<std::string>{"220 VESK Version 2.0.7.337"});
    EXPECT_EQ(logged("Connect from [::1]:"), 2u);
    EXPECT_EQ(logged("Connect from 127.0.0.1:"), 1u) << "IPv4 peers are shown without ::ffff:";
}

TEST_F(DualStackConnectTest, ADenyListRefusesTheIPv6AddressesItNames)
{
    m_settings.setDeny(true);
    m_list.add("127.");
    // The fully written IPv6 form matches the peer "::1", just as "127." matches the IPv4 client.
    m_list.add("0:0:0:0:0:0:0:1");
    auto ipv4 = connect(0);
    auto ipv6 = connect(0, "::1");
    EXPECT_TRUE(ipv4->lines.empty());
    EXPECT_TRUE(ipv6->lines.empty());
    EXPECT_EQ(logged("Denied Access For 127.0.0.1:"), 1u);
    EXPECT_EQ(logged("Denied Access For [::1]:"), 1u);
}

} // namespace
} // namespace vesk2::admin
