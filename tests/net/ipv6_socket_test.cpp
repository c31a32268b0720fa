// IPv6 in the socket layer: address literals, connections over [::1], a
// dual-stack listener that reports IPv4 peers as IPv4, and SOCKS 5 to an IPv6
// destination. Socket tests are skipped on a machine without IPv6 loopback.

#include "net/resolver.h"
#include "net/socket_address.h"
#include "net/winsock_errors.h"
#include "net/wsocket.h"
#include "support/loop_runner.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using namespace vesk2::net;
using vesk2::test::runUntil;

namespace {

// Creates an IPv6 TCP socket and binds it to [::1] with port 0, returning true only if both calls
// succeed. The descriptor is closed whenever it was opened. SetUp uses this to skip every socket
// test on a machine without IPv6 loopback.
bool hasIPv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    // socket() can succeed while the loopback address is not configured, so the bind is the real
    // check. The zeroed struct leaves the port at 0, so any free port is used.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// Appends each value as one char, so embedded zero bytes survive where a string literal would end
// early. For example, bytes({5, 1, 0}) has length 3.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// ::1 as 16 network-order bytes. It is compared with addr6 and v4Mapped(), and it serves as the
// address field of the SOCKS 5 messages below.
constexpr std::array<std::uint8_t, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// ---- literals -----------------------------------------------------------------

TEST(SocketAddressLiteral, ParsesAndPrintsEveryForm)
{
    // family 0 marks a refused literal. A nonzero family with want == nullptr means the literal is
    // accepted but its printed text is not pinned.
    struct Case {
        const char* in;
        const char* want; // nullptr: refused
        int family;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", 4},
        {"  10.0.0.1\t", "10.0.0.1", 4},
        {"127.0.0.001", "127.0.0.1", 4}, // as WSocketIsDottedIP takes it
        {"255.255.255.255", "255.255.255.255", 4},
        {"::1", "::1", 6},
        {"[::1]", "::1", 6},
        {" [::1] ", "::1", 6},
        {"::", "::", 6},
        {"[::]", "::", 6},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", 6},
        {"fe80::1", "fe80::1", 6},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", 6},
        {"::1.2.3.4", nullptr, 6}, // IPv4-compatible, not mapped: stays IPv6
        // Mapped IPv4 addresses are the IPv4 address.
        {"::ffff:127.0.0.1", "127.0.0.1", 4},
        {"[::ffff:10.1.2.3]", "10.1.2.3", 4},
        {"::FFFF:7f00:1", "127.0.0.1", 4},
        // Refused.
        {"", nullptr, 0},
        {"   ", nullptr, 0},
        {"[", nullptr, 0},
        {"[]", nullptr, 0},
        {"[::1", nullptr, 0},
        {"::1]", nullptr, 0},
        {"[[::1]]", nullptr, 0},
        {"[ ::1]", nullptr, 0},
        {"[::1]:21", nullptr, 0},
        {"[127.0.0.1]", nullptr, 0}, // brackets are for IPv6
        {"fe80::1%eth0", nullptr, 0}, // zone ids are refused
        {"[fe80::1%1]", nullptr, 0},
        {"1:2:3:4:5:6:7:8:9", nullptr, 0},
        {"12345::1", nullptr, 0},
        {"gggg::1", nullptr, 0},
        {":::", nullptr, 0},
        {"1::2::3", nullptr, 0},
        {"256.0.0.1", nullptr, 0},
        {"1.2.3", nullptr, 0},
        {"localhost", nullptr, 0},
        {"::1 ::1", nullptr, 0},
    };
    // For a refused literal, only the absence of a result is checked. For an accepted one, the
    // test checks the family, checks that isV4() agrees with it, checks that the port is 0 (a bare
    // literal carries none), checks the exact text when want is given, and checks the round trip.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.in + "\"");
        const auto got = parseAddress(c.in);
        if (c.family == 0) {
            // gtest evaluates the streamed message only when the expectation fails, which is
            // exactly when got holds a value, so the dereference is reached only then.
            EXPECT_FALSE(got.has_value()) << got->text();
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->family, c.family);
        EXPECT_EQ(got->isV4(), c.family == 4);
        EXPECT_EQ(got->port, 0);
        if (c.want) {
            EXPECT_EQ(got->text(), c.want);
        }
        // What text() prints reads back as the same address.
        const auto again = parseAddress(got->text());
        ASSERT_TRUE(again.has_value()) << got->text();
        EXPECT_TRUE(again->sameHost(*got)) << got->text();
    }
}

TEST(SocketAddressLiteral, IPv4FieldsStayWhatIPv4UsersRead)
{
    const auto v4 = parseAddress("192.168.1.2");
    ASSERT_TRUE(v4.has_value());
    EXPECT_EQ(v4->addr, 0xc0a80102u);
    const auto mapped = parseAddress("::ffff:192.168.1.2");
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(mapped->addr, 0xc0a80102u);
    EXPECT_TRUE(mapped->sameHost(*v4));

    const auto v6 = parseAddress("::1");
    ASSERT_TRUE(v6.has_value());
    // For a true IPv6 address, addr stays 0 and the bytes live in addr6.
    EXPECT_EQ(v6->addr, 0u) << "an IPv6 address is no IPv4 one";
    EXPECT_EQ(v6->addr6, kLoopback6);
    EXPECT_FALSE(v6->sameHost(*parseAddress("0.0.0.1")));
    EXPECT_FALSE(v6->sameHost(*parseAddress("::2")));

    // The 16-byte form, and back.
    const auto bytes16 = v4->v4Mapped();
    const std::array<std::uint8_t, 16> want = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 2};
    EXPECT_EQ(bytes16, want);
    // fromV6 folds mapped bytes back into an IPv4 address and keeps the given port.
    const SocketAddress back = SocketAddress::fromV6(bytes16.data(), 21);
    EXPECT_TRUE(back.isV4());
    EXPECT_EQ(back.addr, 0xc0a80102u);
    EXPECT_EQ(back.port, 21);
    EXPECT_EQ(v6->v4Mapped(), kLoopback6);

    // A default SocketAddress counts as IPv4 and prints as 0.0.0.0.
    const SocketAddress unset;
    EXPECT_TRUE(unset.isV4());
    EXPECT_EQ(unset.text(), "0.0.0.0");
}

TEST(SocketAddressLiteral, SystemFormRoundTripsWithItsPort)
{
    // These inputs cover plain IPv4, plain IPv6, and a mapped literal. The mapped one is IPv4
    // after parsing, so it must go out as a sockaddr_in.
    for (const char* text : {"10.20.30.40", "2001:db8::7", "::ffff:1.2.3.4"}) {
        SCOPED_TRACE(text);
        SocketAddress a = *parseAddress(text);
        a.port = 40021;
        sockaddr_storage sa{};
        // The returned length must match the family, because fromSockaddr uses it to decide
        // whether the buffer holds a whole address.
        const unsigned length = toSockaddr(a, sa);
        EXPECT_EQ(sa.ss_family, a.isV4() ? AF_INET : AF_INET6);
        EXPECT_EQ(length, a.isV4() ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        const auto back = fromSockaddr(reinterpret_cast<sockaddr*>(&sa), length);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(back->sameHost(a));
        EXPECT_EQ(back->port, 40021);
        // A length too short for the family is no address.
        EXPECT_FALSE(fromSockaddr(reinterpret_cast<sockaddr*>(&sa), length - 1).has_value());
    }
    // A mapped address as the system gives it comes out as IPv4.
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    // sin6_port is in network order, so fromSockaddr has to convert it back to 2121.
    mapped.sin6_port = htons(2121);
    const std::uint8_t raw[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    std::memcpy(mapped.sin6_addr.s6_addr, raw, 16);
    const auto peer = fromSockaddr(reinterpret_cast<sockaddr*>(&mapped), sizeof mapped);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->family, 4);
    EXPECT_EQ(peer->text(), "127.0.0.1");
    EXPECT_EQ(peer->port, 2121);
}

TEST(SocketAddressLiteral, ResolveAddressTakesEitherFamily)
{
    // Brackets are stripped, and a mapped literal resolves to family 4, like the parser's result.
    EXPECT_EQ(WSocketResolveAddress("127.0.0.1").text(), "127.0.0.1");
    EXPECT_EQ(WSocketResolveAddress("[::1]").text(), "::1");
    EXPECT_EQ(WSocketResolveAddress("::ffff:127.0.0.1").family, 4);
    // A name with an IPv4 address is reached over IPv4, as it always was.
    EXPECT_EQ(WSocketResolveAddress("localhost").text(), "127.0.0.1");
    // Failures keep the texts of the IPv4 lookup.
    try {
        WSocketResolveAddress("");
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        // An empty host fails with this exact message, the same text the IPv4 lookup gives.
        EXPECT_STREQ(e.what(), "WSocketResolveHost: '' Invalid Hostname.");
    }
    // The .invalid top-level domain is reserved and never resolves.
    EXPECT_THROW(WSocketResolveAddress("no-such-host.invalid"), ESocketException);
}

// ---- sockets over [::1] ---------------------------------------------------------

// A listener that adopts every connection and keeps the address Accept reported.
struct Listener {
    // Port "0" lets the system choose a free port, which port() reads back after Listen. The
    // handlers capture this, so a Listener must stay where it was constructed.
    Listener(EventLoop& loop, const std::string& addr) : server(loop)
    {
        server.SetAddr(addr);
        server.SetPort("0");
        server.OnSessionAvailable = [this, &loop](TCustomWSocket& s, int) {
            SocketAddress from;
            auto peer = std::make_unique<TWSocket>(loop);
            // Dup adopts the accepted handle into a new TWSocket, and Accept fills from with the
            // peer's address. All peers append to the one received string.
            peer->Dup(s.Accept(&from));
            peer->OnDataAvailable = [this](TCustomWSocket& p, int) { received += p.ReceiveStr(); };
            // Both vectors are appended together, so index i in each describes the same
            // connection. The unique_ptrs keep references such as *peers.back() valid when peers
            // grows.
            acceptedFrom.push_back(from);
            peers.push_back(std::move(peer));
        };
        server.Listen();
    }
    // After Listen this returns the port actually bound, not "0".
    std::string port() const { return server.GetXPort(); }
    TWSocket server;
    std::vector<std::unique_ptr<TWSocket>> peers;
    std::vector<SocketAddress> acceptedFrom;
    std::string received;
};

// TearDown requires the loop to hold no watches or timers. Every socket a test creates must
// therefore be closed or destroyed by the end of the test body.
class Ipv6SocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!hasIPv6Loopback())
            GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    void TearDown() override
    {
        EXPECT_EQ(loop.watchCount(), 0u);
        EXPECT_EQ(loop.timerCount(), 0u);
    }
    // Connects `client` to addr:port and waits until the listener adopted it.
    void connect(TWSocket& client, Listener& listener, const std::string& addr)
    {
        const std::size_t before = listener.peers.size();
        int connectError = -1;
        client.OnSessionConnected = [&](TCustomWSocket&, int e) { connectError = e; };
        client.SetAddr(addr);
        client.SetPort(listener.port());
        client.Connect();
        // The client's connect event and the server's adoption can arrive in either order, so the
        // wait covers both.
        ASSERT_TRUE(runUntil(loop, [&] { return connectError >= 0 && listener.peers.size() > before; }));
        ASSERT_EQ(connectError, 0);
        ASSERT_EQ(client.State(), wsConnected);
    }
    EventLoop loop;
};

TEST_F(Ipv6SocketTest, ConnectListenAcceptAndTransferOverLoopback)
{
    // The listener is tried with both the bare and the bracketed form.
    for (const char* listenAddr : {"::1", "[::1]"}) {
        SCOPED_TRACE(listenAddr);
        Listener listener(loop, listenAddr);
        SocketAddress bound;
        // The bound address must be ::1, and its port must be the system-chosen one that port()
        // reports, never "0".
        ASSERT_TRUE(listener.server.GetSockName(bound));
        EXPECT_EQ(bound.family, 6);
        EXPECT_EQ(bound.text(), "::1");
        EXPECT_EQ(std::to_string(bound.port), listener.port());
        EXPECT_NE(listener.port(), "0");

        // Each client form, including one padded with spaces, must reach the same listener.
        for (const char* clientAddr : {"::1", "[::1]", " [::1] "}) {
            SCOPED_TRACE(clientAddr);
            TWSocket client(loop);
            std::string replies;
            connect(client, listener, clientAddr);
            client.OnDataAvailable = [&](TCustomWSocket& s, int) { replies += s.ReceiveStr(); };
            // The newest peer is the one connect() just waited for.
            TWSocket& served = *listener.peers.back();

            SocketAddress mine, theirs;
            ASSERT_TRUE(client.GetSockName(mine));
            ASSERT_TRUE(client.GetPeerName(theirs));
            EXPECT_EQ(mine.text(), "::1");
            EXPECT_EQ(theirs.text(), "::1");
            EXPECT_EQ(std::to_string(theirs.port), listener.port());
            EXPECT_EQ(client.GetPeerAddr(), "::1");
            EXPECT_EQ(client.GetPeerPort(), listener.port());
            EXPECT_EQ(client.GetXPort(), std::to_string(mine.port));
            // Accept's peer is the client's own end.
            const SocketAddress& from = listener.acceptedFrom.back();
            EXPECT_EQ(from.family, 6);
            EXPECT_EQ(from.text(), "::1");
            EXPECT_EQ(from.port, mine.port);
            EXPECT_EQ(served.GetPeerAddr(), "::1");
            EXPECT_EQ(served.GetPeerPort(), std::to_string(mine.port));

            // Bytes both ways, more than one system buffer's worth.
            std::string payload;
            // Numbers are appended until the payload reaches at least 300000 bytes. That is more
            // than one write can take, so the send must finish through the loop.
            for (int i = 0; payload.size() < 300000; ++i)
                payload += std::to_string(i) + ',';
            // received is shared by all peers of the listener, so it is emptied for each client.
            listener.received.clear();
            client.SendStr(payload);
            ASSERT_TRUE(runUntil(loop, [&] { return listener.received.size() >= payload.size(); }));
            EXPECT_TRUE(listener.received == payload);
            served.SendStr("got it");
            ASSERT_TRUE(runUntil(loop, [&] { return replies == "got it"; }));
            // The test waits for the served side to see the close, so the next client starts with
            // nothing pending.
            client.Close();
            ASSERT_TRUE(runUntil(loop, [&] { return served.State() == wsClosed; }));
        }
        // The server is closed and its peers are dropped before the next listen address, so
        // nothing stays registered with the loop.
        listener.server.Close();
        listener.peers.clear();
    }
}

TEST_F(Ipv6SocketTest, DualStackListenerReportsIPv4PeersAsIPv4)
{
    // The wildcard :: listener must also accept IPv4 connections and report those peers as IPv4.
    Listener listener(loop, "::");
    SocketAddress bound;
    ASSERT_TRUE(listener.server.GetSockName(bound));
    EXPECT_EQ(bound.family, 6);
    EXPECT_EQ(bound.text(), "::");

    struct Case {
        const char* clientAddr;
        const char* want;
        int family;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", 4},
        {"::1", "::1", 6},
        {"::ffff:127.0.0.1", "127.0.0.1", 4}, // a mapped literal connects over IPv4
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clientAddr);
        TWSocket client(loop);
        connect(client, listener, c.clientAddr);
        TWSocket& served = *listener.peers.back();
        SocketAddress mine;
        ASSERT_TRUE(client.GetSockName(mine));
        EXPECT_EQ(mine.family, c.family);

        const SocketAddress& from = listener.acceptedFrom.back();
        EXPECT_EQ(from.family, c.family);
        EXPECT_EQ(from.text(), c.want);
        // The accepted peer's port equals the client's own local port, whichever family is used.
        EXPECT_EQ(from.port, mine.port);
        if (c.family == 4) {
            EXPECT_EQ(from.addr, 0x7f000001u);
        }
        EXPECT_EQ(served.GetPeerAddr(), c.want);
        SocketAddress peer, local;
        ASSERT_TRUE(served.GetPeerName(peer));
        ASSERT_TRUE(served.GetSockName(local));
        EXPECT_EQ(peer.family, c.family);
        EXPECT_EQ(local.family, c.family) << "the server's end of an IPv4 connection is IPv4 too";
        EXPECT_EQ(local.text(), c.want);
        EXPECT_EQ(std::to_string(local.port), listener.port());
        client.Close();
        ASSERT_TRUE(runUntil(loop, [&] { return served.State() == wsClosed; }));
    }
    listener.server.Close();
}

TEST_F(Ipv6SocketTest, LocalAddressBindsInItsFamily)
{
    TWSocket closed(loop);
    // SetLocalAddr stores the normalized text: the brackets are dropped, and a mapped literal
    // becomes dotted IPv4.
    closed.SetLocalAddr("[::1]");
    EXPECT_EQ(closed.LocalAddr(), "::1");
    closed.SetLocalAddr("::ffff:127.0.0.1");
    EXPECT_EQ(closed.LocalAddr(), "127.0.0.1");
    // Each of these forms must throw the same message, and none may be stored.
    for (const char* bad : {"fe80::1%lo", "[::1", "[127.0.0.1]"}) {
        try {
            closed.SetLocalAddr(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const ESocketException& e) {
            EXPECT_STREQ(e.what(), "SetLocalAddr(): Invalid IP address");
        }
    }

    Listener listener(loop, "::1");
    TWSocket client(loop);
    client.SetLocalAddr("::1");
    connect(client, listener, "::1");
    // After connecting, LocalPort reports the port that was actually bound, which is also the port
    // Accept saw.
    EXPECT_NE(client.LocalPort(), "0") << "the bound port is reported";
    EXPECT_EQ(std::to_string(listener.acceptedFrom.back().port), client.LocalPort());
    client.Close();

    // "::" is any local address, also for an IPv4 connection; an address of
    // the other family cannot be bound and says why.
    TWSocket anyLocal(loop);
    anyLocal.SetLocalAddr("::");
    Listener v4(loop, "127.0.0.1");
    connect(anyLocal, v4, "127.0.0.1");
    anyLocal.Close();

    // An IPv4 local address with an IPv6 peer must fail inside Connect at the bind. The failure
    // leaves WSAEAFNOSUPPORT as LastError.
    TWSocket mismatched(loop);
    mismatched.SetLocalAddr("127.0.0.1");
    mismatched.SetLocalPort("0");
    mismatched.SetAddr("::1");
    mismatched.SetPort(listener.port());
    try {
        mismatched.Connect();
        ADD_FAILURE() << "an IPv4 local address was bound for an IPv6 peer";
    } catch (const ESocketException& e) {
        EXPECT_EQ(std::string(e.what()), "winsock.bind failed: LocalAddr 127.0.0.1 is not of the family of ::1");
    }
    EXPECT_EQ(mismatched.LastError(), WSAEAFNOSUPPORT);
    // Abort releases whatever the failed Connect left behind, so TearDown finds no watches.
    mismatched.Abort();
    listener.server.Close();
    v4.server.Close();
}

TEST_F(Ipv6SocketTest, RefusedIPv6ConnectReportsTheErrorThenCloses)
{
    // A port just released on [::1]: nothing listens there any more.
    std::string port;
    {
        // Leaving the block destroys the listener and its socket, so nothing listens on that port
        // any more.
        Listener gone(loop, "::1");
        port = gone.port();
    }
    TWSocket client(loop);
    std::vector<std::string> events;
    std::vector<TSocketState> states;
    client.OnChangeState = [&](TCustomWSocket&, TSocketState, TSocketState now) { states.push_back(now); };
    client.OnSessionConnected = [&](TCustomWSocket&, int e) { events.push_back("connected " + std::to_string(e)); };
    client.OnSessionClosed = [&](TCustomWSocket&, int e) { events.push_back("closed " + std::to_string(e)); };
    client.SetAddr("::1");
    client.SetPort(port);
    client.Connect();
    // Connect returns while still connecting; the refusal only arrives through the loop.
    EXPECT_EQ(client.State(), wsConnecting);
    ASSERT_TRUE(runUntil(loop, [&] { return client.State() == wsClosed; }));
    // The same sequence as over IPv4.
    const std::vector<std::string> want = {"connected " + std::to_string(WSAECONNREFUSED), "closed 0"};
    EXPECT_EQ(events, want);
    EXPECT_EQ(states, (std::vector<TSocketState>{wsOpened, wsConnecting, wsConnected, wsClosed}));
}

TEST_F(Ipv6SocketTest, DnsLookupOfAnIPv6LiteralAnswersAtOnce)
{
    TWSocket s(loop);
    std::vector<int> done;
    s.OnDnsLookupDone = [&](TCustomWSocket&, int error) { done.push_back(error); };
    s.DnsLookup("[::1]");
    // No loop run separates the call from the check, so a literal must answer synchronously.
    EXPECT_EQ(done, std::vector<int>{0});
    EXPECT_EQ(s.DnsResult(), "::1");
    s.DnsLookup("::ffff:127.0.0.1");
    EXPECT_EQ(s.DnsResult(), "127.0.0.1");
}

// ---- SOCKS 5 to an IPv6 destination ------------------------------------------------

// A proxy that takes one connection, expects the client's bytes in turn and
// answers each with scripted bytes; then it relays nothing but collects.
struct ScriptedProxy {
    // Only the length of expect decides how many bytes a step consumes. The consumed bytes go to
    // got, so the test can compare their content itself.
    struct Step {
        std::string expect, reply;
    };
    ScriptedProxy(EventLoop& loop, const std::string& addr, std::vector<Step> steps)
        : listener(loop, addr), script(std::move(steps))
    {
        // This replaces the Listener's handler, so only the latest accepted connection is kept, in
        // peer, and Listener::peers stays empty.
        listener.server.OnSessionAvailable = [this, &loop](TCustomWSocket& s, int) {
            peer = std::make_unique<TWSocket>(loop);
            peer->Dup(s.Accept());
            peer->OnDataAvailable = [this](TCustomWSocket& p, int) { onData(p.ReceiveStr()); };
        };
    }
    // Reads are buffered in pending until a whole step is present. Each complete step is recorded,
    // removed, and answered. For example, if step 0 expects 3 bytes, a 5-byte read consumes 3 and
    // leaves 2 for step 1. Bytes beyond the last step stay in pending.
    void onData(const std::string& data)
    {
        pending += data;
        while (step < script.size() && pending.size() >= script[step].expect.size()) {
            got.push_back(pending.substr(0, script[step].expect.size()));
            pending.erase(0, script[step].expect.size());
            peer->SendStr(script[step++].reply);
        }
    }
    Listener listener;
    std::unique_ptr<TWSocket> peer;
    std::vector<Step> script;
    std::size_t step = 0;
    std::string pending;
    std::vector<std::string> got;
};

TEST_F(Ipv6SocketTest, Socks5CarriesAnIPv6DestinationAsSixteenBytes)
{
    // 2121 is 0x0849, written big-endian as the SOCKS 5 port field.
    const std::string port2121 = bytes({0x08, 0x49});
    const std::string loopback6(reinterpret_cast<const char*>(kLoopback6.data()), 16);
    // SOCKS 5 reply: version 5, status 0 (success), reserved 0, address type 4 (IPv6), then 16
    // bytes of ::1 and port bytes 0,21. SocksBoundAddr and SocksBoundPort must read back ::1 and
    // 21.
    const std::string replyV6 = bytes({5, 0, 0, 4}) + loopback6 + bytes({0, 21});
    struct Case {
        const char* proxyAddr;
        const char* target;
        std::string request;
        const char* bound;
    };
    const Case cases[] = {
        {"127.0.0.1", "::1", bytes({5, 1, 0, 4}) + loopback6 + port2121, "::1"},
        {"::1", "[::1]", bytes({5, 1, 0, 4}) + loopback6 + port2121, "::1"},
        // A mapped literal is the IPv4 address: it goes as its dotted name.
        {"[::1]", "[::ffff:127.0.0.1]", bytes({5, 1, 0, 3, 9}) + "127.0.0.1" + port2121, "::1"},
        // A name is still sent as a name.
        {"::1", "ftp.example", bytes({5, 1, 0, 3, 11}) + "ftp.example" + port2121, "::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.proxyAddr) + " -> " + c.target);
        // The greeting 5,1,0 (version 5, one method, method 0) is answered with 5,0, choosing
        // method 0. The request is then answered with replyV6.
        ScriptedProxy proxy(loop, c.proxyAddr, {{bytes({5, 1, 0}), bytes({5, 0})}, {c.request, replyV6}});
        TWSocket client(loop);
        int connected = -1;
        client.OnSessionConnected = [&](TCustomWSocket&, int e) { connected = e; };
        client.SetAddr(c.target);
        client.SetPort("2121");
        client.SetSocksServer(c.proxyAddr);
        client.SetSocksPort(proxy.listener.port());
        client.SetSocksLevel("5");
        client.Connect();
        ASSERT_TRUE(runUntil(loop, [&] { return connected >= 0; }));
        // Two recorded steps show that the client sent at least the expected number of bytes. The
        // next check compares their content.
        ASSERT_EQ(proxy.got.size(), 2u);
        EXPECT_EQ(proxy.got[1], c.request);
        EXPECT_EQ(connected, 0);
        EXPECT_EQ(client.SocksBoundAddr(), c.bound);
        EXPECT_EQ(client.SocksBoundPort(), "21");
        client.Close();
        // peer exists only after the proxy accepted a connection, so it is tested before it is
        // dereferenced.
        ASSERT_TRUE(runUntil(loop, [&] { return proxy.peer && proxy.peer->State() == wsClosed; }));
        proxy.listener.server.Close();
    }
}

TEST_F(Ipv6SocketTest, Socks4RefusesAnIPv6DestinationBeforeConnecting)
{
    // Both SOCKS 4 levels must reject both IPv6 targets inside Connect. Nothing listens on 1080,
    // but no socket is opened, so nothing tries to connect there.
    for (const char* level : {"4", "4A"}) {
        for (const char* target : {"::1", "[2001:db8::1]"}) {
            SCOPED_TRACE(std::string(level) + " " + target);
            TWSocket client(loop);
            client.SetAddr(target);
            client.SetPort("2121");
            client.SetSocksServer("127.0.0.1");
            client.SetSocksPort("1080");
            client.SetSocksLevel(level);
            try {
                client.Connect();
                ADD_FAILURE() << "no exception";
            } catch (const ESocketException& e) {
                EXPECT_STREQ(e.what(), "Socks level 4 and 4A cannot reach an IPv6 address (level 5 can)");
            }
            // A negative handle and the wsClosed state show that the refusal happened before any
            // socket was created.
            EXPECT_LT(client.HSocket(), 0) << "nothing was opened";
            EXPECT_EQ(client.State(), wsClosed);
        }
    }
}

} // namespace
