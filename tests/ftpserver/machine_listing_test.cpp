// Machine listings: the pieces of a line (facts, selection, perm), then MLSD
// and MLST against a sandbox tree through a real client, with the owner's
// rights, permanent links, virtual directories and refusals as LIST sees them.

#include "data_test_support.h"
#include "ftpserver/directory_rights.h"
#include "ftpserver/listing.h"
#include "ftpserver/machine_listing.h"
#include "ftpserver/mlst_facts.h"
#include "platform/clock.h"
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

using namespace vesk2;
using namespace vesk2::ftpserver;
using namespace vesk2::test;

namespace {

namespace fs = std::filesystem;

// ---- the pieces ------------------------------------------------------------------------

TEST(MlstFactsTest, SelectionIsParsedAndShownInFactOrder)
{
    // Each case pairs a selection with the mask it parses to, or nullopt when the whole selection
    // is rejected. Case does not matter, and the last ';' may be left off. Empty parts, unknown
    // names and "x=y" are skipped. A blank, a tab or a DEL anywhere rejects every fact, so "type;
    // size;" gives nullopt rather than mfType.
    struct Case {
        const char* text;
        std::optional<unsigned> want;
    };
    const Case cases[] = {
        {"", 0u},
        {"type;", mfType},
        {"type", mfType},
        {"SIZE;Type;", mfType | mfSize},
        {"unique;perm;modify;size;type;", kAllMlstFacts},
        {"bogus;;type;x=y;", mfType},
        {"type; size;", std::nullopt},
        {"type;\tsize", std::nullopt},
        {"ty\x7Fpe", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseMlstFacts(c.text), c.want) << c.text;
    // The listing follows a fixed fact order (type, size, modify, perm, unique), not the order of
    // the bits or of the client's text.
    EXPECT_EQ(mlstFactList(mfSize | mfUnique | mfType), "type;size;unique;");
    EXPECT_EQ(mlstFactList(0), "");
    // The feature list always names all five facts and stars the selected ones, so mfModify|mfPerm
    // marks only modify and perm.
    EXPECT_EQ(mlstFeatureFacts(mfModify | mfPerm), "type;size;modify*;perm*;unique;");
}

TEST(MachineLineTest, PermLettersFollowTheOperationsAllowed)
{
    // file is the letters for a file, worked out from the rights of the directory that holds it.
    // dir is the letters for a directory, from its own rights (c, e, l, m, p) plus its parent's
    // delete and rename (d, f). The letters come out sorted, so full rights give "cdeflmp". The
    // parent's other rights add nothing, as the last case shows.
    struct Case {
        unsigned inItself;
        unsigned inParent;
        const char* file; // a file in `inItself`
        const char* dir;  // a directory with `inItself`, held by `inParent`
    };
    const Case cases[] = {
        {kAllDirOperations, kAllDirOperations, "adfrw", "cdeflmp"},
        {0, 0, "", ""},
        {fdoRetrieve, 0, "r", ""},
        {fdoStore, 0, "aw", "c"},
        {fdoList, 0, "", "el"},
        {fdoMakeDirectory, 0, "", "m"},
        {fdoDelete, 0, "d", "p"},
        {fdoRename, 0, "f", ""},
        {0, fdoDelete | fdoRename, "", "df"},
        {0, fdoRetrieve | fdoStore | fdoList | fdoMakeDirectory, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filePerm(c.inItself), c.file) << c.inItself;
        EXPECT_EQ(directoryPerm(c.inItself, c.inParent), c.dir) << c.inItself << " " << c.inParent;
    }
}

TEST(MachineLineTest, LinesCarryTheSelectedFactsAndNeverABrokenOne)
{
    // The size needs more than 32 bits, so a narrower type would print the wrong number.
    MachineEntry e;
    e.type = "file";
    e.size = 5000000000LL;
    e.modified = platform::fromUtcTime({1999, 12, 31, 23, 59, 58, 999});
    e.perm = "r";
    e.unique = "1U2";
    // The 999 ms are dropped, because modify has whole seconds only. The name is copied as it
    // stands, blank and ';' included, since the reader takes everything after the first blank.
    EXPECT_EQ(machineLine(e, kAllMlstFacts, "big file;x"),
              "type=file;size=5000000000;modify=19991231235958;perm=r;unique=1U2; big file;x");
    EXPECT_EQ(machineLine(e, mfSize | mfPerm, "n"), "size=5000000000;perm=r; n");
    EXPECT_EQ(machineLine(e, 0, "n"), " n");
    // A selected fact that is unset is left out rather than written empty, so size and perm vanish
    // here and only type stays.
    e.size.reset();
    e.perm.reset();
    EXPECT_EQ(machineLine(e, mfSize | mfPerm | mfType, "n"), "type=file; n");

    // The target is added after ':' only when it holds no blank, ';', CR or LF. Otherwise the type
    // falls back to the bare "OS.unix=slink", as the next cases show.
    EXPECT_EQ(linkType("/pub/"), "OS.unix=slink:/pub/");
    EXPECT_EQ(linkType("../a b"), "OS.unix=slink") << "a blank would end the facts";
    EXPECT_EQ(linkType("a;b"), "OS.unix=slink") << "a ';' would end the fact";
    EXPECT_EQ(linkType("a\rb"), "OS.unix=slink");
    EXPECT_EQ(linkType(""), "OS.unix=slink");
    // Blanks and ';' are allowed in a name because it comes last on the line; only CR and LF,
    // which would split the line, make a name unlistable.
    EXPECT_TRUE(machineListable("a b;c=d"));
    EXPECT_FALSE(machineListable("a\rb"));
    EXPECT_FALSE(machineListable("a\nb"));
    // The result always ends in '/', a trailing '/' on the input is ignored, and the root is its
    // own parent.
    EXPECT_EQ(parentDirectory("/a/b/"), "/a/");
    EXPECT_EQ(parentDirectory("/a/b"), "/a/");
    EXPECT_EQ(parentDirectory("/a/"), "/");
    EXPECT_EQ(parentDirectory("/"), "/");
}

// ---- MLSD and MLST through a client --------------------------------------------------------

struct Line {
    // Facts are keyed by the text before the first '=' of each fact, so "type=OS.unix=slink:/pub/"
    // keys "type" to "OS.unix=slink:/pub/".
    std::map<std::string, std::string> facts;
    std::string name;
};

// The lines of a machine listing by name; every line must end in CR LF and
// hold facts, a blank and a name.
std::map<std::string, Line> parseListing(const std::string& data)
{
    std::map<std::string, Line> lines;
    // Walks the data one CR LF at a time, and stops at the first piece that has no CR LF after it.
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t end = data.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without CR LF: " << data.substr(at);
            break;
        }
        const std::string text = data.substr(at, end - at);
        at = end + 2;
        // A lone CR or LF inside a line would mean a name that should have been left out has
        // leaked into the listing.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        // Facts never hold a blank, so the first blank ends them and the rest, even with blanks of
        // its own, is the name. A line with no facts starts with a blank and gives an empty fact
        // map.
        const std::size_t blank = text.find(' ');
        if (blank == std::string::npos) {
            ADD_FAILURE() << "no blank before the name: " << text;
            continue;
        }
        Line line;
        line.name = text.substr(blank + 1);
        std::istringstream facts(text.substr(0, blank));
        // getline drops the empty piece after the final ';', so "type=file;" yields one fact, not
        // two.
        for (std::string fact; std::getline(facts, fact, ';');) {
            const std::size_t eq = fact.find('=');
            EXPECT_NE(eq, std::string::npos) << text;
            line.facts[fact.substr(0, eq)] = fact.substr(eq + 1);
        }
        // Entries are keyed by name, so a second line with the same name is reported here and does
        // not overwrite the first.
        EXPECT_TRUE(lines.emplace(line.name, line).second) << "listed twice: " << line.name;
    }
    return lines;
}

class MachineListingTest : public DataPathFixture {
protected:
    void SetUp() override
    {
        DataPathFixture::SetUp();
        // home ends in '/', which the keys built from it and the names cut from it below rely on.
        home = dir();
        writeFile("a.txt", "hello\n");
        // A dot name, one holding CR and one holding LF are made so the listing tests can show
        // that all three are left out.
        writeFile(".hidden", "h");
        writeFile("cr\rname", "x");
        writeFile("lf\nname", "x");
        fs::create_directories(path("sub"));
        writeFile("sub/inner.txt", "inner");
        fs::create_directories(path("pub"));
        writeFile("pub/x.txt", "xx");
        // The link target is relative, and the link's type fact shows it as "a.txt".
        fs::create_symlink("a.txt", path("link.txt"));
        setUtc(path("a.txt"), {2003, 4, 5, 6, 7, 8, 0});
        setUtc(path("sub"), {2010, 1, 2, 3, 4, 5, 0});
        setUtc(path("pub"), {2011, 2, 3, 4, 5, 6, 0});
        // "pub-link" names home/pub as a permanent link, and "/public/" maps that same folder as a
        // virtual directory. Together they let the tests see a link shown through its virtual
        // path.
        server->PermanentLinks[0] = {home + "pub/", "pub-link"};
        server->VirtualDirs[0] = {home + "pub/", "/public/"};
    }

    // The ASSERTs stop only this helper, not the test that calls it.
    static void setUtc(const std::string& fullPath, const platform::DateTime& utc)
    {
        const std::optional<platform::TimePoint> when = platform::fromUtcTime(utc);
        ASSERT_TRUE(when);
        ASSERT_TRUE(platform::setModifiedTime(fullPath, *when)) << fullPath;
    }

    // Rights by directory; any other directory allows nothing. Records what was asked.
    void useRights(std::map<std::string, unsigned> rights)
    {
        // A directory is found only by its exact text, trailing '/' included; any other directory
        // gets 0 and so no letters. asked records every query in order, so a test can tell whether
        // rights were asked at all.
        server->OnDirectoryRights = [this, rights](TFtpServer&, TFtpCtrlSocket&, const std::string& directory,
                                                   unsigned& allowed) {
            asked.push_back(directory);
            const auto found = rights.find(directory);
            allowed = found == rights.end() ? 0 : found->second;
        };
    }

    // An owner that lets the session list only below `home`, and nothing in
    // `denied`: LIST and MLSD through OnBuildDirectory (a refused listing is
    // an empty one), MLST through OnValidateEntryInfo, as the policy does.
    void refuseOutsideHome(std::set<std::string> denied = {})
    {
        // A directory passes only if its text starts with home and is not one of denied.
        auto allowed = [this, denied](const std::string& directory) {
            return directory.rfind(home, 0) == 0 && !denied.count(directory);
        };
        // The listed directory is worked out from the argument the same way the listing does, so
        // the check applies to the same directory that would be listed.
        server->OnBuildDirectory = [this, allowed](TFtpServer&, TFtpCtrlSocket& c, std::string& argument, bool) {
            const std::string listed = patternDirectory(listingPattern(c.WorkDir, argument));
            checkedListings.push_back(listed);
            if (!allowed(listed)) {
                // The old stream is freed first and replaced by an empty one the session owns, so
                // a refused listing sends no data yet still ends with 226.
                c.freeStream();
                c.XferStream = std::make_unique<std::stringstream>();
                c.StreamOwned = true;
            }
        };
        server->OnValidateEntryInfo = [this, allowed](TFtpServer&, TFtpCtrlSocket&, const std::string& directory,
                                                      bool& ok) {
            checkedEntries.push_back(directory);
            ok = allowed(directory);
        };
    }

    std::vector<std::string> mlst(const std::string& argument)
    {
        // With no argument the command goes out as bare "MLST", with no trailing blank.
        return replyLines(*ctrl, "MLST" + (argument.empty() ? std::string() : " " + argument));
    }

    // The facts of an MLST reply's entry line.
    Line mlstEntry(const std::string& argument)
    {
        // A good reply is exactly three lines: "250-Listing name", one entry line that starts with
        // a blank, and "250 End". Anything else gives an empty Line.
        const std::vector<std::string> reply = mlst(argument);
        if (reply.size() != 3u) {
            ADD_FAILURE() << "MLST " << argument << ": " << testing::PrintToString(reply);
            return {};
        }
        EXPECT_EQ(reply[2], "250 End");
        EXPECT_EQ(reply[1].substr(0, 1), " ");
        // CR LF is added back because parseListing requires it at the end of every line.
        const auto lines = parseListing(reply[1].substr(1) + "\r\n");
        EXPECT_EQ(lines.size(), 1u);
        if (lines.empty())
            return {};
        EXPECT_EQ(reply[0], "250-Listing " + lines.begin()->second.name);
        return lines.begin()->second;
    }

    std::string home;
    std::vector<std::string> asked;
    std::vector<std::string> checkedListings;
    std::vector<std::string> checkedEntries;
};

TEST_F(MachineListingTest, MlsdShowsEveryEntryWithItsFacts)
{
    const std::string parent = parentDirectory(home);
    // home has store, so "." gets c and a.txt gets aw. parent's delete and rename turn into d and
    // f for ".", so "." shows "cdefl". sub has only list ("el"). work has no entry, so it gets 0
    // and an empty perm fact.
    useRights({{home, fdoRetrieve | fdoStore | fdoList},
               {home + "sub/", fdoList},
               {home + "pub/", kAllDirOperations},
               {parent, fdoDelete | fdoRename}});
    const Download d = download("MLSD", DataMode::dmPassive);
    ASSERT_EQ(d.replies, (std::vector<std::string>{"150 Opening data connection for directory list.",
                                                   "226 File sent ok"}));
    const auto lines = parseListing(d.data);
    std::set<std::string> names;
    for (const auto& [name, line] : lines)
        names.insert(name);
    // Hidden names are left out as LIST leaves them out; CR and LF cannot stand in a line.
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.txt", "link.txt", "pub", "sub", "work", "pub-link"}));

    const Line& a = lines.at("a.txt");
    EXPECT_EQ(a.facts, (std::map<std::string, std::string>{{"type", "file"},
                                                           {"size", "6"},
                                                           {"modify", "20030405060708"},
                                                           {"perm", "arw"},
                                                           {"unique", a.facts.at("unique")}}));
    // A symbolic link shows as a link, with the facts of what it points to.
    const Line& link = lines.at("link.txt");
    EXPECT_EQ(link.facts.at("type"), "OS.unix=slink:a.txt");
    EXPECT_EQ(link.facts.at("size"), "6");
    EXPECT_EQ(link.facts.at("modify"), "20030405060708");
    EXPECT_EQ(link.facts.at("unique"), a.facts.at("unique")) << "the same file";

    const Line& sub = lines.at("sub");
    EXPECT_EQ(sub.facts.at("type"), "dir");
    EXPECT_EQ(sub.facts.count("size"), 0u) << "a directory has no size";
    EXPECT_EQ(sub.facts.at("modify"), "20100102030405");
    EXPECT_EQ(sub.facts.at("perm"), "el");
    EXPECT_EQ(lines.at("pub").facts.at("perm"), "celmp");
    EXPECT_EQ(lines.at("work").facts.at("perm"), "");

    const Line& cdir = lines.at(".");
    EXPECT_EQ(cdir.facts.at("type"), "cdir");
    // ".." is the parent itself. Its own delete gives p, and its parent has no rights, so it shows
    // only "p".
    EXPECT_EQ(cdir.facts.at("perm"), "cdefl");
    EXPECT_EQ(lines.at("..").facts.at("type"), "pdir");
    EXPECT_EQ(lines.at("..").facts.at("perm"), "p");

    // A permanent link: a link to its target as clients see it (the virtual
    // directory), with the target's facts; it cannot be deleted or renamed.
    const Line& permanent = lines.at("pub-link");
    EXPECT_EQ(permanent.facts.at("type"), "OS.unix=slink:/public/");
    EXPECT_EQ(permanent.facts.at("modify"), "20110203040506");
    EXPECT_EQ(permanent.facts.at("unique"), lines.at("pub").facts.at("unique"));
    // The perm letters are pub's own, and pub's holder home lacks delete and rename, so there is
    // neither d nor f.
    EXPECT_EQ(permanent.facts.at("perm"), "celmp");

    std::set<std::string> uniques;
    for (const char* name : {"a.txt", "sub", "pub", "work", "."})
        uniques.insert(lines.at(name).facts.at("unique"));
    // The link lines are left out of this set because they share their target's unique value.
    EXPECT_EQ(uniques.size(), 5u) << "different objects, different unique facts";
    // Every directory queried for rights ends in '/', the same form the useRights keys use.
    for (const std::string& directory : asked)
        EXPECT_EQ(directory.back(), '/') << directory;
}

TEST_F(MachineListingTest, OptsMlstChoosesTheFactsOfEveryLine)
{
    // The reply repeats the selection in fact order, not in the order the client typed it.
    ASSERT_EQ(ctrl->command("OPTS MLST size;type;"), "200 MLST OPTS type;size;");
    useRights({});
    Download d = download("MLSD sub", DataMode::dmActive);
    // The permanent link shows in sub's listing too. The cdir and pdir lines carry only type
    // because size is not selected for them.
    EXPECT_EQ(d.data, "type=cdir; .\r\ntype=pdir; ..\r\ntype=file;size=5; inner.txt\r\n"
                      "type=OS.unix=slink:/public/; pub-link\r\n");
    EXPECT_TRUE(asked.empty()) << "no perm fact, no rights asked";
    // MLST names the entry by its full path, not by the argument it was given.
    EXPECT_EQ(mlst("a.txt")[1], " type=file;size=6; " + home + "a.txt");

    ASSERT_EQ(ctrl->command("OPTS MLST"), "200 MLST OPTS");
    d = download("MLSD sub", DataMode::dmPassive);
    // An empty selection still writes the blank that comes before each name.
    EXPECT_EQ(d.data, " .\r\n ..\r\n inner.txt\r\n pub-link\r\n");
}

TEST_F(MachineListingTest, MlstTellsOfOneEntryOnTheControlConnection)
{
    useRights({{home, fdoRetrieve | fdoStore | fdoList}, {home + "sub/", fdoList | fdoDelete}});

    const std::vector<std::string> reply = mlst("a.txt");
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[0], "250-Listing " + home + "a.txt");
    EXPECT_EQ(reply[1].rfind(" type=file;size=6;modify=20030405060708;perm=arw;unique=", 0), 0u) << reply[1];
    EXPECT_TRUE(reply[1].ends_with("; " + home + "a.txt")) << reply[1];

    const Line sub = mlstEntry("sub");
    EXPECT_EQ(sub.name, home + "sub");
    EXPECT_EQ(sub.facts.at("type"), "dir");
    EXPECT_EQ(sub.facts.at("modify"), "20100102030405");
    // sub's own list right gives "el" and its own delete gives "p". home has no delete or rename,
    // so there is neither d nor f.
    EXPECT_EQ(sub.facts.at("perm"), "elp");
    // "./sub/" is normalized, so it names the same entry as "sub".
    EXPECT_EQ(mlstEntry("./sub/").name, home + "sub");
    EXPECT_EQ(mlstEntry("sub/inner.txt").facts.at("size"), "5");
    EXPECT_EQ(mlstEntry("link.txt").facts.at("type"), "OS.unix=slink:a.txt");

    // Without an argument: the current directory.
    const Line current = mlstEntry("");
    // The current directory is named by its full path without the trailing '/'. Its perm is "cel"
    // because its parent has no rights in the map.
    EXPECT_EQ(current.name, home.substr(0, home.size() - 1));
    EXPECT_EQ(current.facts.at("type"), "dir");
    EXPECT_EQ(current.facts.at("perm"), "cel");

    // A permanent link's name stands for the link, as for CWD.
    const Line permanent = mlstEntry("pub-link");
    // The name is kept as given and not resolved to the target's path.
    EXPECT_EQ(permanent.name, "pub-link");
    EXPECT_EQ(permanent.facts.at("type"), "OS.unix=slink:/public/");

    EXPECT_EQ(mlst("nothere"), std::vector<std::string>{"550 'nothere': no such file or directory."});
    EXPECT_EQ(mlst("sub/nothere/x"), std::vector<std::string>{"550 'sub/nothere/x': no such file or directory."});
}

TEST_F(MachineListingTest, VirtualDirectoriesShowAsClientsSeeThem)
{
    ASSERT_EQ(ctrl->command("CWD /public"),
              "250 CWD command successful. \"/public\" is current directory.");
    // The reply to PWD adds the trailing '/', while CWD echoed the name without it.
    ASSERT_EQ(ctrl->command("PWD"), "257 \"/public/\" is current directory.");
    // Names stay in virtual form, and the real folder behind them never shows.
    EXPECT_EQ(mlstEntry("").name, "/public");
    EXPECT_EQ(mlstEntry("x.txt").name, "/public/x.txt");
    EXPECT_EQ(mlstEntry("x.txt").facts.at("size"), "2");

    // The link to this directory is not listed in it, as LIST does not.
    const Download d = download("MLSD", DataMode::dmPassive);
    ASSERT_EQ(d.replies.back(), "226 File sent ok");
    const auto lines = parseListing(d.data);
    EXPECT_EQ(lines.count("x.txt"), 1u);
    EXPECT_EQ(lines.count("pub-link"), 0u) << d.data;
    const Download list = download("LIST", DataMode::dmPassive);
    EXPECT_EQ(list.data.find("pub-link"), std::string::npos) << list.data;

    // Arguments are taken as LIST takes them: "/public" is no real path.
    EXPECT_EQ(transferReplies("MLSD /public"), std::vector<std::string>{"550 '/public': no such directory."});
}

TEST_F(MachineListingTest, RefusedPathsAnswerAsLISTAnswers)
{
    // The '*' in the folder name checks that a wildcard-looking name is handled as that real
    // folder.
    fs::create_directories(path("secret*"));
    writeFile("secret*/hidden-data.txt", "no");
    refuseOutsideHome({home + "secret*/"});

    // "/etc", "/" and ".." fall outside home, and "secret*" is denied, so every MLSD here must
    // come out empty. The LIST checks are skipped for "secret*".
    for (const char* argument : {"/etc", "/", "..", "secret*"}) {
        SCOPED_TRACE(argument);
        checkedListings.clear();
        const Download list = download(std::string("LIST ") + argument, DataMode::dmPassive);
        const Download mlsd = download(std::string("MLSD ") + argument, DataMode::dmPassive);
        const std::vector<std::string> refused = {"150 Opening data connection for directory list.",
                                                  "226 File sent ok"};
        EXPECT_EQ(mlsd.replies, refused);
        EXPECT_EQ(mlsd.data, "");
        if (std::string(argument) != "secret*") {
            EXPECT_EQ(list.replies, refused);
            EXPECT_EQ(list.data, "");
            // The list is cleared at the top of each pass, so these two entries are LIST's check
            // and MLSD's check, in that order.
            ASSERT_EQ(checkedListings.size(), 2u);
            EXPECT_EQ(checkedListings[0], checkedListings[1]) << "MLSD is checked where LIST is";
        }
    }
    // The directory named with a wildcard is checked itself, not its parent.
    EXPECT_EQ(checkedListings.back(), home + "secret*/");

    // MLST of a refused entry is told apart from a missing one by nothing.
    EXPECT_EQ(mlst("/etc/passwd"), std::vector<std::string>{"550 '/etc/passwd': no such file or directory."});
    // MLST checks the directory that holds the entry, so asking about /etc/passwd checks "/etc/".
    EXPECT_EQ(checkedEntries.back(), "/etc/");
    EXPECT_EQ(mlst("/etc/nothere"), std::vector<std::string>{"550 '/etc/nothere': no such file or directory."});
    // The entry itself is what the listing of its directory shows.
    EXPECT_EQ(mlstEntry("secret*").facts.at("type"), "dir");
    // secret* is allowed here because the check falls on its holder, home, not on the denied
    // directory itself.
    EXPECT_EQ(checkedEntries.back(), home);
    EXPECT_EQ(mlst("/"), std::vector<std::string>{"550 '/': no such file or directory."});
    EXPECT_EQ(mlstEntry("a.txt").facts.at("size"), "6");

    // Allowed, but nothing to list.
    EXPECT_EQ(transferReplies("MLSD a.txt"), std::vector<std::string>{"501 'a.txt' is not a directory."});
    // A file argument gets 501 and a missing one gets 550, so both differ from a refusal, which
    // answers 150/226 with no data.
    EXPECT_EQ(transferReplies("MLSD nothere"), std::vector<std::string>{"550 'nothere': no such directory."});
}

} // namespace
