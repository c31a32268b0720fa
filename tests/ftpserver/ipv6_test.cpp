// A server listening on "::" serves IPv4 and IPv6 clients side by side: an
// IPv4 client (arriving as ::ffff:127.0.0.1 at the system) hears exactly what
// it hears from an IPv4-only server, an IPv6 client gets the extended data
// commands in their IPv6 form, and PASV and PORT, which can only carry an IPv4
// address, are refused to it.

#include "data_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::test;

namespace {

constexpr const char* kIPv4Client = "127.0.0.1";
constexpr const char* kIPv6Client = "::1";

// Whether this machine has an IPv6 loopback to test on.
bool loopback6Available()
{
    // Listening on port "0" lets the system choose any free port, so a failure here points at the
    // address rather than at a busy port. A failure shows up as an exception from the socket
    // calls.
    net::EventLoop loop;
    net::TWSocket probe(loop);
    try {
        probe.SetAddr(kIPv6Client);
        probe.SetPort("0");
        probe.Listen();
    } catch (const std::exception&) {
        return false;
    }
    probe.Close();
    return true;
}

// One server on "::"; the parameter is the client's own address.
class DualStackTest : public DataPathFixture, public ::testing::WithParamInterface<const char*> {
protected:
    // serverAddr and clientHost are set before the base SetUp, which reads them. GTEST_SKIP
    // returns from here before the base SetUp runs.
    void SetUp() override
    {
        if (!loopback6Available())
            GTEST_SKIP() << "no IPv6 loopback ([::1]) on this machine";
        serverAddr = "::";
        clientHost = GetParam();
        DataPathFixture::SetUp();
    }
    // After a skip the base SetUp never ran, so there may be no server to tear down.
    void TearDown() override
    {
        if (server)
            DataPathFixture::TearDown();
    }
    // The check is by text, so a session counts as IPv6 exactly when the parameter is "::1".
    bool overIPv6() const { return clientHost == kIPv6Client; }
};

std::string paramName(const ::testing::TestParamInfo<const char*>& info)
{
    // This gives the two instances readable names in test output instead of the parameter's index.
    return std::string(info.param) == kIPv4Client ? "IPv4Client" : "IPv6Client";
}

INSTANTIATE_TEST_SUITE_P(DualStack, DualStackTest, ::testing::Values(kIPv4Client, kIPv6Client), paramName);

TEST_P(DualStackTest, TheSessionKnowsItsPeerAndItsFamily)
{
    EXPECT_EQ(session().GetPeerAddr(), clientHost) << "an IPv4 peer is never shown as ::ffff:127.0.0.1";
    ASSERT_TRUE(session().PeerAddress().has_value());
    EXPECT_EQ(session().PeerAddress()->isV4(), !overIPv6());
    EXPECT_EQ(session().OverIPv6(), overIPv6());
    // An IPv6 peer is written in brackets before its port, as in "[::1]:" plus the port, while an
    // IPv4 peer is written plain.
    const std::string endpoint = ftpserver::peerEndpointText(session());
    EXPECT_EQ(endpoint, overIPv6() ? "[::1]:" + session().GetPeerPortText()
                                   : "127.0.0.1:" + session().GetPeerPortText());
}

TEST_P(DualStackTest, DataCommandRepliesFollowTheSessionsFamily)
{
    // Each command has an expected reply start for each family. Only the start is compared,
    // because passive replies end with a port chosen at run time.
    struct Case {
        const char* line;
        const char* overIPv4; // the start of the reply
        const char* overIPv6;
    };
    // In "522 ... use (n)", n is the protocol the session can use: 1 for IPv4 and 2 for IPv6. For
    // the IPv6 session, "::" and "0::0" name the client itself and are accepted. Another IPv6
    // host, the IPv4-mapped form, brackets, blanks, a zone suffix, a malformed address, or a port
    // outside 1024..65535 each get 501.
    const Case cases[] = {
        {"EPSV", "229 Entering Extended Passive Mode (|||", "229 Entering Extended Passive Mode (|||"},
        {"EPSV 1", "229 Entering Extended Passive Mode (|||", "522 Network protocol not supported, use (2)"},
        {"EPSV 2", "522 Network protocol not supported, use (1)", "229 Entering Extended Passive Mode (|||"},
        {"EPSV 3", "522 Network protocol not supported, use (1)", "522 Network protocol not supported, use (2)"},
        {"EPSV x", "501 Syntax error in parameter.", "501 Syntax error in parameter."},
        {"PASV", "227 Entering Passive Mode (127,0,0,1,", "500 PASV not available over IPv6, use EPSV."},
        {"PORT 127,0,0,1,19,136", "200 Port command successful.", "500 PORT not available over IPv6, use EPRT."},
        {"EPRT |1|127.0.0.1|5000|", "200 EPRT command successful.", "522 Network protocol not supported, use (2)"},
        {"EPRT |2|::1|5001|", "522 Network protocol not supported, use (1)", "200 EPRT command successful."},
        {"EPRT |2|0:0:0:0:0:0:0:1|5001|", "522 Network protocol not supported, use (1)",
         "200 EPRT command successful."},
        // "::" (lftp's way of naming itself) is the client's own address.
        {"EPRT |2|::|5003|", "522 Network protocol not supported, use (1)", "200 EPRT command successful."},
        {"EPRT |2|0::0|5002|", "522 Network protocol not supported, use (1)", "200 EPRT command successful."},
        {"EPRT |9|::1|5000|", "522 Network protocol not supported, use (1)",
         "522 Network protocol not supported, use (2)"},
        // Another host, IPv4 in IPv6 clothing, brackets, blanks, a zone, bad ports.
        {"EPRT |2|::2|5000|", "522 Network protocol not supported, use (1)", "501 Invalid EPRT command."},
        {"EPRT |2|2001:db8::1|5000|", "522 Network protocol not supported, use (1)", "501 Invalid EPRT command."},
        {"EPRT |2|::ffff:127.0.0.1|5000|", "522 Network protocol not supported, use (1)",
         "501 Invalid EPRT command."},
        {"EPRT |2|[::1]|5000|", "522 Network protocol not supported, use (1)", "501 Invalid EPRT command."},
        {"EPRT |2| ::1|5000|", "522 Network protocol not supported, use (1)", "501 Invalid EPRT command."},
        {"EPRT |2|::1%lo|5000|", "522 Network protocol not supported, use (1)", "501 Invalid EPRT command."},
        {"EPRT |2|127.0.0.1|5000|", "522 Network protocol not supported, use (1)", "501 Invalid EPRT command."},
        {"EPRT |2|::1|1023|", "522 Network protocol not supported, use (1)", "501 Invalid EPRT command."},
        {"EPRT |2|::1|65536|", "522 Network protocol not supported, use (1)", "501 Invalid EPRT command."},
        {"EPRT |2|:::1|5000|", "522 Network protocol not supported, use (1)", "501 Invalid EPRT command."},
        {"EPRT |2|||", "522 Network protocol not supported, use (1)", "501 Invalid EPRT command."},
        {"EPRT |2|1:2:3:4:5:6:7:8:9:a:b:c:d:e:f:0:1:2:3:4:5:6:7:8:9|5000|", "522 Network protocol not supported, use (1)",
         "501 Invalid EPRT command."},
    };
    for (const Case& c : cases) {
        const std::string want = overIPv6() ? c.overIPv6 : c.overIPv4;
        const std::string got = ctrl->command(c.line);
        EXPECT_EQ(got.substr(0, want.size()), want) << c.line;
    }
    // The last accepted target stands, in the session's own family.
    EXPECT_EQ(session().DataHost, overIPv6() ? "::1" : "127.0.0.1");
    EXPECT_EQ(session().DataPortText, overIPv6() ? "5002" : "5000");
}

TEST_P(DualStackTest, ListDownloadAndUploadAreByteIdentical)
{
    // A 307200-byte file is listed, then downloaded and uploaded in both extended modes and
    // compared byte for byte.
    const std::string content = patternBytes(300 * 1024, 6);
    writeFile("big.bin", content);

    const Download listing = download("LIST", DataMode::dmExtendedPassive);
    ASSERT_FALSE(listing.replies.empty());
    EXPECT_EQ(listing.replies.front(), "150 Opening data connection for directory list.");
    EXPECT_EQ(listing.replies.back(), "226 File sent ok");
    EXPECT_NE(listing.data.find("big.bin"), std::string::npos) << listing.data;

    for (const DataMode mode : {DataMode::dmExtendedPassive, DataMode::dmExtendedActive}) {
        SCOPED_TRACE(modeName(mode));
        const Download d = download("RETR big.bin", mode);
        ASSERT_FALSE(d.replies.empty());
        EXPECT_EQ(d.replies.back(), "226 File sent ok");
        EXPECT_TRUE(d.data == content) << d.data.size() << " bytes instead of " << content.size();

        const std::string name = std::string("up-") + modeName(mode) + ".bin";
        const std::vector<std::string> replies = upload("STOR " + name, content, mode);
        ASSERT_FALSE(replies.empty());
        EXPECT_EQ(replies.back(), "226 File received ok");
        EXPECT_TRUE(readFile(name) == content);
    }
    // PASV and PORT can carry only IPv4 addresses, so only the IPv4 client tries them here.
    if (!overIPv6()) {
        // PASV and PORT stay as they are for the IPv4 client of a dual-stack server.
        for (const DataMode mode : {DataMode::dmPassive, DataMode::dmActive}) {
            SCOPED_TRACE(modeName(mode));
            const Download d = download("RETR big.bin", mode);
            ASSERT_FALSE(d.replies.empty());
            EXPECT_EQ(d.replies.back(), "226 File sent ok");
            EXPECT_TRUE(d.data == content);
        }
    }
}

TEST_P(DualStackTest, APassiveConnectionFromAnotherAddressIsTurnedAway)
{
    if (overIPv6())
        GTEST_SKIP() << "the IPv6 loopback has no second address to come from";
    writeFile("f.bin", "for the client only");
    DataPeer intruder(loop);
    DataPeer client(loop);
    openData(client, DataMode::dmExtendedPassive, true);
    intruder.connectToExtended(lastPasv, "127.0.0.2");
    // Waiting for the refusal message ensures the intruder has been handled before the real client
    // connects to the same port.
    ASSERT_TRUE(runUntil(loop, [&] {
        return !displayed.empty() && displayed.back().find("Refused a passive data connection") != std::string::npos;
    }));
    // The message names both the refused address and the address that was expected.
    EXPECT_EQ(displayed.back(), "Refused a passive data connection from 127.0.0.2 (not 127.0.0.1)");
    client.connectToExtended(lastPasv);
    ASSERT_TRUE(client.waitConnected());
    const std::vector<std::string> replies = transferReplies("RETR f.bin");
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), "226 File sent ok");
    client.waitClosed();
    EXPECT_EQ(client.received, "for the client only");
    EXPECT_EQ(intruder.received, "");
}

TEST_P(DualStackTest, AnActiveTargetOfTheWrongFamilyIsNeverDialled)
{
    // EPRT only ever stores the peer's own address; a target of the other
    // family set behind its back is still refused when the transfer starts.
    writeFile("f.bin", "x");
    session().DataHost = overIPv6() ? "127.0.0.1" : "::1";
    session().DataPortText = "5000";
    const std::vector<std::string> replies = transferReplies("RETR f.bin");
    ASSERT_FALSE(replies.empty());
    // The very first reply is already the 501 refusal, so the transfer never reaches its 150
    // reply.
    EXPECT_EQ(replies.front(),
              "501 Cannot RETR. Data connections go only to the client's own address and a port of 1024 or above");
}

} // namespace
