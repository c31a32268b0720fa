/*
 * Tests IniFile. parse reads text into sections of key/value entries, value looks entries up
 * without regard to case, setValue and the erase calls edit the model, and toText writes it back
 * so that parse reads the same values. applyIniChanges edits raw text in place instead. The disk
 * helpers loadIniFile, saveIniFile and updateIniFile wrap these with size limits and owner-only
 * permissions, and their failure results leave existing files untouched.
 */
#include "settings/ini_file.h"

#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vesk2::settings {
namespace {

TEST(IniFile, ParsesWhatTheFormatAllowsAndSkipsTheRest)
{
    // One text packs every parsing rule: a leading byte-order mark, a key before any section, a
    // comment, padded names and values, and a duplicate key. It also has lines with no '=' or no
    // key, a quoted value, an empty value, a second '=', an unclosed header, and a mix of CR LF
    // and LF line ends with none on the last line.
    const std::string text = "\xEF\xBB\xBF"
                             "orphan=before any section\r\n"
                             "; a comment\r\n"
                             "[ Server Options ]\r\n"
                             "  ServerPort =  2121  \r\n"
                             "ServerPort=9999\r\n"
                             "no equals sign here\r\n"
                             "=no key\r\n"
                             "Quoted=\"  padded  \"\r\n"
                             "Empty=\r\n"
                             "Path=/srv/ftp=odd\r\n"
                             "[broken header\r\n"
                             "Lost=1\r\n"
                             "[Other]\n"
                             "A=1\n"
                             "[server options]\n"
                             "Later=yes";
    IniFile file = IniFile::parse(text);

    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> want;
    };
    // "Lost" follows the unclosed header, so it belongs neither to that header nor to the section
    // before it.
    const Case cases[] = {
        {"Server Options", "ServerPort", "2121"}, // first of two equal keys wins
        {"SERVER OPTIONS", "serverport", "2121"}, // names match without regard to case
        {"Server Options", "Quoted", "  padded  "},
        {"Server Options", "Empty", ""},
        {"Server Options", "Path", "/srv/ftp=odd"},
        {"Server Options", "Later", "yes"}, // a repeated section continues the first
        {"Server Options", "orphan", std::nullopt},
        {"Server Options", "Lost", std::nullopt},
        {"broken header", "Lost", std::nullopt},
        {"Other", "A", "1"},
        {"Missing", "A", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.value(c.section, c.key), c.want) << c.section << "/" << c.key;
    // The two sections are Server Options, joined by its lower-case repeat, and Other; the
    // unclosed header makes no section.
    EXPECT_EQ(file.sections().size(), 2u);
}

TEST(IniFile, ValuesComeBackUnchangedAndCannotStartLinesOfTheirOwn)
{
    // The values include leading and trailing spaces, quotes, a lone quote, '=' signs, text that
    // looks like a header or a comment, and an empty string, each of which must come back byte for
    // byte.
    const std::string values[] = {"plain", "  leading and trailing  ", "\"quoted\"", "\"", "a=b=c",
                                  "[Section]", "; not a comment", "", "\xC3\xA9t\xC3\xA9"};
    IniFile file;
    for (std::size_t i = 0; i < std::size(values); ++i)
        ASSERT_TRUE(file.setValue("S", "K" + std::to_string(i), values[i]));
    ASSERT_TRUE(file.setValue("S", "Injected", "x\r\n[S]\nK0=overwritten"));

    IniFile back = IniFile::parse(file.toText());
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(back.value("S", "K" + std::to_string(i)), values[i]);
    // Each line-break byte becomes one space, so "\r\n" gives two spaces, and the injected header
    // and key stay inside the value.
    EXPECT_EQ(back.value("S", "Injected"), "x  [S] K0=overwritten");
    EXPECT_EQ(back.sections().size(), 1u);
}

TEST(IniFile, RefusesNamesThatCannotBeWritten)
{
    IniFile file;
    // Each name is refused both as a section and as a key: empty, padded, holding a line break, or
    // starting with '[' or ';'.
    for (const char* bad : {"", " lead", "trail ", "a\nb", "[x", ";x"}) {
        EXPECT_FALSE(file.setValue(bad, "Key", "v")) << bad;
        EXPECT_FALSE(file.setValue("S", bad, "v")) << bad;
    }
    // A ']' in a section name and an '=' in a key are refused too; parse splits a line at its
    // first '=', so "K=ey" would read back as key "K".
    EXPECT_FALSE(file.setValue("S]", "Key", "v"));
    EXPECT_FALSE(file.setValue("S", "K=ey", "v"));
    // A refused call adds nothing, not even an empty section.
    EXPECT_TRUE(file.sections().empty());
}

TEST(IniFile, SetReplacesInPlaceAndEraseRemoves)
{
    IniFile file;
    file.setValue("A", "One", "1");
    file.setValue("A", "Two", "2");
    file.setValue("B", "Three", "3");
    // Matching ignores case, so this replaces One where it stands and keeps its first spelling.
    // The text shows sections split by a blank line, LF line ends and a final line end.
    file.setValue("a", "ONE", "uno");
    EXPECT_EQ(file.toText(), "[A]\nOne=uno\nTwo=2\n\n[B]\nThree=3\n");

    EXPECT_TRUE(file.eraseKey("A", "two"));
    // Erasing again returns false, so the result tells whether anything was removed.
    EXPECT_FALSE(file.eraseKey("A", "two"));
    EXPECT_TRUE(file.eraseSection("b"));
    EXPECT_FALSE(file.hasSection("B"));
    EXPECT_EQ(file.toText(), "[A]\nOne=uno\n");
}

// Editing in place changes the line that parsing reads and nothing else.
TEST(IniFile, ChangesAreMadeInPlaceAndKeepEverythingElse)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<IniChange> changes;
        std::string want;
    };
    const Case cases[] = {
        {"value replaced, comment and spacing kept", "; c\n[S]\nK = old\n", {{"S", "K", "new"}}, "; c\n[S]\nK = new\n"},
        {"names match without case, spelling kept", "[s]\nkey=1\n", {{"S", "KEY", "2"}}, "[s]\nkey=2\n"},
        {"first of two equal keys", "[S]\nK=1\nK=2\n", {{"S", "K", "3"}}, "[S]\nK=3\nK=2\n"},
        {"repeated section: the first key line", "[S]\nA=1\n[T]\nX=1\n[S]\nK=old\n", {{"S", "K", "new"}},
         "[S]\nA=1\n[T]\nX=1\n[S]\nK=new\n"},
        {"missing key after the section's last key", "[S]\nA=1\n; about T\n[T]\n", {{"S", "B", "2"}},
         "[S]\nA=1\nB=2\n; about T\n[T]\n"},
        {"missing key in an empty section", "[S]\n\n[T]\nX=1\n", {{"S", "B", "2"}}, "[S]\nB=2\n\n[T]\nX=1\n"},
        {"missing section at the end", "[S]\nA=1\n", {{"T", "B", "2"}}, "[S]\nA=1\n\n[T]\nB=2\n"},
        {"no line end at the end", "[S]\nA=1", {{"S", "B", "2"}}, "[S]\nA=1\nB=2\n"},
        {"CR LF kept and used", "[S]\r\nA=1\r\n", {{"S", "A", "x"}, {"S", "B", "y"}}, "[S]\r\nA=x\r\nB=y\r\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[S]\nA=1\n", {{"S", "A", "2"}}, "\xEF\xBB\xBF[S]\nA=2\n"},
        {"keys outside sections are not theirs", "A=1\n[S]\n", {{"S", "A", "2"}}, "A=1\n[S]\nA=2\n"},
        {"under a broken header", "[S]\n[broken\nA=1\n", {{"S", "A", "2"}}, "[S]\nA=2\n[broken\nA=1\n"},
        {"empty text", "", {{"S", "A", "1"}, {"T", "B", "2"}, {"S", "C", "3"}}, "[S]\nA=1\nC=3\n\n[T]\nB=2\n"},
        {"a value cannot start a line", "[S]\nA=1\n", {{"S", "A", "x\n[S]\nB=1"}}, "[S]\nA=x [S] B=1\n"},
        {"the later change of a key counts", "[S]\nA=1\n", {{"S", "A", "2"}, {"s", "a", "3"}}, "[S]\nA=3\n"},
        {"unwritable names left out", "[S]\n", {{"S", "a=b", "1"}, {"", "A", "1"}}, "[S]\n"},
    };
    for (const Case& c : cases) {
        const std::string got = applyIniChanges(c.text, c.changes);
        EXPECT_EQ(got, c.want) << c.name;
        // Whatever the edit, parsing finds the new values (the last of each key).
        IniFile want = IniFile::parse(c.text);
        for (const IniChange& change : c.changes)
            want.setValue(change.section, change.key, change.value);
        const IniFile parsed = IniFile::parse(got);
        for (const IniFile::Section& section : want.sections())
            for (const IniFile::Entry& entry : section.entries)
                if (entry.value.find('\n') == std::string::npos) {
                    EXPECT_EQ(parsed.value(section.name, entry.key), entry.value) << c.name;
                }
    }
}

using IniFileOnDisk = test::Sandbox;

TEST_F(IniFileOnDisk, SaveReplacesTheFileAndLeavesNoTemporaryFile)
{
    writeFile("x.ini", "[Old]\nKey=old\n");
    IniFile file;
    file.setValue("New", "Key", "new");
    IniSaveResult saved = saveIniFile(file, path("x.ini"));
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(readFile("x.ini"), "[New]\nKey=new\n");
    EXPECT_FALSE(std::filesystem::exists(path("x.ini.tmp")));
    auto perms = std::filesystem::status(path("x.ini")).permissions();
    // Only the owner read and write bits may be set after a save.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    IniLoadResult loaded = loadIniFile(path("x.ini"));
    ASSERT_EQ(loaded.status, IniLoadResult::Status::Loaded);
    EXPECT_EQ(loaded.file.value("New", "Key"), "new");
}

TEST_F(IniFileOnDisk, SaveCreatesMissingDirectoriesAndKeepsASymbolicLink)
{
    IniFile file;
    file.setValue("S", "K", "v");
    ASSERT_TRUE(saveIniFile(file, path("a/b/c.ini")).ok);
    EXPECT_EQ(readFile("a/b/c.ini"), "[S]\nK=v\n");

    writeFile("real.ini", "[S]\nK=old\n");
    std::filesystem::create_symlink(path("real.ini"), path("link.ini"));
    // Saving through a link writes the file it points at and leaves the link itself in place.
    ASSERT_TRUE(saveIniFile(file, path("link.ini")).ok);
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.ini")));
    EXPECT_EQ(readFile("real.ini"), "[S]\nK=v\n");
}

TEST_F(IniFileOnDisk, UpdateEditsTheFileOnDiskOrCreatesIt)
{
    writeFile("x.ini", "; mine\n[S]\nA=1\n");
    ASSERT_TRUE(updateIniFile(path("x.ini"), {{"S", "A", "2"}}).ok);
    EXPECT_EQ(readFile("x.ini"), "; mine\n[S]\nA=2\n");
    auto perms = std::filesystem::status(path("x.ini")).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    ASSERT_TRUE(updateIniFile(path("new.ini"), {{"S", "A", "1"}}).ok);
    EXPECT_EQ(readFile("new.ini"), "[S]\nA=1\n");

    // The file is 8 bytes of content plus 100 semicolons, 108 bytes in all, above the limit of 50
    // passed below, so the update is refused and the file is not touched.
    writeFile("big.ini", "[S]\nA=1\n" + std::string(100, ';'));
    IniSaveResult refused = updateIniFile(path("big.ini"), {{"S", "A", "2"}}, 50);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("left as it is"), std::string::npos) << refused.error;
    EXPECT_EQ(readFile("big.ini"), "[S]\nA=1\n" + std::string(100, ';'));
}

TEST_F(IniFileOnDisk, FailuresAreReportedAndLeaveExistingDataAlone)
{
    EXPECT_EQ(loadIniFile(path("none.ini")).status, IniLoadResult::Status::Missing);

    // A directory at the file's path makes loading fail with a message rather than report the file
    // as missing.
    std::filesystem::create_directory(path("dir.ini"));
    IniLoadResult dir = loadIniFile(path("dir.ini"));
    EXPECT_EQ(dir.status, IniLoadResult::Status::Failed);
    EXPECT_FALSE(dir.error.empty());

    writeFile("big.ini", "[S]\nK=v\n" + std::string(100, 'x'));
    IniLoadResult big = loadIniFile(path("big.ini"), 50);
    EXPECT_EQ(big.status, IniLoadResult::Status::Failed);
    EXPECT_NE(big.error.find("larger"), std::string::npos);

    IniFile file;
    file.setValue("S", "K", "v");
    IniSaveResult onDir = saveIniFile(file, path("dir.ini"));
    EXPECT_FALSE(onDir.ok);
    EXPECT_FALSE(onDir.error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(path("dir.ini")));

    writeFile("plain", "not a directory");
    // The parent path is a regular file, so no directory can be made there and that file must keep
    // its content.
    IniSaveResult underFile = saveIniFile(file, path("plain/x.ini"));
    EXPECT_FALSE(underFile.ok);
    EXPECT_EQ(readFile("plain"), "not a directory");
}

} // namespace
} // namespace vesk2::settings
