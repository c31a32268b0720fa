// The listing parser: one line into at most one row, for every listing style,
// and the order of the rows by each column in both directions.

#include "client/listing_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk2::client;

namespace {

struct LineCase {
    const char* what;
    TListingStyle style;
    const char* line;
    bool yieldsRow;
    const char* name;
    int icon;
    std::vector<std::string> details;
};

// Lines a DOS-style server (IIS) and a NetWare server send, and lines of the
// UNIX-style servers, with the edge cases of each rule.
const LineCase kLines[] = {
    // UNIX style (generic and our own server).
    {"directory", lsGeneric, "drwxr-xr-x   2 user  group     4096 Jan 15 10:30 docs", true, "docs", riDirectory,
     {"<DIR>", "Jan 15 10:30"}},
    {"file with a blank", lsGeneric, "-rw-r--r--   1 user  group   123456 Jan 15  2001 a file.txt", true, "a file.txt",
     riFile, {"123456", "Jan 15  2001"}},
    {"link keeps its target", lsGeneric, "lrwxrwxrwx   1 root  root         7 Jan 15  2001 bin -> usr/bin", true,
     "bin -> usr/bin", riLink, {"7", "Jan 15  2001"}},
    {"name trimmed", lsGeneric, "-rw-r--r--   1 user  group        9 Jan 15  2001   spaced \t", true, "spaced", riFile,
     {"9", "Jan 15  2001"}},
    {"total", lsGeneric, "total 24", false, "", 0, {}},
    {"dot", lsGeneric, "drwxr-xr-x   2 user  group     4096 Jan 15 10:30 .", false, "", 0, {}},
    {"dot dot", lsOwnServer, "drwxr-xr-x   2 user  group     4096 Jan 15 10:30 ..", false, "", 0, {}},
    {"not found", lsGeneric, "ls: /x: not found", false, "", 0, {}},
    {"'not found' at column 1 is no error", lsGeneric, "not found here", true, "", riFile, {"", ""}},
    {"no blank at all", lsGeneric, "nothing", false, "", 0, {}},
    {"empty", lsGeneric, "", false, "", 0, {}},
    {"own server file", lsOwnServer, "-rw-r--r--   1 user     group           5 Jan 15  2001 plain.txt", true,
     "plain.txt", riFile, {"5", "Jan 15  2001"}},
    {"socket or device is a file", lsGeneric, "crw-rw-rw-   1 root  root         0 Jan 15  2001 null", true, "null",
     riFile, {"0", "Jan 15  2001"}},
    // NetWare: three fields before the size.
    {"NetWare directory", lsNetWare, "d [RWCEAFMS] admin                    512 Jan 15 10:30 docs", true, "docs",
     riDirectory, {"<DIR>", "Jan 15 10:30"}},
    {"NetWare file", lsNetWare, "- [RWCEAFMS] admin                  12345 Mar 12  2001 report.txt", true, "report.txt",
     riFile, {"12345", "Mar 12  2001"}},
    {"NetWare total", lsNetWare, "total 0", false, "", 0, {}},
    // DOS style: fixed columns.
    {"DOS directory", lsWindows, "01-15-02  10:30AM       <DIR>          docs", true, "docs", riDirectory,
     {"<DIR>", "01-15-02 "}},
    {"DOS file", lsWindows, "01-15-02  10:30AM               123456 a file.txt", true, "a file.txt", riFile,
     {"123456", "01-15-02 "}},
    {"DOS total is a nameless file", lsWindows, "total 24", true, "", riFile, {"", "total 24"}},
    {"DOS dot dot is kept", lsWindows, "01-15-02  10:30AM       <DIR>          ..", true, "..", riDirectory,
     {"<DIR>", "01-15-02 "}},
    {"DOS not found", lsWindows, "File not found", false, "", 0, {}},
    // A Windows server listing in UNIX columns.
    {"UNIX columns file", lsWindowsUnix, "-rwxrwxrwx   1 owner    group            1234 Jan 15 10:30 file name.txt",
     true, "file name.txt", riFile, {"1234", "Jan 15 10:30"}},
    {"UNIX columns directory", lsWindowsUnix, "drwxrwxrwx   1 owner    group               0 Mar 12  2001 docs", true,
     "docs", riDirectory, {"<DIR>", "Mar 12  2001"}},
    {"UNIX columns link is a file", lsWindowsUnix,
     "lrwxrwxrwx   1 owner    group               3 Mar 12  2001 ln -> x", true, "ln -> x", riFile,
     {"3", "Mar 12  2001"}},
    {"UNIX columns keep dots", lsWindowsUnix, "drwxrwxrwx   1 owner    group               0 Mar 12  2001 .",
     true, ".", riDirectory, {"<DIR>", "Mar 12  2001"}},
};

TEST(ListingParserTest, LinesOfEveryStyle)
{
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.what);
        TListingStyle style = c.style;
        RemoteRow row;
        ASSERT_EQ(ParseListingLine(c.line, style, row), c.yieldsRow);
        if (!c.yieldsRow)
            continue;
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.icon, c.icon);
        EXPECT_EQ(row.details, c.details);
        EXPECT_EQ(style, c.style);
    }
}

// The first line beginning with "-" or "d" switches a Windows server to the
// UNIX columns, for that line and every later one.
TEST(ListingParserTest, WindowsServerSwitchesToUnixColumns)
{
    TListingStyle style = lsWindows;
    RemoteRow row;
    ASSERT_TRUE(ParseListingLine("01-15-02  10:30AM       <DIR>          docs", style, row));
    EXPECT_EQ(style, lsWindows);
    const char* unixColumns = "-rwxrwxrwx   1 owner    group            1234 Jan 15 10:30 file name.txt";
    ASSERT_TRUE(ParseListingLine(unixColumns, style, row));
    EXPECT_EQ(style, lsWindowsUnix);
    EXPECT_EQ(row.name, "file name.txt");
    EXPECT_EQ(row.details, (std::vector<std::string>{"1234", "Jan 15 10:30"}));
    // A "not found" line still switches before it is dropped.
    style = lsWindows;
    EXPECT_FALSE(ParseListingLine("d: not found", style, row));
    EXPECT_EQ(style, lsWindowsUnix);
    // Other styles never switch.
    style = lsGeneric;
    ASSERT_TRUE(ParseListingLine("drwxr-xr-x   2 user  group     4096 Jan 15 10:30 docs", style, row));
    EXPECT_EQ(style, lsGeneric);
}

TEST(ListingParserTest, LineEnds)
{
    EXPECT_EQ(listingLines("a\r\nb\nc\rd"), (std::vector<std::string_view>{"a", "b", "c", "d"}));
    EXPECT_EQ(listingLines("a\r\n\r\nb\r\n"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_TRUE(listingLines("").empty());
}

TEST(ListingParserTest, QueueableNames)
{
    EXPECT_TRUE(remoteNameQueueable("a file.txt"));
    EXPECT_TRUE(remoteNameQueueable("..."));
    EXPECT_FALSE(remoteNameQueueable("."));
    EXPECT_FALSE(remoteNameQueueable(".."));
    EXPECT_FALSE(remoteNameQueueable("bin -> usr/bin"));
    EXPECT_FALSE(remoteNameQueueable("../etc"));
}

RemoteRow row(const char* name, int icon, const char* size, const char* date)
{
    return {name, icon, {size, date}};
}

std::vector<std::string> namesOf(const std::vector<RemoteRow>& rows)
{
    std::vector<std::string> names;
    for (const RemoteRow& r : rows)
        names.push_back(r.name);
    return names;
}

TEST(ListingParserTest, OrderByEachColumnAndDirection)
{
    const std::vector<RemoteRow> rows = {
        row("zeta", riFile, "1000", "Jan 15  2001"),
        row("Beta", riFile, "999", "Apr 01  2001"),
        row("alpha", riFile, "999", "Jan 02  2001"),
        row("docs", riDirectory, "<DIR>", "Mar 12  2001"),
        row("abc", riLink, "7", "Feb 01  2001"),
        row("ab", riLink, "12345678901", "Dec 31  2000"),
    };
    struct Case {
        int column;
        bool ascending;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        // Directories first, then files, then links; letters folded; a prefix first.
        {scolName, true, {"docs", "alpha", "Beta", "zeta", "ab", "abc"}},
        {scolName, false, {"abc", "ab", "zeta", "Beta", "alpha", "docs"}},
        // "0000000999" before "0000001000"; an 11-digit size stays unpadded.
        {scolSize, true, {"docs", "alpha", "Beta", "zeta", "abc", "ab"}},
        {scolSize, false, {"ab", "abc", "zeta", "Beta", "alpha", "docs"}},
        // Dates compare as text: "Apr" before "Dec" before "Feb" before "Jan"; kinds mixed.
        {scolModified, true, {"Beta", "ab", "abc", "alpha", "zeta", "docs"}},
        {scolModified, false, {"docs", "zeta", "alpha", "abc", "ab", "Beta"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << (c.ascending ? " ascending" : " descending"));
        std::vector<RemoteRow> sorted = rows;
        sortRemoteRows(sorted, c.column, c.ascending);
        EXPECT_EQ(namesOf(sorted), c.want);
        for (std::size_t i = 1; i < sorted.size(); ++i)
            EXPECT_LE(ListView2Compare(sorted[i - 1], sorted[i], c.column, c.ascending), 0);
    }
}

TEST(ListingParserTest, CompareFoldsOnlyAsciiLetters)
{
    // "_" (0x5F) lies between "Z" (0x5A) and "a" (0x61): folding makes "a" an "A".
    EXPECT_LT(ListView2Compare(row("a", riFile, "", ""), row("_", riFile, "", ""), scolName, true), 0);
    EXPECT_GT(ListView2Compare(row("a", riFile, "", ""), row("_", riFile, "", ""), scolName, false), 0);
    EXPECT_EQ(ListView2Compare(row("Same", riFile, "", ""), row("sAME", riFile, "", ""), scolName, true), 0);
    // Bytes above 0x7F compare as unsigned codes, after every ASCII letter.
    EXPECT_LT(ListView2Compare(row("z", riFile, "", ""), row("\xC3\xA9", riFile, "", ""), scolName, true), 0);
}

TEST(ListingParserTest, TsvRow)
{
    EXPECT_EQ(remoteRowTsv(row("docs", riDirectory, "<DIR>", "Jan 15 10:30")), "docs\tdir\t<DIR>\tJan 15 10:30");
    EXPECT_EQ(remoteRowTsv(row("a\tb", riLink, "7", "d")), "a b\tlink\t7\td");
    EXPECT_EQ(remoteRowTsv(RemoteRow{"x", riFile, {}}), "x\tfile\t\t");
}

} // namespace
