/*
 * Tests the settings layer. settingsKeys is a table of section, name, member pointer, range and
 * optional setter that drives both loading and saving a Settings value, and SettingsFile loads the
 * file into a Settings and saves it back. Coupled setters keep paired options consistent. Loading
 * keeps the previous value for bad input and lists each such key in problems(), while
 * pendingMessage() reports creating or failing to read the file. Saving edits values in place so
 * hand-written lines survive, and saveChanges writes only what differs between two Settings into
 * the file as it is on disk.
 */
#include "settings/settings_file.h"

#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <type_traits>

namespace vesk2::settings {
namespace {

namespace fs = std::filesystem;

// Every option changed away from its default, through the same setters that
// loading uses, so that coupled options stay in a state a load can produce.
Settings everyOptionChanged()
{
    Settings s;
    int n = 0;
    for (const SettingsKey& key : settingsKeys()) {
        ++n;
        // std::visit on the member pointer dispatches on the field's type, so each branch changes
        // a bool, an int or a string in its own way.
        std::visit(
            [&](auto member) {
                using Value = std::remove_reference_t<decltype(s.*member)>;
                if constexpr (std::is_same_v<Value, bool>) {
                    // Bools with a setter go through it, so a coupled pair such as Allow and Deny
                    // ends in a state a load could give, even if that switches the partner off
                    // again.
                    if (key.setter != nullptr)
                        (s.*key.setter)(!(s.*member));
                    else
                        s.*member = !(s.*member);
                } else if constexpr (std::is_same_v<Value, int>) {
                    // An int moves to its maximum less its position in the table, or to its
                    // minimum if it is already at the maximum; with a range of 60 to 3600 and
                    // position 5 that gives 3595.
                    s.*member = s.*member == key.maximum ? key.minimum : key.maximum - n;
                } else if (key.numericText) {
                    // Numbers held as text become their maximum less the position, written as
                    // digits.
                    s.*member = std::to_string(key.maximum - n);
                } else {
                    // Other strings get padding, an '=', quotes and brackets plus the position, so
                    // each is unique and the round trip checks that saving keeps such characters.
                    s.*member = std::string(" ") + key.name + " = \"value\" [" + std::to_string(n) + "] ";
                }
            },
            key.field);
    }
    return s;
}

TEST(SettingsKeys, CoverThreeSectionsInOrderWithUniqueNames)
{
    std::vector<std::string> sectionOrder;
    std::set<std::string> names;
    for (const SettingsKey& key : settingsKeys()) {
        // A section is recorded only when it differs from the previous key's, so a section that
        // came back later in the table would appear twice and fail the order check.
        if (sectionOrder.empty() || sectionOrder.back() != key.section)
            sectionOrder.push_back(key.section);
        EXPECT_TRUE(names.insert(key.name).second) << key.name;
        // Default ints must lie inside the key's own range, or a first start would write a value
        // that the same range rejects on load.
        if (std::holds_alternative<int Settings::*>(key.field)) {
            Settings defaults;
            int value = defaults.*std::get<int Settings::*>(key.field);
            EXPECT_LE(key.minimum, value) << key.name;
            EXPECT_GE(key.maximum, value) << key.name;
        }
        if (key.numericText) {
            Settings defaults;
            EXPECT_TRUE(isNumberText(defaults.*std::get<std::string Settings::*>(key.field), key.minimum,
                                     key.maximum))
                << key.name;
        }
    }
    EXPECT_EQ(sectionOrder, (std::vector<std::string>{kServerOptions, kGlobalOptions, kClientOptions}));
    // The table is expected to hold 63 distinct names.
    EXPECT_EQ(names.size(), 20u + 26u + 17u);
    EXPECT_NE(findSettingsKey(kServerOptions, "IdleCount"), nullptr);
    // Lookup is by section as well as name: IdleCount exists only under Server Options.
    EXPECT_EQ(findSettingsKey(kClientOptions, "IdleCount"), nullptr);
}

TEST(SettingsCoupling, AllowAndDenyAreOneChoiceAndSoAreMaximizedAndMinimized)
{
    Settings s;
    // Switching one of a pair on switches the other off, while switching it off leaves the partner
    // alone.
    s.setDeny(true);
    EXPECT_TRUE(s.Deny);
    EXPECT_FALSE(s.Allow);
    s.setDeny(false);
    EXPECT_FALSE(s.Allow) << "switching one off leaves the other";
    s.setAllow(true);
    EXPECT_TRUE(s.Allow);

    s.setStartMaximized(true);
    s.setStartMinimized(true);
    EXPECT_FALSE(s.StartMaximized);
    EXPECT_TRUE(s.StartMinimized);

    // HideFromTaskbar can be switched on only while MinimizeToTray is on, and AppendLogs is
    // refused while TimestampLogs is on; a refused setter returns false and leaves the field
    // unchanged.
    EXPECT_FALSE(s.setHideFromTaskbar(true));
    EXPECT_FALSE(s.HideFromTaskbar);
    s.MinimizeToTray = true;
    EXPECT_TRUE(s.setHideFromTaskbar(true));
    EXPECT_TRUE(s.HideFromTaskbar);

    s.TimestampLogs = true;
    EXPECT_FALSE(s.setAppendLogs(true));
    EXPECT_FALSE(s.AppendLogs);
}

TEST(SettingsFilePath, ArgumentWithoutDirectoryIsTakenFromTheProgramDirectory)
{
    const std::string dir = "/home/u/.config/vesk2/";
    // No argument and an empty one both fall back to vesk2.ini in the program directory.
    EXPECT_EQ(settingsFilePath(dir, std::nullopt), dir + "vesk2.ini");
    EXPECT_EQ(settingsFilePath(dir, std::string()), dir + "vesk2.ini");
    EXPECT_EQ(settingsFilePath(dir, std::string("other.ini")), dir + "other.ini");
    // A path with a directory part is not placed under the program directory: an absolute one is
    // normalized, and a relative one is taken from the current working directory.
    EXPECT_EQ(settingsFilePath(dir, std::string("/etc/../srv/x.ini")), "/srv/x.ini");
    EXPECT_EQ(settingsFilePath(dir, std::string("sub/x.ini")), (fs::current_path() / "sub/x.ini").string());
}

class SettingsFileTest : public test::Sandbox {
protected:
    // Writes the text as the file, then loads it into default Settings, so problems() and
    // pendingMessage() describe that one load.
    Settings loadFrom(const std::string& text)
    {
        writeFile("vesk2.ini", text);
        Settings s;
        m_file.load(s);
        return s;
    }

    // The empty path is replaced in SetUp, after the base SetUp has run, by vesk2.ini inside the
    // sandbox.
    SettingsFile m_file{""};

    void SetUp() override
    {
        Sandbox::SetUp();
        m_file = SettingsFile(path("vesk2.ini"));
    }
};

TEST_F(SettingsFileTest, FirstStartCreatesTheFileWithEveryDefault)
{
    Settings s;
    m_file.load(s);

    // With no file, the settings stay at their defaults and the file is written from them.
    EXPECT_EQ(s, Settings{});
    EXPECT_EQ(m_file.pendingMessage(),
              path("vesk2.ini") + " not found.  The file has been created using the application default settings.");
    EXPECT_TRUE(m_file.problems().empty());

    // Every key is in the file, in the order of the table, one section after the other.
    IniLoadResult written = loadIniFile(path("vesk2.ini"));
    ASSERT_EQ(written.status, IniLoadResult::Status::Loaded);
    std::vector<std::string> keys;
    for (const IniFile::Section& section : written.file.sections())
        for (const IniFile::Entry& entry : section.entries)
            keys.push_back(section.name + "/" + entry.key);
    std::vector<std::string> want;
    for (const SettingsKey& key : settingsKeys())
        want.push_back(std::string(key.section) + "/" + key.name);
    EXPECT_EQ(keys, want);
    // Bools are written as 1 or 0, and ints as decimal digits.
    EXPECT_EQ(written.file.value(kServerOptions, "IdleTimeout"), "1");
    EXPECT_EQ(written.file.value(kServerOptions, "Deny"), "0");
    EXPECT_EQ(written.file.value(kServerOptions, "IdleCount"), "300");

    // A second start finds it and has nothing to say.
    Settings again;
    m_file.load(again);
    EXPECT_EQ(again, Settings{});
    // The message is not repeated by a later load that finds the file.
    EXPECT_TRUE(m_file.pendingMessage().empty());
}

TEST_F(SettingsFileTest, EveryKeyRoundTripsThroughSaveAndLoad)
{
    const Settings changed = everyOptionChanged();
    ASSERT_TRUE(m_file.save(changed).ok);
    Settings loaded;
    m_file.load(loaded);
    EXPECT_TRUE(m_file.problems().empty());
    EXPECT_TRUE(m_file.pendingMessage().empty());
    EXPECT_EQ(loaded, changed);
    // Each field really differs from the default, so the comparison covers every key.
    for (const SettingsKey& key : settingsKeys()) {
        // Allow and StartMaximized may end where they began, because setting Deny and
        // StartMinimized switches them off again; every other field must differ so that the
        // equality above covers it.
        bool differs = std::visit([&](auto member) { return loaded.*member != Settings{}.*member; }, key.field);
        bool coupledOff = std::strcmp(key.name, "Allow") == 0 || std::strcmp(key.name, "StartMaximized") == 0;
        EXPECT_TRUE(differs || coupledOff) << key.name;
    }
}

TEST_F(SettingsFileTest, OnlyServerPortGivenKeepsEveryOtherDefault)
{
    Settings s = loadFrom("[Server Options]\nServerPort=2121\n");
    Settings want;
    want.ServerPort = "2121";
    EXPECT_EQ(s, want);
    EXPECT_TRUE(m_file.pendingMessage().empty());
}

TEST_F(SettingsFileTest, BadValuesGiveTheDefaultAndAreReported)
{
    struct Case {
        const char* line;
        int idleCount;
        int formWidth;
        bool passive;
        bool mask;
        bool reported;
    };
    // IdleCount accepts 60 to 3600, also with a leading '+'. Anything else, including overflow or
    // an empty value, leaves the default of 300 and one problem naming the key. PassiveMode takes
    // 2 and -1 as on, while booleans reject words and fractions.
    const Case cases[] = {
        {"IdleCount=600", 600, 770, false, true, false},
        {"IdleCount=60", 60, 770, false, true, false},
        {"IdleCount=3600", 3600, 770, false, true, false},
        {"IdleCount=+500", 500, 770, false, true, false},
        {"IdleCount=59", 300, 770, false, true, true},
        {"IdleCount=3601", 300, 770, false, true, true},
        {"IdleCount=-300", 300, 770, false, true, true},
        {"IdleCount=abc", 300, 770, false, true, true},
        {"IdleCount=12abc", 300, 770, false, true, true},
        {"IdleCount=99999999999999999999", 300, 770, false, true, true},
        {"IdleCount=", 300, 770, false, true, true},
        {"FormWidth=0", 300, 770, false, true, true},
        {"FormWidth=1024", 300, 1024, false, true, false},
        {"PassiveMode=2", 300, 770, true, true, false},
        {"PassiveMode=-1", 300, 770, true, true, false},
        {"PassiveMode=0", 300, 770, false, true, false},
        {"PassiveMode=yes", 300, 770, false, true, true},
        {"MaskPasswords=0", 300, 770, false, false, false},
        {"MaskPasswords=on", 300, 770, false, true, true},
        {"MaskPasswords=1.5", 300, 770, false, true, true},
    };
    for (const Case& c : cases) {
        // The key is the text before '=', and it picks the section: IdleCount goes in Server
        // Options, PassiveMode in Client Options, and the rest in Global Options.
        std::string key = std::string(c.line).substr(0, std::string(c.line).find('='));
        std::string section = key == "IdleCount" ? "[Server Options]\n" : key == "PassiveMode" ? "[Client Options]\n"
                                                                                            : "[Global Options]\n";
        Settings s = loadFrom(section + c.line + "\n");
        EXPECT_EQ(s.IdleCount, c.idleCount) << c.line;
        EXPECT_EQ(s.FormWidth, c.formWidth) << c.line;
        EXPECT_EQ(s.PassiveMode, c.passive) << c.line;
        EXPECT_EQ(s.MaskPasswords, c.mask) << c.line;
        // ASSERT stops the case before problems()[0] is read when the count is wrong.
        ASSERT_EQ(m_file.problems().size(), c.reported ? 1u : 0u) << c.line;
        if (c.reported) {
            EXPECT_NE(m_file.problems()[0].find(key), std::string::npos) << m_file.problems()[0];
        }
    }
}

// A limit that is not a number never means "no limit": it keeps its default
// and is reported, and so do the new login options outside their ranges.
TEST_F(SettingsFileTest, NumbersHeldAsTextAndTheLoginOptionsAreChecked)
{
    struct Case {
        const char* line;
        const char* maxUsers;
        int loginTimeout;
        int failureLimit;
        bool reported;
    };
    // Unlike an int, a number held as text refuses a leading '+', and 99999999999 is refused
    // rather than kept as text; 0 is accepted for the limit and for both login options.
    const Case cases[] = {
        {"MaximumConcurrentUsers=three", "3", 60, 5, true},
        {"MaximumConcurrentUsers=", "3", 60, 5, true},
        {"MaximumConcurrentUsers=+5", "3", 60, 5, true},
        {"MaximumConcurrentUsers=-1", "3", 60, 5, true},
        {"MaximumConcurrentUsers=5 users", "3", 60, 5, true},
        {"MaximumConcurrentUsers=99999999999", "3", 60, 5, true},
        {"MaximumConcurrentUsers=0", "0", 60, 5, false},
        {"MaximumConcurrentUsers=12", "12", 60, 5, false},
        {"LoginTimeout=0", "3", 0, 5, false},
        {"LoginTimeout=3600", "3", 3600, 5, false},
        {"LoginTimeout=3601", "3", 60, 5, true},
        {"LoginTimeout=soon", "3", 60, 5, true},
        {"LoginFailureLimit=0", "3", 60, 0, false},
        {"LoginFailureLimit=-2", "3", 60, 5, true},
    };
    for (const Case& c : cases) {
        Settings s = loadFrom(std::string("[Server Options]\n") + c.line + "\n");
        EXPECT_EQ(s.MaximumConcurrentUsers, c.maxUsers) << c.line;
        EXPECT_EQ(s.LoginTimeout, c.loginTimeout) << c.line;
        EXPECT_EQ(s.LoginFailureLimit, c.failureLimit) << c.line;
        ASSERT_EQ(m_file.problems().size(), c.reported ? 1u : 0u) << c.line;
        if (c.reported) {
            const std::string key = std::string(c.line).substr(0, std::string(c.line).find('='));
            EXPECT_NE(m_file.problems()[0].find(key), std::string::npos) << m_file.problems()[0];
        }
    }
    Settings defaults;
    EXPECT_EQ(defaults.LoginTimeout, 60);
    EXPECT_EQ(defaults.LoginFailureLimit, 5);
    EXPECT_EQ(defaults.LoginFailureWindow, 600);
    EXPECT_EQ(defaults.LoginBlockTime, 600);
}

TEST_F(SettingsFileTest, AllowIsReadBeforeDenyAndTheyAreOneChoice)
{
    struct Case {
        const char* allow;
        const char* deny;
        bool wantAllow;
        bool wantDeny;
    };
    // Deny comes first in the file, yet setting both gives Deny alone, so Allow is applied before
    // Deny whatever the line order.
    const Case cases[] = {{"1", "1", false, true}, {"0", "0", false, false}, {"1", "0", true, false},
                          {"0", "1", false, true}};
    for (const Case& c : cases) {
        Settings s = loadFrom(std::string("[Server Options]\nDeny=") + c.deny + "\nAllow=" + c.allow + "\n");
        EXPECT_EQ(s.Allow, c.wantAllow) << c.allow << c.deny;
        EXPECT_EQ(s.Deny, c.wantDeny) << c.allow << c.deny;
    }
    // StartMinimized wins over StartMaximized in the same way.
    Settings both = loadFrom("[Global Options]\nStartMaximized=1\nStartMinimized=1\n");
    EXPECT_FALSE(both.StartMaximized);
    EXPECT_TRUE(both.StartMinimized);
}

TEST_F(SettingsFileTest, MissingKeysKeepTheCurrentValueExceptTheListedOnes)
{
    writeFile("vesk2.ini", "[Server Options]\n");
    Settings s;
    s.ServerPort = "2222";
    s.IdleCount = 900;
    s.FormLeft = 5;
    s.SocksServer = "proxy";
    s.QueueSoundFilename = "done.wav";
    s.CurrentKeyBits = "1024";
    m_file.load(s);
    EXPECT_EQ(s.ServerPort, "2222");
    EXPECT_EQ(s.IdleCount, 900);
    // FormLeft returns to 210 and the three strings are cleared when their keys are absent, while
    // ServerPort and IdleCount keep the values set before the load.
    EXPECT_EQ(s.FormLeft, 210);
    EXPECT_EQ(s.SocksServer, "");
    EXPECT_EQ(s.QueueSoundFilename, "");
    EXPECT_EQ(s.CurrentKeyBits, "");

    writeFile("vesk2.ini", "[Server Options]\nIdleCount=oops\n");
    m_file.load(s);
    EXPECT_EQ(s.IdleCount, 900) << "an unreadable value keeps the current one";
}

TEST_F(SettingsFileTest, KeyNamesMatchWithoutCaseAndUnknownEntriesSurviveASave)
{
    Settings s = loadFrom("; written by hand\n[server options]\nserverport=2121\nMyOwnKey=keep me\n"
                          "[Plugins]\nA=1\n");
    EXPECT_EQ(s.ServerPort, "2121");

    s.ServerPort = "2200";
    ASSERT_TRUE(m_file.save(s).ok);
    IniLoadResult written = loadIniFile(path("vesk2.ini"));
    EXPECT_EQ(written.file.value(kServerOptions, "ServerPort"), "2200");
    EXPECT_EQ(written.file.value(kServerOptions, "MyOwnKey"), "keep me");
    EXPECT_EQ(written.file.value("Plugins", "A"), "1");
    // There are four sections: the matched lower-case Server Options, the unknown Plugins, and
    // Global and Client Options, added because a save writes every key.
    EXPECT_EQ(written.file.sections().size(), 4u);
}

// What a person wrote in the file outlives every save: comments, blank lines,
// the order of the lines, keys and sections the program does not know.
TEST_F(SettingsFileTest, SavingKeepsCommentsAndChangesValuesInPlace)
{
    const std::string handWritten = "; my server\r\n"
                                    "[Server Options]\r\n"
                                    "; the port the firewall opens\r\n"
                                    "ServerPort = 2121\r\n"
                                    "MyOwnKey=keep me\r\n"
                                    "\r\n"
                                    "; client side\r\n"
                                    "[Client Options]\r\n"
                                    "PassiveMode=1\r\n";
    Settings s = loadFrom(handWritten);
    s.ServerPort = "2200";
    ASSERT_TRUE(m_file.save(s).ok);
    const std::string text = readFile("vesk2.ini");
    // rfind with a start of 0 can match only at the beginning, so this checks that the file starts
    // with the unchanged lines and the one new value.
    EXPECT_EQ(text.rfind("; my server\r\n[Server Options]\r\n; the port the firewall opens\r\nServerPort = 2200\r\n"
                         "MyOwnKey=keep me\r\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\r\n\r\n; client side\r\n[Client Options]\r\nPassiveMode=1\r\n"), std::string::npos) << text;
    Settings again;
    m_file.load(again);
    EXPECT_EQ(again, s) << "every key is in the file";
    EXPECT_TRUE(m_file.problems().empty());
}

// Shut-down writes what changed while the program ran, into the file as it
// is then: an edit made to the file meanwhile stays, and a file with nothing
// changed is not written at all.
TEST_F(SettingsFileTest, SaveChangesWritesOnlyTheOptionsThatChanged)
{
    const std::string handWritten = "; hand-made\n[Server Options]\nServerPort=2121\nIdleCount = 600\n"
                                    "MaximumConcurrentUsers=three\n";
    Settings before = loadFrom(handWritten);
    // The unreadable "three" left MaximumConcurrentUsers at its default of "3".
    ASSERT_EQ(before.MaximumConcurrentUsers, "3");
    Settings after = before;
    ASSERT_TRUE(m_file.saveChanges(before, after).ok);
    EXPECT_EQ(readFile("vesk2.ini"), handWritten) << "nothing changed: not even the unreadable value is rewritten";

    // Meanwhile someone edits the file; the program changed one option.
    const std::string edited = handWritten + "Deny=1\n";
    writeFile("vesk2.ini", edited);
    after.LoginMessage = "/srv/welcome.txt";
    ASSERT_TRUE(m_file.saveChanges(before, after).ok);
    // Only LoginMessage differs, so it alone is added after the last line of Server Options, and
    // the Deny line written meanwhile stays.
    EXPECT_EQ(readFile("vesk2.ini"), edited.substr(0, edited.size()) + "LoginMessage=/srv/welcome.txt\n");

    // A file that went away is written whole.
    fs::remove(path("vesk2.ini"));
    after.IdleCount = 900;
    // With the file gone, the whole of after is written, and reread must equal it.
    ASSERT_TRUE(m_file.saveChanges(before, after).ok);
    Settings reread;
    m_file.load(reread);
    EXPECT_EQ(reread, after);
}

TEST_F(SettingsFileTest, LineBreaksInAValueCannotPlantOtherKeys)
{
    Settings s;
    s.DefaultHomeDirectory = "/srv\n[Server Options]\nServerPort=1\r\nEncryptedOnlyClients=1";
    ASSERT_TRUE(m_file.save(s).ok);
    Settings loaded;
    m_file.load(loaded);
    EXPECT_EQ(loaded.ServerPort, "21");
    EXPECT_FALSE(loaded.EncryptedOnlyClients);
    // Each line-break byte becomes a space, so the "\r\n" before EncryptedOnlyClients gives two
    // spaces, and ServerPort keeps its default of 21.
    EXPECT_EQ(loaded.DefaultHomeDirectory, "/srv [Server Options] ServerPort=1  EncryptedOnlyClients=1");
}

TEST_F(SettingsFileTest, AMissingDirectoryIsCreated)
{
    SettingsFile file(path("new/dir/custom.ini"));
    Settings s;
    file.load(s);
    EXPECT_TRUE(fs::is_regular_file(path("new/dir/custom.ini")));
    EXPECT_NE(file.pendingMessage().find("custom.ini not found.  The file has been created"), std::string::npos);
}

TEST_F(SettingsFileTest, AFileThatCannotBeCreatedIsNotReportedAsCreated)
{
    writeFile("blocker", "a file where a directory should be");
    SettingsFile file(path("blocker/vesk2.ini"));
    Settings s;
    file.load(s);
    EXPECT_EQ(s, Settings{});
    EXPECT_NE(file.pendingMessage().find("could not be created"), std::string::npos) << file.pendingMessage();
    EXPECT_EQ(file.pendingMessage().find("has been created"), std::string::npos);
    // Creation fails because a part of the path is a regular file, and that file must keep its
    // content.
    EXPECT_EQ(readFile("blocker"), "a file where a directory should be");
}

TEST_F(SettingsFileTest, AFileThatCannotBeReadIsNeverOverwritten)
{
    // The kMaxIniFileBytes semicolons alone reach the limit, so with the content in front the file
    // is above it whatever the limit's value.
    const std::string huge = "[Server Options]\nServerPort=2121\n" + std::string(kMaxIniFileBytes, ';');
    writeFile("vesk2.ini", huge);
    Settings s;
    m_file.load(s);
    EXPECT_EQ(s, Settings{});
    EXPECT_NE(m_file.pendingMessage().find("cannot be read"), std::string::npos) << m_file.pendingMessage();

    // Save also refuses a file that could not be read, so the unread contents are never replaced
    // and no temporary file is left.
    IniSaveResult saved = m_file.save(s);
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.error.find("left as it is"), std::string::npos) << saved.error;
    EXPECT_EQ(readFile("vesk2.ini"), huge);
    EXPECT_FALSE(fs::exists(path("vesk2.ini.tmp")));
}

} // namespace
} // namespace vesk2::settings
