/*
 * Tests the headless server end to end inside a sandbox directory. Each test creates an account,
 * starts a HeadlessServer on a loopback port through a shared event loop, and drives it with
 * LineClient connections. It also uses the list and account command functions, which edit the same
 * files on disk. The fixture's `out` stream collects the server log, which tests search for
 * start-up messages and reported problems. List edits made while a server runs reach it through
 * reloadLists, and reach the files through stop, so tests call stop and reset before reading what
 * shut-down saved.
 */
#include "app/account_commands.h"
#include "app/headless_server.h"
#include "app/list_commands.h"
#include "support/line_client.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace vesk2;
using test::LineClient;
using test::runUntil;

namespace {

class HeadlessServerTest : public test::Sandbox {
protected:
    // Bob gets home "root" and only the R and L rights, so reading file.txt works but deleting it
    // is expected to fail.
    void SetUp() override
    {
        test::Sandbox::SetUp();
        writeFile("root/file.txt", "content");
        // One stream takes both output and error; its text is printed only when an assertion
        // fails.
        std::ostringstream quiet;
        ASSERT_EQ(app::runAccountCommand({"user", "add", "bob", "--password", "pw", "--home", path("root"),
                                          "--enabled", "on"},
                                         dir(), quiet, quiet),
                  0)
            << quiet.str();
        ASSERT_EQ(app::runAccountCommand({"user", "access", "bob", "add", path("root"), "--rights", "RL"}, dir(),
                                         quiet, quiet),
                  0)
            << quiet.str();
        // Port "0" asks the system for a free port; tests read the real one back through
        // ListeningPort.
        options.port = "0";
        options.bindAddr = "127.0.0.1";
    }
    // A failed start is only a non-fatal expectation, so the server is still returned and the
    // caller can still call stop on it.
    std::unique_ptr<app::HeadlessServer> startServer()
    {
        auto server = std::make_unique<app::HeadlessServer>(loop, options, dir(), out);
        std::string error;
        EXPECT_TRUE(server->start(error)) << error;
        return server;
    }
    std::string port(app::HeadlessServer& server) { return server.server().ListeningPort(); }

    net::EventLoop loop;
    app::CommandLine options;
    std::ostringstream out;
};

TEST_F(HeadlessServerTest, StartsUpLikeTheWindowAndServesRealAccounts)
{
    auto server = startServer();
    EXPECT_NE(out.str().find("Application Initialization Begin - VESK Version 2.0.7.337"), std::string::npos);
    // This message shows that no settings file existed before the start; the next check shows that
    // the start created one.
    EXPECT_NE(out.str().find("vesk2.ini not found."), std::string::npos) << "the settings file is made on first start";
    EXPECT_TRUE(std::filesystem::exists(path("vesk2.ini")));
    // With no settings file the user limit is 3, the same default the settings table below
    // expects.
    EXPECT_EQ(server->server().MaxClients, 3);

    LineClient c(loop, port(*server));
    ASSERT_TRUE(c.waitLines(1));
    EXPECT_EQ(c.lines[0], "220 VESK Version 2.0.7.337");
    EXPECT_EQ(c.command("USER bob"), "331 Password required for bob.");
    EXPECT_EQ(c.command("PASS pw"), "230 User bob logged in.");
    EXPECT_EQ(c.command("SIZE file.txt"), "213 7");
    // Only checks that the reply does not begin with 250; the next line confirms the file is still
    // on disk.
    EXPECT_NE(c.command("DELE file.txt").substr(0, 3), "250") << "bob has no Delete right";
    EXPECT_TRUE(std::filesystem::exists(path("root/file.txt")));
    EXPECT_NE(out.str().find("PASS *************"), std::string::npos) << "passwords are masked in the log";
    EXPECT_EQ(out.str().find("PASS pw"), std::string::npos);
    server->stop();
}

TEST_F(HeadlessServerTest, ListEditsOnDiskReachTheRunningServerAndSurviveShutDown)
{
    std::ostringstream quiet;
    ASSERT_EQ(app::runListCommand({"list", "ip", "mode", "deny"}, dir(), quiet, quiet), 0) << quiet.str();
    auto server = startServer();
    // This client connects while the deny list is still empty, so it gets a greeting.
    LineClient admitted(loop, port(*server));
    ASSERT_TRUE(admitted.waitLines(1));
    ASSERT_EQ(app::runListCommand({"list", "ip", "add", "127.0.0.1"}, dir(), quiet, quiet), 0) << quiet.str();
    // The denial exists only on disk until reloadLists; without it the next client would still be
    // greeted.
    server->reloadLists();
    // In deny mode a listed address hears nothing and is closed.
    LineClient refused(loop, port(*server));
    EXPECT_TRUE(refused.waitClosed());
    EXPECT_TRUE(refused.lines.empty());

    // This edit comes after the last reload; the check after shut-down shows that it still reaches
    // virtmaps.dat.
    ASSERT_EQ(app::runListCommand({"list", "vdir", "add", path("root"), "pub"}, dir(), quiet, quiet), 0);
    server->stop();
    server.reset();
    EXPECT_NE(readFile("ipdenials.dat").find("127.0.0.1"), std::string::npos) << "shut-down kept the edit";
    EXPECT_NE(readFile("virtmaps.dat").find("/pub/"), std::string::npos) << "a late edit is kept too";
}

// The server is configured from the settings: the login time-out whatever
// IdleTimeout says, and a user limit that is not a number keeps the default.
TEST_F(HeadlessServerTest, LimitsComeFromTheSettingsAndBadOnesKeepTheirDefaults)
{
    struct Case {
        const char* lines;
        int loginTimeout;
        int maxClients;
        const char* logged; // a problem the log names, or ""
    };
    // The first row is an empty section and gives the defaults: a 60-second login time-out and 3
    // users.
    const Case cases[] = {
        {"", 60, 3, ""},
        {"IdleTimeout=0\nLoginTimeout=30\n", 30, 3, ""},
        {"IdleTimeout=0\nLoginTimeout=0\nMaximumConcurrentUsers=7\n", 0, 7, ""},
        {"MaximumConcurrentUsers=three\n", 60, 3, "MaximumConcurrentUsers=\"three\" is not a whole number"},
        {"LoginTimeout=forever\n", 60, 3, "LoginTimeout=\"forever\" is not a whole number"},
    };
    for (const Case& c : cases) {
        writeFile("vesk2.ini", std::string("[Server Options]\n") + c.lines);
        // Clears the log so each case's search sees only the messages of its own start.
        out.str("");
        auto server = startServer();
        EXPECT_EQ(server->server().LoginTimeoutSeconds, c.loginTimeout) << c.lines;
        EXPECT_EQ(server->server().MaxClients, c.maxClients) << c.lines;
        // An empty `logged` means there is nothing to look for; other rows only check that their
        // text appears.
        if (*c.logged) {
            EXPECT_NE(out.str().find(c.logged), std::string::npos) << out.str();
        }
        server->stop();
    }
}

// A bad line in the IP list costs that line only: in deny mode the address
// after it is still refused, and the log names the line.
TEST_F(HeadlessServerTest, ADeniedAddressAfterABadListLineStaysDenied)
{
    std::ostringstream quiet;
    ASSERT_EQ(app::runListCommand({"list", "ip", "mode", "deny"}, dir(), quiet, quiet), 0) << quiet.str();
    writeFile("ipdenials.dat", "192.0.2.\r\n10.\x01\r\n127.0.0.1");
    auto server = startServer();
    EXPECT_NE(out.str().find("ipdenials.dat line 2 holds a control character"), std::string::npos) << out.str();
    LineClient refused(loop, port(*server));
    EXPECT_TRUE(refused.waitClosed());
    EXPECT_TRUE(refused.lines.empty());
    server->stop();
}

// Shut-down saves the settings that changed while the server ran, and only
// those, into the file as it is then.
TEST_F(HeadlessServerTest, ShutDownSavesChangedSettingsAndKeepsWhatAPersonWrote)
{
    // The hand-written file has a comment, an unknown key MyNote, and a LoginMessage naming a file
    // that is never created.
    const std::string written = "; my server\n"
                                "[Server Options]\n"
                                "StartServerOnStartUp=1\n"
                                "ServerPort=2121\n"
                                "LoginMessage=" + path("gone.txt") + "\n"
                                "MyNote=keep me\n";
    writeFile("vesk2.ini", written);
    auto server = startServer(); // --port 0 for this run only
    // Meanwhile a command changes the file.
    std::ostringstream quiet;
    // This command writes the mode into vesk2.ini while the server runs; the expected text shows
    // the file keeps the person's lines and order, with Allow and Deny appended.
    ASSERT_EQ(app::runListCommand({"list", "ip", "mode", "deny"}, dir(), quiet, quiet), 0) << quiet.str();
    server->stop();
    server.reset();
    // Start-up cleared the option whose file is missing: that change is saved.
    EXPECT_EQ(readFile("vesk2.ini"), "; my server\n"
                                     "[Server Options]\n"
                                     "StartServerOnStartUp=1\n"
                                     "ServerPort=2121\n"
                                     "LoginMessage=\n"
                                     "MyNote=keep me\n"
                                     "Allow=0\n"
                                     "Deny=1\n");

    // Nothing changed: the file is not written at all.
    const std::string now = readFile("vesk2.ini");
    // A second start and stop with nothing changed; the file must stay byte for byte as it was.
    server = startServer();
    server->stop();
    server.reset();
    EXPECT_EQ(readFile("vesk2.ini"), now);
}

TEST_F(HeadlessServerTest, RefusesToIdleWhenTheServerIsNotSetToStart)
{
    // Without a port option the start depends on StartServerOnStartUp, and the fresh sandbox has
    // no settings file, so start fails with an error naming that option.
    options.port.reset();
    app::HeadlessServer server(loop, options, dir(), out);
    std::string error;
    EXPECT_FALSE(server.start(error));
    EXPECT_NE(error.find("StartServerOnStartUp"), std::string::npos) << error;
    server.stop();
}

TEST_F(HeadlessServerTest, ABusyPortIsReportedNotFatal)
{
    auto first = startServer();
    // The second server is pointed at the port the first holds; start returns false with an error
    // containing 10048, and both servers can still be stopped.
    options.port = port(*first);
    app::HeadlessServer second(loop, options, dir(), out);
    std::string error;
    EXPECT_FALSE(second.start(error));
    EXPECT_NE(error.find("10048"), std::string::npos) << error;
    second.stop();
    first->stop();
}

} // namespace
