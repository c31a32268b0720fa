// The client over IPv6, against the scripted server on [::1]: passive mode
// asks EPSV alone (a refusal fails the port step saying why, and PASV is
// never tried), active mode names its listener with "EPRT |2|", the host may
// be written with or without brackets; and the texts that name an address.

#include "ftpclient/client_fixture.h"
#include "ftpclient/endpoint_text.h"

#include "net/socket_address.h"

#include <algorithm>

using namespace vesk2;
using namespace vesk2::ftpclient;
using vesk2::test::ClientTest;
using vesk2::test::patternBytes;

namespace {

// Whether this machine lets a socket listen on [::1].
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
    probe.Close();
    return true;
}

class Ipv6ClientTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        if (!loopback6Available(loop))
            GTEST_SKIP() << "no IPv6 loopback ([::1]) on this machine";
        serverAddress = "::1";
        restart();
    }

    int countCommands(const std::string& verb) const
    {
        return static_cast<int>(std::count_if(server->commands.begin(), server->commands.end(), [&](const auto& c) {
            return c == verb || c.rfind(verb + " ", 0) == 0;
        }));
    }
};

TEST_F(Ipv6ClientTest, RefusedEpsvFailsThePassiveStepWithoutPasv)
{
    // The scripted server refuses EPSV (502). Over IPv4 the client would go
    // on with PASV; over IPv6 PASV cannot name the address, so the listing
    // fails with a message that says so, and the next one asks EPSV again.
    client->SetPassive(true);
    login();
    client->LocalFileName = path("listing.tmp");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const auto got = run(&TFtpClient::Dir);
        EXPECT_NE(got.error, 0) << "attempt " << attempt;
        EXPECT_NE(client->ErrorMessage().find("Passive mode over IPv6 needs EPSV"), std::string::npos)
            << client->ErrorMessage();
        EXPECT_NE(client->ErrorMessage().find("502"), std::string::npos) << client->ErrorMessage();
        EXPECT_EQ(countCommands("EPSV"), attempt);
        EXPECT_FALSE(server->hasCommand("PASV"));
        EXPECT_FALSE(server->hasCommand("LIST"));
    }
    EXPECT_TRUE(client->ControlConnected()); // the session itself goes on
}

TEST_F(Ipv6ClientTest, TransfersInBothModesByteIdentical)
{
    // The host written bare and in brackets; passive (EPSV, data to [::1])
    // and active (EPRT |2| naming the control connection's own address).
    struct Case {
        const char* host;
        bool passive;
    };
    const Case cases[] = {{"::1", true}, {"::1", false}, {"[::1]", true}, {"[::1]", false}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.passive ? " passive" : " active"));
        restart();
        server->answerEpsv = true;
        client->HostName = c.host;
        client->SetPassive(c.passive);
        login();

        const std::string down = patternBytes(300000, ++seed);
        server->files["f.bin"] = down;
        client->HostFileName = "f.bin";
        client->LocalFileName = path("f.bin");
        ASSERT_EQ(run(&TFtpClient::Get).error, 0) << client->ErrorMessage();
        EXPECT_TRUE(readFile("f.bin") == down) << "download differs";

        const std::string up = patternBytes(200000, ++seed);
        writeFile("up.bin", up);
        client->HostFileName = "up.bin";
        client->LocalFileName = path("up.bin");
        ASSERT_EQ(run(&TFtpClient::Put).error, 0) << client->ErrorMessage();
        EXPECT_TRUE(server->received == up) << "upload differs";

        EXPECT_FALSE(server->hasCommand("PASV"));
        EXPECT_FALSE(server->hasCommand("PORT"));
        if (c.passive) {
            EXPECT_EQ(countCommands("EPSV"), 2);
            EXPECT_FALSE(server->hasCommand("EPRT"));
        } else {
            EXPECT_FALSE(server->hasCommand("EPSV"));
            ASSERT_EQ(countCommands("EPRT"), 2);
            for (const std::string& command : server->commands) {
                if (command.rfind("EPRT ", 0) != 0)
                    continue;
                // EPRT |2|::1|<port>|, the port one that listened.
                const std::string prefix = "EPRT |2|::1|";
                ASSERT_EQ(command.rfind(prefix, 0), 0u) << command;
                const std::string port = command.substr(prefix.size(), command.size() - prefix.size() - 1);
                EXPECT_EQ(command.back(), '|') << command;
                EXPECT_GT(std::stoi(port), 0) << command;
            }
        }
        EXPECT_EQ(server->dataConnections, 2);
    }
}

TEST_F(Ipv6ClientTest, SocksFourRefusesAnIPv6ServerPlainly)
{
    // SOCKS 4 and 4A carry no IPv6 address: the connect fails before any
    // byte goes to the proxy (or the server), and the error says why.
    for (const auto type : {ftpSocks4, ftpSocks4A}) {
        restart();
        client->SetConnectionType(type);
        client->SetSocksServer("127.0.0.1");
        client->SetSocksPort(server->port()); // nothing may reach it
        client->Connect();
        ASSERT_TRUE(waitDone(1));
        EXPECT_NE(done.back().error, 0);
        EXPECT_FALSE(client->ControlConnected());
        EXPECT_NE(client->ErrorMessage().find("cannot reach an IPv6 address"), std::string::npos)
            << client->ErrorMessage();
        EXPECT_TRUE(server->commands.empty());
    }
}

TEST(EndpointText, AddressesAsPeopleReadThem)
{
    struct Case {
        const char* address;
        std::uint16_t port;
        const char* want;
    };
    const Case cases[] = {
        {"127.0.0.1", 21, "127.0.0.1:21"},
        {"::1", 2121, "[::1]:2121"},
        {"2001:db8::5", 990, "[2001:db8::5]:990"},
        {"::ffff:10.0.0.1", 21, "10.0.0.1:21"}, // a mapped address is the IPv4 one
    };
    for (const Case& c : cases) {
        auto address = net::parseAddress(c.address);
        ASSERT_TRUE(address) << c.address;
        address->port = c.port;
        EXPECT_EQ(endpointText(*address), c.want) << c.address;
    }
}

TEST(EndpointText, HostsAsTyped)
{
    struct Case {
        const char* host;
        const char* bare;     // bareHostName
        const char* withPort; // hostPortText(host, "21")
    };
    const Case cases[] = {
        {"ftp.example.net", "ftp.example.net", "ftp.example.net:21"},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1:21"},
        {"::1", "::1", "[::1]:21"},
        {"[::1]", "::1", "[::1]:21"},
        {"[2001:DB8::5]", "2001:db8::5", "[2001:db8::5]:21"},
        {"[not an address]", "[not an address]", "[not an address]:21"},
        {"", "", ":21"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bareHostName(c.host), c.bare) << c.host;
        EXPECT_EQ(hostPortText(c.host, "21"), c.withPort) << c.host;
    }
}

} // namespace
