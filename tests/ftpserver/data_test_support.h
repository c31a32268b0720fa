#pragma once
// A test client for the server's data path: a control connection and the
// client side of data connections (active: it listens for the server;
// passive: it connects to the 227 address), on the server's own loop.

#include "ftpserver/data_channel.h"
#include "ftpserver/ftp_server.h"
#include "net/wsocket.h"
#include "support/line_client.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk2::test {

// PORT, PASV, and their extended forms EPRT and EPSV.
enum class DataMode { dmActive, dmPassive, dmExtendedActive, dmExtendedPassive };

inline const char* modeName(DataMode mode)
{
    switch (mode) {
    case DataMode::dmActive:
        return "active";
    case DataMode::dmPassive:
        return "passive";
    case DataMode::dmExtendedActive:
        return "EPRT";
    case DataMode::dmExtendedPassive:
        return "EPSV";
    }
    return "?";
}

// The client's end of one data connection, on `host` (127.0.0.1 or ::1).
class DataPeer {
public:
    explicit DataPeer(net::EventLoop& loop, std::string host = "127.0.0.1")
        : m_loop(loop), m_host(std::move(host)), m_listener(loop), m_data(loop)
    {
        m_data.OnSessionConnected = [this](net::TCustomWSocket&, int error) { connected = error == 0; };
        m_data.OnDataAvailable = [this](net::TCustomWSocket& s, int) {
            char buf[65536];
            const int n = s.Receive(buf, sizeof buf);
            if (n > 0) {
                received.append(buf, static_cast<std::size_t>(n));
                chunks.push_back(static_cast<std::size_t>(n));
            }
        };
        m_data.OnSessionClosed = [this](net::TCustomWSocket&, int) { closed = true; };
    }

    // Active mode: listens on 127.0.0.1 and returns the PORT argument.
    std::string listen()
    {
        const int port = listenOnPort();
        return "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    }

    // Active mode: listens on the peer's host and returns the port.
    int listenOnPort()
    {
        m_listener.SetAddr(m_host);
        m_listener.SetPort("0");
        m_listener.OnSessionAvailable = [this](net::TCustomWSocket&, int) {
            const int handle = m_listener.Accept();
            m_listener.Close();
            m_data.Dup(handle);
            connected = true;
        };
        m_listener.Listen();
        return std::stoi(m_listener.GetXPort());
    }

    // Passive mode: connects to the address of a "227 ... (h1,h2,h3,h4,p1,p2)." reply,
    // from `fromAddr` when one is given.
    void connectTo(const std::string& reply227, const std::string& fromAddr = "")
    {
        int n[6] = {};
        const std::size_t open = reply227.find('(');
        ASSERT_NE(open, std::string::npos) << reply227;
        ASSERT_EQ(std::sscanf(reply227.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &n[0], &n[1], &n[2], &n[3], &n[4],
                              &n[5]),
                  6)
            << reply227;
        m_data.SetAddr(std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
                       std::to_string(n[3]));
        m_data.SetPort(std::to_string(n[4] * 256 + n[5]));
        if (!fromAddr.empty())
            m_data.SetLocalAddr(fromAddr);
        m_data.Connect();
    }

    // Extended passive mode: connects to the port of a "229 ... (|||port|)"
    // reply on the peer's host, where the control connection goes, from `fromAddr`
    // when one is given.
    void connectToExtended(const std::string& reply229, const std::string& fromAddr = "")
    {
        int port = 0;
        const std::size_t open = reply229.find("(|||");
        ASSERT_NE(open, std::string::npos) << reply229;
        ASSERT_EQ(std::sscanf(reply229.c_str() + open, "(|||%d|)", &port), 1) << reply229;
        m_data.SetAddr(m_host);
        m_data.SetPort(std::to_string(port));
        if (!fromAddr.empty())
            m_data.SetLocalAddr(fromAddr);
        m_data.Connect();
    }

    bool waitConnected(int ms = 5000) { return runUntil(m_loop, [this] { return connected; }, ms); }
    bool waitClosed(int ms = 10000) { return runUntil(m_loop, [this] { return closed; }, ms); }

    // Sends everything, waits until it has left, then closes: the end of an upload.
    void sendAndClose(const std::string& bytes, std::size_t piece = 0)
    {
        ASSERT_TRUE(waitConnected());
        if (piece == 0)
            piece = bytes.size();
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            m_data.SendStr(bytes.substr(at, piece));
            ASSERT_TRUE(runUntil(m_loop, [this] { return m_data.AllSent(); }, 10000));
        }
        m_data.Close();
    }

    net::TWSocket& socket() { return m_data; }

    std::string received;
    std::vector<std::size_t> chunks;
    bool connected = false;
    bool closed = false;

private:
    net::EventLoop& m_loop;
    std::string m_host;
    net::TWSocket m_listener;
    net::TWSocket m_data;
};

// A server on `serverAddr` (127.0.0.1 unless a test sets another before
// SetUp) with a client logged in from `clientHost`, over files in a sandbox.
class DataPathFixture : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        server = std::make_unique<ftpserver::TFtpServer>(loop);
        server->Addr = serverAddr;
        server->Port = "0";
        std::filesystem::create_directories(path("work"));
        server->WorkFilesDir = path("work");
        server->OnAuthenticate = [this](ftpserver::TFtpServer&, ftpserver::TFtpCtrlSocket& c, const std::string&,
                                        const std::string&, bool& authenticated) {
            authenticated = true;
            c.StartDir = dir();
            c.UserKey = userKey;
        };
        server->OnDisplay = [this](ftpserver::TFtpServer&, ftpserver::TFtpCtrlSocket*, const std::string& text) {
            displayed.push_back(text);
        };
        server->Start();
        ctrl = std::make_unique<LineClient>(loop, server->ListeningPort(), clientHost);
        ASSERT_TRUE(ctrl->waitLines(1)) << "no greeting";
        ASSERT_EQ(ctrl->command("USER bob"), "331 Password required for bob.");
        ASSERT_EQ(ctrl->command("PASS x"), "230 User bob logged in.");
        ASSERT_EQ(ctrl->command("TYPE I"), "200 Type set to I.");
    }

    void TearDown() override
    {
        ctrl.reset();
        server.reset();
        runFor(loop, 10);
        EXPECT_EQ(loop.watchCount(), 0u) << "sockets left on the loop";
        Sandbox::TearDown();
    }

    ftpserver::TFtpCtrlSocket& session() { return *server->Clients().back(); }

    // Sets up the data connection of the next transfer: PORT or EPRT to the
    // peer, or PASV or EPSV and (unless `connectLater`) the peer's connection.
    void openData(DataPeer& peer, DataMode mode, bool connectLater = false)
    {
        switch (mode) {
        case DataMode::dmActive:
            ASSERT_EQ(ctrl->command("PORT " + peer.listen()), "200 Port command successful.");
            return;
        case DataMode::dmExtendedActive:
            ASSERT_EQ(ctrl->command(std::string("EPRT |") + (clientHost.find(':') == std::string::npos ? "1" : "2") +
                                    "|" + clientHost + "|" + std::to_string(peer.listenOnPort()) + "|"),
                      "200 EPRT command successful.");
            return;
        case DataMode::dmPassive:
            lastPasv = ctrl->command("PASV");
            ASSERT_EQ(lastPasv.rfind("227 Entering Passive Mode (", 0), 0u) << lastPasv;
            if (!connectLater) {
                peer.connectTo(lastPasv);
                ASSERT_TRUE(peer.waitConnected());
            }
            return;
        case DataMode::dmExtendedPassive:
            lastPasv = ctrl->command("EPSV");
            ASSERT_EQ(lastPasv.rfind("229 Entering Extended Passive Mode (|||", 0), 0u) << lastPasv;
            if (!connectLater) {
                peer.connectToExtended(lastPasv);
                ASSERT_TRUE(peer.waitConnected());
            }
            return;
        }
    }

    // Sends a transfer command and returns every reply it produced: the first,
    // and the final one when the first was a 150.
    std::vector<std::string> transferReplies(const std::string& command, int ms = 20000)
    {
        const std::size_t before = ctrl->lines.size();
        ctrl->send(command + "\r\n");
        runUntil(
            loop,
            [&] {
                if (ctrl->lines.size() <= before)
                    return false;
                return ctrl->lines[before].rfind("150 ", 0) != 0 || ctrl->lines.size() >= before + 2;
            },
            ms);
        return {ctrl->lines.begin() + static_cast<std::ptrdiff_t>(before), ctrl->lines.end()};
    }

    // Sends `line` on `c` and returns every line of its reply, up to the one
    // whose code is followed by a blank (the last line of a multi-line reply).
    std::vector<std::string> replyLines(LineClient& c, const std::string& line)
    {
        const std::size_t before = c.lines.size();
        c.send(line + "\r\n");
        const auto lastLineCame = [&] {
            return c.lines.size() > before && c.lines.back().size() >= 4 && c.lines.back()[3] == ' ';
        };
        EXPECT_TRUE(runUntil(loop, lastLineCame, 5000)) << line;
        return {c.lines.begin() + static_cast<std::ptrdiff_t>(before), c.lines.end()};
    }

    struct Download {
        std::string data;
        std::vector<std::string> replies;
        std::vector<std::size_t> chunks;
    };

    Download download(const std::string& command, DataMode mode)
    {
        DataPeer peer(loop, clientHost);
        openData(peer, mode);
        Download result;
        result.replies = transferReplies(command);
        if (!result.replies.empty() && result.replies[0].rfind("150 ", 0) == 0)
            peer.waitClosed();
        result.data = peer.received;
        result.chunks = peer.chunks;
        return result;
    }

    std::vector<std::string> upload(const std::string& command, const std::string& bytes, DataMode mode,
                                    std::size_t piece = 0)
    {
        DataPeer peer(loop, clientHost);
        openData(peer, mode);
        const std::size_t before = ctrl->lines.size();
        ctrl->send(command + "\r\n");
        if (!ctrl->waitLines(before + 1))
            return {};
        if (ctrl->lines[before].rfind("150 ", 0) == 0) {
            peer.sendAndClose(bytes, piece);
            ctrl->waitLines(before + 2, 20000);
        }
        return {ctrl->lines.begin() + static_cast<std::ptrdiff_t>(before), ctrl->lines.end()};
    }

    std::string serverAddr = "127.0.0.1";
    std::string clientHost = "127.0.0.1";
    net::EventLoop loop;
    std::unique_ptr<ftpserver::TFtpServer> server;
    std::unique_ptr<LineClient> ctrl;
    std::string userKey;
    std::string lastPasv;
    std::vector<std::string> displayed;
};

// Bytes that differ from position to position, so a shifted or repeated
// piece never compares equal.
inline std::string patternBytes(std::size_t size, unsigned seed = 1)
{
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u ^ seed;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 255);
    }
    return out;
}

} // namespace vesk2::test
