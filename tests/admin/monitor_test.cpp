// The server monitor: status texts, rows, transfer progress, start / stop /
// kick all, the idle sweep and the protocol log lines, on a real server.

#include "admin/server_monitor.h"
#include "policy_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace vesk2::admin {
namespace {

using namespace std::chrono_literals;
using testing::PolicyFixture;

// Speed is bytes / 1024 / seconds with two decimals: 2048 bytes in 2 s gives "1.00", 1536 in 1 s
// "1.50"; with 0 seconds or 0 bytes the text is the byte count alone.
TEST(SpeedTextTest, KilobytesPerSecondWithTwoDecimals)
{
    struct Case {
        // 64 bits so 10 GiB fits: 10 * 1024^3 / 1024 / 10 = 1048576.00.
        std::int64_t bytes;
        double seconds;
        const char* want;
    };
    const Case cases[] = {
        {2048, 2.0, "1.00"}, {1536, 1.0, "1.50"}, {5, 0.0, "5"}, {0, 3.0, "0"}, {1, 1000.0, "0.00"},
        {10LL * 1024 * 1024 * 1024, 10.0, "1048576.00"}, // sizes above 2 GiB
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpeedText(c.bytes, c.seconds), c.want) << c.bytes << " / " << c.seconds;
}

// 2500 ms gives 2.5 s; 25 hours gives 3600 s, since the count starts over after a day.
TEST(ElapsedSecondsTest, MillisecondsAndWrapAfterADay)
{
    const platform::TimePoint t0{};
    EXPECT_DOUBLE_EQ(ElapsedSeconds(t0, t0 + 2500ms), 2.5);
    EXPECT_DOUBLE_EQ(ElapsedSeconds(t0, t0 + 25h), 3600.0);
    EXPECT_DOUBLE_EQ(ElapsedSeconds(t0, t0), 0.0);
}

// PolicyFixture runs a real server on the fixture's loop; this fixture adds the user bob and
// counts the monitor's change notices.
class MonitorTest : public PolicyFixture {
protected:
    void SetUp() override
    {
        PolicyFixture::SetUp();
        addUser(user("bob", "pw"));
        // Counts each OnChanged call, so a test can check that the monitor announced an update.
        monitor->OnChanged = [this] { ++changes; };
    }
    int changes = 0;
};

TEST_F(MonitorTest, StartAndStopShowInTheTextsTheLogAndTheActions)
{
    // SetUp started the server through the monitor.
    const settings::LogLine* started = serverLogLine("FTP Server Started listening on port 0");
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->colour, settings::clBlue);
    EXPECT_EQ(monitor->statusText(), "ONLINE - 0 connections");
    EXPECT_EQ(monitor->windowTitle(), "VESK Version 2.0.7.337 - Server ONLINE - Listening on Port 0 - 0 connections");
    EXPECT_FALSE(monitor->canStart());
    EXPECT_TRUE(monitor->canStop());
    EXPECT_FALSE(monitor->canKickAll());
    // The panels alternate label and value; panel 3 holds the maximum user count as text.
    const auto panels = monitor->statusPanels();
    EXPECT_EQ(panels[0], "Server Status");
    EXPECT_EQ(panels[1], "ONLINE - 0 connections");
    EXPECT_EQ(panels[2], "Maximum Concurrent Users");
    EXPECT_EQ(panels[3], "3");

    // One connection is open when the server stops, so the status below still counts it.
    connect();
    monitor->stopServer();
    // Stopping ends the listening, not the sessions: the open connection is still counted.
    EXPECT_EQ(monitor->statusText(), "OFFLINE - 1 connections") << "sessions stay connected";
    EXPECT_EQ(monitor->windowTitle(), "VESK Version 2.0.7.337 - Server OFFLINE");
    EXPECT_TRUE(monitor->canStart());
    EXPECT_FALSE(monitor->canStop());
    const settings::LogLine* stopped = serverLogLine("FTP Server Started stopped.  No longer listening on 0");
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(stopped->colour, settings::clRed);
    // Start and stop each raised OnChanged at least once.
    EXPECT_GT(changes, 0);
}

TEST_F(MonitorTest, StartingOnAPortInUseReportsTheError)
{
    // A second server with its own monitor tries to listen on the port the fixture's server
    // already holds.
    ftpserver::TFtpServer other(loop);
    other.Addr = "127.0.0.1";
    settings::Settings otherSettings;
    otherSettings.ServerPort = port; // the fixture's server listens there
    SessionTable otherSessions;
    // It shares the fixture's log, which is where the start failure must appear.
    ServerMonitor otherMonitor(loop, other, otherSessions, otherSettings, *log);
    // startServer returns the error text; an empty string means the server started.
    EXPECT_NE(otherMonitor.startServer(), "");
    EXPECT_FALSE(other.IsListening());
    EXPECT_TRUE(serverLogHas("Cannot start the FTP server on port " + port));
}

TEST_F(MonitorTest, RowsFollowLoginsAndConnectionsCountWithoutThem)
{
    // The seven column headings in their on-screen order.
    EXPECT_EQ(std::vector<std::string>(connectionColumns().begin(), connectionColumns().end()),
              (std::vector<std::string>{"ID", "User Name", "IP Address", "Action", "File/Location", "Progress",
                                        "Speed"}));
    ftpserver::TFtpCtrlSocket& bob = connect();
    connect(); // connected, never logged in: counted, no row
    // The status text counts both connections once refreshed, though neither is logged in.
    monitor->refresh();
    EXPECT_EQ(monitor->statusText(), "ONLINE - 2 connections");
    // Only logged-in sessions get a row, yet kick all is offered as soon as any session is
    // connected.
    EXPECT_TRUE(monitor->rows().empty());
    EXPECT_TRUE(monitor->canKickAll());

    // Logging in gives bob a row.
    ASSERT_TRUE(login(bob, "bob", "pw"));
    ASSERT_EQ(monitor->rows().size(), 1u);
    const ConnectionRow& row = monitor->rows()[0];
    // The row's ID is the session's socket handle as text.
    EXPECT_EQ(row.ID, std::to_string(bob.HSocket()));
    EXPECT_EQ(row.UserName, "bob");
    // The address shows as IP and peer port.
    EXPECT_EQ(row.IPAddress, "127.0.0.1:" + bob.GetPeerPortText());
    EXPECT_EQ(row.Action, "Authenticated");
    EXPECT_EQ(row.FileLocation, "/tmp/");
    EXPECT_EQ(row.Speed, "");
}

TEST_F(MonitorTest, UploadAndDownloadProgressUntilTheNextRefresh)
{
    ftpserver::TFtpCtrlSocket& bob = connect();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    const platform::TimePoint t0 = platform::TimePoint{} + 100h;

    now = t0;
    // A transfer's progress and speed count from this moment, t0.
    monitor->transferConnected(bob);
    now = t0 + 1s;
    monitor->storDataAvailable(bob, 1024);
    // Upload progress is the byte total of this transfer; 1024 after the first block.
    EXPECT_EQ(monitor->rows()[0].Progress, "1024");
    now = t0 + 2s;
    bob.IdleSeconds = 40;
    // Data arriving also counts as activity, so the idle count goes back to 0.
    monitor->storDataAvailable(bob, 1024);
    EXPECT_EQ(bob.IdleSeconds, 0);
    EXPECT_EQ(monitor->rows()[0].Progress, "2048");
    // 2048 bytes over the 2 s since t0: 2048 / 1024 / 2 = 1.00.
    EXPECT_EQ(monitor->rows()[0].Speed, "1.00 Kb/sec");
    monitor->transferClosed(bob);
    // On close the total stays shown and is marked complete.
    EXPECT_EQ(monitor->rows()[0].Progress, "2048 (complete)");
    monitor->refresh();
    // A refresh clears the progress and speed of a finished transfer.
    EXPECT_EQ(monitor->rows()[0].Progress, "");
    EXPECT_EQ(monitor->rows()[0].Speed, "");

    // A second upload counts from 0 again; a download shows its own bytes,
    // not every byte the session has downloaded so far.
    monitor->transferConnected(bob);
    // The second upload counts from 0 again: 10, not 2058.
    monitor->storDataAvailable(bob, 10);
    EXPECT_EQ(monitor->rows()[0].Progress, "10");
    // The session had sent 50000 bytes before this download starts.
    bob.BytesSent = 50000;
    now = t0;
    // Connecting takes BytesSent as the starting point, so progress is 54096 - 50000 = 4096.
    monitor->transferConnected(bob);
    bob.BytesSent += 4096;
    now = t0 + 4s;
    monitor->retrDataSent(bob);
    EXPECT_EQ(monitor->rows()[0].Progress, "4096");
    // 4096 bytes over 4 s: 4096 / 1024 / 4 = 1.00.
    EXPECT_EQ(monitor->rows()[0].Speed, "1.00");
}

TEST_F(MonitorTest, DataEventsForASessionWithoutARowChangeNothing)
{
    ftpserver::TFtpCtrlSocket& bob = connect();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    // Connected but never logged in, so this session has no row.
    ftpserver::TFtpCtrlSocket& stranger = connect();
    // The rows are copied so each field can be compared after the data events.
    const std::vector<ConnectionRow> before = monitor->rows();
    monitor->transferConnected(stranger);
    monitor->storDataAvailable(stranger, 100);
    monitor->retrDataSent(stranger);
    monitor->transferClosed(stranger);
    ASSERT_EQ(monitor->rows().size(), before.size());
    EXPECT_EQ(monitor->rows()[0].Progress, before[0].Progress);
    EXPECT_EQ(monitor->rows()[0].Speed, before[0].Speed);
}

TEST_F(MonitorTest, DisconnectionFreesTheSlotAndLogs)
{
    ftpserver::TFtpCtrlSocket& bob = connect();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    ASSERT_EQ(sessions.inUseCount(), 1);
    // Closing from the client side makes the server drop the session.
    lastClient().socket().Close();
    // Runs the loop until the session's slot in the table is free again.
    ASSERT_TRUE(test::runUntil(loop, [&] { return sessions.inUseCount() == 0; }));
    EXPECT_TRUE(monitor->rows().empty());
    // The disconnect is logged in blue and the status counts 0 connections again.
    const settings::LogLine* line = serverLogLine("Clean Disconnect from 127.0.0.1");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->colour, settings::clBlue);
    EXPECT_EQ(monitor->statusText(), "ONLINE - 0 connections");
}

TEST_F(MonitorTest, KickAllDropsEverySession)
{
    // With no session connected, kicking all does nothing.
    monitor->kickAllUsers(); // nobody there: nothing happens
    ftpserver::TFtpCtrlSocket& bob = connect();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    connect();
    monitor->refresh();
    ASSERT_TRUE(monitor->canKickAll());
    monitor->kickAllUsers();
    // Every client, logged in or not, sees its connection closed by the server.
    for (auto& c : clients)
        EXPECT_TRUE(c->waitClosed());
    ASSERT_TRUE(test::runUntil(loop, [&] { return sessions.inUseCount() == 0; }));
    EXPECT_FALSE(monitor->canKickAll());
    EXPECT_EQ(server->SessionCount(), 0);
}

TEST_F(MonitorTest, ProtocolLinesAreLoggedAndCommandsResetTheIdleCount)
{
    // With LogIPs set, each protocol log line starts with the peer's address and port.
    settings.LogIPs = true;
    ftpserver::TFtpCtrlSocket& session = connect();
    test::LineClient& client = lastClient();
    // A received command resets the idle count, here from 50 to 0.
    session.IdleSeconds = 50;
    // Sent with two blanks and in lower case; the log line below shows it as "NOOP x " with one
    // blank and a trailing blank.
    const std::string reply = client.command("noop  x");
    ASSERT_NE(reply, "");
    EXPECT_EQ(session.IdleSeconds, 0);
    const std::string address = "127.0.0.1:" + session.GetPeerPortText();
    const settings::LogLine* recv = serverLogLine("RECV <- NOOP x ");
    ASSERT_NE(recv, nullptr);
    EXPECT_EQ(recv->text, address + " RECV <- NOOP x ");
    // Received lines are logged in purple, sent lines in maroon.
    EXPECT_EQ(recv->colour, settings::clPurple);
    const settings::LogLine* send = serverLogLine("SEND -> " + reply);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->text, address + " SEND -> " + reply);
    EXPECT_EQ(send->colour, settings::clMaroon);
}

TEST_F(MonitorTest, QuitRaisesTheLogoutMessageBeforeTheReply)
{
    int calls = 0;
    // The hook writes its own line on the session before the server answers QUIT.
    admin->OnLogoutMessage = [&](ftpserver::TFtpServer&, ftpserver::TFtpCtrlSocket& c) {
        ++calls;
        c.SendLine("221-See you");
    };
    connect();
    test::LineClient& client = lastClient();
    // Other commands do not raise the logout message.
    EXPECT_NE(client.command("NOOP"), "");
    EXPECT_EQ(calls, 0);
    // The first line read after QUIT is the hook's line, so the hook ran before the server's own
    // reply.
    EXPECT_EQ(client.command("quit"), "221-See you");
    EXPECT_EQ(calls, 1);
}

TEST_F(MonitorTest, IdleTimerFollowsTheOptionAndTheTickDisconnectsIdleSessions)
{
    // The loop's timer count before, so the test can see the idle timer arrive and leave.
    const std::size_t timers = loop.timerCount();
    monitor->setIdleTimeout(true);
    EXPECT_TRUE(monitor->idleTimerRunning());
    EXPECT_EQ(loop.timerCount(), timers + 1);
    // Switching the idle timeout on again does not add a second timer.
    monitor->setIdleTimeout(true);
    EXPECT_EQ(loop.timerCount(), timers + 1);
    monitor->setIdleTimeout(false);
    EXPECT_FALSE(monitor->idleTimerRunning());
    // Switching the timer off also writes the option to the settings.
    EXPECT_FALSE(settings.IdleTimeout);
    EXPECT_EQ(loop.timerCount(), timers);

    // Sessions idle for more than 60 seconds are to be dropped; each tick adds 5 seconds to every
    // session's idle count.
    settings.IdleCount = 60;
    ftpserver::TFtpCtrlSocket& bob = connect();
    test::LineClient& bobClient = lastClient();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    ftpserver::TFtpCtrlSocket& busy = connect();
    test::LineClient& busyClient = lastClient();
    // 55 seconds idle: one tick brings bob to 60, the next to 65.
    bob.IdleSeconds = 55;
    monitor->idleTick(); // 60: not above the limit
    EXPECT_FALSE(serverLogHas("Disconnecting"));
    monitor->idleTick(); // 65
    busy.IdleSeconds = 0;
    const settings::LogLine* line = serverLogLine("Disconnecting bob (");
    ASSERT_NE(line, nullptr);
    // The message names the limit of 60, not the 65 seconds bob reached.
    EXPECT_EQ(line->text,
              "Disconnecting bob (127.0.0.1:" + bob.GetPeerPortText() + ") due to 60 seconds of inactivity.");
    EXPECT_EQ(line->colour, settings::clGreen);
    ASSERT_TRUE(bobClient.waitClosed());
    // The last line bob's client reads is the server's idle goodbye.
    EXPECT_EQ(bobClient.lines.back(), "221 Idle timeout expired.  Goodbye.");
    ASSERT_TRUE(test::runUntil(loop, [&] { return sessions.inUseCount() == 0; }));
    // The session that was busy stays connected.
    EXPECT_FALSE(busyClient.closed);
}

TEST_F(MonitorTest, StartUpZeroesTheTableAndAppliesTheOptions)
{
    ftpserver::TFtpCtrlSocket stale(loop);
    // A stale entry in the session table, which startUp must clear.
    sessions.take(stale);
    settings.MaximumConcurrentUsers = "7";
    settings.IdleTimeout = true;
    monitor->startUp();
    EXPECT_EQ(sessions.inUseCount(), 0);
    // The text option "7" reaches the server as 7 clients.
    EXPECT_EQ(server->MaxClients, 7);
    EXPECT_TRUE(monitor->idleTimerRunning());
    // Stops the idle timer that startUp started.
    monitor->setIdleTimeout(false);
}

// A limit that cannot be read never means "no limit", and the login time-out
// reaches the server whatever the idle sweep is set to.
TEST_F(MonitorTest, StartUpAppliesTheDefaultLimitForAnUnreadableOneAndTheLoginTimeout)
{
    // The text limit, the idle option and login time-out to apply, the client limit the server
    // should end with, and whether a bad limit is logged.
    struct Case {
        const char* maxUsers;
        bool idleTimeout;
        int loginTimeout;
        int wantMaxClients;
        bool logged;
    };
    // "three", "" and "-5" cannot be read, so the server gets 3 and a log line names
    // MaximumConcurrentUsers; "12" is used as is and not logged. The login time-out, 0 included,
    // is copied whatever the idle option.
    const Case cases[] = {
        {"three", false, 60, 3, true},
        {"", true, 0, 3, true},
        {"-5", false, 1, 3, true},
        {"12", false, 45, 12, false},
    };
    for (const Case& c : cases) {
        // Both start at 99 so each case shows that startUp itself wrote them.
        server->MaxClients = 99;
        server->LoginTimeoutSeconds = 99;
        settings.MaximumConcurrentUsers = c.maxUsers;
        settings.IdleTimeout = c.idleTimeout;
        settings.LoginTimeout = c.loginTimeout;
        // Only lines logged by this startUp are looked at; the check takes the first new one.
        const std::size_t before = serverLog.lines().size();
        monitor->startUp();
        EXPECT_EQ(server->MaxClients, c.wantMaxClients) << c.maxUsers;
        EXPECT_EQ(server->LoginTimeoutSeconds, c.loginTimeout) << c.maxUsers;
        const bool logged = serverLog.lines().size() > before &&
                            serverLog.lines()[before].text.find("MaximumConcurrentUsers") != std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.maxUsers;
        EXPECT_EQ(monitor->statusPanels()[3], std::to_string(c.wantMaxClients));
    }
    monitor->setIdleTimeout(false);

    // Each start applies the option as it is then.
    monitor->stopServer();
    settings.LoginTimeout = 7;
    ASSERT_EQ(monitor->startServer(), "");
    EXPECT_EQ(server->LoginTimeoutSeconds, 7);
}

// Each case runs against what the earlier ones left; a refused text keeps the last accepted limit,
// 5, and fills `error`.
TEST_F(MonitorTest, MaximumConcurrentUsersTakesDigitsOnly)
{
    struct Case {
        const char* text;
        bool ok;
        int maxClients;
    };
    // "99999999999" is refused though all digits; "0" is accepted as 0 and "010" as 10.
    const Case cases[] = {
        {"5", true, 5}, {"", false, 5}, {"12a", false, 5}, {"-1", false, 5},
        {"99999999999", false, 5}, {"0", true, 0}, {"010", true, 10},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(monitor->maximumConcurrentUsersChanged(c.text, error), c.ok) << c.text;
        EXPECT_EQ(server->MaxClients, c.maxClients) << c.text;
        EXPECT_EQ(error.empty(), c.ok) << c.text;
        if (c.ok) {
            // The panel shows the text as typed, "010" and not "10".
            EXPECT_EQ(monitor->statusPanels()[3], c.text);
        }
    }
    // The option keeps the last accepted text as typed.
    EXPECT_EQ(settings.MaximumConcurrentUsers, "010");
}

// Tries to listen on ::1 with its own loop and port 0; any exception means no IPv6 loopback here.
bool loopback6Available()
{
    net::EventLoop loop;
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

// The monitor and the log of a dual-stack server ("::"): an IPv6 peer shows
// as [::1]:port, an IPv4 one as before, never as ::ffff:127.0.0.1.
class DualStackMonitorTest : public MonitorTest {
protected:
    void SetUp() override
    {
        // Without ::1 every test of this fixture is skipped before a server is built.
        if (!loopback6Available())
            GTEST_SKIP() << "no IPv6 loopback ([::1]) on this machine";
        // Set before the base SetUp so the fixture's server listens on "::", taking IPv6 and IPv4
        // peers.
        serverAddr = "::";
        MonitorTest::SetUp();
    }
    void TearDown() override
    {
        // A skipped SetUp built no server, so there is nothing for the base TearDown to take down.
        if (server)
            MonitorTest::TearDown();
    }
};

TEST_F(DualStackMonitorTest, RowsAndLogLinesShowEachPeerInItsOwnForm)
{
    settings.LogIPs = true;
    ftpserver::TFtpCtrlSocket& bob6 = connect("::1");
    ftpserver::TFtpCtrlSocket& bob4 = connect("127.0.0.1");
    ASSERT_TRUE(login(bob6, "bob", "pw"));
    ASSERT_TRUE(login(bob4, "bob", "pw"));
    ASSERT_EQ(monitor->rows().size(), 2u);
    const std::string address6 = "[::1]:" + bob6.GetPeerPortText();
    const std::string address4 = "127.0.0.1:" + bob4.GetPeerPortText();
    std::vector<std::string> shown;
    for (const ConnectionRow& row : monitor->rows())
        shown.push_back(row.IPAddress);
    // Sorted so the comparison does not depend on the order of the rows.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{address4, address6}));

    const std::string reply = clients[0]->command("NOOP");
    ASSERT_NE(reply, "");
    const settings::LogLine* recv = serverLogLine("RECV <- NOOP");
    ASSERT_NE(recv, nullptr);
    // The IPv6 address appears in brackets before its port; a NOOP without an argument logs as
    // "NOOP" followed by two blanks.
    EXPECT_EQ(recv->text, address6 + " RECV <- NOOP  ");

    clients[0]->socket().Close();
    ASSERT_TRUE(test::runUntil(loop, [&] { return sessions.inUseCount() == 1; }));
    // The disconnect line shows the bare IPv6 address, with no brackets and no port.
    EXPECT_TRUE(serverLogHas("Clean Disconnect from ::1"));
    ASSERT_EQ(monitor->rows().size(), 1u);
    EXPECT_EQ(monitor->rows()[0].IPAddress, address4);
}

TEST_F(DualStackMonitorTest, FailedLoginsBlockTheIPv6AddressAlone)
{
    // Two failed logins from one address block it.
    settings.LoginFailureLimit = 2;
    ftpserver::TFtpCtrlSocket& from6 = connect("::1");
    EXPECT_FALSE(login(from6, "bob", "guess1"));
    EXPECT_FALSE(login(from6, "bob", "guess2"));
    EXPECT_TRUE(serverLogHas("Blocking ::1 for "));
    // The right password is refused while the address is blocked.
    EXPECT_FALSE(login(from6, "bob", "pw")) << "blocked, even with the right password";
    ftpserver::TFtpCtrlSocket& from4 = connect("127.0.0.1");
    EXPECT_TRUE(login(from4, "bob", "pw")) << "the IPv4 loopback is another address";
}

} // namespace
} // namespace vesk2::admin
