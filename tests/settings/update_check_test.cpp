/*
 * Tests the update check. It covers four-part version numbers (parsing, comparing and printing),
 * finding the published version in a fetched page, choosing URLs from the environment, and the
 * UpdateCheck object that logs, asks the user and opens the installer. FixedClock,
 * RecordingDesktop and ScopedEnv fix the time, record desktop calls and control environment
 * variables, so results are repeatable. test::ScriptedUi holds scripted answers to message boxes.
 * An UpdateCheck is driven by begin(), which logs the request and returns the page URL. finish()
 * then takes the fetch's error code, last status line and body, writes update.tmp and returns an
 * UpdateOutcome.
 */
#include "settings/update_check.h"

#include "platform/desktop_actions.h"
#include "support/sandbox.h"
#include "support/scripted_ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk2::settings {
namespace {

using platform::UiAnswer;
using platform::UiButtons;

class FixedClock : public LogClock {
public:
    // A zero-filled std::tm keeps any time in the log output constant from run to run.
    std::tm localNow() const override { return std::tm{}; }
};

// Records every path handed to openWithDefault and reports success according to opens. playSound
// always succeeds.
class RecordingDesktop : public platform::DesktopActions {
public:
    std::vector<std::string> opened;
    // Set to false to make opening the installer URL fail, as when no default handler exists.
    bool opens = true;
    bool playSound(const std::string&) override { return true; }
    bool openWithDefault(const std::string& path) override
    {
        opened.push_back(path);
        return opens;
    }
};

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is saved before the change. A null value unsets the variable instead of
    // setting it.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The optional tells an unset variable apart from one set to an empty string, so the
        // destructor can restore either exactly.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts back the saved value, or unsets the variable if it was unset before the constructor
    // ran.
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // Copying is disabled so each change is restored exactly once.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // literal or a named constant.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(UpdateVersion, ParseSplitsAtTheFirstThreeDotsIntoFourNumbers)
{
    struct Case {
        const char* in;
        std::optional<VersionNumbers> want;
    };
    // Only exactly four dot-separated runs of decimal digits are accepted, and leading zeros are
    // allowed ("001" gives 1). Signs, spaces, hex, empty parts, extra parts, trailing characters
    // and a number too large to hold all give nullopt.
    const Case cases[] = {
        {"2.0.7.337", VersionNumbers{2, 0, 7, 337}},
        {"2.0.8.001", VersionNumbers{2, 0, 8, 1}},
        {"10.20.30.40", VersionNumbers{10, 20, 30, 40}},
        {"0.0.0.0", VersionNumbers{0, 0, 0, 0}},
        {"2.0.9.0)\n", std::nullopt},
        {"2.0.7", std::nullopt},
        {"2.0.7.", std::nullopt},
        {"2..7.337", std::nullopt},
        {"2.0.7.3.1", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"", std::nullopt},
        {"+2.0.7.3", std::nullopt},
        {"-1.0.7.3", std::nullopt},
        {" 2.0.7.3", std::nullopt},
        {"2.0.7.3 ", std::nullopt},
        {"99999999999.0.0.0", std::nullopt},
        {"2.0.7.0x1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseVersion(c.in), c.want) << '"' << c.in << '"';
}

TEST(UpdateVersion, PublishedVersionIsNineCharactersAfterTheBuildMark)
{
    struct Case {
        const char* page;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"<p>Latest: VESK (Build 2.0.8.001)</p>", "2.0.8.001"},
        {"(Build 2.0.7.337", "2.0.7.337"},
        {"x(Build 1.2.3.4)yz", "1.2.3.4)y"},
        {"(Build:10.0.0.0000 and more", "10.0.0.00"},
        {"(Build 2.0", "2.0"},
        {"(Build ", ""},
        {"(Build", ""},
        {"(Build 1.1.1.111) then (Build 2.2.2.222)", "1.1.1.111"},
        {"no build mark here (build 2.0.8.001)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(publishedVersion(c.page), c.want) << c.page;
}

TEST(UpdateVersion, InstalledVersionStartsAtTheFirstTwo)
{
    struct Case {
        const char* versionString;
        const char* want;
    };
    const Case cases[] = {
        {kVersionString, "2.0.7.337"},
        {"VESK Version 12.0.0.1", "2.0.0.1"},
        {"Version 2.0.7.337 with a long tail", "2.0.7.337 with "},
        {"VESK Version one", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(installedVersion(c.versionString), c.want) << c.versionString;
}

TEST(UpdateVersion, TheFirstNumberThatDiffersDecides)
{
    struct Case {
        VersionNumbers published;
        VersionNumbers installed;
        bool newer;
    };
    const Case cases[] = {
        {{2, 0, 7, 337}, {2, 0, 7, 337}, false},
        {{2, 0, 8, 1}, {2, 0, 7, 337}, true},
        {{2, 0, 9, 0}, {2, 1, 0, 0}, false},
        {{3, 0, 0, 0}, {2, 9, 9, 9}, true},
        {{2, 0, 7, 336}, {2, 0, 7, 337}, false},
        {{2, 0, 7, 338}, {2, 0, 7, 337}, true},
        {{1, 99, 99, 999}, {2, 0, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNewer(c.published, c.installed), c.newer)
            << versionText(c.published) << " against " << versionText(c.installed);
}

TEST(UpdateVersion, TextJoinsTheNumbers)
{
    EXPECT_EQ(versionText({2, 0, 8, 1}), "2.0.8.1");
    // Parts are printed without padding, so a parsed "001" prints as "1" and 12345 stays whole.
    EXPECT_EQ(versionText({10, 0, 0, 12345}), "10.0.0.12345");
}

TEST(UpdateUrls, TheEnvironmentReplacesTheBuiltInAddresses)
{
    struct Case {
        const char* variable;
        std::string (*url)();
        const char* builtIn;
    };
    // Each row pairs an environment variable with the function that reads it and the address used
    // when it gives nothing.
    const Case cases[] = {
        {kUpdatePageUrlVariable, updatePageUrl, kUpdatePageUrl},
        {kInstallerUrlVariable, installerUrl, kInstallerUrl},
        {kHomePageUrlVariable, homePageUrl, kHomePageUrl},
    };
    for (const Case& c : cases) {
        {
            ScopedEnv unset(c.variable, nullptr);
            EXPECT_EQ(c.url(), c.builtIn) << c.variable;
        }
        {
            // A variable set to an empty string is treated the same as an unset one.
            ScopedEnv empty(c.variable, "");
            EXPECT_EQ(c.url(), c.builtIn) << c.variable;
        }
        {
            ScopedEnv local(c.variable, "http://127.0.0.1:8080/page");
            EXPECT_EQ(c.url(), "http://127.0.0.1:8080/page") << c.variable;
        }
    }
    // rfind with start position 0 returns 0 only for a prefix match; each built-in address must
    // use https.
    EXPECT_EQ(std::string(kUpdatePageUrl).rfind("https://", 0), 0u);
    EXPECT_EQ(std::string(kInstallerUrl).rfind("https://", 0), 0u);
    EXPECT_EQ(std::string(kHomePageUrl).rfind("https://", 0), 0u);
}

TEST(UpdateUrls, HomePageOpensWithTheDefaultHandler)
{
    // RecordingDesktop only records the URL, so no real handler is started.
    ScopedEnv home(kHomePageUrlVariable, "http://127.0.0.1:9/home");
    RecordingDesktop desktop;
    EXPECT_TRUE(openHomePage(desktop));
    EXPECT_EQ(desktop.opened, std::vector<std::string>{"http://127.0.0.1:9/home"});
}

class UpdateCheckTest : public test::Sandbox {
protected:
    Settings m_settings;
    LogWindowModel m_clientWindow;
    LogWindowModel m_serverWindow;
    FixedClock m_clock;
    // Declared after the settings, both windows and the clock because members are built in
    // declaration order, and the writer is constructed with them.
    LogWriter m_log{m_settings, m_clientWindow, m_serverWindow, m_clock};
    test::ScriptedUi m_ui;
    RecordingDesktop m_desktop;

    // The window's lines are copied into a vector so they can be compared with a whole expected
    // list.
    std::vector<LogLine> clientLines() const { return {m_clientWindow.lines().begin(), m_clientWindow.lines().end()}; }
    std::vector<LogLine> serverLines() const { return {m_serverWindow.lines().begin(), m_serverWindow.lines().end()}; }
};

TEST_F(UpdateCheckTest, BeginLogsTheRequestAndNamesThePage)
{
    ScopedEnv url(kUpdatePageUrlVariable, nullptr);
    UpdateCheck check(m_log, m_ui, m_desktop, dir());
    EXPECT_FALSE(check.running());
    // With the variable unset, begin() returns the built-in page address and marks the check as
    // running.
    EXPECT_EQ(check.begin(), kUpdatePageUrl);
    EXPECT_TRUE(check.running());
    // The same olive request line goes to both the client window and the server window.
    const std::vector<LogLine> want{
        {std::string("Checking for application update - requesting ") + kUpdatePageUrl, clOlive}};
    EXPECT_EQ(clientLines(), want);
    EXPECT_EQ(serverLines(), want);

    ScopedEnv local(kUpdatePageUrlVariable, "http://127.0.0.1:8123/update.html");
    // begin() reads the environment again on every call, so a second call while the check is
    // running picks up the new address.
    EXPECT_EQ(check.begin(), "http://127.0.0.1:8123/update.html");
    EXPECT_EQ(clientLines().back().text,
              "Checking for application update - requesting http://127.0.0.1:8123/update.html");
    // A page with no build mark still ends the check.
    check.finish(0, "", "no version here");
    EXPECT_FALSE(check.running());
}

TEST_F(UpdateCheckTest, FinishComparesLogsAndAsks)
{
    ScopedEnv installer(kInstallerUrlVariable, "http://127.0.0.1:8124/vesk2-setup");
    const std::string question207 = "New version found.  VESK Version 2.0.8.1 is available, but you only have "
                                    "version 2.0.7.337 installed.  Download new version?";
    struct Case {
        const char* name;
        int errorCode;
        const char* lastLine;
        std::string body;
        std::string versionString;
        std::optional<UiAnswer> answer;
        bool opens;
        UpdateOutcome want;
        std::vector<LogLine> wantLog;
        std::vector<std::string> wantMessages;
        bool wantOpened;
    };
    // As the rows show, a nonzero code or an empty body counts as a failed fetch. The failure
    // gives only an "Error <code> - <last line>" message and no log line. A page with no mark
    // gives no log and no message. A version that does not parse is logged in red, with the
    // newline shown as '?'. Only the rows with a newer version carry a scripted answer.
    const std::vector<Case> cases = {
        {"same version", 0, "", "<p>(Build 2.0.7.337)</p>", kVersionString, std::nullopt, true,
         UpdateOutcome::UpToDate, {{"Found VESK version 2.0.7.337 - you are already up-to-date", clOlive}}, {}, false},
        {"newer, Yes", 0, "", "<p>(Build 2.0.8.001)</p>", kVersionString, UiAnswer::Yes, true,
         UpdateOutcome::InstallerOpened, {{"Found VESK version 2.0.8.1 - this is a newer version", clOlive}},
         {question207}, true},
        {"newer, No", 0, "", "<p>(Build 2.0.8.001)</p>", kVersionString, UiAnswer::No, true,
         UpdateOutcome::NewerDeclined, {{"Found VESK version 2.0.8.1 - this is a newer version", clOlive}},
         {question207}, false},
        {"newer, no handler", 0, "", "(Build 2.0.8.001)", kVersionString, UiAnswer::Yes, false,
         UpdateOutcome::InstallerNotOpened,
         {{"Found VESK version 2.0.8.1 - this is a newer version", clOlive},
          {"Unable to open http://127.0.0.1:8124/vesk2-setup", clRed}},
         {question207}, true},
        {"second number decides", 0, "", "(Build 2.0.9.000)", "VESK Version 2.1.0.0", std::nullopt, true,
         UpdateOutcome::UpToDate, {{"Found VESK version 2.0.9.0 - you are already up-to-date", clOlive}}, {}, false},
        {"older published", 0, "", "(Build 2.0.6.999)", kVersionString, std::nullopt, true, UpdateOutcome::UpToDate,
         {{"Found VESK version 2.0.6.999 - you are already up-to-date", clOlive}}, {}, false},
        {"http error", 404, "HTTP/1.1 404 Not Found", "<h1>Not Found</h1>", kVersionString, std::nullopt, true,
         UpdateOutcome::FetchFailed, {}, {"Error 404 - HTTP/1.1 404 Not Found"}, false},
        {"nothing received", 0, "HTTP/1.1 200 OK", "", kVersionString, std::nullopt, true,
         UpdateOutcome::FetchFailed, {}, {"Error 0 - HTTP/1.1 200 OK"}, false},
        {"no build mark", 0, "", "<html>maintenance</html>", kVersionString, std::nullopt, true,
         UpdateOutcome::NoVersionOnPage, {}, {}, false},
        {"bad version", 0, "", "(Build 2.0.9.0)\n</p>", kVersionString, std::nullopt, true, UpdateOutcome::BadVersion,
         {{"Update check failed - the published version \"2.0.9.0)?\" is not a version number", clRed}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own UI, desktop, windows and log writer, so messages, opened paths
        // and log lines do not carry over. Only the settings and the clock are shared.
        test::ScriptedUi ui;
        if (c.answer)
            ui.answerMessage(*c.answer);
        RecordingDesktop desktop;
        desktop.opens = c.opens;
        LogWindowModel clientWindow;
        LogWindowModel serverWindow;
        LogWriter log{m_settings, clientWindow, serverWindow, m_clock};
        UpdateCheck check(log, ui, desktop, dir(), c.versionString);
        const std::string url = check.begin();

        EXPECT_EQ(check.finish(c.errorCode, c.lastLine, c.body), c.want);

        // Every run's log starts with the request line that begin() wrote, followed by the row's
        // own lines.
        std::vector<LogLine> wantLog{{"Checking for application update - requesting " + url, clOlive}};
        wantLog.insert(wantLog.end(), c.wantLog.begin(), c.wantLog.end());
        EXPECT_EQ(std::vector<LogLine>(clientWindow.lines().begin(), clientWindow.lines().end()), wantLog);
        EXPECT_EQ(std::vector<LogLine>(serverWindow.lines().begin(), serverWindow.lines().end()), wantLog);
        EXPECT_EQ(ui.messageTexts(), c.wantMessages);
        for (const test::ScriptedUi::Call& call : ui.callsOf("message"))
            EXPECT_EQ(call.buttons, c.answer ? UiButtons::YesNo : UiButtons::Ok) << call.text;
        // Fails if a scripted answer was never used, which would mean the question was not asked.
        EXPECT_TRUE(ui.allAnswered());
        EXPECT_EQ(desktop.opened,
                  c.wantOpened ? std::vector<std::string>{"http://127.0.0.1:8124/vesk2-setup"}
                               : std::vector<std::string>{});
    }
}

TEST_F(UpdateCheckTest, TheReceivedPageReplacesUpdateTmp)
{
    UpdateCheck check(m_log, m_ui, m_desktop, dir());
    // A 10000-byte file already exists, so a 29-byte page must replace it whole rather than
    // overwrite only its start.
    writeFile("update.tmp", std::string(10000, 'x'));

    const char raw[] = "<p>(Build 2.0.7.337)</p>\r\n\0binary\xff";
    // The literal holds CR LF, an embedded NUL and a 0xFF byte. The length "sizeof raw - 1" drops
    // only the terminating NUL, so the page is written byte for byte and not cut at the first NUL.
    const std::string page(raw, sizeof raw - 1);
    check.begin();
    EXPECT_EQ(check.finish(0, "", page), UpdateOutcome::UpToDate);
    EXPECT_EQ(readFile("update.tmp"), page);
    EXPECT_EQ(check.updateFilePath(), dir() + "update.tmp");

    // A page without a version is kept too; the check just ends.
    check.begin();
    EXPECT_EQ(check.finish(0, "", "second page"), UpdateOutcome::NoVersionOnPage);
    EXPECT_EQ(readFile("update.tmp"), "second page");

    // A failed fetch leaves the last page.
    check.begin();
    // A failed fetch writes nothing, so the last page received stays in update.tmp.
    EXPECT_EQ(check.finish(10061, "", ""), UpdateOutcome::FetchFailed);
    EXPECT_EQ(readFile("update.tmp"), "second page");
    EXPECT_EQ(m_ui.messageTexts(), std::vector<std::string>{"Error 10061 - "});

    // Only update.tmp may remain, so writing it leaves no other file behind in the directory.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"update.tmp"});
}

TEST_F(UpdateCheckTest, AnUnwritableUpdateTmpIsLoggedAndTheCheckGoesOn)
{
    const std::string missing = dir() + "missing/";
    // The directory given for update.tmp does not exist and is expected to stay that way.
    UpdateCheck check(m_log, m_ui, m_desktop, missing);
    check.begin();
    EXPECT_EQ(check.finish(0, "", "(Build 2.0.7.337)"), UpdateOutcome::UpToDate);
    const std::vector<LogLine> lines = clientLines();
    // The three lines are the request, the red write failure and the result line, which shows the
    // check still compared versions.
    ASSERT_EQ(lines.size(), 3u);
    // Only the prefix is checked, because the reason after " - " is not fixed by this test.
    EXPECT_EQ(lines[1].text.rfind("Unable to write " + missing + "update.tmp - ", 0), 0u) << lines[1].text;
    EXPECT_EQ(lines[1].colour, clRed);
    EXPECT_EQ(lines[2], (LogLine{"Found VESK version 2.0.7.337 - you are already up-to-date", clOlive}));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

} // namespace
} // namespace vesk2::settings
