// The client against our own server listening on "::", reached at [::1]:
// the engine logs in, lists by EPSV, downloads, and uploads in active mode
// by EPRT |2|, byte-identical; and a site whose address is an IPv6 literal
// connects through Quick Connect, with readable log lines.

#include "client/session_fixture.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::client;
using namespace vesk2::client::testing;

namespace {

// Returns false when setting the address, the port or listening on "::1" throws. The caller skips
// the test then.
bool loopback6Available(net::EventLoop& loop)
{
    net::TWSocket probe(loop);
    try {
        probe.SetAddr("::1");
        probe.SetPort("0");
        probe.Listen();
    } catch (const std::exception&) {
        return false;
    }
    // The probe is closed before the server starts.
    probe.Close();
    return true;
}

// Returns n bytes from a multiply-and-add state whose start depends on the seed. Each byte is bits
// 16 to 23 of the state. The same n and seed always give the same string, so a file can be
// compared with a freshly made copy.
std::string patternBytes(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 12345u;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

class Ipv6SessionTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // GTEST_SKIP in SetUp skips the test body, and no server is started.
        if (!loopback6Available(loop))
            GTEST_SKIP() << "no IPv6 loopback ([::1]) on this machine";
        // The server listens on "::" with one account without a key.
        startOwnServer({{"user", "pass", ""}}, "::");
    }
};

TEST_F(Ipv6SessionTest, EngineListsDownloadsAndUploadsOverIPv6)
{
    // The engine is driven directly, without the controller. Its own encryption state stays unused
    // because the account has no key.
    ftpclient::TEncryptionState engineEncryption;
    ftpclient::TFtpClient engine(loop, engineEncryption);
    std::vector<std::string> sent;
    // Every command the engine sends is recorded here and counted at the end.
    engine.OnCommand = [&](ftpclient::TFtpClient&, std::string& command) { sent.push_back(command); };
    engine.HostName = "::1";
    engine.Port = ownPort();
    engine.UserName = "user";
    engine.PassWord = "pass";
    ASSERT_TRUE(engine.Synchronize(&ftpclient::TFtpClient::Connect)) << engine.ErrorMessage();
    ASSERT_TRUE(engine.TypeBinarySync()) << engine.ErrorMessage();
    net::SocketAddress peer;
    // The peer address is not IPv4, so the control connection went over IPv6.
    ASSERT_TRUE(engine.ControlSocket().GetPeerName(peer));
    EXPECT_FALSE(peer.isV4());

    // Passive: EPSV, the listing and a download.
    engine.SetPassive(true);
    engine.LocalFileName = path("home/listing.txt");
    // With HostFileName empty, Dir lists the current directory, which holds a.txt. The listing is
    // saved to LocalFileName.
    engine.HostFileName.clear();
    ASSERT_TRUE(engine.Synchronize(&ftpclient::TFtpClient::Dir)) << engine.ErrorMessage();
    EXPECT_NE(readFile("home/listing.txt").find("a.txt"), std::string::npos) << readFile("home/listing.txt");
    const std::string down = patternBytes(700000, 3);
    writeFile("root/down.bin", down);
    engine.HostFileName = "down.bin";
    engine.LocalFileName = path("home/down.bin");
    ASSERT_TRUE(engine.Synchronize(&ftpclient::TFtpClient::Get)) << engine.ErrorMessage();
    EXPECT_TRUE(readFile("home/down.bin") == down) << "download differs";

    // Active: EPRT |2| and an upload, then a download the same way.
    engine.SetPassive(false);
    const std::string up = patternBytes(500000, 4);
    writeFile("home/up.bin", up);
    engine.HostFileName = "up.bin";
    engine.LocalFileName = path("home/up.bin");
    ASSERT_TRUE(engine.Synchronize(&ftpclient::TFtpClient::Put)) << engine.ErrorMessage();
    EXPECT_TRUE(readFile("root/up.bin") == up) << "upload differs";
    engine.HostFileName = "up.bin";
    engine.LocalFileName = path("home/back.bin");
    ASSERT_TRUE(engine.Synchronize(&ftpclient::TFtpClient::Get)) << engine.ErrorMessage();
    EXPECT_TRUE(readFile("home/back.bin") == up) << "active download differs";
    EXPECT_TRUE(engine.QuitSync());

    const auto count = [&](const std::string& prefix) {
        return std::count_if(sent.begin(), sent.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    // There are two passive transfers (Dir and the first Get) and two active ones (Put and the
    // second Get). So there are two EPSV and two EPRT with family 2 and address ::1, and neither
    // PASV nor PORT.
    EXPECT_EQ(count("EPSV"), 2);
    EXPECT_EQ(count("EPRT |2|::1|"), 2);
    EXPECT_EQ(count("PASV"), 0);
    EXPECT_EQ(count("PORT"), 0);
    // Waits for the control socket to close after QUIT; the result is not checked.
    test::runUntil(loop, [&] { return engine.ControlSocket().State() == net::wsClosed; }, kSessionMs);
}

TEST_F(Ipv6SessionTest, SiteWithAnIPv6AddressConnects)
{
    // The address is tried both bare and in brackets. The log shows "[::1]" for either form.
    for (const char* address : {"::1", "[::1]"}) {
        SCOPED_TRACE(address);
        // Each form gets a fresh client.
        renewClient();
        const std::size_t from = clientLog.lines().size();
        sites.site = site("Six", ownPort(), "user", "pass");
        sites.site.Address = address;
        sites.site.DefaultRemoteDir = path("root/sub");
        sites.site.DefaultLocalDir = path("home");
        sites.site.Passive = true;
        const std::size_t before = listing.listings.size();
        ASSERT_TRUE(connectAndList(before + 1)) << clientLogText();
        const std::string port = ownPort();
        EXPECT_TRUE(loggedStart("Attempting to connect to Six ([::1]:" + port + ")", from)) << clientLogText();
        EXPECT_TRUE(loggedStart("Connected to [::1]:", from)) << clientLogText();
        EXPECT_TRUE(loggedStart("SEND -> EPSV", from)) << clientLogText();
        EXPECT_FALSE(loggedStart("SEND -> PASV", from)) << clientLogText();
        controller->Disconnect();
        ASSERT_TRUE(waitForEnd()) << clientLogText();
        // This line repeats the address as the site gives it: "Disconnected From ::1" for the bare
        // form, "Disconnected From [::1]" for the bracketed one.
        EXPECT_TRUE(loggedStart(std::string("Disconnected From ") + address, from)) << clientLogText();
    }
}

} // namespace
