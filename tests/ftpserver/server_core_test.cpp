/*
 * Drives the FTP server's control connection through real loopback clients, and the checks cover
 * several areas. One is how command lines are split, cased and dispatched, including unknown,
 * broken, partial, overlong and throwing ones. Others are the client limit, the policy events and
 * the idle sweep, the login timeout, start and stop, the command table's size, and the cap on
 * unread replies. The fixture starts the server on port 0 and must read the chosen port only after
 * Start. It counts the connect and disconnect events. On teardown it destroys the server, then
 * runs the loop briefly and checks that no socket or timer is left behind.
 */
#include "ftpserver/command_table.h"
#include "ftpserver/ftp_server.h"
#include "support/line_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::ftpserver;
using vesk2::test::LineClient;
using vesk2::test::runFor;
using vesk2::test::runUntil;

namespace {

// A server on 127.0.0.1 with one probe command that reports what it received.
class ServerCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<TFtpServer>(loop);
        server->Addr = "127.0.0.1";
        // Port "0" lets the system pick a free port; ListeningPort is read after Start below.
        server->Port = "0";
        server->Banner = "220 VESK Server ready.";
        server->OnClientConnect = [this](TFtpServer&, TFtpCtrlSocket&, int) { ++connects; };
        server->OnClientDisconnect = [this](TFtpServer&, TFtpCtrlSocket&, int) { ++disconnects; };
        // PROBE answers with the keyword and parameters in brackets, so tests can see exactly how
        // a line was split.
        server->RegisterCommand("PROBE", [](TFtpCtrlSocket&, std::string& keyword, std::string& params,
                                            std::string& answer) { answer = "200 [" + keyword + "][" + params + "]"; });
        // FAIL and BYE go through the command event, not the table.
        server->OnClientCommand = [this](TFtpServer&, TFtpCtrlSocket& c, std::string& keyword, std::string&,
                                         std::string& answer) {
            // The exception's text comes back to the client as a 501 reply rather than ending the
            // session.
            if (keyword == "FAIL")
                throw std::runtime_error("handler broke");
            if (keyword == "BYE") {
                answer = "221 Goodbye.";
                // The close is only posted, so the 221 answer is still sent first.
                server->PostCloseClient(c);
            }
        };
        server->Start();
        port = server->ListeningPort();
    }
    void TearDown() override
    {
        // The server goes first so that its sockets close while the loop still runs.
        server.reset();
        runFor(loop, 10);
        EXPECT_EQ(loop.watchCount(), 0u) << "sockets left on the loop";
        EXPECT_EQ(loop.timerCount(), 0u);
    }
    std::unique_ptr<LineClient> connect()
    {
        auto c = std::make_unique<LineClient>(loop, port);
        // Even a refused client gets one line (421), so waiting for one line is right in every
        // test.
        EXPECT_TRUE(c->waitLines(1)) << "no greeting";
        return c;
    }

    net::EventLoop loop;
    std::unique_ptr<TFtpServer> server;
    std::string port;
    int connects = 0, disconnects = 0;
};

TEST_F(ServerCoreTest, GreetsAndAnswersUnknownCommands)
{
    auto c = connect();
    EXPECT_EQ(c->lines[0], "220 VESK Server ready.");
    struct Case {
        const char* line;
        const char* want;
    };
    // The keyword is uppercased and blanks or tabs before it are skipped. Blanks after it are
    // skipped too, but trailing ones stay in the parameters. A '-' ends the keyword and starts the
    // parameters. A doubled 0xFF reaches the handler as one 0xFF, while 0xFF followed by 0xF4 is
    // removed as a pair.
    const Case cases[] = {
        {"FOO bar", "500 'FOO': command not understood."},
        {"/x", "500 '/x': command not understood."},
        {"foo", "500 'FOO': command not understood."},
        {"  probe  x y ", "200 [PROBE][x y ]"},
        {"\tPrObE\t\targs", "200 [PROBE][args]"},
        {"probe-rest", "200 [PROBE][-rest]"},
        {"PROBE a\xff\xff" "b", "200 [PROBE][a\xff" "b]"},
        {"PROBE a\xff\xf4" "b", "200 [PROBE][ab]"},
        {"FAIL", "501 handler broke"},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(c->command(tc.line), tc.want) << tc.line;
}

TEST_F(ServerCoreTest, NulBytesAndGarbageDoNotEndTheSession)
{
    auto c = connect();
    // The length is given explicitly because the text holds a NUL; the reply shows that NUL as
    // '?'.
    c->send(std::string("PROBE a\0b\r\n", 11));
    ASSERT_TRUE(c->waitLines(2));
    EXPECT_EQ(c->lines[1], "200 [PROBE][a?b]") << "a reply carries no control characters";
    std::string garbage;
    // The 1500 pseudo-random bytes never include '\n', so the server gets exactly one line of
    // garbage.
    for (int i = 0; i < 1500; ++i)
        garbage += static_cast<char>((i * 37 + 11) % 256 == '\n' ? 'x' : (i * 37 + 11) % 256);
    c->send(garbage + "\r\n");
    ASSERT_TRUE(c->waitLines(3));
    EXPECT_EQ(c->lines[2].substr(0, 4), "500 ");
    EXPECT_EQ(c->command("PROBE alive"), "200 [PROBE][alive]");
}

TEST_F(ServerCoreTest, ShortLinesCloseWithoutReply)
{
    // Each of these lines ends the session with no reply, so only the greeting is ever read.
    for (const char* line : {"\r\n", "x\r\n", "\n"}) {
        auto c = connect();
        c->send(line);
        EXPECT_TRUE(c->waitClosed()) << "line " << testing::PrintToString(line);
        EXPECT_EQ(c->lines.size(), 1u);
    }
}

TEST_F(ServerCoreTest, PartialLinesWaitAndSeveralLinesInOneBlockRunInOrder)
{
    auto c = connect();
    c->send("PRO");
    // A line that has not ended yet is buffered, so nothing is answered during the wait.
    runFor(loop, 30);
    EXPECT_EQ(c->lines.size(), 1u);
    // CR LF and a bare LF both end a line, and three lines sent in one block are answered in
    // order.
    c->send("BE one\r\nPROBE two\nPROBE three\r\n");
    ASSERT_TRUE(c->waitLines(4));
    EXPECT_EQ(c->lines[1], "200 [PROBE][one]");
    EXPECT_EQ(c->lines[2], "200 [PROBE][two]");
    EXPECT_EQ(c->lines[3], "200 [PROBE][three]");
}

TEST_F(ServerCoreTest, OverlongLineIsRefusedOnceAndTheSessionGoesOn)
{
    auto c = connect();
    c->send("PROBE " + std::string(100000, 'a'));
    ASSERT_TRUE(c->waitLines(2));
    EXPECT_EQ(c->lines[1], "500 Command line too long.");
    // The 5000 'b' bytes are still the tail of the overlong line. They end at CR LF with no second
    // error, and the wait below checks that nothing more arrives.
    c->send(std::string(5000, 'b') + "\r\nPROBE after\r\n");
    ASSERT_TRUE(c->waitLines(3));
    EXPECT_EQ(c->lines[2], "200 [PROBE][after]");
    runFor(loop, 20);
    EXPECT_EQ(c->lines.size(), 3u);
}

TEST_F(ServerCoreTest, FourthClientIsRefusedWhenThreeAreServed)
{
    server->MaxClients = 3;
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(connect());
    auto fourth = connect();
    // The fourth client is counted as connected, is refused with 421, and then fires the only
    // disconnect.
    EXPECT_EQ(fourth->lines[0], "421 Too many users connected.");
    EXPECT_TRUE(fourth->waitClosed());
    EXPECT_TRUE(runUntil(loop, [&] { return disconnects == 1; }));
    EXPECT_EQ(connects, 4);
    EXPECT_EQ(server->SessionCount(), 3);
    EXPECT_EQ(clients[2]->command("PROBE still"), "200 [PROBE][still]");
}

TEST_F(ServerCoreTest, NoLimitWhenMaxClientsIsZero)
{
    server->MaxClients = 0;
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 6; ++i)
        clients.push_back(connect());
    for (auto& c : clients)
        EXPECT_EQ(c->lines[0], "220 VESK Server ready.");
    EXPECT_EQ(server->SessionCount(), 6);
}

TEST_F(ServerCoreTest, PolicyEventsRewriteCommandsAndAnswers)
{
    server->OnClientCommand = [](TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params,
                                 std::string& answer) {
        if (keyword == "SECRET")
            answer = "550 Not for you.";
        if (keyword == "ALIAS")
            keyword = "PROBE", params = "aliased";
    };
    server->OnAnswerToClient = [](TFtpServer&, TFtpCtrlSocket&, std::string& answer) {
        if (answer.rfind("200", 0) == 0)
            answer += " (rewritten)";
    };
    auto c = connect();
    EXPECT_EQ(c->command("SECRET x"), "550 Not for you.");
    EXPECT_EQ(c->command("ALIAS"), "200 [PROBE][aliased] (rewritten)");
}

TEST_F(ServerCoreTest, ClientClosedByConnectHandlerGetsNoGreeting)
{
    // Closing inside the connect event stops the greeting, but the disconnect event still fires.
    server->OnClientConnect = [](TFtpServer&, TFtpCtrlSocket& client, int) { client.Close(); };
    LineClient c(loop, port);
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(c.lines.empty());
    EXPECT_TRUE(runUntil(loop, [&] { return disconnects == 1 && server->SessionCount() == 0; }));
}

TEST_F(ServerCoreTest, ReplyLeavesBeforeTheDeferredClose)
{
    auto c = connect();
    // Fill the send buffer first, so the close has to wait for it to drain.
    const std::string big(200000, 'x');
    // 20 lines of 200000 bytes fill the send buffer before BYE is handled.
    server->RegisterCommand("FLOOD", [&](TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
        for (int i = 0; i < 20; ++i)
            client.SendLine("150-" + big);
        answer = "200 flooded";
    });
    c->send("FLOOD\r\nBYE\r\n");
    ASSERT_TRUE(c->waitClosed(20000));
    ASSERT_GE(c->lines.size(), 23u);
    EXPECT_EQ(c->lines[21], "200 flooded");
    EXPECT_EQ(c->lines[22], "221 Goodbye.");
    EXPECT_TRUE(runUntil(loop, [&] { return server->SessionCount() == 0; }));
}

TEST_F(ServerCoreTest, IdleSweepRemovesTimedOutSessionsAndVisitsAll)
{
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(connect());
    ASSERT_EQ(server->SessionCount(), 3);
    // Only sessions 0 and 2 are given idle time; session 1 keeps what it had and survives the
    // sweep.
    server->Clients()[0]->IdleSeconds = 8;
    server->Clients()[0]->UserName = "first";
    server->Clients()[2]->IdleSeconds = 6;
    server->Clients()[2]->UserName = "third";
    std::string message;
    // The message that comes out starts with "third", the last session dropped in Clients order.
    // It gives the timeout (10), not the idle time actually reached.
    server->SweepIdleClients(5, 10, message);
    EXPECT_EQ(server->SessionCount(), 1);
    EXPECT_EQ(message.rfind("Disconnecting third (127.0.0.1:", 0), 0u) << message;
    EXPECT_NE(message.find(") due to 10 seconds of inactivity."), std::string::npos);
    EXPECT_TRUE(clients[0]->waitClosed());
    EXPECT_TRUE(clients[2]->waitClosed());
    EXPECT_EQ(clients[0]->lines.back(), "221 Idle timeout expired.  Goodbye.");
    EXPECT_EQ(clients[1]->command("PROBE ok"), "200 [PROBE][ok]");
    // A sweep that drops nothing leaves the message empty.
    server->SweepIdleClients(5, 10, message);
    EXPECT_TRUE(message.empty());
    EXPECT_TRUE(runUntil(loop, [&] { return disconnects == 2; }));
}

TEST_F(ServerCoreTest, IdleSweepReportsEverySessionItDrops)
{
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(connect());
    server->Clients()[0]->UserName = "first";
    server->Clients()[1]->UserName = "second";
    // The third never sent USER.
    const std::vector<std::string> messages = server->SweepIdleClients(20, 10);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].rfind("Disconnecting first (127.0.0.1:", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1].rfind("Disconnecting second (127.0.0.1:", 0), 0u) << messages[1];
    EXPECT_EQ(messages[2].rfind("Disconnecting (not logged in) (127.0.0.1:", 0), 0u) << messages[2];
    for (auto& c : clients)
        EXPECT_TRUE(c->waitClosed());
    EXPECT_TRUE(runUntil(loop, [&] { return disconnects == 3; }));
}

// Connections that never log in would hold the user limit for ever when the
// idle sweep is off: the login time-out closes them on its own.
TEST_F(ServerCoreTest, ConnectionsThatDoNotLogInAreClosedAfterTheLoginTimeout)
{
    // Only the session that never logs in is closed, with 421; the logged-in one on the same
    // server stays open.
    server->LoginTimeoutSeconds = 2;
    auto silent = connect();
    auto loggedIn = connect();
    EXPECT_EQ(loggedIn->command("USER bob"), "331 Password required for bob.");
    EXPECT_EQ(loggedIn->command("PASS x"), "230 User bob logged in.");
    ASSERT_TRUE(silent->waitClosed(10000));
    EXPECT_EQ(silent->lines.back(), "421 Login timeout expired.  Goodbye.");
    EXPECT_EQ(loggedIn->command("PROBE still here"), "200 [PROBE][still here]");
    EXPECT_FALSE(loggedIn->closed);
    EXPECT_TRUE(runUntil(loop, [&] { return disconnects == 1; }));
}

TEST_F(ServerCoreTest, StopKeepsSessionsAndStartWhileListeningChangesNothing)
{
    int starts = 0, stops = 0;
    server->OnStart = [&](TFtpServer&) { ++starts; };
    server->OnStop = [&](TFtpServer&) { ++stops; };
    // Start on a server that is already listening does not fire OnStart again.
    server->Start();
    EXPECT_EQ(starts, 0);
    auto c = connect();
    // Stop only stops listening: the existing session still answers until DropAllClients closes
    // it.
    server->Stop();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(server->IsListening());
    EXPECT_EQ(c->command("PROBE after stop"), "200 [PROBE][after stop]");
    server->DropAllClients();
    EXPECT_TRUE(c->waitClosed());
    EXPECT_EQ(server->SessionCount(), 0);
}

TEST_F(ServerCoreTest, CommandTableHasItsLimit)
{
    // The built-in table and the fixture's PROBE.
    const int used = builtInCommandCount() + 1;
    // The limit counts the built-in commands, so the room left is kMaxCommands minus used.
    ASSERT_LT(used, TFtpServer::kMaxCommands) << "no room left for another extension";
    int added = 0;
    try {
        for (; added < TFtpServer::kMaxCommands + 8; ++added)
            server->RegisterCommand("X" + std::to_string(added), nullptr);
        FAIL() << "no limit";
    } catch (const FtpServerException& e) {
        EXPECT_STREQ(e.what(), "Too many command");
    }
    // The throw comes on the first name past the limit, so added equals the free room exactly.
    EXPECT_EQ(added, TFtpServer::kMaxCommands - used);
}

TEST_F(ServerCoreTest, ClientThatNeverReadsIsDroppedAtTheCap)
{
    std::string dropped;
    server->OnDisplay = [&](TFtpServer&, TFtpCtrlSocket*, const std::string& text) { dropped = text; };
    // Each BIG queues 64 lines of 100000 bytes, and three of them are sent while the client reads
    // nothing.
    server->RegisterCommand("BIG", [](TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
        for (int i = 0; i < 64; ++i)
            client.SendLine(std::string(100000, 'y'));
        answer = "200 done";
    });
    auto c = connect();
    c->socket().Pause(); // the client reads nothing from now on
    for (int i = 0; i < 3; ++i)
        c->send("BIG\r\n");
    EXPECT_TRUE(runUntil(loop, [&] { return server->SessionCount() == 0; }, 10000));
    // The drop is reported through OnDisplay with a text naming MiB of unread replies.
    EXPECT_NE(dropped.find("MiB of replies left unread"), std::string::npos) << dropped;
}

TEST_F(ServerCoreTest, ManyShortSessionsLeaveNothingBehind)
{
    for (int i = 0; i < 300; ++i) {
        LineClient c(loop, port);
        ASSERT_TRUE(c.waitLines(1));
        // Every third session sends a command before closing, so closes both with and without
        // pending work get covered.
        if (i % 3 == 0)
            c.send("PROBE\r\n");
        c.socket().Close();
    }
    // All 300 disconnect events must fire and no session may remain; after that a new client must
    // still be served.
    EXPECT_TRUE(runUntil(loop, [&] { return server->SessionCount() == 0 && disconnects == 300; }));
    auto c = connect();
    EXPECT_EQ(c->command("PROBE fine"), "200 [PROBE][fine]");
}

} // namespace
