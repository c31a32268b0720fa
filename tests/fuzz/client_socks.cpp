// The SOCKS 4, 4A and 5 reply handling on whatever a proxy may answer. A
// TWSocket set up for a proxy connects to a listener on 127.0.0.1 that
// answers each message of the client, and each silence of it, with the next
// piece of the input and closes the connection when the input is used up, on
// one event loop, until the client reports its connection or its failure.
//
// Input: one byte of set-up (bits 0-1: level 4, 4A, 5, 5; bit 2: user code
// and password), then pieces, each a length byte and up to that many bytes.

#include "net/event_loop.h"
#include "net/wsocket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace vesk2::net;

namespace {

// Enough for every handshake on an idle machine; a client that is still
// waiting after it has been told everything and seen the close is stuck.
constexpr auto kDeadline = std::chrono::seconds(5);

struct Proxy {
    explicit Proxy(EventLoop& loop) : listener(loop)
    {
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this, &loop](TCustomWSocket& s, int) {
            peer = std::make_unique<TWSocket>(loop);
            peer->Dup(s.Accept());
            peer->OnDataAvailable = [this](TCustomWSocket& p, int) {
                (void)p.ReceiveStr();
                answer();
            };
        };
        listener.Listen();
    }
    void answer()
    {
        if (peer->State() != wsConnected)
            return;
        if (next < pieces.size())
            peer->SendStr(pieces[next++]);
        if (next == pieces.size())
            peer->CloseDelayed();
    }

    TWSocket listener;
    std::unique_ptr<TWSocket> peer;
    std::vector<std::string> pieces;
    std::size_t next = 0;
};

EventLoop& loop()
{
    static EventLoop instance;
    return instance;
}

Proxy& proxy()
{
    static Proxy instance(loop());
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned setup = data[0];
    Proxy& p = proxy();
    p.pieces.clear();
    p.next = 0;
    for (std::size_t at = 1; at < size;) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        p.pieces.emplace_back(reinterpret_cast<const char*>(data + at + 1), length);
        at += 1 + length;
    }

    bool finished = false;
    TWSocket client(loop());
    client.SetAddr("127.0.0.1");
    client.SetPort("2121");
    client.SetSocksServer("127.0.0.1");
    client.SetSocksPort(p.listener.GetXPort());
    static const char* const kLevels[] = {"4", "4A", "5", "5"};
    client.SetSocksLevel(kLevels[setup & 3]);
    if (setup & 4) {
        client.SocksAuthentication = socksAuthenticateUsercode;
        client.SocksUsercode = "fuzz";
        client.SocksPassword = "secret";
    }
    // The handshake is over when the owner hears of the connection, either way.
    client.OnSessionConnected = [&](TCustomWSocket&, int error) {
        if (error == 0)
            (void)client.SocksBoundAddr();
        finished = true;
    };
    client.OnDataAvailable = [](TCustomWSocket& s, int) { (void)s.ReceiveStr(); };
    client.OnSessionClosed = [&](TCustomWSocket&, int) { finished = true; };
    client.Connect();

    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!finished) {
        if (std::chrono::steady_clock::now() >= deadline)
            std::abort(); // the handshake neither ended nor failed
        // A client that waits in silence gets the next piece (or the close):
        // the proxy does not wait for a message that will not come.
        if (!loop().runOnce(10) && p.peer)
            p.answer();
    }
    if (p.peer)
        p.peer->Abort();
    loop().runOnce(0);
    return 0;
}
