// The settings page's model over a real workstation: which options it offers,
// what each field refuses (leaving every option as it was), the enable rules,
// and the changes that take effect at once (the running server's user limit,
// the idle timer, the log windows, start with the system).

#include "app/settings_editor.h"

#include "platform/desktop_actions.h"
#include "support/line_client.h"
#include "support/sandbox.h"
#include "support/scripted_ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

using namespace vesk2;

namespace {

// Answers without doing anything: playing a sound reports failure, and opening a file reports
// success.
class NoDesktop final : public platform::DesktopActions {
public:
    bool playSound(const std::string&) override { return false; }
    bool openWithDefault(const std::string&) override { return true; }
};

// XDG_CONFIG_HOME for one test, put back afterwards.
class ConfigHome {
public:
    // Remembers any earlier value (empty optional when unset) so the destructor can restore it or
    // unset the variable.
    explicit ConfigHome(const std::string& dir)
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            m_saved = old;
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~ConfigHome()
    {
        if (m_saved)
            ::setenv("XDG_CONFIG_HOME", m_saved->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

private:
    std::optional<std::string> m_saved;
};

class SettingsEditorTest : public test::Sandbox {
protected:
    // programDir and homeDir both point at the sandbox, which is where the tests later read
    // vesk2.ini.
    void SetUp() override
    {
        test::Sandbox::SetUp();
        options.programDir = dir();
        options.homeDir = dir();
        options.bindAddr = "127.0.0.1";
    }
    // ShutDown(false) is skipped when a test has already shut down, so it never runs twice.
    void TearDown() override
    {
        if (ws && !ws->shutDownDone())
            ws->ShutDown(false);
        ws.reset();
        test::Sandbox::TearDown();
    }
    // Options are read when the Workstation is built, so tests change `options` before calling
    // start; the editor is made only after StartUp.
    app::SettingsEditor& start()
    {
        ws = std::make_unique<app::Workstation>(loop, ui, desktop, options);
        ws->StartUp();
        editor = std::make_unique<app::SettingsEditor>(*ws);
        return *editor;
    }

    net::EventLoop loop;
    test::ScriptedUi ui;
    NoDesktop desktop;
    app::WorkstationOptions options;
    std::unique_ptr<app::Workstation> ws;
    std::unique_ptr<app::SettingsEditor> editor;
};

TEST_F(SettingsEditorTest, EveryOptionOfTheFileExceptTheWindowGeometryIsOnThePage)
{
    // Walks every key of the settings file, skipping the "Form" keys: bool-typed fields must be
    // flags, and every other field must be text.
    for (const settings::SettingsKey& key : settings::settingsKeys()) {
        const std::string_view name = key.name;
        if (name.substr(0, 4) == "Form")
            continue; // the window keeps its own position and size
        const bool isBool = std::holds_alternative<bool settings::Settings::*>(key.field);
        EXPECT_EQ(app::SettingsEditor::isFlag(name), isBool) << name;
        EXPECT_EQ(app::SettingsEditor::isText(name), !isBool) << name;
    }
    EXPECT_TRUE(app::SettingsEditor::isFlag(app::kDirectoryListsKey));
    EXPECT_FALSE(app::SettingsEditor::isFlag("NoSuchOption"));
    EXPECT_FALSE(app::SettingsEditor::isText("FormLeft"));
    // ServerPort2 is refused although ServerPort is accepted, so holdsNumber matches whole names
    // and not prefixes.
    for (const char* number : {"ServerPort", "MaximumConcurrentUsers", "IdleCount", "SocksPort", "LoginBlockTime"})
        EXPECT_TRUE(app::SettingsEditor::holdsNumber(number)) << number;
    for (const char* text : {"SocksServer", "ClientLogFile", "CurrentKeyBits", "ServerPort2"})
        EXPECT_FALSE(app::SettingsEditor::holdsNumber(text)) << text;
    EXPECT_TRUE(app::SettingsEditor::appliesWhileTyped("MaximumConcurrentUsers"));
    EXPECT_FALSE(app::SettingsEditor::appliesWhileTyped("ServerPort"));
}

TEST_F(SettingsEditorTest, InvalidTextIsRefusedWithItsReasonAndNothingChanges)
{
    struct Case {
        const char* key;
        const char* text;
        const char* reasonHas;
    };
    // The full messages show the pattern: label, the typed text, the allowed range, and the value
    // kept. "21", "3" and "300" are the values at start; an empty field and a leading space are
    // both refused.
    const Case cases[] = {
        {"ServerPort", "abc", "Server port: 'abc' is not a number from 1 to 65535; it stays \"21\"."},
        {"ServerPort", "0", "from 1 to 65535"},
        {"ServerPort", "65536", "from 1 to 65535"},
        {"ServerPort", "", "Server port"},
        {"ServerPort", " 21", "Server port"},
        {"ServerPort", "-1", "Server port"},
        {"MaximumConcurrentUsers", "three", "Maximum concurrent users: 'three' is not a valid integer value"},
        {"MaximumConcurrentUsers", "", "it stays \"3\""},
        {"MaximumConcurrentUsers", "-1", "Maximum concurrent users"},
        {"MaximumConcurrentUsers", "100001", "Maximum concurrent users"},
        {"IdleCount", "59", "Idle limit: '59' is not a number from 60 to 3600; it stays \"300\"."},
        {"IdleCount", "3601", "from 60 to 3600"},
        {"IdleCount", "5m", "Idle limit"},
        {"LoginTimeout", "3601", "Login time-out"},
        {"LoginBlockTime", "0", "Block time"},
        {"SocksPort", "0", "Socks port"},
        {"SocksPort", "socks", "Socks port"},
        {"ClientLogFile", "client\nserver.log", "cannot hold line breaks or control characters"},
        {"SocksPassword", "pass\tword", "Socks password cannot hold"},
        {"ServiceSettingFile", "other.ini", "is chosen with its Browse button"},
        {"NoSuchOption", "1", "There is no setting NoSuchOption."},
    };
    app::SettingsEditor& e = start();
    // Every refused case is compared with this snapshot and with the server's user limit, so one
    // stray change fails the case that made it.
    const settings::Settings before = ws->options();
    const int maxClients = ws->serverSide().server().MaxClients;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.text);
        std::string error;
        EXPECT_FALSE(e.setText(c.key, c.text, error));
        EXPECT_NE(error.find(c.reasonHas), std::string::npos) << error;
        EXPECT_EQ(ws->options(), before);
        EXPECT_EQ(ws->serverSide().server().MaxClients, maxClients);
    }
}

TEST_F(SettingsEditorTest, ValidTextIsStoredAndTheUserLimitReachesTheRunningServerAtOnce)
{
    struct Case {
        const char* key;
        const char* text;
    };
    // An empty SocksPort is accepted, and IdleCount accepts both ends of its range, 60 and 3600.
    const Case cases[] = {
        {"ServerPort", "2121"},
        {"IdleCount", "60"},
        {"IdleCount", "3600"},
        {"SocksPort", ""},
        {"SocksPort", "1080"},
        {"LoginFailureLimit", "0"},
        {"SocksPassword", "s3cret"},
        {"DefaultHomeDirectory", "/srv/ftp"},
        {"CurrentKeyBits", "448"},
    };
    app::SettingsEditor& e = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Preset to a non-empty text, so the check below proves that success clears the error.
        std::string error = "unchanged";
        EXPECT_TRUE(e.setText(c.key, c.text, error));
        EXPECT_EQ(error, "");
        EXPECT_EQ(e.text(c.key), c.text);
    }
    EXPECT_EQ(ws->options().ServerPort, "2121");
    EXPECT_EQ(ws->options().IdleCount, 3600);

    std::string error;
    // The option stays the string "7", while the running server gets the number 7 and the fourth
    // status panel shows it.
    ASSERT_TRUE(e.setText("MaximumConcurrentUsers", "7", error)) << error;
    EXPECT_EQ(ws->options().MaximumConcurrentUsers, "7");
    EXPECT_EQ(ws->serverSide().server().MaxClients, 7);
    EXPECT_EQ(ws->serverSide().monitor().statusPanels()[3], "7");
}

TEST_F(SettingsEditorTest, EnableRulesRefuseChangesUntilTheirOptionAllowsThem)
{
    app::SettingsEditor& e = start();
    std::string error;

    // HideFromTaskbar is locked until MinimizeToTray is on; a refused setFlag returns false and
    // leaves the option off.
    EXPECT_FALSE(e.canChange("HideFromTaskbar"));
    EXPECT_FALSE(e.setFlag("HideFromTaskbar", true));
    EXPECT_FALSE(ws->options().HideFromTaskbar);
    ASSERT_TRUE(e.setFlag("MinimizeToTray", true));
    EXPECT_TRUE(e.canChange("HideFromTaskbar"));
    EXPECT_TRUE(e.setFlag("HideFromTaskbar", true));
    EXPECT_TRUE(ws->options().HideFromTaskbar);

    // With TimestampLogs on, AppendLogs is locked.
    ASSERT_TRUE(e.setFlag("TimestampLogs", true));
    EXPECT_FALSE(e.canChange("AppendLogs"));
    EXPECT_FALSE(e.setFlag("AppendLogs", true));
    EXPECT_FALSE(ws->options().AppendLogs);

    // Turning IdleTimeout off locks IdleCount, and a refused setText leaves it at 300 with "cannot
    // be changed now" in the error.
    ASSERT_TRUE(e.setFlag("IdleTimeout", false));
    EXPECT_FALSE(ws->serverSide().monitor().idleTimerRunning()) << "the idle timer stops at once";
    EXPECT_FALSE(e.canChange("IdleCount"));
    EXPECT_FALSE(e.setText("IdleCount", "120", error));
    EXPECT_NE(error.find("cannot be changed now"), std::string::npos) << error;
    EXPECT_EQ(ws->options().IdleCount, 300);
    ASSERT_TRUE(e.setFlag("IdleTimeout", true));
    EXPECT_TRUE(ws->serverSide().monitor().idleTimerRunning());
    EXPECT_TRUE(e.setText("IdleCount", "120", error)) << error;
}

TEST_F(SettingsEditorTest, CoupledOptionsAndImmediateEffects)
{
    app::SettingsEditor& e = start();

    // StartMinimized clears StartMaximized, and Allow and Deny always clear each other.
    ASSERT_TRUE(e.setFlag("StartMaximized", true));
    ASSERT_TRUE(e.setFlag("StartMinimized", true));
    EXPECT_FALSE(e.flag("StartMaximized")) << "starting minimised clears starting maximised";
    ASSERT_TRUE(e.setFlag("Deny", true));
    EXPECT_FALSE(e.flag("Allow"));
    ASSERT_TRUE(e.setFlag("Allow", true));
    EXPECT_FALSE(e.flag("Deny"));

    // Hiding the server log leaves the client log visible.
    ASSERT_TRUE(e.setFlag("ShowServerLogWindow", false));
    EXPECT_FALSE(ws->serverLog().visible()) << "the log window hides at once";
    EXPECT_TRUE(ws->clientLog().visible());

    // This key sets the remote pane's DirectoryLists; the shut-down test below shows it is never
    // written to vesk2.ini.
    ASSERT_TRUE(e.setFlag(app::kDirectoryListsKey, true));
    EXPECT_TRUE(ws->remotePane().DirectoryLists);
    EXPECT_TRUE(e.flag(app::kDirectoryListsKey));

    EXPECT_FALSE(e.masked("SocksServer"));
    EXPECT_TRUE(e.masked("SocksPassword"));
    // Turning MaskPasswords off unmasks the password field, which shows that masking depends on
    // this option.
    ASSERT_TRUE(e.setFlag("MaskPasswords", false));
    EXPECT_FALSE(e.masked("SocksPassword"));
}

TEST_F(SettingsEditorTest, TheUserLimitRefusesASecondClientAtOnceAndTheFileGetsItAtShutDown)
{
    // A port option makes the server listen from StartUp, which the client checks below need.
    options.port = "0";
    app::SettingsEditor& e = start();
    ASSERT_TRUE(ws->serverSide().server().IsListening());
    std::string error;
    // The user limit of 1 acts on the running server at once, so the second client gets 421; the
    // new port waits for the next Start.
    ASSERT_TRUE(e.setText("MaximumConcurrentUsers", "1", error)) << error;
    ASSERT_TRUE(e.setText("ServerPort", "2121", error)) << error;
    ASSERT_TRUE(e.setFlag(app::kDirectoryListsKey, true));

    const std::string port = ws->serverSide().server().ListeningPort();
    test::LineClient first(loop, port);
    ASSERT_TRUE(first.waitLines(1));
    EXPECT_EQ(first.lines[0].substr(0, 3), "220");
    test::LineClient second(loop, port);
    ASSERT_TRUE(second.waitLines(1));
    EXPECT_EQ(second.lines[0], "421 Too many users connected.");
    EXPECT_EQ(ws->serverSide().server().ListeningPort(), port) << "the port applies at the next Start";

    // ShutDown is what writes the changed limit and port into vesk2.ini.
    ASSERT_TRUE(ws->ShutDown(false));
    const std::string ini = readFile("vesk2.ini");
    EXPECT_NE(ini.find("MaximumConcurrentUsers=1\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ServerPort=2121\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("DirectoryLists"), std::string::npos) << ini;
}

TEST_F(SettingsEditorTest, StartWithTheSystemThatCannotBeSetUpIsRefusedAndTheOptionStaysOff)
{
    const ConfigHome home(path("config"));
    app::SettingsEditor& e = start();
    // A file where the autostart directory would go.
    writeFile("config", "");
    // The failed set-up leaves both the stored option and the editor's flag off.
    EXPECT_FALSE(e.setFlag("RunAsService", true));
    EXPECT_FALSE(ws->options().RunAsService);
    EXPECT_FALSE(e.flag("RunAsService"));

    std::filesystem::remove(path("config"));
    // Once the blocking file is gone, turning the option on creates the autostart entry, and
    // turning it off removes it again.
    EXPECT_TRUE(e.setFlag("RunAsService", true));
    EXPECT_TRUE(std::filesystem::exists(path("config/autostart/vesk2.desktop")));
    EXPECT_TRUE(e.setFlag("RunAsService", false));
    EXPECT_FALSE(std::filesystem::exists(path("config/autostart/vesk2.desktop")));
}

TEST_F(SettingsEditorTest, BrowseButtonsSetTheChosenNameAndACancelKeepsTheOldOne)
{
    app::SettingsEditor& e = start();
    EXPECT_TRUE(app::SettingsEditor::hasChooser("DefaultHomeDirectory"));
    EXPECT_FALSE(app::SettingsEditor::hasChooser("ServerPort"));
    EXPECT_TRUE(app::SettingsEditor::chosenOnly("ServiceSettingFile"));

    ui.answerFolder(path("home"));
    EXPECT_TRUE(e.browse("DefaultHomeDirectory"));
    EXPECT_EQ(ws->options().DefaultHomeDirectory, path("home"));
    // A nullopt answer acts as a cancel: browse returns false and the earlier folder stays.
    ui.answerFolder(std::nullopt);
    EXPECT_FALSE(e.browse("DefaultHomeDirectory"));
    EXPECT_EQ(ws->options().DefaultHomeDirectory, path("home"));
    // Both dialogs are recorded, and the second opened at the folder chosen by the first.
    const auto folders = ui.callsOf("folder");
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[1].caption, app::kHomeDirectoryCaption);
    EXPECT_EQ(folders[1].initial, path("home")) << "the chooser starts at the current directory";
    // ServerPort has no chooser, so browse returns false.
    EXPECT_FALSE(e.browse("ServerPort"));
}

} // namespace
