/*
 * Tests the autostart desktop entry: where it is placed under the XDG rules, how the Exec value
 * quotes and escapes the executable and setting file, and how applyAutostart writes, replaces or
 * deletes the entry. A strict reader built from unescapeString, splitExec and parseEntry turns a
 * written entry back into its argument list for comparison with the inputs. AutostartTest points
 * the config and home directories inside the sandbox. Further tests cover the setting file name,
 * the open dialog through a scripted UI, and finding the running executable.
 */
#include "settings/autostart.h"

#include "support/sandbox.h"
#include "support/scripted_ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vesk2::settings {
namespace {

namespace fs = std::filesystem;

// Reads a desktop entry back as a launcher does: the group, its keys, and the
// Exec value unescaped and split into arguments. Anything a strict reader
// would refuse fails the test.
struct ParsedEntry {
    std::map<std::string, std::string> keys;
    std::vector<std::string> execArguments;
};

// Undoes the string-level escapes of an entry value: \\, \n, \t, \r and \s. A trailing lone
// backslash, or a backslash before any other character, returns nullopt, so a writer that emits
// one fails the test.
std::optional<std::string> unescapeString(const std::string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        // The pre-increment skips the backslash; reaching the end here means the backslash had
        // nothing to escape.
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 's': out += ' '; break;
        default: return std::nullopt;
        }
    }
    return out;
}

// Splits the unescaped command into arguments. Spaces separate arguments, and each argument must
// be double-quoted. Inside the quotes, a backslash may only precede ", `, $ or \, and % must be
// doubled. For example, "/p/a\"b" "x" gives /p/a"b and x.
std::optional<std::vector<std::string>> splitExec(const std::string& command)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < command.size()) {
        if (command[i] == ' ') {
            ++i;
            continue;
        }
        if (command[i] != '"')
            return std::nullopt; // every argument we write is quoted
        std::string argument;
        ++i;
        for (;;) {
            if (i == command.size())
                return std::nullopt;
            const char c = command[i++];
            if (c == '"')
                break;
            if (c == '\\') {
                if (i == command.size())
                    return std::nullopt;
                const char escaped = command[i++];
                if (escaped != '"' && escaped != '`' && escaped != '$' && escaped != '\\')
                    return std::nullopt;
                argument += escaped;
            } else if (c == '%') {
                if (i == command.size() || command[i] != '%')
                    return std::nullopt; // a field code
                ++i;
                argument += '%';
            } else {
                argument += c;
            }
        }
        // After a closing quote, only a space or the end may follow, so "a"b is refused.
        if (i < command.size() && command[i] != ' ')
            return std::nullopt;
        arguments.push_back(argument);
    }
    return arguments;
}

// The first line must be the exact group header. Every later line needs a non-empty key before
// "=", so blank lines are refused too, and emplace refuses a repeated key. Exec is decoded in two
// stages: string escapes first, then argument quoting.
std::optional<ParsedEntry> parseEntry(const std::string& text)
{
    ParsedEntry entry;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "[Desktop Entry]")
        return std::nullopt;
    while (std::getline(in, line)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0)
            return std::nullopt;
        if (!entry.keys.emplace(line.substr(0, equals), line.substr(equals + 1)).second)
            return std::nullopt;
    }
    auto exec = entry.keys.find("Exec");
    if (exec == entry.keys.end())
        return std::nullopt;
    std::optional<std::string> command = unescapeString(exec->second);
    if (!command)
        return std::nullopt;
    std::optional<std::vector<std::string>> arguments = splitExec(*command);
    if (!arguments)
        return std::nullopt;
    entry.execArguments = *arguments;
    return entry;
}

class AutostartTest : public test::Sandbox {
protected:
    // Both config and home point into the sandbox, so nothing outside it is written.
    platform::ProgramDirEnvironment env() const
    {
        platform::ProgramDirEnvironment e;
        e.xdgConfigHome = path("config");
        e.home = path("home");
        return e;
    }
    std::string entryPath() const { return path("config/autostart/vesk2.desktop"); }
};

TEST(AutostartPath, FollowsTheXdgRules)
{
    struct Case {
        std::optional<std::string> xdgConfigHome;
        std::optional<std::string> home;
        std::optional<std::string> want;
    };
    // A trailing slash is dropped, and a relative XDG_CONFIG_HOME is ignored in favour of
    // home/.config. With no usable config directory and no absolute home, no path exists at all.
    const Case cases[] = {
        {"/x/cfg", "/home/u", "/x/cfg/autostart/vesk2.desktop"},
        {"/x/cfg/", "/home/u", "/x/cfg/autostart/vesk2.desktop"},
        {"relative/cfg", "/home/u", "/home/u/.config/autostart/vesk2.desktop"},
        {std::nullopt, "/home/u", "/home/u/.config/autostart/vesk2.desktop"},
        {std::nullopt, "relative/home", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        platform::ProgramDirEnvironment env;
        env.xdgConfigHome = c.xdgConfigHome;
        env.home = c.home;
        EXPECT_EQ(autostartEntryPath(env), c.want) << c.xdgConfigHome.value_or("(unset)");
    }
}

TEST(AutostartExec, QuotesEachArgumentAndEscapesTwice)
{
    struct Case {
        const char* executable;
        const char* settingFile;
        const char* want;
    };
    // A quote in a path is escaped twice: first as \" for the argument, then the backslash is
    // doubled at the string level, giving \\". A backslash becomes \\\\, $ and ` get the same
    // doubled prefix, and % is doubled. A newline or tab is escaped only at the string level. An
    // empty setting file leaves a single argument.
    const Case cases[] = {
        {"/usr/bin/vesk2", "/etc/vesk2.ini", R"("/usr/bin/vesk2" "/etc/vesk2.ini")"},
        {"/opt/my apps/vesk2", "server.ini", R"("/opt/my apps/vesk2" "server.ini")"},
        {"/usr/bin/vesk2", "", R"("/usr/bin/vesk2")"},
        {"/p/a\"b", "x", R"("/p/a\\"b" "x")"},
        {"/p/a\\b", "x", R"("/p/a\\\\b" "x")"},
        {"/p/$HOME/`id`", "x", R"("/p/\\$HOME/\\`id\\`" "x")"},
        {"/p/100%", "x", R"("/p/100%%" "x")"},
        {"/p/a\nb", "c\td", R"("/p/a\nb" "c\td")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(autostartExecValue(c.executable, c.settingFile), std::optional<std::string>(c.want))
            << c.executable;
}

TEST(AutostartExec, RefusesWhatAnEntryCannotCarry)
{
    const std::string refused[] = {"/p/\x01", "/p/\x7f", "/p/\xff", "/p/\xc3", "/p/\xc0\xaf", "/p/\xc2\x85",
                                   "/p/\xed\xa0\x80"};
    // Each refused string is tried both as the executable and as the setting file.
    for (const std::string& text : refused) {
        EXPECT_EQ(autostartExecValue(text, "x.ini"), std::nullopt);
        EXPECT_EQ(autostartExecValue("/usr/bin/vesk2", text), std::nullopt);
    }
    // Valid multi-byte UTF-8 in either position is accepted.
    EXPECT_NE(autostartExecValue("/p/ünïcode/vesk2", "日本.ini"), std::nullopt);
}

TEST_F(AutostartTest, TurnedOnWritesAnEntryThatReadsBackToTheSameArguments)
{
    struct Case {
        std::string executable;
        std::string settingFile;
    };
    // The cases cover quotes, backslashes, shell metacharacters, %, control whitespace and an
    // empty setting file. Each written entry must parse back to exactly the inputs.
    const Case cases[] = {
        {"/usr/bin/vesk2", "/etc/vesk2/service.ini"},
        {"/opt/my apps/vesk2", "my settings.ini"},
        {"/home/o'neil/\"quoted\"/vesk2", "a\"b.ini"},
        {"/p/back\\slash/vesk2", "C:\\x\\\\y.ini"},
        {"/p/$HOME/`id`;&|<>*?#()~/vesk2", "100%.ini"},
        {"/p/ünï/vesk2", "line\nbreak\tand\rreturn.ini"},
        {"/usr/bin/vesk2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        const AutostartResult result = applyAutostart(true, c.executable, c.settingFile, env());
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.error.empty());
        const std::optional<ParsedEntry> entry = parseEntry(test::readWholeFile(entryPath()));
        ASSERT_TRUE(entry.has_value()) << test::readWholeFile(entryPath());
        std::vector<std::string> want{c.executable};
        if (!c.settingFile.empty())
            want.push_back(c.settingFile);
        EXPECT_EQ(entry->execArguments, want);
        EXPECT_EQ(entry->keys.at("Type"), "Application");
        EXPECT_EQ(entry->keys.at("Name"), "vesk2");
    }
    std::vector<std::string> names;
    // The listing comes after all seven writes, each of which overwrote the same entry.
    for (const auto& item : fs::directory_iterator(path("config/autostart")))
        names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"vesk2.desktop"}) << "no pending file is left behind";
}

TEST_F(AutostartTest, TurnedOffDeletesTheEntry)
{
    ASSERT_TRUE(applyAutostart(true, "/usr/bin/vesk2", "s.ini", env()).ok);
    ASSERT_TRUE(fs::is_regular_file(entryPath()));
    const AutostartResult off = applyAutostart(false, "/usr/bin/vesk2", "s.ini", env());
    EXPECT_TRUE(off.ok) << off.error;
    // symlink_status also counts a dangling link as present, so this checks that no entry of any
    // kind remains.
    EXPECT_FALSE(fs::exists(fs::symlink_status(entryPath())));
    EXPECT_TRUE(fs::is_directory(path("config/autostart")));

    // Nothing to delete is no failure.
    EXPECT_TRUE(applyAutostart(false, "/usr/bin/vesk2", "s.ini", env()).ok);
}

TEST_F(AutostartTest, TheProcessEnvironmentNamesTheDirectory)
{
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied before setenv, because the pointer returned by getenv may be invalid
    // after the environment changes.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);

    // No environment is passed here, so the call is expected to take XDG_CONFIG_HOME from the
    // process.
    const AutostartResult on = applyAutostart(true, "/usr/bin/vesk2", "service.ini");
    const bool written = fs::is_regular_file(entryPath());
    const AutostartResult off = applyAutostart(false, "/usr/bin/vesk2", "service.ini");
    const bool gone = !fs::exists(entryPath());

    // The results were saved in variables and are checked only after the restore, so the process
    // environment is put back however the checks turn out.
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(on.ok) << on.error;
    EXPECT_TRUE(written);
    EXPECT_TRUE(off.ok) << off.error;
    EXPECT_TRUE(gone);
}

TEST_F(AutostartTest, FailuresComeBackAsTextAndLeaveNoFile)
{
    struct Case {
        const char* name;
        bool on;
        std::string executable;
        std::string settingFile;
    };
    const Case cases[] = {
        {"relative executable", true, "bin/vesk2", "s.ini"},
        {"control character", true, "/usr/bin/vesk2", "s\x01.ini"},
        {"not UTF-8", true, "/usr/bin/v\xfe", "s.ini"},
    };
    for (const Case& c : cases) {
        const AutostartResult result = applyAutostart(c.on, c.executable, c.settingFile, env());
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_FALSE(result.error.empty()) << c.name;
        EXPECT_FALSE(fs::exists(entryPath())) << c.name;
    }

    platform::ProgramDirEnvironment none;
    // An empty environment offers no directory to write into, so even turning autostart on fails
    // with text.
    const AutostartResult nowhere = applyAutostart(true, "/usr/bin/vesk2", "s.ini", none);
    EXPECT_FALSE(nowhere.ok);
    EXPECT_FALSE(nowhere.error.empty());
}

TEST_F(AutostartTest, ADirectoryInTheEntrysPlaceStays)
{
    // A directory sits at the entry's path, with a file inside. Both on and off must fail with "is
    // a directory" and leave that file untouched.
    fs::create_directories(entryPath());
    writeFile("config/autostart/vesk2.desktop/inside", "keep");
    for (bool on : {true, false}) {
        const AutostartResult result = applyAutostart(on, "/usr/bin/vesk2", "s.ini", env());
        EXPECT_FALSE(result.ok) << on;
        EXPECT_NE(result.error.find("is a directory"), std::string::npos) << result.error;
    }
    EXPECT_EQ(readFile("config/autostart/vesk2.desktop/inside"), "keep");
}

TEST_F(AutostartTest, ALinkInTheEntrysPlaceIsReplacedNotFollowed)
{
    writeFile("elsewhere.desktop", "someone else's");
    fs::create_directories(path("config/autostart"));
    // The entry is a link to a file elsewhere. Turning on replaces the link with a real file, and
    // turning off removes only the link; in both cases the target keeps its text.
    fs::create_symlink(path("elsewhere.desktop"), entryPath());

    ASSERT_TRUE(applyAutostart(true, "/usr/bin/vesk2", "s.ini", env()).ok);
    EXPECT_FALSE(fs::is_symlink(entryPath()));
    EXPECT_EQ(readFile("elsewhere.desktop"), "someone else's");

    fs::remove(entryPath());
    fs::create_symlink(path("elsewhere.desktop"), entryPath());
    ASSERT_TRUE(applyAutostart(false, "/usr/bin/vesk2", "s.ini", env()).ok);
    EXPECT_FALSE(fs::exists(fs::symlink_status(entryPath())));
    EXPECT_EQ(readFile("elsewhere.desktop"), "someone else's");
}

TEST(ServiceSettingFile, IniIsAppendedWhenTheNameHasNoExtension)
{
    struct Case {
        const char* chosen;
        const char* want;
    };
    // ".ini" is appended only when the last path component has no dot; the dot in "my.dir" does
    // not count.
    const Case cases[] = {
        {"service", "service.ini"},
        {"service.ini", "service.ini"},
        {"/etc/vesk2/server.conf", "/etc/vesk2/server.conf"},
        {"/etc/my.dir/server", "/etc/my.dir/server.ini"},
        {"/home/u/my settings", "/home/u/my settings.ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serviceSettingFileName(c.chosen), c.want) << c.chosen;
}

// Answers the open dialog and remembers what it was asked.
class OpenFileUi : public test::ScriptedUi {
public:
    // openFile returns answer and records the filter it was given in filter.
    std::optional<std::string> answer;
    std::string filter;
    std::optional<std::string> openFile(const std::string& caption, const std::string& fileTypes) override
    {
        filter = fileTypes;
        EXPECT_FALSE(caption.empty());
        return answer;
    }
};

TEST(ServiceSettingFile, ChosenInAnOpenDialog)
{
    struct Case {
        std::optional<std::string> answer;
        std::optional<std::string> want;
    };
    // An empty answer is treated like a cancelled dialog and gives nullopt.
    const Case cases[] = {
        {"/srv/vesk2/boot", "/srv/vesk2/boot.ini"},
        {"/srv/vesk2/boot.cfg", "/srv/vesk2/boot.cfg"},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        OpenFileUi ui;
        ui.answer = c.answer;
        EXPECT_EQ(chooseServiceSettingFile(ui), c.want);
        EXPECT_EQ(ui.filter, "Settings File (*.ini)|*.ini|All Files (*.*)|*.*");
    }
}

TEST(ServiceSettingFile, TheRunningExecutableIsKnown)
{
    const std::optional<std::string> self = runningExecutablePath();
    ASSERT_TRUE(self.has_value());
    EXPECT_TRUE(fs::path(*self).is_absolute());
    // The name is expected to match the test binary, test_settings.
    EXPECT_EQ(fs::path(*self).filename(), "test_settings");
}

} // namespace
} // namespace vesk2::settings
