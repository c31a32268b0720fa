/*
 * Tests the text of directory listings, MDTM times and file sizes, built from a real sandbox
 * directory. In SetUp, ListingTest pins the process time zone to a fixed offset, creates root/,
 * and fixes "now" so that each line's year-or-time column is predictable. TearDown restores the
 * previous TZ. Files get modification times given in local time. list() calls buildListing with
 * the fixture's permanent-link and virtual-directory tables and m_now, and fails the test if the
 * result is not ok. The last tests check the piecewise ListingProducer and the seekable
 * ListingStream against the same whole text.
 */
#include "ftpserver/listing.h"
#include "ftpserver/listing_stream.h"

#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace vesk2::ftpserver {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using platform::DateTime;

// A sandbox in a fixed time zone 60 minutes ahead of UTC, without daylight
// time; "now" is 15 June 2024, noon local time.
class ListingTest : public test::Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // The old TZ is saved before it is overwritten, so TearDown can put it back, or remove TZ
        // when there was none.
        if (const char* old = std::getenv("TZ")) {
            m_oldTz = old;
        }
        ::setenv("TZ", "CET-1", 1);
        fs::create_directory(path("root"));
        m_root = path("root") + "/";
        // m_now is computed in the time zone just set, so this must come after setenv.
        m_now = localPoint({2024, 6, 15, 12, 0, 0, 0});
    }
    void TearDown() override
    {
        if (m_oldTz) {
            ::setenv("TZ", m_oldTz->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        Sandbox::TearDown();
    }

    // Converts a local calendar time under the current TZ. A time that cannot be converted fails
    // the test and yields a default TimePoint so the caller can go on.
    static platform::TimePoint localPoint(const DateTime& local)
    {
        const std::optional<platform::TimePoint> point = platform::fromLocalTime(local);
        EXPECT_TRUE(point.has_value());
        return point.value_or(platform::TimePoint{});
    }
    static void touch(const std::string& fullPath, const DateTime& local)
    {
        // An ASSERT inside a helper ends only this helper, not the calling test.
        ASSERT_TRUE(platform::setModifiedTime(fullPath, localPoint(local))) << fullPath;
    }
    // A file under root/ with `bytes` and a local modification time.
    void makeFile(const std::string& name, const std::string& bytes, const DateTime& local)
    {
        writeFile("root/" + name, bytes);
        touch(m_root + name, local);
    }
    static void makeReadOnly(const std::string& fullPath)
    {
        // Removing every write bit makes the listing show r instead of rw in all three triples.
        fs::permissions(fullPath, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    // detailed selects LIST-style lines. false gives one bare name per line, as NLST does.
    std::string list(const std::string& workDir, const std::string& argument, bool detailed = true)
    {
        const ListingResult result = buildListing(workDir, argument, detailed, m_links, m_virtualDirs, m_now);
        EXPECT_TRUE(result.ok()) << result.error;
        return result.text;
    }

    std::string m_root;
    platform::TimePoint m_now;
    PermanentLinkTable m_links;
    VirtualDirTable m_virtualDirs;

private:
    std::optional<std::string> m_oldTz;
};

const DateTime kJune1{2024, 6, 1, 10, 0, 0, 0};

TEST_F(ListingTest, DetailedLinesShowModeSizeDateAndName)
{
    makeFile("name", std::string(1234, 'x'), {2024, 4, 5, 14, 3, 0, 0});
    makeFile("old.txt", "0123456789", {2003, 11, 2, 9, 0, 0, 0});
    makeFile("later.txt", "", {2025, 1, 1, 8, 0, 0, 0});
    makeFile("setup.exe", "MZ", kJune1);
    makeReadOnly(m_root + "setup.exe");
    makeFile("ro.txt", "r", kJune1);
    makeReadOnly(m_root + "ro.txt");
    makeFile("run.BAT", "@echo", kJune1);
    makeFile("tool.com.txt", "t", kJune1);
    fs::create_symlink("name", m_root + "ln");

    struct Case {
        const char* argument;
        const char* want;
    };
    // Both setup.exe and run.BAT are listed as executable, but only the last extension counts, so
    // tool.com.txt is not. A read-only file loses its w bits, so the read-only setup.exe reads
    // -r-xr-xr-x. Times in 2024, m_now's year, show hour and minute, while 2003 and the future
    // 2025 show the year instead.
    const Case cases[] = {
        {"name", "-rw-rw-rw-   1 ftp      ftp         1234 Apr 05 14:03 name\r\n"},
        {"old.txt", "-rw-rw-rw-   1 ftp      ftp           10 Nov 02  2003 old.txt\r\n"},
        {"later.txt", "-rw-rw-rw-   1 ftp      ftp            0 Jan 01  2025 later.txt\r\n"},
        {"setup.exe", "-r-xr-xr-x   1 ftp      ftp            2 Jun 01 10:00 setup.exe\r\n"},
        {"ro.txt", "-r--r--r--   1 ftp      ftp            1 Jun 01 10:00 ro.txt\r\n"},
        {"run.BAT", "-rwxrwxrwx   1 ftp      ftp            5 Jun 01 10:00 run.BAT\r\n"},
        {"tool.com.txt", "-rw-rw-rw-   1 ftp      ftp            1 Jun 01 10:00 tool.com.txt\r\n"},
        // A symbolic link shows what it points at, its size and time included.
        {"ln", "lrw-rw-rw-   1 ftp      ftp         1234 Apr 05 14:03 ln -> name\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list(m_root, c.argument), c.want) << c.argument;
    }
}

TEST_F(ListingTest, TheCurrentYearIsTheLocalYearOfNow)
{
    makeFile("f", "x", {2024, 4, 5, 14, 3, 0, 0});
    EXPECT_NE(list(m_root, "f").find(" Apr 05 14:03 f"), std::string::npos);

    // With "now" in 2025, the same 2024 file shows its year instead of its time.
    m_now = localPoint({2025, 1, 1, 0, 30, 0, 0});
    EXPECT_NE(list(m_root, "f").find(" Apr 05  2024 f"), std::string::npos);

    // 23:30 UTC on the last day of 2024 is already 2025 here.
    makeFile("g", "x", {2025, 1, 1, 0, 10, 0, 0});
    // 23:30 local on 31 December plus one hour is 00:30 local on 1 January 2025, so g's 2025 date
    // counts as the current year and shows a time.
    m_now = localPoint({2024, 12, 31, 23, 30, 0, 0}) + std::chrono::hours(1);
    EXPECT_NE(list(m_root, "g").find(" Jan 01 00:10 g"), std::string::npos);
}

TEST_F(ListingTest, ADirectoryListsItsContents)
{
    makeFile("a.txt", "hello", kJune1);
    makeFile(".hidden", "h", kJune1);
    writeFile("root/sub/inner.txt", "in");
    touch(m_root + "sub/inner.txt", kJune1);
    touch(m_root + "sub", kJune1);
    touch(m_root, kJune1);
    // dir() holds root, and root's ".." line lists it, so it gets the same time too.
    touch(dir(), kJune1);

    // "." and ".." come first and hidden entries are left out. The same text comes from an empty
    // argument, from ".", from ".." in sub/, and from an absolute path with "/" as the working
    // directory.
    const std::string rootListing =
        "drw-rw-rw-   1 ftp      ftp            0 Jun 01 10:00 .\r\n"
        "drw-rw-rw-   1 ftp      ftp            0 Jun 01 10:00 ..\r\n"
        "-rw-rw-rw-   1 ftp      ftp            5 Jun 01 10:00 a.txt\r\n"
        "drw-rw-rw-   1 ftp      ftp            0 Jun 01 10:00 sub\r\n";
    EXPECT_EQ(list(m_root, ""), rootListing);
    EXPECT_EQ(list(m_root, "."), rootListing);
    EXPECT_EQ(list(m_root + "sub/", ".."), rootListing);
    EXPECT_EQ(list("/", m_root), rootListing);
    // Hidden entries are left out of LIST but not out of NLST.
    EXPECT_EQ(list(m_root, "", false), ".\r\n..\r\n.hidden\r\na.txt\r\nsub\r\n");

    const std::string subListing =
        "drw-rw-rw-   1 ftp      ftp            0 Jun 01 10:00 .\r\n"
        "drw-rw-rw-   1 ftp      ftp            0 Jun 01 10:00 ..\r\n"
        "-rw-rw-rw-   1 ftp      ftp            2 Jun 01 10:00 inner.txt\r\n";
    EXPECT_EQ(list(m_root, "sub"), subListing);           // not just the line of "sub" itself
    EXPECT_EQ(list(m_root, "sub/"), subListing);
    EXPECT_EQ(list(m_root, "./sub/../sub"), subListing);
    EXPECT_EQ(list(m_root, "sub", false), ".\r\n..\r\ninner.txt\r\n");
    EXPECT_EQ(listingPattern(m_root, "sub"), m_root + "sub/*.*");
    EXPECT_EQ(patternDirectory(listingPattern(m_root, "sub")), m_root + "sub/");
}

TEST_F(ListingTest, PatternsListTheirMatchesAndMissingTargetsAreNotFound)
{
    makeFile("a.txt", "hello", kJune1);
    makeFile("b.txt", "hi", kJune1);
    makeFile("c.log", "log", kJune1);

    // Wildcards * and ? select among entries and add no "." or ".." lines.
    EXPECT_EQ(list(m_root, "*.txt"),
              "-rw-rw-rw-   1 ftp      ftp            5 Jun 01 10:00 a.txt\r\n"
              "-rw-rw-rw-   1 ftp      ftp            2 Jun 01 10:00 b.txt\r\n");
    EXPECT_EQ(list(m_root, "?.log", false), "c.log\r\n");

    // A target that matches nothing yields one line naming the full path that was searched, in
    // both listing forms.
    EXPECT_EQ(list(m_root, "missing"), m_root + "missing not found\r\n");
    EXPECT_EQ(list(m_root, "missing", false), m_root + "missing not found\r\n");
    EXPECT_EQ(list(m_root, "*.zip"), m_root + "*.zip not found\r\n");
    // Options are not recognised: "-la" is a name.
    EXPECT_EQ(list(m_root, "-la"), m_root + "-la not found\r\n");
    EXPECT_EQ(list(m_root, "nodir/x"), m_root + "nodir/x not found\r\n");
}

TEST_F(ListingTest, SizesBeyondFourGigabytesListWhole)
{
    writeFile("root/big.iso", "");
    const std::int64_t fiveGiB = 5LL * 1024 * 1024 * 1024;
    fs::resize_file(m_root + "big.iso", static_cast<std::uintmax_t>(fiveGiB));   // sparse
    touch(m_root + "big.iso", kJune1);

    // 5 * 1024^3 = 5368709120 bytes is listed in full, beyond the 32-bit range. A longer size
    // pushes the column right instead of being cut.
    EXPECT_EQ(list(m_root, "big.iso"), "-rw-rw-rw-   1 ftp      ftp   5368709120 Jun 01 10:00 big.iso\r\n");
    EXPECT_EQ(fileSize(m_root + "big.iso"), fiveGiB);

    platform::DirEntry huge;
    huge.size = 123456789012345;
    huge.modified = localPoint(kJune1);
    // detailedLine is called directly with a 15-digit size that no file has. 2024 is given as the
    // current year, so the June date shows its time.
    EXPECT_EQ(detailedLine(huge, "huge", false, 2024),
              "-rw-rw-rw-   1 ftp      ftp  123456789012345 Jun 01 10:00 huge\r\n");
}

TEST_F(ListingTest, PermanentLinksShowEverywhereButInTheirOwnDirectory)
{
    makeFile("a.txt", "hello", kJune1);
    writeFile("root/pub/p.txt", "p");
    // There are two links to the same directory, one with a trailing slash and one without. Only
    // the slashed path has a virtual directory, so Public's target shows as /pub/ while NoSlash's
    // shows the path as given.
    m_links.rebuild({{m_root + "pub/", "Public"}, {m_root + "pub", "NoSlash"}});
    m_virtualDirs.rebuild({{m_root + "pub/", "/pub/"}});
    // Both link lines carry the same size and date fields, although pub itself was never given
    // that time.
    const std::string publicLine = "lrw-rw-rw-   1 ftp      ftp          289 Apr 21 08:32 Public -> /pub/\r\n";
    const std::string noSlashLine = "lrw-rw-rw-   1 ftp      ftp          289 Apr 21 08:32 NoSlash -> " + m_root +
                                    "pub\r\n";

    const std::string rootListing = list(m_root, "");
    // Link lines follow every directory entry, in the order the table was built.
    EXPECT_TRUE(rootListing.ends_with(publicLine + noSlashLine)) << rootListing;
    EXPECT_TRUE(list(m_root, "", false).ends_with(publicLine + noSlashLine));
    // A pattern that matches nothing still shows the links, and no " not found".
    EXPECT_EQ(list(m_root, "missing"), publicLine + noSlashLine);

    // Listing the links' own directory, whether as the working directory, by name, or spelled
    // PUB/, leaves both link lines out.
    for (const std::string& ownDir : {list(m_root + "pub/", ""), list(m_root, "pub"), list(m_root, "PUB/")}) {
        EXPECT_EQ(ownDir.find("Public"), std::string::npos) << ownDir;
        EXPECT_EQ(ownDir.find("NoSlash"), std::string::npos) << ownDir;
    }
    EXPECT_NE(list(m_root, "pub").find(" p.txt\r\n"), std::string::npos);
}

TEST_F(ListingTest, ShortcutsAreShownAsLinksToTheirTarget)
{
    // The shortcut content is this header, a NUL, the rest of the target path, and two NULs. The
    // listing joins "C:\" and that path as the link target.
    const std::string header = std::string(101, 'L') + "C:\\"s;
    makeFile("doc.lnk", header + "\0docs\\a.txt\0\0"s, kJune1);
    makeFile("setup.LNK", header + "\0apps\\setup.exe\0\0"s, kJune1);
    fs::create_directory(m_root + "folder.lnk");
    touch(m_root + "folder.lnk", kJune1);

    // *.lnk matches doc.lnk and the folder but not setup.LNK. A .lnk file is shown as a link
    // without its extension, with its own file size (117 = 101 + 3 + 1 + 10 + 2 bytes). A
    // directory named .lnk stays a directory.
    EXPECT_EQ(list(m_root, "*.lnk"),
              "lrw-rw-rw-   1 ftp      ftp          117 Jun 01 10:00 doc -> C:\\docs\\a.txt\r\n"
              "drw-rw-rw-   1 ftp      ftp            0 Jun 01 10:00 folder.lnk\r\n");
    const std::string all = list(m_root, "");
    // A shortcut to an .exe is listed with x bits, and its size of 121 reflects the longer target
    // path.
    EXPECT_NE(all.find("lrwxrwxrwx   1 ftp      ftp          121 Jun 01 10:00 setup -> C:\\apps\\setup.exe\r\n"),
              std::string::npos)
        << all;
    // NLST keeps the full file name, doc.lnk.
    EXPECT_NE(list(m_root, "", false).find("\r\ndoc.lnk\r\n"), std::string::npos);
}

// Names, link targets and shortcut targets come from whoever can write the
// directory: a CR or LF in them must not split a line or forge another one.
TEST_F(ListingTest, ControlCharactersInNamesAndTargetsNeverMakeLines)
{
    const std::string header = std::string(101, 'L') + "C:\\"s;
    makeFile("evil.LNK", header + "\0x\r\n226 fake\0\0"s, kJune1);
    makeFile("two\r\nlines", "", kJune1);
    // This symlink target carries a CR LF and a forged reply, just like the shortcut target and
    // the file name above.
    fs::create_symlink("/tmp\r\n550 forged", m_root + "link");
    for (const bool detailed : {true, false}) {
        const std::string text = list(m_root, "", detailed);
        std::size_t lines = 0;
        // Every LF must follow a CR and every CR must precede an LF, so CR and LF appear only in
        // the listing's own line endings.
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] == '\n') {
                ++lines;
                EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << "a bare LF in: " << text;
            } else if (text[at] == '\r') {
                EXPECT_TRUE(at + 1 < text.size() && text[at + 1] == '\n') << "a bare CR in: " << text;
            }
        }
        EXPECT_EQ(lines, 5u) << ". .. evil.LNK link two?lines: " << text; // "." and ".." included
        EXPECT_NE(text.find("two??lines\r\n"), std::string::npos) << text;
    }
    const std::string text = list(m_root, "");
    EXPECT_NE(text.find(" evil -> C:\\x??226 fake\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" link -> /tmp??550 forged\r\n"), std::string::npos) << text;
}

// A listing is made in pieces as it is read: the pieces add up to the whole,
// and a stream rewinds to its start.
TEST_F(ListingTest, ListingsAreMadeInPiecesAndRewind)
{
    // 200 files of 0 to 199 bytes make a listing far longer than one 1000-byte piece.
    for (int i = 0; i < 200; ++i)
        makeFile("file" + std::to_string(i) + ".txt", std::string(static_cast<std::size_t>(i), 'x'), kJune1);
    // A link entry makes the producer emit a link line as well, which must appear in the pieces
    // just as in the whole.
    m_links[2] = {"/elsewhere/", "shortcut"};
    const std::string whole = list(m_root, "");
    ASSERT_NE(whole.find("file199.txt\r\n"), std::string::npos);
    ASSERT_NE(whole.find(" shortcut -> /elsewhere/\r\n"), std::string::npos);

    ListingProducer producer(listingPattern(m_root, ""), true, m_links, m_virtualDirs, m_now);
    std::string pieces;
    int calls = 0;
    for (bool more = true; more; ++calls) {
        const std::size_t before = pieces.size();
        // produce appends to pieces and returns whether more remains. A piece may run somewhat
        // past 1000 bytes to finish a line, which the 1200 bound allows.
        more = producer.produce(pieces, 1000);
        EXPECT_EQ(pieces.substr(pieces.size() - 2), "\r\n") << "pieces end with whole lines";
        EXPECT_LT(pieces.size() - before, 1200u);
    }
    EXPECT_GT(calls, 5);
    EXPECT_EQ(pieces, whole);

    ListingStream stream(std::make_unique<ListingProducer>(listingPattern(m_root, ""), true, m_links,
                                                           m_virtualDirs, m_now));
    std::string first(100, '\0');
    // After a partial read, seekg(0) must bring back the whole listing from its first byte.
    stream.read(first.data(), 100);
    EXPECT_EQ(first, whole.substr(0, 100));
    stream.seekg(0);
    std::ostringstream all;
    all << stream.rdbuf();
    EXPECT_EQ(all.str(), whole);
}

TEST_F(ListingTest, MdtmIsTheModificationTimeInUtc)
{
    makeFile("noon.txt", "x", {2024, 3, 10, 12, 0, 0, 0});
    makeFile("ms.txt", "x", {2024, 3, 10, 12, 0, 0, 250});
    writeFile("root/sub/x", "x");
    touch(m_root + "sub", {1999, 12, 31, 23, 59, 59, 0});

    // Under the fixed one-hour offset, local noon on 10 March is 11:00 UTC, and the 250 ms are
    // kept as the fraction.
    EXPECT_EQ(mdtmTimeText(m_root + "noon.txt"), "20240310110000.000");
    EXPECT_EQ(mdtmTimeText(m_root + "ms.txt"), "20240310110000.250");
    // A directory path with a trailing slash works too: 23:59:59 local becomes 22:59:59 UTC the
    // same day.
    EXPECT_EQ(mdtmTimeText(m_root + "sub/"), "19991231225959.000");
    EXPECT_EQ(mdtmTimeText(m_root + "missing"), std::nullopt);

    // Each file's own offset counts, not the one in force now.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    makeFile("summer.txt", "x", {2024, 7, 1, 12, 0, 0, 0});
    makeFile("winter.txt", "x", {2024, 1, 1, 12, 0, 0, 0});
    // With summer time in force, local noon on 1 July is 10:00 UTC, a two-hour offset, while local
    // noon on 1 January stays at 11:00 UTC.
    EXPECT_EQ(mdtmTimeText(m_root + "summer.txt"), "20240701100000.000");
    EXPECT_EQ(mdtmTimeText(m_root + "winter.txt"), "20240101110000.000");
}

TEST_F(ListingTest, FileSizeFindsHiddenAndReadOnlyFiles)
{
    makeFile(".hidden", "abc", kJune1);
    makeFile("ro.txt", "abcd", kJune1);
    makeReadOnly(m_root + "ro.txt");

    // .hidden is 3 bytes and the read-only ro.txt is 4. A file left out of listings is still found
    // by fileSize.
    EXPECT_EQ(fileSize(m_root + ".hidden"), 3);
    EXPECT_EQ(fileSize(m_root + "ro.txt"), 4);
    EXPECT_EQ(fileSize(m_root + "missing"), -1);
    EXPECT_EQ(fileSize(m_root + "*.txt"), -1);     // an exact lookup, no wildcards
}

} // namespace
} // namespace vesk2::ftpserver
