/*
 * Exercises TWSocket over real loopback TCP connections driven by one EventLoop, and also tests
 * the free socket helpers and TBuffer. Most tests build a Listener, connect a client through
 * connectTo, then pump the loop with runUntil or runFor. They check which handlers fired, how
 * often and in what order. Error cases compare the exact exception text. TearDown checks that the
 * loop holds no watches or timers once a test's sockets are gone, so every socket a test opens
 * must be closed or destroyed by then.
 */
#include "net/resolver.h"
#include "net/winsock_errors.h"
#include "net/wsocket.h"
#include "support/loop_runner.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace vesk2::net;
using vesk2::test::runUntil;

namespace {

// A listening socket on 127.0.0.1 that adopts each incoming connection.
struct Listener {
    // Binding to port "0" lets the system choose a free port, which port() reads back after
    // Listen. Each accepted handle is Dup'ed into a new TWSocket owned by peers. onAccept runs
    // before the push, so during that call peers does not yet hold the new peer.
    explicit Listener(EventLoop& loop) : server(loop)
    {
        server.SetAddr("127.0.0.1");
        server.SetPort("0");
        // The handler captures this, so a Listener must stay at the address where it was built.
        server.OnSessionAvailable = [this, &loop](TCustomWSocket& s, int) {
            auto peer = std::make_unique<TWSocket>(loop);
            peer->Dup(s.Accept());
            if (onAccept)
                onAccept(*peer);
            peers.push_back(std::move(peer));
        };
        server.Listen();
    }
    std::string port() const { return server.GetXPort(); }
    TWSocket server;
    std::vector<std::unique_ptr<TWSocket>> peers;
    std::function<void(TWSocket&)> onAccept;
};

class SocketTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Every socket of the test is gone by now: the loop must hold nothing.
        EXPECT_EQ(loop.watchCount(), 0u);
        EXPECT_EQ(loop.timerCount(), 0u);
    }
    // Connects `client` to the listener and waits for both ends.
    void connectTo(TWSocket& client, Listener& listener)
    {
        client.SetAddr("127.0.0.1");
        client.SetPort(listener.port());
        client.Connect();
        // Both conditions are awaited, so callers may index peers[0] afterwards. An ASSERT inside
        // a helper returns only from the helper, not from the test.
        ASSERT_TRUE(runUntil(loop, [&] { return client.State() == wsConnected && !listener.peers.empty(); }));
    }
    EventLoop loop;
};

TEST_F(SocketTest, SendWhenNotConnectedThrowsTheFixedText)
{
    TWSocket s(loop);
    try {
        // The socket was never opened, so Send throws with the WinSock-style "Error N in function"
        // text and the state stays wsClosed.
        s.SendStr("x");
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Error 10057 in function Send\r\nSocket is not connected");
    }
    EXPECT_EQ(s.State(), wsClosed);
}

TEST_F(SocketTest, DataSentIsRaisedOnceFromTheLoopAfterTwoSends)
{
    Listener listener(loop);
    TWSocket client(loop);
    connectTo(client, listener);
    int sent = 0;
    client.OnDataSent = [&](TCustomWSocket&, int) { ++sent; };
    // Two sends are made back to back. The test expects a single OnDataSent, raised later from the
    // loop and not from inside either SendStr.
    client.SendStr("first,");
    client.SendStr("second");
    EXPECT_EQ(sent, 0) << "OnDataSent must not come from inside Send";
    std::string got;
    listener.peers[0]->OnDataAvailable = [&](TCustomWSocket& s, int) { got += s.ReceiveStr(); };
    ASSERT_TRUE(runUntil(loop, [&] { return got == "first,second"; }));
    // The loop keeps running after the data arrived, so a late second OnDataSent would still be
    // counted.
    vesk2::test::runFor(loop, 20);
    EXPECT_EQ(sent, 1);
}

TEST_F(SocketTest, LargeSendArrivesWholeAndInOrder)
{
    Listener listener(loop);
    TWSocket client(loop);
    connectTo(client, listener);
    // The payload is large enough that the test expects part of it still queued right after Send:
    // Send reports the full length as accepted while AllSent is false.
    std::string payload(6 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 131 % 251);
    int sent = 0;
    client.OnDataSent = [&](TCustomWSocket&, int) { ++sent; };
    EXPECT_EQ(client.Send(payload.data(), static_cast<int>(payload.size())), static_cast<int>(payload.size()));
    EXPECT_FALSE(client.AllSent());
    std::string got;
    listener.peers[0]->OnDataAvailable = [&](TCustomWSocket& s, int) {
        char buf[65536];
        // Each notification reads up to 64 KiB. Only positive counts are appended, so a 0 or
        // negative return adds nothing.
        int n = s.Receive(buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
    };
    // A larger wait limit is used here, and the wait requires both the whole payload and exactly
    // one OnDataSent.
    ASSERT_TRUE(runUntil(loop, [&] { return got.size() == payload.size() && sent == 1; }, 20000));
    EXPECT_TRUE(got == payload);
}

// Like a data link, one socket object adopts connection after connection:
// what the first one left queued at its close must not open the second.
TEST_F(SocketTest, BytesQueuedAtACloseNeverGoOutOnTheNextConnection)
{
    TWSocket listening(loop);
    TWSocket link(loop);
    listening.SetAddr("127.0.0.1");
    listening.SetPort("0");
    // The single `link` object adopts every accepted handle, so each new connection replaces the
    // previous one inside it.
    listening.OnSessionAvailable = [&](TCustomWSocket& s, int) { link.Dup(s.Accept()); };
    listening.Listen();
    auto connectPeer = [&](TWSocket& peer) {
        peer.SetAddr("127.0.0.1");
        peer.SetPort(listening.GetXPort());
        peer.Connect();
        return runUntil(loop, [&] { return peer.State() == wsConnected && link.State() == wsConnected; });
    };

    TWSocket first(loop);
    ASSERT_TRUE(connectPeer(first));
    // The test expects 32 MiB to be more than the system takes at once; the ASSERT below confirms
    // that bytes remain queued before the close.
    const std::string stale(32 * 1024 * 1024, 's');
    link.Send(stale.data(), static_cast<int>(stale.size()));
    ASSERT_FALSE(link.AllSent()) << "the system took everything; nothing was left queued";
    link.Close();
    // Close must leave nothing queued, so the stale bytes cannot be carried over to the next
    // connection that link adopts.
    EXPECT_TRUE(link.AllSent());

    TWSocket second(loop);
    std::string got;
    second.OnDataAvailable = [&](TCustomWSocket& s, int) { got += s.ReceiveStr(); };
    ASSERT_TRUE(connectPeer(second));
    link.SendStr("fresh");
    ASSERT_TRUE(runUntil(loop, [&] { return got.size() >= 5; }));
    vesk2::test::runFor(loop, 50);
    // substr caps the failure message at 64 bytes if stale data did arrive ahead of "fresh".
    EXPECT_EQ(got.substr(0, 64), "fresh");
    EXPECT_EQ(got.size(), 5u);
    link.Close();
    first.Close();
    second.Close();
    listening.Close();
}

// A burst of connections must wait in the system's accept queue; a short
// queue drops their SYNs and leaves clients without a greeting for seconds.
TEST_F(SocketTest, ListeningQueueIsTheSystemsLargest)
{
    Listener listener(loop);
    int somaxconn = 0;
    // If the procfs file cannot be read, somaxconn stays 0 and the ASSERT below stops the test.
    std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
    ASSERT_GT(somaxconn, 0);
    tcp_info info{};
    socklen_t size = sizeof info;
    ASSERT_EQ(::getsockopt(listener.server.HSocket(), IPPROTO_TCP, TCP_INFO, &info, &size), 0);
    // On Linux, TCP_INFO on a listening socket reports the listen backlog in tcpi_sacked, which is
    // why that field is compared.
    EXPECT_EQ(info.tcpi_sacked, static_cast<unsigned>(somaxconn)) << "the listen backlog of a listening socket";
    listener.server.Close();
}

TEST_F(SocketTest, PeerDataBeforeCloseIsDeliveredThenClosedOnce)
{
    Listener listener(loop);
    listener.onAccept = [](TWSocket& peer) {
        // The server side writes and then asks for a delayed close, so the client should see the
        // data before the session closes.
        peer.SendStr("last words");
        peer.CloseDelayed();
    };
    TWSocket client(loop);
    std::string got;
    int closed = 0;
    bool dataBeforeClose = false;
    client.OnDataAvailable = [&](TCustomWSocket& s, int) { got += s.ReceiveStr(); };
    client.OnSessionClosed = [&](TCustomWSocket&, int) {
        ++closed;
        // This records whether all the data had already arrived at the moment of the close.
        dataBeforeClose = got == "last words";
    };
    client.SetAddr("127.0.0.1");
    client.SetPort(listener.port());
    client.Connect();
    ASSERT_TRUE(runUntil(loop, [&] { return closed > 0; }));
    // The extra run catches a second OnSessionClosed, if one were raised.
    vesk2::test::runFor(loop, 30);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(dataBeforeClose);
    EXPECT_EQ(client.State(), wsClosed);
}

TEST_F(SocketTest, CloseRaisesSessionClosedInsideTheCallAndResetsThePort)
{
    Listener listener(loop);
    TWSocket client(loop);
    connectTo(client, listener);
    int closedWith = -1;
    client.OnSessionClosed = [&](TCustomWSocket&, int error) { closedWith = error; };
    // Close raises OnSessionClosed with error 0 before it returns, and it clears the port, so the
    // later Connect throws for a missing port.
    client.Close();
    EXPECT_EQ(closedWith, 0);
    EXPECT_EQ(client.State(), wsClosed);
    // Reset so that any notification arriving after the close would show up.
    closedWith = -1;
    vesk2::test::runFor(loop, 20);
    EXPECT_EQ(closedWith, -1) << "a later notification for the old handle is ignored";
    try {
        client.Connect();
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Connect: No Port Specified");
    }
}

TEST_F(SocketTest, RefusedConnectReportsTheErrorThenCloses)
{
    std::string freePort;
    {
        // The probe exists only to obtain a free port. Destroying it leaves nothing listening
        // there, so the connect is refused.
        Listener probe(loop);
        freePort = probe.port();
    }
    TWSocket client(loop);
    int connectedWith = -1, closed = 0;
    std::vector<TSocketState> states;
    client.OnChangeState = [&](TCustomWSocket&, TSocketState, TSocketState now) { states.push_back(now); };
    client.OnSessionConnected = [&](TCustomWSocket&, int error) { connectedWith = error; };
    client.OnSessionClosed = [&](TCustomWSocket&, int) { ++closed; };
    client.SetAddr("127.0.0.1");
    client.SetPort(freePort);
    client.Connect();
    EXPECT_EQ(client.State(), wsConnecting);
    ASSERT_TRUE(runUntil(loop, [&] { return closed > 0; }));
    EXPECT_EQ(connectedWith, WSAECONNREFUSED);
    EXPECT_EQ(client.State(), wsClosed);
    // The expected sequence passes through wsConnected even though the connect failed, and only
    // then reaches wsClosed.
    EXPECT_EQ(states, (std::vector<TSocketState>{wsOpened, wsConnecting, wsConnected, wsClosed}));
}

TEST_F(SocketTest, HandlerlessSocketDiscardsDataAndStaysConnected)
{
    Listener listener(loop);
    TWSocket client(loop);
    connectTo(client, listener);
    // The client has no OnDataAvailable handler. The test expects the 5000 bytes to be counted by
    // ReadCount but not by RcvdCount, and the connection to stay up.
    listener.peers[0]->SendStr(std::string(5000, 'z'));
    vesk2::test::runFor(loop, 50);
    EXPECT_EQ(client.RcvdCount(), 0);
    EXPECT_EQ(client.ReadCount(), 5000);
    EXPECT_EQ(client.State(), wsConnected);
}

TEST_F(SocketTest, PropertiesRefuseChangesWhileOpen)
{
    Listener listener(loop);
    // The action must throw an ESocketException whose text matches exactly. ADD_FAILURE does not
    // return, so the remaining cases still run.
    auto expectText = [](auto action, const char* text) {
        try {
            action();
            ADD_FAILURE() << "no exception for " << text;
        } catch (const ESocketException& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    expectText([&] { listener.server.SetPort("21"); }, "Cannot change Port if not closed");
    expectText([&] { listener.server.SetAddr("10.0.0.1"); }, "Cannot change Addr if not closed");
    expectText([&] { listener.server.SetLocalPort("5"); }, "Cannot change LocalPort if not closed");
    TWSocket closed(loop);
    expectText([&] { closed.SetLocalAddr("not.an.ip"); }, "SetLocalAddr(): Invalid IP address");
    expectText([&] { closed.SetSendFlags(7); }, "Invalid SendFlags");
    // The port is checked before the address: the first Connect names the missing port, and the
    // second, after SetPort, names the missing address.
    expectText([&] { closed.Connect(); }, "Connect: No Port Specified");
    closed.SetPort("21");
    expectText([&] { closed.Connect(); }, "Connect: No IP Address Specified");
    closed.SetLocalAddr(" 127.0.0.001 ");
    EXPECT_EQ(closed.LocalAddr(), "127.0.0.1");
}

TEST_F(SocketTest, DnsLookupOfADottedAddressAnswersAtOnce)
{
    TWSocket s(loop);
    int doneWith = -1;
    s.OnDnsLookupDone = [&](TCustomWSocket&, int error) { doneWith = error; };
    // A dotted address is answered inside DnsLookup itself, with error 0 and an empty result list.
    s.DnsLookup("127.0.0.1");
    EXPECT_EQ(doneWith, 0);
    EXPECT_EQ(s.DnsResult(), "127.0.0.1");
    EXPECT_TRUE(s.DnsResultList().empty());
}

TEST_F(SocketTest, DnsLookupOfANameRunsOnTheResolverAndCanBeCancelled)
{
    TWSocket s(loop);
    std::vector<int> done;
    s.OnDnsLookupDone = [&](TCustomWSocket&, int error) { done.push_back(error); };
    s.DnsLookup("localhost");
    // A name is not answered inside DnsLookup; the result arrives later through the loop.
    EXPECT_TRUE(done.empty());
    ASSERT_TRUE(runUntil(loop, [&] { return !done.empty(); }));
    EXPECT_EQ(done[0], 0);
    EXPECT_EQ(s.DnsResult(), "127.0.0.1");
    EXPECT_FALSE(s.DnsResultList().empty());

    done.clear();
    s.DnsLookup("localhost");
    // Cancelling raises OnDnsLookupDone at once with WSAEINTR. The later run confirms that the
    // resolver's answer is not delivered as well.
    s.CancelDnsLookup();
    EXPECT_EQ(done, std::vector<int>{WSAEINTR});
    vesk2::test::runFor(loop, 100);
    EXPECT_EQ(done, std::vector<int>{WSAEINTR}) << "a cancelled lookup's result is dropped";
}

TEST_F(SocketTest, EmptyHostNameIsRefused)
{
    TWSocket s(loop);
    int doneWith = -1;
    s.OnDnsLookupDone = [&](TCustomWSocket&, int error) { doneWith = error; };
    // A blank name both throws and raises OnDnsLookupDone with WSAEINVAL.
    EXPECT_THROW(s.DnsLookup(" "), ESocketException);
    EXPECT_EQ(doneWith, WSAEINVAL);
}

TEST_F(SocketTest, ExceptionInAHandlerGoesToBgExceptionAndAborts)
{
    Listener listener(loop);
    TWSocket client(loop);
    connectTo(client, listener);
    std::string caught;
    client.OnDataAvailable = [](TCustomWSocket&, int) { throw std::runtime_error("handler failed"); };
    // Setting canClose to true lets the socket close after the handler's exception, which the wait
    // below observes as wsClosed.
    client.OnBgException = [&](TCustomWSocket&, const std::exception& e, bool& canClose) {
        caught = e.what();
        canClose = true;
    };
    listener.peers[0]->SendStr("x");
    ASSERT_TRUE(runUntil(loop, [&] { return client.State() == wsClosed; }));
    EXPECT_EQ(caught, "handler failed");
}

TEST(SocketFunctions, IsDottedIP)
{
    struct Case {
        const char* text;
        bool want;
    };
    // Surrounding spaces are accepted. An octet above 255, a missing or extra dot, trailing text,
    // letters and the empty string are all refused.
    const Case cases[] = {
        {"10.0.0.1", true},     {"  10.0.0.1  ", true}, {"255.255.255.255", true}, {"10.0.0", false},
        {"10.0.0.256", false},  {".10.0.0.1", false},   {"10.0.0.1.", false},      {"10.0..1", false},
        {"10.0.0.1x", false},   {"", false},            {"1.2.3.4.5", false},      {"a.b.c.d", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WSocketIsDottedIP(c.text), c.want) << '"' << c.text << '"';
}

TEST(SocketFunctions, ResolvePortAndProto)
{
    EXPECT_EQ(WSocketResolvePort("21", "tcp"), 21);
    // Leading digits are taken as the port and trailing text is ignored, so "2121abc" gives 2121.
    // A 32-digit number is refused with its own message.
    EXPECT_EQ(WSocketResolvePort("2121abc", "tcp"), 2121);
    try {
        WSocketResolvePort(std::string(32, '1'), "tcp");
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "WSocketResolvePort: Invalid Port.");
    }
    EXPECT_THROW(WSocketResolvePort("", "tcp"), ESocketException);
    EXPECT_THROW(WSocketResolvePort("no-such-service-name", "tcp"), ESocketException);
    // A protocol name resolves to its number, and a numeric string is taken as it is.
    EXPECT_EQ(WSocketResolveProto("tcp"), 6);
    EXPECT_EQ(WSocketResolveProto("17"), 17);
    EXPECT_THROW(WSocketResolveProto(""), ESocketException);
}

TEST(SocketFunctions, ResolveHost)
{
    EXPECT_EQ(dottedAddress(WSocketResolveHost("127.0.0.1")), "127.0.0.1");
    EXPECT_EQ(dottedAddress(WSocketResolveHost("255.255.255.255")), "255.255.255.255");
    try {
        WSocketResolveHost("");
        FAIL();
    } catch (const ESocketException& e) {
        // The message quotes the refused name between single quotes, here an empty pair.
        EXPECT_STREQ(e.what(), "WSocketResolveHost: '' Invalid Hostname.");
    }
}

TEST(SocketFunctions, ErrorDescriptionsAndErrnoMapping)
{
    EXPECT_EQ(WSocketErrorDesc(0), "No Error");
    EXPECT_EQ(WSocketErrorDesc(10061), "Connection refused");
    EXPECT_EQ(WSocketErrorDesc(11001), "Host not found");
    // A code outside the description table gives "Not a WinSock error".
    EXPECT_EQ(WSocketErrorDesc(12345), "Not a WinSock error");
    // errno values map to WinSock numbers; for example, ECONNREFUSED gives 10061, the code
    // described as "Connection refused" above.
    EXPECT_EQ(winsockErrorFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(winsockErrorFromErrno(EPIPE), 10054);
    EXPECT_EQ(winsockErrorFromErrno(EAGAIN), 10035);
    EXPECT_EQ(winsockErrorFromErrno(EMFILE), 10024);
}

TEST(Buffer, WritesOnlyIntoTheFreeTailAndResetsWhenDrained)
{
    // A requested size of 0 gives a buffer of 1514 bytes.
    TBuffer b(0);
    EXPECT_EQ(b.Size(), 1514u);
    TBuffer small(8);
    // Only 8 of the 10 bytes fit. Removing 3 advances the read position but frees no room at the
    // tail, so writing "x" stores 0 bytes. "defgh" remains, and once it is removed, Unsent is 0
    // and the buffer accepts writes again.
    EXPECT_EQ(small.Write("abcdefghij", 10), 8u);
    small.Remove(3);
    EXPECT_EQ(small.Write("x", 1), 0u) << "space before the read count is not reused";
    std::size_t len = 0;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(small.Peek(len)), 5), "defgh");
    small.Remove(5);
    EXPECT_EQ(small.Unsent(), 0u);
    EXPECT_EQ(small.Write("xy", 2), 2u);
}

} // namespace
