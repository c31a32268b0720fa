/*
 * Runs app::Workstation start-up and shut-down in a sandbox that serves as both program and home
 * directory. A scripted UI supplies the answers to questions, a desktop stub records opened files,
 * and line clients talk to the built-in server on the same event loop. Each test builds the
 * workstation with make(), calls StartUp, may change options or connect clients, and ends with
 * ShutDown. ShutDown returns false, leaving everything running, when the person answers No to the
 * question about connected users. The tests check log lines, the files created or deleted in the
 * sandbox, the order of start-up callbacks, and the autostart entry written under XDG_CONFIG_HOME.
 */
#include "app/workstation.h"

#include "platform/desktop_actions.h"
#include "support/child_process.h"
#include "support/line_client.h"
#include "support/sandbox.h"
#include "support/scripted_ui.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vesk2;
using platform::UiAnswer;
using test::LineClient;

namespace {

// playSound always reports failure. openWithDefault reports success and records each path it is
// given.
class NoDesktop final : public platform::DesktopActions {
public:
    bool playSound(const std::string&) override { return false; }
    bool openWithDefault(const std::string& path) override
    {
        opened.push_back(path);
        return true;
    }
    std::vector<std::string> opened;
};

class WorkstationTest : public test::Sandbox {
protected:
    // Program and home directory are both the sandbox root, so vesk2.ini, the help page and the
    // .tmp files are all looked for there. The server binds to loopback only.
    void SetUp() override
    {
        test::Sandbox::SetUp();
        options.programDir = dir();
        options.homeDir = dir();
        options.bindAddr = "127.0.0.1";
    }
    // Replaces any previous workstation. Tests that run several cases reset ws first, so that two
    // instances never share the sandbox.
    app::Workstation& make()
    {
        ws = std::make_unique<app::Workstation>(loop, ui, desktop, options);
        return *ws;
    }
    // Copies just the text of each log line, in order.
    std::vector<std::string> lines(settings::LogWindowModel& window) const
    {
        std::vector<std::string> texts;
        for (const auto& line : window.lines())
            texts.push_back(line.text);
        return texts;
    }
    // Writes vesk2.ini in the sandbox root, the program directory, before make() reads it.
    void writeSetting(const std::string& text) { writeFile("vesk2.ini", text); }

    net::EventLoop loop;
    test::ScriptedUi ui;
    NoDesktop desktop;
    app::WorkstationOptions options;
    std::unique_ptr<app::Workstation> ws;
};

TEST_F(WorkstationTest, StartUpOnAnEmptyDirectoryMakesTheFilesAndLogsItsLinesInOrder)
{
    app::Workstation& w = make();
    int maximised = 0, updates = 0;
    w.OnMaximize = [&] { ++maximised; };
    w.OnCheckForUpdate = [&] { ++updates; };
    w.StartUp();

    // Both logs open with the same four lines. PATH is dir() as given, and the help file is dir()
    // with vesk2.html appended.
    for (const auto* window : {&w.clientLog(), &w.serverLog()}) {
        // The const_cast is needed only because lines() takes a non-const window.
        const auto texts = lines(const_cast<settings::LogWindowModel&>(*window));
        ASSERT_GE(texts.size(), 4u);
        EXPECT_EQ(texts[0], "Application Initialization Begin - VESK Version 2.0.7.337");
        EXPECT_EQ(texts[1], "PATH = " + dir());
        EXPECT_NE(texts[2].find("vesk2.ini not found."), std::string::npos) << texts[2];
        EXPECT_EQ(texts[3], "Help File " + dir() + "vesk2.html not found");
    }
    EXPECT_TRUE(w.helpFile().empty());
    // The user and group .tmp files are created at start-up.
    EXPECT_TRUE(std::filesystem::exists(path("vesk2users.tmp")));
    EXPECT_TRUE(std::filesystem::exists(path("vesk2groups.tmp")));
    EXPECT_EQ(maximised + updates, 0) << "defaults neither maximise nor check for updates";
    EXPECT_TRUE(w.controller().commands().enabled(client::scSiteManager));
    EXPECT_FALSE(w.controller().commands().enabled(client::scQuickConnect));
    // No port was given in the options or the settings, so the server stays stopped.
    EXPECT_FALSE(w.serverSide().server().IsListening()) << "the server starts only when the settings say so";

    // ShutDown writes vesk2.ini even when there was none at start-up.
    EXPECT_TRUE(w.ShutDown());
    EXPECT_TRUE(std::filesystem::exists(path("vesk2.ini")));
    EXPECT_TRUE(ui.calls().empty()) << "nobody connected: nothing to ask";
}

TEST_F(WorkstationTest, StartUpOptionsAndTheHelpPageAreHonoured)
{
    writeSetting("[Global Options]\nStartMaximized=1\nCheckForUpdateOnStartup=1\n");
    writeFile("vesk2.html", "<html></html>");
    app::Workstation& w = make();
    std::vector<std::string> order;
    w.OnMaximize = [&] { order.push_back("maximise"); };
    w.OnCheckForUpdate = [&] { order.push_back("update"); };
    w.OnMinimize = [&] { order.push_back("minimise"); };
    w.StartUp();
    // Only the options set to 1 fire, maximise before update, and OnMinimize is never called.
    EXPECT_EQ(order, (std::vector<std::string>{"maximise", "update"}));
    EXPECT_EQ(w.helpFile(), path("vesk2.html"));
    EXPECT_TRUE(w.ShutDown());
}

TEST_F(WorkstationTest, ACertificateNamedAfterStartUpServesFromTheNextStart)
{
    // A throwaway self-signed certificate and key, with openssl's output kept for the failure
    // message.
    const test::CommandResult made = test::runCommand(
        "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 -keyout " + path("key.pem") +
        " -out " + path("cert.pem") + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    app::Workstation& w = make();
    w.StartUp();
    const auto logged = [&](const std::string& text) {
        for (const std::string& line : lines(const_cast<settings::LogWindowModel&>(w.serverLog())))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_FALSE(logged("TLS"));

    // As the settings page stores them: the next Start reads them.
    w.options().TlsCertificateFile = path("cert.pem");
    w.options().TlsKeyFile = path("missing.pem");
    w.options().ServerPort = "0";
    // An empty result means the server started. A missing key file still counts as a start, but
    // the log names the missing file and says TLS is off.
    ASSERT_EQ(w.serverSide().monitor().startServer(), "");
    EXPECT_TRUE(logged("missing.pem")) << "the file at fault is named";
    EXPECT_TRUE(logged("the server runs without TLS"));
    w.serverSide().monitor().stopServer();

    w.options().TlsKeyFile = path("key.pem");
    ASSERT_EQ(w.serverSide().monitor().startServer(), "");
    EXPECT_TRUE(logged("TLS offered (AUTH TLS)"));
    LineClient c(loop, w.serverSide().server().ListeningPort());
    // The first line is the server's greeting. Reply 234 to AUTH TLS shows that TLS is now
    // offered.
    ASSERT_TRUE(c.waitLines(1));
    EXPECT_EQ(c.command("AUTH TLS").substr(0, 3), "234");
    // The client is still connected, so ShutDown will ask, and a Yes is queued for it.
    ui.answerMessage(UiAnswer::Yes); // the session is still connected
    EXPECT_TRUE(w.ShutDown());
}

TEST_F(WorkstationTest, ShutDownAsksWhileUsersAreConnectedAndNoKeepsEverythingRunning)
{
    // A port in the options passed at construction, which start-up uses to start the server at
    // once.
    options.port = "0";
    app::Workstation& w = make();
    w.StartUp();
    ASSERT_TRUE(w.serverSide().server().IsListening());
    LineClient c(loop, w.serverSide().server().ListeningPort());
    ASSERT_TRUE(c.waitLines(1));

    // No makes ShutDown return false after asking once, with the user count in the text.
    ui.answerMessage(UiAnswer::No);
    EXPECT_FALSE(w.ShutDown());
    EXPECT_EQ(ui.messageTexts(), (std::vector<std::string>{"You have 1 users connected.  Still exit?"}));
    EXPECT_TRUE(w.serverSide().server().IsListening());
    EXPECT_EQ(c.command("NOOP").substr(0, 3), "200") << "the session goes on after No";
    // The settings are written before the question is asked, so they stay written even after No.
    EXPECT_TRUE(std::filesystem::exists(path("vesk2.ini"))) << "what was saved before the question stays saved";

    ui.answerMessage(UiAnswer::Yes);
    EXPECT_TRUE(w.ShutDown());
    EXPECT_FALSE(w.serverSide().server().IsListening());
    EXPECT_TRUE(c.waitClosed());
    // The port from the options is not written to the settings file.
    EXPECT_EQ(std::string(test::Sandbox::readFile("vesk2.ini")).find("ServerPort=0"), std::string::npos)
        << "the command line's port is for this run only";
}

TEST_F(WorkstationTest, ShutDownDeletesTemporaryFilesOnlyWhenAskedAndNeverAsksWhenToldNotTo)
{
    struct Case {
        const char* settings;
        bool tmpFilesRemain;
    };
    // DontWarnWhenQuitting=1 in both cases, so no question is asked. Only DeleteTemporaryFiles
    // decides whether the .tmp files and the encryption.key file survive.
    const Case cases[] = {
        {"[Global Options]\nDeleteTemporaryFiles=1\nDontWarnWhenQuitting=1\n", false},
        {"[Global Options]\nDeleteTemporaryFiles=0\nDontWarnWhenQuitting=1\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        writeSetting(c.settings);
        // The files are written again on each pass, because the first case deletes them.
        writeFile("host1234.tmp", "listing");
        writeFile("encryption.key77", "challenge");
        options.port = "0";
        app::Workstation& w = make();
        w.StartUp();
        LineClient client(loop, w.serverSide().server().ListeningPort());
        ASSERT_TRUE(client.waitLines(1));
        EXPECT_TRUE(w.ShutDown()) << "DontWarnWhenQuitting: no question, even with a user connected";
        EXPECT_TRUE(ui.calls().empty());
        EXPECT_EQ(std::filesystem::exists(path("host1234.tmp")), c.tmpFilesRemain);
        EXPECT_EQ(std::filesystem::exists(path("vesk2users.tmp")), c.tmpFilesRemain);
        EXPECT_EQ(std::filesystem::exists(path("encryption.key77")), c.tmpFilesRemain);
        EXPECT_TRUE(std::filesystem::exists(path("vesk2.ini")));
        // Destroys this workstation before the next case builds a new one that reads the new
        // settings.
        ws.reset();
    }
}

} // namespace

namespace {

TEST_F(WorkstationTest, StartWithTheSystemWritesAndRemovesTheAutostartEntryAtOnce)
{
    // XDG_CONFIG_HOME is pointed into the sandbox, so the autostart entry lands in
    // config/autostart, and it is restored before ShutDown.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
    app::Workstation& w = make();
    w.StartUp();
    // A path with a space, so the check below sees that the Exec line quotes it.
    w.options().ServiceSettingFile = path("service settings.ini");

    // Turning the option on writes the entry at once and sets RunAsService.
    ASSERT_TRUE(w.SetRunAsService(true));
    EXPECT_TRUE(w.options().RunAsService);
    const std::string entry = readFile("config/autostart/vesk2.desktop");
    EXPECT_NE(entry.find("Exec="), std::string::npos);
    EXPECT_NE(entry.find("service settings.ini\""), std::string::npos) << entry;

    ASSERT_TRUE(w.SetRunAsService(false));
    EXPECT_FALSE(w.options().RunAsService);
    EXPECT_FALSE(std::filesystem::exists(path("config/autostart/vesk2.desktop")));

    // A directory in the entry's place: refused, logged, the option unchanged.
    std::filesystem::create_directories(path("config/autostart/vesk2.desktop"));
    EXPECT_FALSE(w.SetRunAsService(true));
    EXPECT_FALSE(w.options().RunAsService);
    EXPECT_NE(lines(w.clientLog()).back().find("Start with the system was not set up"), std::string::npos);
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(w.ShutDown());
}

} // namespace
