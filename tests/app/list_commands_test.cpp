/*
 * Tests runListCommand, which edits the IP list in ipdenials.dat, the virtual directory list in
 * virtmaps.dat, the link list, and the allow/deny mode kept in vesk2.ini, all inside the sandbox.
 * Each call goes through run, which empties `out` and `err` first so every check sees only one
 * command's text. The expected output shows the formats. `list` prints one tab-separated row per
 * entry, numbered from 1. Files hold one text per CRLF-ended line, and a virtual directory pair
 * takes two lines. Refusals return 1 or 2 with a reason in err and leave the files as they were.
 */
#include "app/list_commands.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace vesk2;

namespace {

class ListCommandsTest : public test::Sandbox {
protected:
    int run(std::vector<std::string> args)
    {
        out.str("");
        err.str("");
        return app::runListCommand(args, dir(), out, err);
    }
    std::ostringstream out, err;
};

TEST_F(ListCommandsTest, AddsListsAndRemovesEntriesOfEachList)
{
    ASSERT_EQ(run({"list", "ip", "add", "192.0.2."}), 0) << err.str();
    ASSERT_EQ(run({"list", "ip", "add", "*"}), 0);
    ASSERT_EQ(run({"list", "vdir", "add", "/srv/pub", "pub/files"}), 0) << err.str();
    ASSERT_EQ(run({"list", "link", "add", "/srv/pub/latest", "latest"}), 0) << err.str();
    ASSERT_EQ(run({"list", "ip", "list"}), 0);
    // Entries are listed in the order they were added, with their text unchanged.
    EXPECT_EQ(out.str(), "1\t192.0.2.\n2\t*\n");
    ASSERT_EQ(run({"list", "vdir", "list"}), 0);
    // Directories are normalised: "/srv/pub" gains a trailing slash, and "pub/files" gains both a
    // leading and a trailing one.
    EXPECT_EQ(out.str(), "1\t/srv/pub/\t/pub/files/\n");
    // On disk the real directory line comes first, then the virtual one, each ending in CRLF.
    EXPECT_EQ(readFile("virtmaps.dat"), "/srv/pub/\r\n/pub/files/\r\n");
    ASSERT_EQ(run({"list", "ip", "remove", "192.0.2."}), 0);
    // Removing the only link by position leaves an empty list, and `list` then prints nothing.
    ASSERT_EQ(run({"list", "link", "remove", "--index", "1"}), 0);
    ASSERT_EQ(run({"list", "ip", "list"}), 0);
    EXPECT_EQ(out.str(), "1\t*\n");
    ASSERT_EQ(run({"list", "link", "list"}), 0);
    EXPECT_EQ(out.str(), "");
}

TEST_F(ListCommandsTest, RefusalsLeaveTheFilesAlone)
{
    ASSERT_EQ(run({"list", "ip", "add", "192.0.2.1"}), 0);
    const std::string before = readFile("ipdenials.dat");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Code 1 marks a refusal of the request (unconfirmed clear, unknown entry, bad text); code 2
    // marks a usage error (relative directory, unknown mode word, unknown list).
    const Case cases[] = {
        {{"list", "ip", "clear"}, 1, "Are you sure you want to clear this list?"},
        {{"list", "ip", "remove", "10.9.9.9"}, 1, "no entry '10.9.9.9'"},
        {{"list", "ip", "add", "bad\x01entry"}, 1, "cannot hold line breaks or control characters"},
        {{"list", "vdir", "add", "relative", "x"}, 2, "is not an absolute directory"},
        {{"list", "ip", "mode", "maybe"}, 2, "allow or deny"},
        {{"list", "frob", "list"}, 2, "Usage: vesk2 list"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), c.code) << c.args[2];
        EXPECT_NE(err.str().find(c.message), std::string::npos) << c.args[2] << ": " << err.str();
    }
    EXPECT_EQ(readFile("ipdenials.dat"), before);
    // `--yes` is the confirmation that the first refused case lacked.
    ASSERT_EQ(run({"list", "ip", "clear", "--yes"}), 0);
    ASSERT_EQ(run({"list", "ip", "list"}), 0);
    EXPECT_EQ(out.str(), "");
}

// remove takes an entry by its text, never a number as a position: "10" is
// an IP entry of its own. Positions are asked for with --index.
TEST_F(ListCommandsTest, RemoveTakesExactTextOrAnExplicitIndex)
{
    // Eleven entries: "10" is entry 2, and "7.7." appears twice, as entries 3 and 5.
    const std::vector<std::string> entries = {"192.0.2.", "10", "7.7.", "198.51.100.", "7.7.", "6.",
                                              "5.",       "4.", "3.",   "2.",          "1."};
    for (const std::string& e : entries)
        ASSERT_EQ(run({"list", "ip", "add", e}), 0) << e;
    ASSERT_EQ(run({"list", "ip", "remove", "10"}), 0) << err.str();
    ASSERT_EQ(run({"list", "ip", "list"}), 0);
    EXPECT_EQ(out.str().find("\t10\n"), std::string::npos) << "the entry 10 is gone";
    // After "10" goes, every later entry moves up one: "2.", entry 10 before, is now entry 9 of
    // ten, so removal went by text and not by position.
    EXPECT_NE(out.str().find("9\t2.\n"), std::string::npos) << "the tenth entry (2.) is not: " << out.str();

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // With ten entries left, the duplicate "7.7." sits at positions 2 and 4, and a valid index
    // runs from 1 to 10.
    const Case refused[] = {
        {{"list", "ip", "remove", "7.7."}, 1, "'7.7.' is the text of entries 2 4; remove one of them with --index N"},
        {{"list", "ip", "remove", "10"}, 1, "no entry '10'"},
        {{"list", "ip", "remove", "--index", "0"}, 2, "--index takes the number of an entry"},
        {{"list", "ip", "remove", "--index", "11"}, 2, "(1 to 10)"},
        {{"list", "ip", "remove", "--index", "x"}, 2, "not 'x'"},
        {{"list", "ip", "remove", "--index", "1", "2."}, 2, "Usage: vesk2 list"},
        {{"list", "ip", "remove", "--index"}, 2, "missing value"},
        {{"list", "ip", "add", "--index", "3", "9."}, 2, "--index applies to remove only"},
    };
    const std::string before = readFile("ipdenials.dat");
    for (const auto& c : refused) {
        EXPECT_EQ(run(c.args), c.code) << c.args.back();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        // Checked after every case, so any single refusal that wrote the file is caught on its
        // own.
        EXPECT_EQ(readFile("ipdenials.dat"), before);
    }

    // Index 4 is the second "7.7.", which leaves one entry with that text; removing by text then
    // succeeds, leaving eight entries.
    ASSERT_EQ(run({"list", "ip", "remove", "--index", "4"}), 0) << err.str();
    ASSERT_EQ(run({"list", "ip", "remove", "7.7."}), 0) << "now the text is one entry's";
    ASSERT_EQ(run({"list", "ip", "list"}), 0);
    EXPECT_EQ(out.str(), "1\t192.0.2.\n2\t198.51.100.\n3\t6.\n4\t5.\n5\t4.\n6\t3.\n7\t2.\n8\t1.\n");

    // A pair's text is either of its two texts; one that two entries share is refused.
    ASSERT_EQ(run({"list", "vdir", "add", "/srv/a", "b"}), 0);
    // "/b/" is now both the virtual side of entry 1 and the real side of entry 2, so removing by
    // that text is refused.
    ASSERT_EQ(run({"list", "vdir", "add", "/b", "c"}), 0);
    EXPECT_EQ(run({"list", "vdir", "remove", "/b/"}), 1);
    EXPECT_NE(err.str().find("entries 1 2"), std::string::npos) << err.str();
    // "/c/" matches only entry 2, so that pair goes and entry 1 stays.
    ASSERT_EQ(run({"list", "vdir", "remove", "/c/"}), 0);
    ASSERT_EQ(run({"list", "vdir", "list"}), 0);
    EXPECT_EQ(out.str(), "1\t/srv/a/\t/b/\n");

    // Called directly with the streams as they are, so `out` still holds the previous listing; the
    // check only looks for the help text.
    ASSERT_EQ(app::runListCommand({"list", "--help"}, dir(), out, err), 0);
    EXPECT_NE(out.str().find("remove --index N"), std::string::npos);
}

// A bad line in a list file costs that line only, also for the command line:
// the entries after it are listed and kept when the list is written again.
TEST_F(ListCommandsTest, ABadLineIsReportedAndTheRestOfTheFileKept)
{
    // Four lines: the second holds a control character, and the last has no CRLF.
    writeFile("ipdenials.dat", "10.1.\r\n10.\x1b[2J\r\n10.3.\r\n10.4.");
    ASSERT_EQ(run({"list", "ip", "list"}), 0);
    EXPECT_EQ(out.str(), "1\t10.1.\n2\t10.3.\n3\t10.4.\n");
    EXPECT_NE(err.str().find("ipdenials.dat line 2 holds a control character"), std::string::npos) << err.str();
    // The rewrite drops the bad line and ends every line with CRLF; the original bytes survive
    // unchanged in ipdenials.dat.damaged.
    ASSERT_EQ(run({"list", "ip", "add", "10.5."}), 0);
    EXPECT_EQ(readFile("ipdenials.dat"), "10.1.\r\n10.3.\r\n10.4.\r\n10.5.\r\n");
    EXPECT_EQ(readFile("ipdenials.dat.damaged"), "10.1.\r\n10.\x1b[2J\r\n10.3.\r\n10.4.");
}

// Setting the mode writes the mode: nothing else of the settings file changes.
TEST_F(ListCommandsTest, ModeChangesOnlyTheModeLines)
{
    // The file has a non-number user limit and Deny before Allow; the expected text keeps both the
    // bad value and the order, changing only the two values.
    const std::string text = "; hand-made\n[Server Options]\nMaximumConcurrentUsers=three\nDeny=0\nAllow=1\n";
    writeFile("vesk2.ini", text);
    ASSERT_EQ(run({"list", "ip", "mode", "deny"}), 0) << err.str();
    EXPECT_EQ(readFile("vesk2.ini"), "; hand-made\n[Server Options]\nMaximumConcurrentUsers=three\nDeny=1\nAllow=0\n");
}

TEST_F(ListCommandsTest, ModeIsStoredInTheSettingsFile)
{
    // The sandbox has no vesk2.ini yet, so the mode command creates it.
    ASSERT_EQ(run({"list", "ip", "mode", "allow"}), 0) << err.str();
    EXPECT_NE(readFile("vesk2.ini").find("Allow=1"), std::string::npos);
    EXPECT_NE(readFile("vesk2.ini").find("Deny=0"), std::string::npos);
    ASSERT_EQ(run({"list", "ip", "mode", "deny"}), 0);
    EXPECT_NE(readFile("vesk2.ini").find("Deny=1"), std::string::npos);
}

} // namespace
