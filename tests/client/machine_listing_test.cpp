// MLSD entries: the facts of RFC 3659 as servers write them, the rows they
// give the remote pane, and lines a hostile server may send.

#include "client/listing_parser.h"
#include "client/machine_listing.h"
#include "client/queue_listing.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace vesk2::client;

namespace {

// 2001-01-15 12:00:00 UTC and 2001-03-12 12:00:00 UTC.
constexpr std::int64_t kJan15 = 979560000;
constexpr std::int64_t kMar12 = 984398400;

// Runs the test in a fixed time zone one hour ahead of UTC, without daylight time.
class MachineListingTest : public vesk2::test::Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        if (const char* old = std::getenv("TZ"))
            m_oldTz = old;
        ::setenv("TZ", "CET-1", 1);
    }
    void TearDown() override
    {
        if (m_oldTz)
            ::setenv("TZ", m_oldTz->c_str(), 1);
        else
            ::unsetenv("TZ");
        Sandbox::TearDown();
    }

private:
    std::optional<std::string> m_oldTz;
};

using Type = MachineEntryType;

} // namespace

TEST_F(MachineListingTest, EntriesAsServersWriteThem)
{
    struct Case {
        const char* what;
        std::string line;
        std::optional<MachineEntry> want;
    };
    const Case cases[] = {
        {"pure-ftpd file",
         "type=file;size=5;modify=20010115120000;UNIX.mode=0644;UNIX.uid=65534;UNIX.gid=65534;unique=803g1a; plain.txt",
         MachineEntry{"plain.txt", Type::file, 5, kJan15, std::nullopt}},
        {"proftpd directory with perm",
         "modify=20010312120000;perm=flcdmpe;type=dir;unique=803U1A;UNIX.group=65534;UNIX.mode=0755; docs",
         MachineEntry{"docs", Type::directory, std::nullopt, kMar12, "flcdmpe"}},
        {"facts in any letter case", "Type=FILE;Size=1234;Modify=20010115120000;Perm=ADFRW; with space.txt",
         MachineEntry{"with space.txt", Type::file, 1234, kJan15, "adfrw"}},
        {"fraction of a second", "type=file;size=0;modify=20010115120000.999; f",
         MachineEntry{"f", Type::file, 0, kJan15, std::nullopt}},
        {"leap second counts as the minute's last", "type=file;modify=20161231235960; leap",
         MachineEntry{"leap", Type::file, std::nullopt, 1483228799, std::nullopt}},
        {"sizd of a directory", "type=dir;sizd=4096; d", MachineEntry{"d", Type::directory, 4096, std::nullopt,
                                                                          std::nullopt}},
        {"current and parent directory", "type=cdir;modify=20010115120000; /pub",
         MachineEntry{"/pub", Type::currentDirectory, std::nullopt, kJan15, std::nullopt}},
        {"parent", "type=pdir; ..", MachineEntry{"..", Type::parentDirectory, std::nullopt, std::nullopt, std::nullopt}},
        {"slink with its target", "type=OS.unix=slink:/usr/bin;size=8; bin",
         MachineEntry{"bin", Type::link, 8, std::nullopt, std::nullopt}},
        {"symlink", "type=OS.unix=symlink; ln", MachineEntry{"ln", Type::link, std::nullopt, std::nullopt, std::nullopt}},
        {"a device is other", "type=OS.unix=chr-1/3; null",
         MachineEntry{"null", Type::other, std::nullopt, std::nullopt, std::nullopt}},
        {"no type is a file", "size=3; f", MachineEntry{"f", Type::file, 3, std::nullopt, std::nullopt}},
        {"no facts at all", "; bare", MachineEntry{"bare", Type::file, std::nullopt, std::nullopt, std::nullopt}},
        {"the name keeps blanks and semicolons", "type=file;  two; names ",
         MachineEntry{" two; names ", Type::file, std::nullopt, std::nullopt, std::nullopt}},
        {"the first of a repeated fact", "type=dir;type=file;size=1;size=2; x",
         MachineEntry{"x", Type::directory, 1, std::nullopt, std::nullopt}},
        {"unknown facts are passed over", "x.y=z;media-type=text/plain;charset=UTF-8;type=file; t",
         MachineEntry{"t", Type::file, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseMachineEntry(c.line), c.want) << c.what;
}

TEST_F(MachineListingTest, HostileLines)
{
    // Lines that are no entry at all.
    const std::string noEntries[] = {
        "",
        "type=file;size=5;modify=20010115120000",  // no "; "
        "type=file;size=5 plain.txt",              // no "; "
        "-rw-r--r--   1 ftp ftp 5 Jan 15  2001 x", // a LIST line
        "type=file; ",                             // an empty name
        "type=file;" + std::string(5000, 'x') + "; long facts",
        "type=file; " + std::string(5000, 'n'),
    };
    for (const std::string& line : noEntries)
        EXPECT_FALSE(parseMachineEntry(line).has_value()) << line.substr(0, 80);

    // Values that make no sense are left out; the entry stays.
    struct Case {
        std::string facts;
        std::optional<std::int64_t> size;
        std::optional<std::int64_t> modified;
        std::optional<std::string> perm;
    };
    const Case cases[] = {
        {"size=-5;", std::nullopt, std::nullopt, std::nullopt},
        {"size=+5;", std::nullopt, std::nullopt, std::nullopt},
        {"size=5k;", std::nullopt, std::nullopt, std::nullopt},
        {"size=;", std::nullopt, std::nullopt, std::nullopt},
        {"size= 5;", std::nullopt, std::nullopt, std::nullopt},
        {"size=9223372036854775807;", 9223372036854775807LL, std::nullopt, std::nullopt},
        {"size=9223372036854775808;", std::nullopt, std::nullopt, std::nullopt},
        {"size=99999999999999999999999999;", std::nullopt, std::nullopt, std::nullopt},
        {"size=0000000000000000001;", 1, std::nullopt, std::nullopt},
        {"modify=2001011512000;", std::nullopt, std::nullopt, std::nullopt},  // 13 digits
        {"modify=200101151200000;", std::nullopt, std::nullopt, std::nullopt}, // 15 digits
        {"modify=20011315120000;", std::nullopt, std::nullopt, std::nullopt},  // month 13
        {"modify=20010230120000;", std::nullopt, std::nullopt, std::nullopt},  // 30 February
        {"modify=20000229120000;", std::nullopt, 951825600, std::nullopt},     // a leap day
        {"modify=19000229120000;", std::nullopt, std::nullopt, std::nullopt},  // 1900 is no leap year
        {"modify=20010115240000;", std::nullopt, std::nullopt, std::nullopt},
        {"modify=20010115126000;", std::nullopt, std::nullopt, std::nullopt},
        {"modify=20010115120061;", std::nullopt, std::nullopt, std::nullopt},
        {"modify=16010101000000;", std::nullopt, std::nullopt, std::nullopt},  // filler
        {"modify=99991231235959;", std::nullopt, std::nullopt, std::nullopt},
        {"modify=19700101000000;", std::nullopt, 0, std::nullopt},
        {"modify=20010115120000.;", std::nullopt, std::nullopt, std::nullopt},
        {"modify=20010115120000.12a;", std::nullopt, std::nullopt, std::nullopt},
        {"modify=20010115120000.1234567890;", std::nullopt, std::nullopt, std::nullopt},
        {"modify=2001-01-15 12:00;", std::nullopt, std::nullopt, std::nullopt},
        {"perm=rwx;", std::nullopt, std::nullopt, std::nullopt},
        {"perm=" + std::string(17, 'r') + ";", std::nullopt, std::nullopt, std::nullopt},
        {"perm=;", std::nullopt, std::nullopt, std::string()},
        {"=5;==;;;;size;size5;", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto entry = parseMachineEntry("type=file;" + c.facts + " name");
        ASSERT_TRUE(entry.has_value()) << c.facts;
        EXPECT_EQ(entry->name, "name") << c.facts;
        EXPECT_EQ(entry->size, c.size) << c.facts;
        EXPECT_EQ(entry->modified, c.modified) << c.facts;
        EXPECT_EQ(entry->perm, c.perm) << c.facts;
    }

    // Thousands of facts: only the first ones are looked at.
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += "x" + std::to_string(i) + "=1;";
    const auto late = parseMachineEntry(many + "type=dir; d");
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->type, Type::file);
    EXPECT_EQ(parseMachineEntry("type=dir;" + many + "; d").value_or(MachineEntry{}).type, Type::directory);
}

TEST_F(MachineListingTest, RowsAsTheListParserGivesThem)
{
    struct Case {
        const char* line;
        bool yieldsRow;
        RemoteRow want;
    };
    const Case cases[] = {
        {"type=file;size=5;modify=20010115120000; plain.txt", true,
         {"plain.txt", riFile, {"5", "2001-01-15 13:00:00"}}},
        {"type=dir;modify=20010312120000;perm=flcdmpe; docs", true,
         {"docs", riDirectory, {kDirMarker, "2001-03-12 13:00:00"}}},
        {"type=dir;sizd=4096; nodate", true, {"nodate", riDirectory, {kDirMarker, ""}}},
        {"type=OS.unix=slink:/x;size=2;modify=20010115120000; ln", true, {"ln", riLink, {"2", "2001-01-15 13:00:00"}}},
        {"type=OS.unix=chr-1/3; null", true, {"null", riFile, {"", ""}}},
        {"type=file;size=oops;modify=never; odd", true, {"odd", riFile, {"", ""}}},
        {"type=file;size=1; not found", true, {"not found", riFile, {"1", ""}}},
        {"type=file;size=1; a/b", true, {"a/b", riFile, {"1", ""}}},
        {"type=cdir; /pub", false, {}},
        {"type=pdir; /", false, {}},
        {"type=dir; .", false, {}},
        {"type=dir; ..", false, {}},
        {"garbage", false, {}},
    };
    for (const Case& c : cases) {
        TListingStyle style = lsMachine;
        RemoteRow row;
        EXPECT_EQ(ParseListingLine(c.line, style, row), c.yieldsRow) << c.line;
        EXPECT_EQ(style, lsMachine) << c.line;
        if (c.yieldsRow) {
            EXPECT_EQ(row, c.want) << c.line;
        }
    }
    // A name with "/" is shown but never queued, as from LIST.
    EXPECT_FALSE(remoteNameQueueable("a/b"));
}

TEST_F(MachineListingTest, TimesFollowTheLocalZone)
{
    EXPECT_EQ(machineTimeText(kJan15), "2001-01-15 13:00:00");
    EXPECT_EQ(machineTimeText(0), "1970-01-01 01:00:00");
    ::setenv("TZ", "UTC0", 1);
    EXPECT_EQ(machineTimeText(kJan15), "2001-01-15 12:00:00");
    EXPECT_EQ(machineTimeText(951825600 + 59), "2000-02-29 12:00:59");
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    EXPECT_EQ(machineTimeText(kJan15), "2001-01-15 07:00:00");
    // Summer time: 2001-07-01 12:00:00 UTC.
    EXPECT_EQ(machineTimeText(993988800), "2001-07-01 08:00:00");
}

TEST_F(MachineListingTest, QueueRowsOfAListingFile)
{
    writeFile("listing.tmp", "type=cdir; .\r\ntype=pdir; ..\r\ntype=dir;modify=20010312120000; b\r\n"
                             "type=file;size=3;modify=20010115120000; y\r\nbroken line\r\n"
                             "type=file;size=2; x\n");
    const std::vector<RemoteRow> want = {{"b", riDirectory, {kDirMarker, "2001-03-12 13:00:00"}},
                                         {"y", riFile, {"3", "2001-01-15 13:00:00"}},
                                         {"x", riFile, {"2", ""}}};
    EXPECT_EQ(machineListingFileRows(path("listing.tmp")), want);
    EXPECT_TRUE(machineListingFileRows(path("missing.tmp")).empty());
}
