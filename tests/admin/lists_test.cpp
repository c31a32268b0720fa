// The three server list files: reading, writing, the entry limit, damaged
// lines and files, and keeping edits made on disk by another process.

#include "admin/server_lists.h"
#include "support/sandbox.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vesk2::admin {
namespace {

using ftpserver::PermanentLinkEntry;
using ftpserver::VirtualDirEntry;

// Flattens each virtual directory entry into "DirectoryPath=VirtualMap" so a whole list compares
// against one vector of strings; {"/srv/pub/", "/pub/"} becomes "/srv/pub/=/pub/".
std::vector<std::string> pairsOf(const VirtualDirList& list)
{
    std::vector<std::string> out;
    for (const VirtualDirEntry& e : list.entries())
        out.push_back(e.DirectoryPath + "=" + e.VirtualMap);
    return out;
}

// Builds `count` CRLF-ended lines "10.0.i." for i from `from` upwards; numbered(3, 1) is
// "10.0.1.\r\n10.0.2.\r\n10.0.3.\r\n", so numbered(130) without its first line equals
// numbered(129, 1).
std::string numbered(int count, int from = 0)
{
    std::string bytes;
    for (int i = from; i < from + count; ++i)
        bytes += "10.0." + std::to_string(i) + ".\r\n";
    return bytes;
}

// Fixture on a sandbox directory: fileOf reads a list file back byte for byte, and exists looks
// for it on disk under path(name).
class ListsTest : public test::Sandbox {
protected:
    std::string fileOf(const std::string& name) const { return readFile(name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
};

// Every problem line of a read, joined, for finding texts in.
std::string problemsOf(const std::string& path, const ListRead& read)
{
    // Problems are joined with line feeds so one find() searches all of them, and the joined text
    // doubles as the failure message.
    std::string all;
    for (const std::string& line : describeRead(path, read))
        all += line + "\n";
    return all;
}

// One unusable line never costs the lines after it: in deny mode those are
// addresses that would otherwise get in.
TEST_F(ListsTest, EveryUsableIpLineIsAnEntryAndBadOnesAreSkippedByNumber)
{
    // One file's bytes, the entries expected from it, and the line numbers its skipped-line
    // reports must start with.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> want;
        std::vector<std::string> skipped; // the line numbers reported, "line N ..."
    };
    const Case cases[] = {
        {"crlf, empty line dropped", "10.1.\r\n\r\n192.168.*\r\n", {"10.1.", "192.168.*"}, {}},
        {"bare line feeds", "10.1.\n192.168.0.1\n", {"10.1.", "192.168.0.1"}, {}},
        {"blank and tab kept as text", " 10.1.\t\r\n", {" 10.1.\t"}, {}},
        {"last line without line end", "10.1.\r\n192.16", {"10.1.", "192.16"}, {}},
        {"NUL inside a line", std::string("10.1.\r\n1") + '\0' + "2\r\n3.4.\r\n", {"10.1.", "3.4."}, {"line 2"}},
        {"escape sequence", "10.1.\r\na\x1b[2J\r\nb\r\n", {"10.1.", "b"}, {"line 2"}},
        {"lone CR inside a line", "10.1.\r\n10.\r2.\r\n10.3.", {"10.1.", "10.3."}, {"line 2"}},
        {"line too long", "10.1.\r\n" + std::string(kMaxListLineLength + 1, '1') + "\r\n3.\r\n", {"10.1.", "3."},
         {"line 2"}},
        {"two bad lines", "\x01\r\n10.1.\r\n\r\n\x7f\r\n10.2.\r\n", {"10.1.", "10.2."}, {"line 1", "line 4"}},
    };
    // Each case rewrites the file and builds a fresh list, so nothing read in one case carries
    // into the next.
    for (const Case& c : cases) {
        writeFile(kIpListFile, c.bytes);
        IpList list(dir(), kIpListFile);
        const ListRead& read = list.load();
        EXPECT_EQ(list.entries(), c.want) << c.name;
        // ASSERT and not EXPECT, because the loop below indexes read.skipped up to the size of
        // c.skipped.
        ASSERT_EQ(read.skipped.size(), c.skipped.size()) << c.name << ": " << problemsOf(list.path(), read);
        for (std::size_t i = 0; i < c.skipped.size(); ++i)
            EXPECT_EQ(read.skipped[i].rfind(c.skipped[i] + " ", 0), 0u) << c.name << ": " << read.skipped[i];
        // A read counts as damaged exactly when some line was skipped; none of these files is big
        // enough to be cut short.
        EXPECT_EQ(read.damaged(), !c.skipped.empty()) << c.name;
        EXPECT_TRUE(read.cutShort.empty()) << c.name;
        // Loading is not an edit, so a later save has nothing of its own to write.
        EXPECT_FALSE(list.changed()) << c.name;
    }
}

TEST_F(ListsTest, PairFilesAreReadTwoLinesAtATimeAndBadPairsAreSkipped)
{
    struct Case {
        const char* name;
        const char* bytes;
        std::vector<std::string> want;
        std::vector<std::string> skipped;
    };
    const Case cases[] = {
        {"pair with empty first line dropped", "/srv/pub/\r\n/pub/\r\n\r\n/orphan/\r\n/x/\r\n/y/\r\n",
         {"/srv/pub/=/pub/", "/x/=/y/"}, {}},
        {"blank line at the end", "/a/\r\n/b/\r\n\r\n", {"/a/=/b/"}, {}},
        {"last line without line end", "/a/\r\n/b/\r\n/c/\r\n/d/", {"/a/=/b/", "/c/=/d/"}, {}},
        {"second line missing", "/srv/pub/\r\n/pub/\r\n/srv/half/\r\n", {"/srv/pub/=/pub/"}, {"line 3"}},
        {"empty name, pairs after it kept", "/a/\r\n\r\n/b/\r\n/c/\r\n", {"/b/=/c/"}, {"line 2"}},
        {"control character in a name", "/a/\r\n/\x1b]0;x\x07/\r\n/b/\r\n/c/\r\n", {"/b/=/c/"}, {"line 2"}},
        {"control character in a directory", "/a\x01/\r\n/x/\r\n/b/\r\n/c/\r\n", {"/b/=/c/"}, {"line 1"}},
    };
    for (const Case& c : cases) {
        writeFile(kVirtualDirFile, c.bytes);
        VirtualDirList list(dir(), kVirtualDirFile);
        // Constructing a list reads nothing; entries appear only after load().
        EXPECT_EQ(pairsOf(list), std::vector<std::string>{}) << "not loaded yet";
        const ListRead& read = list.load();
        EXPECT_EQ(pairsOf(list), c.want) << c.name;
        // ASSERT for the same reason as the IP test: the loop indexes read.skipped by c.skipped's
        // size.
        ASSERT_EQ(read.skipped.size(), c.skipped.size()) << c.name << ": " << problemsOf(list.path(), read);
        for (std::size_t i = 0; i < c.skipped.size(); ++i)
            EXPECT_EQ(read.skipped[i].rfind(c.skipped[i] + " ", 0), 0u) << c.name << ": " << read.skipped[i];
    }

    // Permanent links are read by the same rule.
    writeFile(kPermanentLinkFile, "/srv/a\r\n\r\n/srv/b\r\nb\r\n");
    PermanentLinkList links(dir(), kPermanentLinkFile);
    const ListRead& read = links.load();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links.entries()[0].LinkName, "b");
    EXPECT_NE(problemsOf(links.path(), read).find(links.path() + " line 2 is empty"), std::string::npos)
        << problemsOf(links.path(), read);
}

// Only a file beyond the size limit is read no further, and only up to its
// last whole line there: no half line becomes an entry.
TEST_F(ListsTest, AnOversizedFileIsReadUpToItsLastWholeLineWithinTheLimit)
{
    // A line of 1000 digits plus CRLF, so each line adds 1002 bytes to the file.
    const std::string line = std::string(1000, '1') + "\r\n"; // 1002 bytes
    std::string bytes;
    // The loop stops at the first size at or above kMaxListFileBytes - 500, so the 1000-byte line
    // added next always takes the file past the limit.
    while (bytes.size() < kMaxListFileBytes - 500)
        bytes += line;
    bytes += std::string(998, '2') + "\r\n"; // crosses the limit
    writeFile(kIpListFile, bytes);
    IpList list(dir(), kIpListFile);
    const ListRead& read = list.load();
    // The last entry must be a whole line of '1's; the line of '2's that crosses the limit must
    // not turn up cut in half.
    EXPECT_FALSE(read.cutShort.empty());
    EXPECT_TRUE(read.damaged());
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.entries().back(), std::string(1000, '1'));
    EXPECT_NE(problemsOf(list.path(), read).find("is not read"), std::string::npos) << problemsOf(list.path(), read);
}

TEST_F(ListsTest, SaveWritesTheLayoutAndRecreatesEveryFile)
{
    ServerLists lists(dir());
    // load() returns the problems of all three files; a file that does not exist adds none and
    // leaves its list empty.
    EXPECT_TRUE(lists.load().empty()) << "missing files are no problem";
    EXPECT_TRUE(lists.ipList().empty());

    ASSERT_EQ(lists.ipList().add("192.168.0.*"), AddResult::Added);
    ASSERT_EQ(lists.ipList().add("10.1."), AddResult::Added);
    ASSERT_EQ(lists.virtualDirs().add(VirtualDirEntry{"/srv/files/", "/pub/"}), AddResult::Added);
    // save() returns the problems met while writing; an empty result means every file was written.
    EXPECT_TRUE(lists.save().empty());

    // Each entry is one CRLF-ended line in list order; a virtual directory is two such lines,
    // directory first, then its name.
    EXPECT_EQ(fileOf(kIpListFile), "192.168.0.*\r\n10.1.\r\n");
    EXPECT_EQ(fileOf(kVirtualDirFile), "/srv/files/\r\n/pub/\r\n");
    EXPECT_TRUE(exists(kPermanentLinkFile)) << "an empty list still gets its file";
    EXPECT_EQ(fileOf(kPermanentLinkFile), "");

    // A second ServerLists on the same directory reads back exactly what was saved.
    ServerLists again(dir());
    again.load();
    EXPECT_EQ(again.ipList().entries(), (std::vector<std::string>{"192.168.0.*", "10.1."}));
    EXPECT_EQ(pairsOf(again.virtualDirs()), std::vector<std::string>{"/srv/files/=/pub/"});

    again.permanentLinks().add(PermanentLinkEntry{"/srv/docs", "docs"});
    // Removal takes indexes: index 0 goes, and 7, past the two entries, removes nothing, so only
    // "10.1." is left in the file.
    again.ipList().remove({0, 7});
    EXPECT_TRUE(again.save().empty());
    EXPECT_EQ(fileOf(kPermanentLinkFile), "/srv/docs\r\ndocs\r\n");
    EXPECT_EQ(fileOf(kIpListFile), "10.1.\r\n");
}

// add() refuses what could not be read back as lines: an empty entry, a line end or NUL inside it,
// or an empty link name; a tab is ordinary text.
TEST_F(ListsTest, EntriesThatALineCannotHoldAreRefused)
{
    IpList ips(dir(), kIpListFile);
    PermanentLinkList links(dir(), kPermanentLinkFile);
    EXPECT_EQ(ips.add(""), AddResult::NotStorable);
    EXPECT_EQ(ips.add("10.1.\r\n10.2."), AddResult::NotStorable);
    // The length 4 keeps the NUL in the string; built from the literal alone, the string would end
    // before it.
    EXPECT_EQ(ips.add(std::string("10.\0", 4)), AddResult::NotStorable);
    EXPECT_EQ(links.add(PermanentLinkEntry{"/srv/a\nb", "x"}), AddResult::NotStorable);
    EXPECT_EQ(links.add(PermanentLinkEntry{"/srv/a", ""}), AddResult::NotStorable);
    EXPECT_EQ(links.add(PermanentLinkEntry{"/srv/tab\there", "x"}), AddResult::Added);
    EXPECT_TRUE(ips.empty());
    EXPECT_EQ(links.size(), 1u);
}

TEST_F(ListsTest, AtMost128EntriesAreInForceAndTheRestIsKept)
{
    IpList list(dir(), kIpListFile);
    // Fills the list to kMaxListEntries through add(), each entry distinct.
    for (std::size_t i = 0; i < kMaxListEntries; ++i)
        ASSERT_EQ(list.add("10.0." + std::to_string(i) + "."), AddResult::Added);
    EXPECT_TRUE(list.full());
    EXPECT_EQ(list.add("10.9."), AddResult::ListFull);
    EXPECT_EQ(list.size(), kMaxListEntries);

    // A file with more (edited by hand) loses nothing, but only 128 count.
    const std::string bytes = numbered(130);
    writeFile(kIpListFile, bytes);
    // After loading, the list holds the file's 130 entries in place of the 128 added in memory.
    const ListRead& read = list.load();
    EXPECT_EQ(read.excess, 2u);
    // Entries beyond the limit are reported as excess, not as damage.
    EXPECT_FALSE(read.damaged());
    EXPECT_NE(problemsOf(list.path(), read).find("2 entries beyond 128"), std::string::npos);
    EXPECT_EQ(list.size(), 130u);
    // Only the first 128 are in force, so the last one in force is 10.0.127.
    EXPECT_EQ(list.inForce().size(), kMaxListEntries);
    EXPECT_EQ(list.inForce().back(), "10.0.127.");
    // With 130 entries the list is still over the limit, so adding is still refused.
    EXPECT_EQ(list.add("10.9."), AddResult::ListFull);
    list.remove({0});
    EXPECT_TRUE(list.save().empty());
    // Removing 10.0.0. leaves 10.0.1. to 10.0.129.; all 129 are saved, even those beyond the
    // limit.
    EXPECT_EQ(fileOf(kIpListFile), numbered(129, 1));
}

TEST_F(ListsTest, RebuildFillsTheRuntimeTablesInListOrder)
{
    ServerLists lists(dir());
    lists.virtualDirs().add(VirtualDirEntry{"/srv/a/", "/a/"});
    lists.virtualDirs().add(VirtualDirEntry{"/srv/b/", "/b/"});
    lists.permanentLinks().add(PermanentLinkEntry{"/srv/docs", "docs"});
    ftpserver::VirtualDirTable dirs;
    ftpserver::PermanentLinkTable links;
    // A stale entry in slot 5 shows that rebuilding also clears slots the lists do not fill.
    links[5] = PermanentLinkEntry{"/stale", "stale"};
    rebuildTables(lists, dirs, links);
    EXPECT_EQ(dirs[0].VirtualMap, "/a/");
    EXPECT_EQ(dirs[1].DirectoryPath, "/srv/b/");
    // The slot after the last virtual directory stays free.
    EXPECT_TRUE(dirs[2].isFree());
    EXPECT_EQ(links[0].LinkName, "docs");
    EXPECT_TRUE(links[5].isFree()) << "what the list no longer holds leaves the table";
}

TEST_F(ListsTest, ADamagedFileIsNotRewrittenUntilTheListChanges)
{
    const std::string bytes = "10.1.\r\n10.2.\r\n\x01garbage\r\n10.3.\r\n";
    writeFile(kIpListFile, bytes);
    IpList list(dir(), kIpListFile);
    const ListRead& read = list.load();
    ASSERT_TRUE(read.damaged());
    EXPECT_NE(problemsOf(list.path(), read).find(list.path() + " line 3 holds a control character"), std::string::npos)
        << problemsOf(list.path(), read);
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"10.1.", "10.2.", "10.3."}));

    // Nothing has touched the file since load, so there is nothing to reload.
    EXPECT_EQ(list.reloadIfChanged(), ReloadOutcome::Unchanged);
    // Neither the list nor the file changed, so the damaged file is not rewritten and no
    // ".damaged" copy is made.
    EXPECT_TRUE(list.save().empty());
    EXPECT_EQ(fileOf(kIpListFile), bytes) << "reading and an unchanged save leave the file alone";
    EXPECT_FALSE(exists(std::string(kIpListFile) + ".damaged"));

    // The first real change lets save rewrite the file; its old bytes, bad line included, are
    // first put in kIpListFile + ".damaged".
    list.add("10.4.");
    EXPECT_TRUE(list.save().empty());
    EXPECT_EQ(fileOf(kIpListFile), "10.1.\r\n10.2.\r\n10.3.\r\n10.4.\r\n") << "every usable entry is written back";
    EXPECT_EQ(fileOf(std::string(kIpListFile) + ".damaged"), bytes) << "the skipped line is kept aside";
}

TEST_F(ListsTest, AFileThatCannotBeReadIsNeverOverwritten)
{
    // A directory at the file's path makes reading fail.
    std::filesystem::create_directory(path(kVirtualDirFile));
    VirtualDirList list(dir(), kVirtualDirFile);
    const ListRead& read = list.load();
    EXPECT_EQ(read.status, ListRead::Status::Unreadable);
    EXPECT_FALSE(problemsOf(list.path(), read).empty());
    EXPECT_TRUE(list.empty());
    list.add(VirtualDirEntry{"/srv/a/", "/a/"});
    // An unreadable file is not replaced: save reports a problem and the directory stays where it
    // was.
    EXPECT_FALSE(list.save().empty());
    EXPECT_TRUE(std::filesystem::is_directory(path(kVirtualDirFile)));
}

// A server started with the lists loaded; meanwhile another process edits the
// same files. Nothing either side did may be lost.
TEST_F(ListsTest, EditsMadeOnDiskSurviveTheServersSave)
{
    writeFile(kIpListFile, "10.1.\r\n10.2.\r\n");
    IpList server(dir(), kIpListFile);
    server.load();

    // Untouched in memory: the file as edited wins, and is not rewritten.
    writeFile(kIpListFile, "10.1.\r\n10.2.\r\n10.3.\r\n");
    // The save finds the file edited and takes its version into memory instead of writing over it.
    EXPECT_TRUE(server.save().empty());
    EXPECT_EQ(fileOf(kIpListFile), "10.1.\r\n10.2.\r\n10.3.\r\n");
    EXPECT_EQ(server.entries(), (std::vector<std::string>{"10.1.", "10.2.", "10.3."}));
    // Having already taken the edit, the list finds nothing new to reload.
    EXPECT_EQ(server.reloadIfChanged(), ReloadOutcome::Unchanged);

    // Both sides edited: the memory edits are replayed onto the file's version.
    server.remove({1});   // 10.2. removed here
    server.add("10.8.");  // and 10.8. added
    // The other process adds 10.0. and 10.5. and still holds 10.2.
    writeFile(kIpListFile, "10.0.\r\n10.1.\r\n10.2.\r\n10.3.\r\n10.5.\r\n");
    // The file's version is taken and the memory edits are replayed on it: 10.2. is removed and
    // 10.8. appended at the end.
    EXPECT_EQ(server.reloadIfChanged(), ReloadOutcome::Merged);
    EXPECT_EQ(server.entries(), (std::vector<std::string>{"10.0.", "10.1.", "10.3.", "10.5.", "10.8."}));
    EXPECT_TRUE(server.save().empty());
    EXPECT_EQ(fileOf(kIpListFile), "10.0.\r\n10.1.\r\n10.3.\r\n10.5.\r\n10.8.\r\n");

    // A clear here does not wipe what was added there.
    server.clear();
    writeFile(kIpListFile, "10.0.\r\n10.1.\r\n10.3.\r\n10.5.\r\n10.8.\r\n10.9.\r\n");
    EXPECT_TRUE(server.save().empty());
    // Replaying the clear removes only those five entries, so the entry added on disk survives.
    EXPECT_EQ(fileOf(kIpListFile), "10.9.\r\n");
}

TEST_F(ListsTest, ReloadTakesAFileEditedOnDiskForPairsToo)
{
    ServerLists lists(dir());
    lists.load();
    // Right after load() no file has changed on disk.
    EXPECT_FALSE(lists.reloadIfChanged());
    writeFile(kPermanentLinkFile, "/srv/docs\r\ndocs\r\n");
    // The bool result is true when a file changed on disk and was read again.
    EXPECT_TRUE(lists.reloadIfChanged());
    ASSERT_EQ(lists.permanentLinks().size(), 1u);
    EXPECT_EQ(lists.permanentLinks().entries()[0].LinkName, "docs");
    // Entries read from the file are not memory edits, so changed() stays false.
    EXPECT_FALSE(lists.permanentLinks().changed());
    EXPECT_FALSE(lists.reloadIfChanged());

    // The other process removed the file: that is its edit too.
    std::filesystem::remove(path(kPermanentLinkFile));
    EXPECT_TRUE(lists.reloadIfChanged());
    EXPECT_TRUE(lists.permanentLinks().empty());
}

} // namespace
} // namespace vesk2::admin
