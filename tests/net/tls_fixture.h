#pragma once
// What the TLS tests share: a certificate made once per suite with the
// openssl tool, sockets that record their events, a listener, and a relay
// that sits between two ends where the bytes on the wire matter (what goes
// in clear, a record cut short or changed).

#include "net/tls_context.h"
#include "net/wsocket.h"
#include "support/child_process.h"
#include "support/loop_runner.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk2::test::tls {

using namespace vesk2::net;

constexpr int kNotYet = -1;
constexpr int kEventMs = 20000;
constexpr int kTransferMs = 120000;
constexpr int kPeerMs = 30000;

inline std::string patterned(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return bytes;
}

inline std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// What a socket's events reported, and the plaintext it received.
struct Recorder {
    explicit Recorder(TCustomWSocket& s, std::size_t readSize = 65536) : socket(s)
    {
        s.OnTlsDone = [this](TCustomWSocket& sock, int e) {
            tlsDone = e;
            ++tlsDoneCount;
            order += 'T';
            info = sock.TlsInfo();
            if (afterTlsDone)
                afterTlsDone(sock);
        };
        // The connection's TLS state goes with its close: what the test
        // looks at afterwards is taken here.
        s.OnSessionClosed = [this](TCustomWSocket& sock, int e) {
            closed = e;
            ++closedCount;
            closeNotify = sock.TlsCloseNotifyReceived();
            session = sock.TlsSession();
            errorText = sock.TlsErrorText();
            order += 'C';
        };
        s.OnDataAvailable = [this, readSize](TCustomWSocket& sock, int) {
            std::string buf(readSize, '\0');
            const int n = sock.Receive(buf.data(), static_cast<int>(readSize));
            if (n > 0)
                data.append(buf.data(), static_cast<std::size_t>(n));
            else if (n == 0)
                ++endsRead;
            if (afterRead)
                afterRead(sock);
        };
    }
    TCustomWSocket& socket;
    int tlsDone = kNotYet, closed = kNotYet;
    int tlsDoneCount = 0, closedCount = 0;
    bool closeNotify = false;
    TlsPeerInfo info;       // at OnTlsDone
    TlsSavedSession session; // at OnSessionClosed
    std::string errorText;   // at OnSessionClosed
    std::string order; // 'T' OnTlsDone, 'C' OnSessionClosed
    std::string data;
    int endsRead = 0; // Receive returned 0: the reader saw the end of the stream
    std::function<void(TCustomWSocket&)> afterRead;
    std::function<void(TCustomWSocket&)> afterTlsDone;
};

// A listening socket on 127.0.0.1 whose connections the test adopts.
struct Listener {
    explicit Listener(EventLoop& loop) : socket(loop)
    {
        socket.SetAddr("127.0.0.1");
        socket.SetPort("0");
        socket.OnSessionAvailable = [this, &loop](TCustomWSocket& s, int) {
            auto peer = std::make_unique<TWSocket>(loop);
            peer->Dup(s.Accept());
            if (onAccept)
                onAccept(*peer);
            peers.push_back(std::move(peer));
        };
        socket.Listen();
    }
    std::string port() const { return socket.GetXPort(); }
    TWSocket socket;
    std::vector<std::unique_ptr<TWSocket>> peers;
    std::function<void(TWSocket&)> onAccept;
};

// Passes the bytes of one connection on to 127.0.0.1:upstreamPort and back,
// keeping a copy of each direction; toClient may change or cut what goes
// back (returns false to close the client's side after this chunk).
struct Relay {
    Relay(EventLoop& loop, const std::string& upstreamPort) : listener(loop)
    {
        listener.onAccept = [this, &loop, upstreamPort](TWSocket& down) {
            down.Pause(); // until the upstream connection is there
            up = std::make_unique<TWSocket>(loop);
            up->SetAddr("127.0.0.1");
            up->SetPort(upstreamPort);
            up->OnSessionConnected = [&down](TCustomWSocket&, int) { down.Resume(); };
            up->OnDataAvailable = [this, &down](TCustomWSocket& s, int) {
                std::string chunk = s.ReceiveStr();
                if (chunk.empty() || down.State() != wsConnected)
                    return;
                toClient += chunk;
                const bool keep = !tamper || tamper(chunk);
                down.SendStr(chunk);
                if (!keep)
                    down.Close();
            };
            up->OnSessionClosed = [&down](TCustomWSocket&, int) {
                if (down.State() == wsConnected)
                    down.Close();
            };
            down.OnDataAvailable = [this](TCustomWSocket& s, int) {
                const std::string chunk = s.ReceiveStr();
                toServer += chunk;
                if (!chunk.empty() && up->State() == wsConnected)
                    up->SendStr(chunk);
            };
            down.OnSessionClosed = [this](TCustomWSocket&, int) {
                if (up->State() == wsConnected)
                    up->Close();
            };
            up->Connect();
        };
    }
    std::string port() const { return listener.port(); }
    Listener listener;
    std::unique_ptr<TWSocket> up;
    std::string toServer, toClient;
    std::function<bool(std::string& chunk)> tamper;
};

inline const char* versionName(TlsVersion v) { return v == TlsVersion::Tls12 ? "TLSv1.2" : "TLSv1.3"; }

inline TlsOptions only(TlsVersion v)
{
    TlsOptions o;
    o.minVersion = o.maxVersion = v;
    return o;
}

class TlsSocketTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/vesk2-tls-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        s_dir = made ? std::string(made) + "/" : std::string();
        if (s_dir.empty())
            return;
        // The certificate of localhost and 127.0.0.1, and a key that is not its own.
        const auto result = vesk2::test::runCommand(
            "cd " + s_dir +
                " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -subj /CN=localhost"
                " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -days 2 2>&1"
                " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other_key.pem 2>&1",
            120);
        s_certificateError = result.exitCode == 0 ? "" : "openssl could not make the certificate: " + result.output;
        std::ofstream(s_dir + "garbage.pem") << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n";
    }
    static void TearDownTestSuite()
    {
        if (!s_dir.empty())
            std::filesystem::remove_all(s_dir);
    }

protected:
    void SetUp() override
    {
        ASSERT_FALSE(s_dir.empty());
        ASSERT_EQ(s_certificateError, "");
    }
    void TearDown() override
    {
        // Every socket of the test is gone by now: the loop must hold nothing.
        EXPECT_EQ(loop.watchCount(), 0u);
        EXPECT_EQ(loop.timerCount(), 0u);
    }

    static std::string file(const char* name) { return s_dir + name; }

    std::shared_ptr<TlsContext> serverContext(const TlsOptions& options = {})
    {
        auto made = TlsContext::forServer(file("cert.pem"), file("key.pem"), options);
        EXPECT_TRUE(made) << made.error;
        return made.context;
    }
    // A client context; `trusted` adds the test certificate as a CA file.
    std::shared_ptr<TlsContext> clientContext(bool trusted, TlsOptions options = {})
    {
        if (trusted)
            options.caFile = file("cert.pem");
        auto made = TlsContext::forClient(options);
        EXPECT_TRUE(made) << made.error;
        return made.context;
    }

    // The fingerprint openssl itself gives for the test certificate.
    static std::string opensslFingerprint()
    {
        const auto r = vesk2::test::runCommand("openssl x509 -in " + file("cert.pem") + " -noout -fingerprint -sha256");
        const auto at = r.output.find('=');
        std::string fp = at == std::string::npos ? "" : r.output.substr(at + 1);
        while (!fp.empty() && std::isspace(static_cast<unsigned char>(fp.back())))
            fp.pop_back();
        return fp;
    }

    // Connects a new client socket to the listener; the connection it
    // accepts is our server socket. Both start TLS once connected, and the
    // call returns when both have their OnTlsDone.
    struct Connection {
        std::unique_ptr<TWSocket> client;
        TWSocket* server = nullptr;
        std::unique_ptr<Recorder> clientEvents, serverEvents;
    };
    void connectTls(Listener& listener, Connection& c, const TlsContext& serverCtx, const TlsContext& clientCtx,
                    const std::string& host = "localhost", const TlsSavedSession& resume = {},
                    const std::string& port = {})
    {
        const std::size_t before = listener.peers.size();
        c.client = std::make_unique<TWSocket>(loop);
        c.clientEvents = std::make_unique<Recorder>(*c.client);
        c.client->SetAddr("127.0.0.1");
        c.client->SetPort(port.empty() ? listener.port() : port);
        const TlsContext* clientSide = &clientCtx;
        const TlsContext* serverSide = &serverCtx;
        c.client->OnSessionConnected = [clientSide, host, resume](TCustomWSocket& s, int e) {
            if (e == 0)
                s.StartTls(TlsRole::Client, *clientSide, host, resume);
        };
        listener.onAccept = [&c, serverSide](TWSocket& peer) {
            c.serverEvents = std::make_unique<Recorder>(peer);
            peer.StartTls(TlsRole::Server, *serverSide);
        };
        c.client->Connect();
        ASSERT_TRUE(runUntil(loop, [&] { return listener.peers.size() > before && c.clientEvents->tlsDone != kNotYet; },
                             kEventMs));
        c.server = listener.peers.back().get();
        ASSERT_TRUE(runUntil(loop, [&] { return c.serverEvents->tlsDone != kNotYet; }, kEventMs));
    }

    EventLoop loop;
    inline static std::string s_dir;
    inline static std::string s_certificateError;
};

} // namespace vesk2::test::tls
