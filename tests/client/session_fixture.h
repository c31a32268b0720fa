#pragma once
// The fixture of the session controller's tests: one loop, a TFtpClient with
// the controller wired to it, the client log as the window would show it, a
// scripted Ui, a site manager that holds CurrentSite, and a recording remote
// listing. Servers are added by the tests: our own TFtpServer with its whole
// policy on the same loop, vsftpd, or a scripted server.

#include "admin/account_store.h"
#include "admin/server_administration.h"
#include "admin/server_monitor.h"
#include "admin/session_table.h"
#include "client/session_controller.h"
#include "ftpserver/ftp_server.h"
#include "settings/log_window_model.h"
#include "settings/log_writer.h"
#include "settings/settings.h"
#include "sites/site_record.h"
#include "support/loop_runner.h"
#include "support/sandbox.h"
#include "support/scripted_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk2::client::testing {

inline constexpr int kSessionMs = 20000;

class FixedLogClock : public settings::LogClock {
public:
    std::tm localNow() const override { return std::tm{}; }
};

class TestSiteManager : public SiteManagerLink {
public:
    sites::SiteRecord site;
    std::string result;
    std::function<void(TestSiteManager&)> onShow; // what the person does in the window
    int shown = 0;

    void ShowModal() override
    {
        ++shown;
        if (onShow)
            onShow(*this);
    }
    sites::SiteRecord& CurrentSite() override { return site; }
    std::string& ConnectResult() override { return result; }
};

// Keeps what the remote pane is told, with a copy of every listing.
class RecordingListing : public RemoteListingSink {
public:
    struct Listing {
        std::string file;
        std::string text;
        int status;
    };
    std::vector<std::string> directories;
    std::vector<Listing> listings;
    int closed = 0;

    void remoteDirectoryShown(const std::string& directory) override { directories.push_back(directory); }
    void listingArrived(const std::string& file, int status) override
    {
        listings.push_back({file, test::readWholeFile(file), status});
    }
    void sessionClosed() override { ++closed; }
};

struct Account {
    std::string name;
    std::string password;
    std::string key; // empty: none
};

class SessionTest : public test::Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        settings.VerboseLogging = true; // every protocol line reaches the window
        settings.LoginFailureLimit = 0;
        settings.ServerPort = "0";
        for (const char* d : {"client", "home", "root/sub", "server", "work"})
            std::filesystem::create_directories(path(d));
        writeFile("root/a.txt", "alpha");
        writeFile("root/sub/b.txt", "beta");
        programDir = path("client") + "/";
        log = std::make_unique<settings::LogWriter>(settings, clientLog, serverLog, logClock);
        renewClient();
    }

    // A new client and controller, as at the program's start.
    void renewClient()
    {
        controller.reset();
        client.reset();
        client = std::make_unique<ftpclient::TFtpClient>(loop, encryption);
        controller = std::make_unique<SessionController>(*client, settings, *log, ui, sites, programDir, path("home"));
        controller->setRemoteListing(&listing);
        controller->OnSessionEnded = [this] { ++ended; };
        controller->SetControlGroup(cgSiteManager, true); // as the program's start-up does
    }

    void TearDown() override
    {
        controller.reset();
        client.reset();
        admin.reset();
        monitor.reset();
        server.reset();
        test::runUntil(loop, [&] { return loop.watchCount() == 0; }, 2000);
        EXPECT_EQ(loop.watchCount(), 0u) << "sockets left on the loop";
        EXPECT_EQ(loop.timerCount(), 0u) << "timers left on the loop";
        EXPECT_TRUE(ui.allAnswered());
        Sandbox::TearDown();
    }

    // Our own server on this loop, serving root/ to the accounts, each with
    // every right there; challenges are written to work/. `address` is where
    // it listens ("::" for IPv4 and IPv6).
    void startOwnServer(const std::vector<Account>& accounts, const std::string& address = "127.0.0.1")
    {
        store = std::make_unique<admin::AccountStore>(path("server") + "/");
        for (const Account& a : accounts) {
            admin::UserRecord u;
            u.UserName.assign(a.name);
            u.Password.assign(a.password);
            u.EncryptionKey.assign(a.key);
            u.HomeDirectory.assign(path("root"));
            u.Enabled = true;
            admin::AccessEntry all;
            all.Path.assign(path("root"));
            for (admin::Right r : {admin::Right::Read, admin::Right::List, admin::Right::Write, admin::Right::Rename,
                                   admin::Right::Delete, admin::Right::Inheritable, admin::Right::Create})
                all.setRight(r, true);
            u.Access[0] = all;
            ASSERT_EQ(store->users().append(u), "");
        }
        server = std::make_unique<ftpserver::TFtpServer>(loop);
        server->Addr = address;
        server->Banner = "220 VESK Server Ready.";
        server->WorkFilesDir = path("work") + "/";
        monitor = std::make_unique<admin::ServerMonitor>(loop, *server, sessions, settings, *log);
        admin = std::make_unique<admin::ServerAdministration>(*store, settings, *log, sessions, *monitor);
        admin->attach(*server);
        ASSERT_EQ(monitor->startServer(), "");
    }
    std::string ownPort() const { return server->ListeningPort(); }

    // A site for 127.0.0.1:port.
    static sites::SiteRecord site(const std::string& name, const std::string& port, const std::string& user,
                                  const std::string& password)
    {
        sites::SiteRecord s;
        s.Name = name;
        s.Address = "127.0.0.1";
        s.Port = port;
        s.UserName = user;
        s.Password = password;
        return s;
    }

    // Quick Connect, then the loop until the n-th listing arrived or the session ended.
    bool connectAndList(std::size_t n = 1)
    {
        if (!controller->QuickConnect())
            return false;
        return waitForListing(n);
    }
    bool waitForListing(std::size_t n = 1)
    {
        const int endedBefore = ended;
        return test::runUntil(loop, [&] { return listing.listings.size() >= n || ended > endedBefore; }, kSessionMs) &&
               listing.listings.size() >= n;
    }
    bool waitForEnd()
    {
        const int endedBefore = ended;
        return test::runUntil(loop, [&] { return ended > endedBefore && !client->Connected(); }, kSessionMs);
    }

    std::vector<std::string> clientTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& l : clientLog.lines())
            texts.push_back(l.text);
        return texts;
    }
    const settings::LogLine* clientLine(const std::string& text) const
    {
        for (const auto& l : clientLog.lines())
            if (l.text == text)
                return &l;
        return nullptr;
    }
    bool logged(const std::string& text) const { return clientLine(text) != nullptr; }
    // A line from the `from`-th on starts with `start`.
    bool loggedStart(const std::string& start, std::size_t from = 0) const
    {
        const auto& lines = clientLog.lines();
        return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
                           [&](const settings::LogLine& l) { return l.text.rfind(start, 0) == 0; });
    }
    // The client log as text, for failure messages.
    std::string clientLogText() const
    {
        std::string text;
        for (const auto& l : clientLog.lines())
            text += l.text + "\n";
        return text;
    }
    // The files left in the client's program directory.
    std::vector<std::string> programDirFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(programDir))
            names.push_back(entry.path().filename().string());
        return names;
    }

    net::EventLoop loop;
    settings::Settings settings;
    settings::LogWindowModel clientLog;
    settings::LogWindowModel serverLog;
    FixedLogClock logClock;
    std::unique_ptr<settings::LogWriter> log;
    test::ScriptedUi ui;
    TestSiteManager sites;
    RecordingListing listing;
    std::string programDir;
    ftpclient::TEncryptionState encryption;
    std::unique_ptr<ftpclient::TFtpClient> client;
    std::unique_ptr<SessionController> controller;
    int ended = 0;

    std::unique_ptr<admin::AccountStore> store;
    admin::SessionTable sessions;
    std::unique_ptr<ftpserver::TFtpServer> server;
    std::unique_ptr<admin::ServerMonitor> monitor;
    std::unique_ptr<admin::ServerAdministration> admin;
};

} // namespace vesk2::client::testing
