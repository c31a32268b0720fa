/*
 * Starts a real FTP server with the administration policy attached, account files in the sandbox
 * and captured client and server logs, so tests can raise the server's events directly for a
 * connected client's session. SetUp builds the pieces in dependency order: the store, then the
 * server, then the log writer, then the monitor, which is given the server and log, then the
 * administration, which is given all of them. The administration is attached to the server before
 * the server starts. TearDown releases clients first and the server last, then runs the loop so
 * pending closes are handled, and checks that no sockets or timers remain. The clocks are plain
 * fields that tests can set: now for the monitor, and throttleNow for the login throttle.
 */
#pragma once
// A real server on 127.0.0.1 with the whole policy attached, real account
// files in the sandbox, and a way to get the server's session object for a
// connected test client, so that the attached handlers can be driven directly.

#include "admin/account_store.h"
#include "admin/server_administration.h"
#include "admin/server_monitor.h"
#include "admin/session_table.h"
#include "ftpserver/ftp_server.h"
#include "settings/log_window_model.h"
#include "settings/log_writer.h"
#include "settings/settings.h"
#include "support/line_client.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk2::admin::testing {

// Returns a zeroed std::tm, so every log line gets the same time stamp whatever the machine clock
// says.
class FixedLogClock : public settings::LogClock {
public:
    std::tm localNow() const override { return std::tm{}; }
};

class PolicyFixture : public test::Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        settings.VerboseLogging = true; // every protocol line reaches the window
        // Port "0" lets the operating system choose a free port, and SetUp reads the real port
        // back after the server starts.
        settings.ServerPort = "0";
        // Every test client comes from 127.0.0.1: tests of the login throttle
        // switch it on themselves.
        settings.LoginFailureLimit = 0;
        store = std::make_unique<AccountStore>(dir());
        server = std::make_unique<ftpserver::TFtpServer>(loop);
        server->Addr = serverAddr;
        log = std::make_unique<settings::LogWriter>(settings, clientLog, serverLog, logClock);
        // The monitor reads the time only through this lambda, so a test moves time by assigning
        // now.
        monitor = std::make_unique<ServerMonitor>(loop, *server, sessions, settings, *log, [this] { return now; });
        admin = std::make_unique<ServerAdministration>(*store, settings, *log, sessions, *monitor,
                                                       [this] { return throttleNow; });
        // Connects the policy's handlers to the server's events before the server listens, so the
        // first client already meets the policy.
        admin->attach(*server);
        // startServer reports a failure as a non-empty message, and an empty string means it is
        // listening.
        ASSERT_EQ(monitor->startServer(), "");
        port = server->ListeningPort();
    }

    void TearDown() override
    {
        // Clients close first, while the server and loop still exist to see them go. The policy
        // and monitor are released before the server they were built on.
        clients.clear();
        admin.reset();
        monitor.reset();
        server.reset();
        // Lets the loop process the closes just triggered, so the counts below see only what was
        // really left behind.
        test::runFor(loop, 10);
        EXPECT_EQ(loop.watchCount(), 0u) << "sockets left on the loop";
        EXPECT_EQ(loop.timerCount(), 0u) << "timers left on the loop";
        Sandbox::TearDown();
    }

    // Connects a test client from `host`; returns the server's session for it.
    ftpserver::TFtpCtrlSocket& connect(const std::string& host = "127.0.0.1")
    {
        clients.push_back(std::make_unique<test::LineClient>(loop, port, host));
        // Waiting for the greeting makes sure the server has accepted the connection before its
        // session is taken from Clients().
        EXPECT_TRUE(clients.back()->waitLines(1)) << "no greeting";
        return *server->Clients().back();
    }
    test::LineClient& lastClient() { return *clients.back(); }

    static UserRecord user(const std::string& name, const std::string& password)
    {
        UserRecord u;
        u.UserName.assign(name);
        u.Password.assign(password);
        u.Enabled = true;
        return u;
    }
    static GroupRecord group(const std::string& name)
    {
        GroupRecord g;
        g.GroupName.assign(name);
        g.Enabled = true;
        return g;
    }
    static AccessEntry entry(const std::string& path, std::initializer_list<Right> rights)
    {
        AccessEntry e;
        e.Path.assign(path);
        for (Right r : rights)
            e.setRight(r, true);
        return e;
    }
    void addUser(const UserRecord& u) { ASSERT_EQ(store->users().append(u), ""); }
    void addGroup(const GroupRecord& g) { ASSERT_EQ(store->groups().append(g), ""); }

    // Raises the server's OnAuthenticate as the PASS handler does.
    bool login(ftpserver::TFtpCtrlSocket& client, const std::string& name, const std::string& password)
    {
        // The flag starts as true, so the result is whatever the attached handler, or the server
        // without one, leaves in it.
        bool authenticated = true;
        // Sets the name first, as the USER command would have done before PASS.
        client.UserName = name;
        server->OnAuthenticate(*server, client, name, password, authenticated);
        return authenticated;
    }

    bool serverLogHas(const std::string& text) const
    {
        return std::any_of(serverLog.lines().begin(), serverLog.lines().end(),
                           [&](const settings::LogLine& l) { return l.text.find(text) != std::string::npos; });
    }
    // Returns the first line that contains text, or nullptr if none does.
    const settings::LogLine* serverLogLine(const std::string& text) const
    {
        for (const auto& l : serverLog.lines())
            if (l.text.find(text) != std::string::npos)
                return &l;
        return nullptr;
    }
    void makeDir(const std::string& name) { std::filesystem::create_directories(path(name)); }

    std::string serverAddr = "127.0.0.1"; // set another before SetUp to listen there
    net::EventLoop loop;
    settings::Settings settings;
    settings::LogWindowModel clientLog;
    settings::LogWindowModel serverLog;
    FixedLogClock logClock;
    // Starts at the clock's zero, and tests move it forward by assigning to it.
    platform::TimePoint now{};
    std::chrono::steady_clock::time_point throttleNow{std::chrono::hours(1)}; // the login throttle's clock
    std::unique_ptr<AccountStore> store;
    SessionTable sessions;
    std::unique_ptr<ftpserver::TFtpServer> server;
    std::unique_ptr<settings::LogWriter> log;
    std::unique_ptr<ServerMonitor> monitor;
    std::unique_ptr<ServerAdministration> admin;
    // Kept as the string ListeningPort returns, which is the form LineClient takes.
    std::string port;
    // Owned here so that clients outlive each test body, and cleared first in TearDown.
    std::vector<std::unique_ptr<test::LineClient>> clients;
};

} // namespace vesk2::admin::testing
