// The server's command-line reception and dispatch, fed bytes as a client
// sends them (lines, telnet escapes, overlong lines) over a real connection on
// 127.0.0.1. Invariant: the session ends only by QUIT or by its own close
// rules (a line of at most one character, a full reply backlog); login
// time-outs are off here. One server and one home directory serve every input.
#include "ftpserver/ftp_server.h"
#include "support/line_client.h"
#include "support/loop_runner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

using namespace vesk2;
using namespace vesk2::ftpserver;

namespace {

// The home directory, removed when the fuzzer exits.
std::string g_home;
void removeHome()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_home, ignored);
}

struct Fixture {
    net::EventLoop loop;
    std::unique_ptr<TFtpServer> server;
    std::string port;
    std::string home; // ends in "/"
    // What the current session did that may end it.
    bool sawQuit = false;
    bool sawShortLine = false;
    bool sawBacklog = false;
    bool ended = false;

    bool inHome(const std::string& path) const { return path.rfind(home, 0) == 0; }

    Fixture()
    {
        char pattern[] = "/tmp/vesk2-fuzz-home-XXXXXX";
        home = std::string(mkdtemp(pattern)) + "/";
        g_home = home;
        std::atexit(removeHome);
        std::filesystem::create_directories(home + "sub");
        server = std::make_unique<TFtpServer>(loop);
        server->Addr = "127.0.0.1";
        server->Port = "0";
        server->OnAuthenticate = [this](TFtpServer&, TFtpCtrlSocket& c, const std::string&, const std::string&,
                                        bool& authenticated) {
            authenticated = true;
            c.StartDir = home;
        };
        server->OnClientConnect = [this](TFtpServer&, TFtpCtrlSocket& c, int) {
            auto inner = c.OnCommand;
            c.OnCommand = [this, inner](TFtpCtrlSocket& s, const char* buf, int len) {
                if (len <= 1)
                    sawShortLine = true;
                inner(s, buf, len);
            };
        };
        server->OnClientCommand = [this](TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params,
                                         std::string& answer) {
            if (keyword == "QUIT")
                sawQuit = true;
            // Data connections go to this machine only.
            if (keyword == "PORT" && params.rfind("127,0,0,1,", 0) != 0)
                answer = "501 Only 127,0,0,1 here.";
        };
        server->OnDisplay = [this](TFtpServer&, TFtpCtrlSocket*, const std::string& text) {
            if (text.rfind("Dropping", 0) == 0)
                sawBacklog = true;
        };
        server->OnClientDisconnect = [this](TFtpServer&, TFtpCtrlSocket&, int) { ended = true; };
        // Whatever the input names, nothing outside the home directory changes.
        auto homeOnly = [this](TFtpServer&, TFtpCtrlSocket&, std::string& path, bool& allowed) {
            allowed = allowed && inHome(path);
        };
        server->OnValidatePut = homeOnly;
        server->OnValidateDele = homeOnly;
        server->OnValidateRmd = homeOnly;
        server->OnValidateRnFr = homeOnly;
        server->OnValidateRnTo = homeOnly;
        server->OnValidateGet = homeOnly;
        server->OnMakeDirectory = [this](TFtpServer&, TFtpCtrlSocket&, const std::string& path, bool& allowed) {
            allowed = allowed && inHome(path);
        };
        server->Start();
        port = server->ListeningPort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture* f = new Fixture; // lives for the whole run
    f->sawQuit = f->sawShortLine = f->sawBacklog = f->ended = false;
    {
        test::LineClient client(f->loop, f->port);
        if (!client.waitLines(1, 2000))
            __builtin_trap(); // no greeting
        client.send(std::string(reinterpret_cast<const char*>(data), size));
        // Bounded: until the session ends or the replies stop coming.
        std::size_t seen = 0;
        for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 200 && !f->ended; ++rounds) {
            f->loop.runOnce(2);
            quiet = client.lines.size() == seen ? quiet + 1 : 0;
            seen = client.lines.size();
        }
        if (f->ended && !f->sawQuit && !f->sawShortLine && !f->sawBacklog)
            __builtin_trap(); // the session ended for no reason of its own
    }
    // Our side is closed: wait for the server to let the session go.
    if (!test::runUntil(f->loop, [&] { return f->server->SessionCount() == 0; }, 2000))
        f->server->DropAllClients();
    test::runFor(f->loop, 0);
    return 0;
}
