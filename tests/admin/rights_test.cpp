// The rights check and the validate handlers, driven through the events the
// policy attaches to a real server, with real directories in the sandbox.

#include "admin/access_rights.h"
#include "ftpserver/directory_rights.h"
#include "ftpserver/listing.h"
#include "policy_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vesk2::admin {
namespace {

using testing::PolicyFixture;
namespace fs = std::filesystem;

TEST(RightsPathTest, TestedDirectoryIsCollapsedAndEndsInSlash)
{
    // For a file event, the checked directory is the one that holds the named entry, so
    // "/data/sub/" names the entry sub of /data/. For a directory event, it is the path itself
    // with a trailing slash. Backslashes become slashes, "." and ".." are collapsed, and ".."
    // cannot climb above the root, so "/data/../../etc/passwd" gives "/etc/".
    struct Case {
        const char* path;
        bool fileEvent;
        const char* want;
    };
    const Case cases[] = {
        {"/data/f.txt", true, "/data/"},
        {"/data/sub/", true, "/data/"},        // the entry "sub" of /data/
        {"/data/sub", false, "/data/sub/"},
        {"/", true, "/"},
        {"/", false, "/"},
        {"\\data\\f", true, "/data/"},
        {"/data/./a/../f", true, "/data/"},
        {"/data/../../etc/passwd", true, "/etc/"},
        {"/Data/F", true, "/Data/"},           // letter case stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(testedDirectory(c.path, c.fileEvent), c.want) << c.path;
}

TEST(RightsPathTest, EncryptionKeyNameMustBeTheWholeLastComponent)
{
    struct Case {
        const char* path;
        bool want;
    };
    // The name must be the whole last component: a prefix, a suffix or any later component
    // disqualifies it, and a later ".." counts as a later component too.
    const Case cases[] = {
        {"/home/bob/*encryption.key*", true}, {"/*encryption.key*", true},
        {"/home/x*encryption.key*", false},   {"/home/*encryption.key*.txt", false},
        {"/home/*encryption.key*/x", false},  {"*encryption.key*/../secret", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(namesEncryptionKey(c.path), c.want) << c.path;
}

TEST(AccessGrantsTest, EntriesAddUpInheritableReachesBelowAndCaseMatters)
{
    auto make = [](const char* path, std::initializer_list<Right> rights) {
        AccessEntry e;
        e.Path.assign(path);
        for (Right r : rights)
            e.setRight(r, true);
        return e;
    };
    // Value-initialised, so every slot not set below holds an empty entry. The slots used are
    // scattered, up to 127, to show that any slot counts.
    EffectiveAccessList list{};
    list[0] = make("/data", {Right::Read});
    list[5] = make("/pub/", {Right::Read, Right::Inheritable});
    list[6] = make("/pub/in", {Right::Write});
    // The backslashes are turned into slashes, so this entry covers exactly "/mk/New/" and not its
    // parent.
    list[127] = make("\\mk\\New", {Right::Create, Right::Write});
    // Collapses to "/up/", and because it is inheritable it covers every depth below "/up/".
    list[9] = make("/up/./x/..", {Right::Create, Right::Write, Right::Inheritable});

    const RightSet read = rightBit(Right::Read);
    const RightSet write = rightBit(Right::Write);
    // Making a directory needs Create and Write together.
    const RightSet mkd = rightBit(Right::Create) | rightBit(Right::Write);
    struct Case {
        const char* dir;
        RightSet required;
        bool want;
    };
    // For example, "/pub/in/" gets Write from its own entry and Read inherited from "/pub/". Even
    // so, read|write is refused there, because no single entry holds both rights.
    const Case cases[] = {
        {"/data/", read, true},
        {"/data/sub/", read, false},     // not inheritable
        {"/DATA/", read, false},         // case-sensitive
        {"/datax/", read, false},
        {"/data/", write, false},
        {"/pub/", read, true},
        {"/pub/a/b/", read, true},
        {"/pubx/", read, false},         // "/pub/" is no prefix of "/pubx/"
        {"/pub/in/", write, true},
        {"/pub/in/", read | write, false}, // one entry must hold all required rights
        {"/mk/New/", mkd, true},
        {"/mk/", mkd, false},
        {"/up/any/depth/", mkd, true},   // entry paths are collapsed too
        {"/", read, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accessGrants(list, c.dir, c.required), c.want) << c.dir << " " << c.required;
}

class RightsTest : public PolicyFixture {
protected:
    // bob can read and list data but not its subdirectories, read and list everything under pub,
    // and write and create anywhere under up. Through the group editors he can also delete and
    // rename in del and create mk/New. root is a superuser, and empty has no entries and no group.
    void SetUp() override
    {
        PolicyFixture::SetUp();
        for (const char* d : {"data/sub", "pub/a/b", "up", "del", "mk"})
            makeDir(d);
        UserRecord u = user("bob", "pw");
        u.HomeDirectory.assign(path("data"));
        u.Access[0] = entry(path("data"), {Right::Read, Right::List});
        u.Access[1] = entry(path("pub"), {Right::Read, Right::List, Right::Inheritable});
        u.Access[2] = entry(path("up"), {Right::Write, Right::Create, Right::Inheritable});
        u.Groups[0].assign("editors");
        addUser(u);
        GroupRecord g = group("editors");
        g.Access[0] = entry(path("del"), {Right::Delete, Right::Rename});
        g.Access[1] = entry(path("mk/New"), {Right::Create, Right::Write});
        addGroup(g);
        UserRecord root = user("root", "pw");
        root.SuperUser = true;
        addUser(root);
        addUser(user("empty", "pw"));
    }

    // Raises the event named `event` as the command handlers do.
    bool raise(ftpserver::TFtpCtrlSocket& session, const std::string& event, std::string& p)
    {
        bool allowed = true;
        ftpserver::TFtpServer& s = *server;
        if (event == "GET")
            s.OnValidateGet(s, session, p, allowed);
        else if (event == "PUT")
            s.OnValidatePut(s, session, p, allowed);
        else if (event == "DELE")
            s.OnValidateDele(s, session, p, allowed);
        else if (event == "RMD")
            s.OnValidateRmd(s, session, p, allowed);
        else if (event == "RNFR")
            s.OnValidateRnFr(s, session, p, allowed);
        else if (event == "RNTO")
            s.OnValidateRnTo(s, session, p, allowed);
        else if (event == "CWD")
            s.OnChangeDirectory(s, session, p, allowed);
        else if (event == "MKD")
            s.OnMakeDirectory(s, session, p, allowed);
        else if (event == "INFO") // SIZE and MDTM, with the file's directory
            s.OnValidateEntryInfo(s, session, p, allowed);
        else
            ADD_FAILURE() << "no event " << event;
        return allowed;
    }
    bool raise(ftpserver::TFtpCtrlSocket& session, const std::string& event, const char* relative)
    {
        std::string p = path(relative);
        return raise(session, event, p);
    }
};

TEST_F(RightsTest, EachOperationNeedsItsRight)
{
    ftpserver::TFtpCtrlSocket& bob = connect();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    struct Case {
        const char* event;
        const char* path;
        bool want;
    };
    // GET data/sub/f is refused because the data entry is not inheritable, while PUT
    // up/deep/er/new passes because up is. RNTO up/f is refused although bob may write there, so a
    // rename target needs Rename. CWD pub/missing/ is refused inside an inheritable tree, so
    // entering a directory also needs that directory to exist. INFO is checked on the directory it
    // names.
    const Case cases[] = {
        {"GET", "data/f", true},       {"GET", "data/sub/f", false}, {"GET", "pub/a/b/f", true},
        {"GET", "up/f", false},        {"GET", "DATA/f", false},     {"PUT", "up/new", true},
        {"PUT", "up/deep/er/new", true}, {"PUT", "data/f", false},   {"DELE", "del/f", true},
        {"DELE", "data/f", false},     {"RMD", "del/sub", true},     {"RMD", "pub/a", false},
        {"RNFR", "del/f", true},       {"RNTO", "del/g", true},      {"RNFR", "pub/f", false},
        {"RNTO", "up/f", false},       {"CWD", "data/", true},       {"CWD", "data/sub/", false},
        {"CWD", "pub/a/b/", true},     {"CWD", "pub/missing/", false}, {"CWD", "up/", false},
        {"MKD", "mk/New", true},       {"MKD", "up/x", true},        {"MKD", "mk/Other", false},
        {"MKD", "data/x", false},      {"INFO", "data/", true},      {"INFO", "data/sub/", false},
        {"INFO", "pub/a/b/", true},    {"INFO", "up/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raise(bob, c.event, c.path), c.want) << c.event << " " << c.path;

    // The same cases for a user with no entries and no group, where every case is refused.
    ftpserver::TFtpCtrlSocket& empty = connect();
    ASSERT_TRUE(login(empty, "empty", "pw"));
    for (const Case& c : cases)
        EXPECT_FALSE(raise(empty, c.event, c.path)) << "no entries: " << c.event << " " << c.path;

    // A session that never logged in is refused everywhere.
    ftpserver::TFtpCtrlSocket& stranger = connect(); // never logged in
    for (const Case& c : cases)
        EXPECT_FALSE(raise(stranger, c.event, c.path)) << "no login: " << c.event << " " << c.path;
}

TEST_F(RightsTest, DotSegmentsAreCollapsedBeforeTheCheckAndTheOperationUsesTheResult)
{
    ftpserver::TFtpCtrlSocket& bob = connect();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    struct Case {
        const char* event;
        const char* path;
        bool want;
        const char* rewritten;
    };
    // For file events, the handler writes the collapsed path back into p and checks that path. For
    // example, "up/../data/f" is checked as data/f, so PUT is refused by data's missing Write, and
    // the operation uses data/f. A doubled slash is collapsed the same way.
    const Case cases[] = {
        {"GET", "up/../data/f", true, "data/f"},
        {"GET", "data/../up/f", false, "up/f"},
        {"PUT", "up/../data/f", false, "data/f"},
        {"PUT", "up/./x/../y", true, "up/y"},
        {"DELE", "del/../data/f", false, "data/f"},
        {"GET", "data//f", true, "data/f"},
    };
    for (const Case& c : cases) {
        std::string p = path(c.path);
        EXPECT_EQ(raise(bob, c.event, p), c.want) << c.event << " " << c.path;
        EXPECT_EQ(p, path(c.rewritten)) << c.event << " " << c.path;
    }
    // Directory events cannot be rewritten: a path that is not collapsed is refused.
    EXPECT_TRUE(raise(bob, "CWD", "pub/a/"));
    EXPECT_FALSE(raise(bob, "CWD", "pub/a/../a/"));
    EXPECT_FALSE(raise(bob, "MKD", "up/./x"));
    std::string escape = dir() + "up/../../../etc";
    // Climbing above the sandbox through up is refused even though up grants Create anywhere below
    // it.
    EXPECT_FALSE(raise(bob, "MKD", escape));
}

TEST_F(RightsTest, TheMonitorRowShowsEachDecision)
{
    ftpserver::TFtpCtrlSocket& bob = connect();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    EXPECT_FALSE(raise(bob, "GET", "up/secret"));
    // With one session there is one row, which each later decision updates in place.
    ASSERT_EQ(monitor->rows().size(), 1u);
    EXPECT_EQ(monitor->rows()[0].Action, "GET");
    EXPECT_EQ(monitor->rows()[0].FileLocation, path("up/secret"));
    EXPECT_EQ(monitor->rows()[0].Progress, "Denied");

    EXPECT_TRUE(raise(bob, "MKD", "mk/New"));
    EXPECT_EQ(monitor->rows()[0].Action, "MKD");
    EXPECT_EQ(monitor->rows()[0].Progress, "Success");
    EXPECT_TRUE(raise(bob, "PUT", "up/f"));
    // An allowed PUT shows on the row as APPE.
    EXPECT_EQ(monitor->rows()[0].Action, "APPE");

    // A directory change to nowhere is refused without a monitor update.
    EXPECT_FALSE(raise(bob, "CWD", "pub/nowhere/"));
    EXPECT_EQ(monitor->rows()[0].Action, "APPE");
}

TEST_F(RightsTest, SuperUserMayDoAllButEnterMissingDirectories)
{
    ftpserver::TFtpCtrlSocket& root = connect();
    ASSERT_TRUE(login(root, "root", "pw"));
    for (const char* event : {"GET", "PUT", "DELE", "RMD", "RNFR", "RNTO", "MKD"})
        EXPECT_TRUE(raise(root, event, "anywhere/x")) << event;
    EXPECT_TRUE(raise(root, "CWD", "data/sub/"));
    // A superuser may change only into directories that exist.
    EXPECT_FALSE(raise(root, "CWD", "nowhere/"));

    const std::string before = monitor->rows().at(0).Action;
    EXPECT_TRUE(raise(root, "PUT", "anywhere/y"));
    EXPECT_EQ(monitor->rows().at(0).Action, before) << "a superuser's upload is not shown";
}

TEST_F(RightsTest, EncryptedOnlyRefusesAndClosesUnencryptedSessions)
{
    settings.EncryptedOnlyClients = true;
    const std::string refusal = kEncryptedOnlyRefusal;
    struct Case {
        const char* event;
        const char* path;
        std::string line;
    };
    // Most events send the refusal after a 220 code before closing, while DELE and PUT send the
    // bare text. lines[1] is the first line after the greeting.
    const Case cases[] = {
        {"GET", "data/f", "220 " + refusal},  {"RNFR", "del/f", "220 " + refusal},
        {"RNTO", "del/g", "220 " + refusal},  {"CWD", "data/", "220 " + refusal},
        {"MKD", "mk/New", "220 " + refusal},  {"DELE", "del/f", refusal},
        {"PUT", "up/f", refusal},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh connection, because each refusal closes its session.
        ftpserver::TFtpCtrlSocket& bob = connect();
        test::LineClient& client = lastClient();
        ASSERT_TRUE(login(bob, "bob", "pw"));
        EXPECT_FALSE(raise(bob, c.event, c.path)) << c.event;
        ASSERT_TRUE(client.waitLines(2)) << c.event;
        EXPECT_EQ(client.lines[1], c.line) << c.event;
        EXPECT_TRUE(client.waitClosed()) << c.event;
    }

    // Exceptions: a superuser's upload, the key-check challenge, an enciphered session.
    ftpserver::TFtpCtrlSocket& root = connect();
    test::LineClient& rootClient = lastClient();
    ASSERT_TRUE(login(root, "root", "pw"));
    EXPECT_TRUE(raise(root, "PUT", "up/f"));
    ftpserver::TFtpCtrlSocket& bob = connect();
    test::LineClient& bobClient = lastClient();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    // The exact key-check name passes GET on an unencrypted session without closing it.
    EXPECT_TRUE(raise(bob, "GET", "up/*encryption.key*"));
    // Once the session counts as encrypted, only the rights decide: data/f is allowed, up/f is
    // refused by bob's entries, and neither closes the session.
    bob.EncryptionActive = true;
    EXPECT_TRUE(raise(bob, "GET", "data/f"));
    EXPECT_FALSE(raise(bob, "GET", "up/f"));
    test::runFor(loop, 50);
    EXPECT_FALSE(rootClient.closed);
    EXPECT_FALSE(bobClient.closed);
    // A refusal by rights sends nothing to the client.
    EXPECT_EQ(bobClient.lines.size(), 1u) << "nothing but the greeting";
}

TEST_F(RightsTest, OnlyTheExactKeyCheckNameIsExemptFromRights)
{
    ftpserver::TFtpCtrlSocket& empty = connect();
    ASSERT_TRUE(login(empty, "empty", "pw"));
    // empty has no rights at all, so only the exemption can let this through. The near misses
    // below are refused, and so is a PUT of the exact name.
    EXPECT_TRUE(raise(empty, "GET", "data/*encryption.key*"));
    EXPECT_FALSE(raise(empty, "GET", "data/secret*encryption.key*"));
    EXPECT_FALSE(raise(empty, "GET", "data/*encryption.key*.bak"));
    EXPECT_FALSE(raise(empty, "PUT", "data/*encryption.key*"));
    settings.EncryptedOnlyClients = true;
    test::LineClient& client = lastClient();
    // With encrypted-only on, a near miss is treated like any other file, so the unencrypted
    // session is closed.
    EXPECT_FALSE(raise(empty, "GET", "data/x*encryption.key*"));
    EXPECT_TRUE(client.waitClosed());
}

// Listings need the List right on the directory they show (raised through
// OnValidateList where the server has it, else checked in OnBuildDirectory).
template <class Server>
bool listAllowed(Server& s, ftpserver::TFtpCtrlSocket& session, const std::string& argument)
{
    // Chosen at compile time: the branch depends only on whether this server type has an
    // OnValidateList event.
    if constexpr (requires { s.OnValidateList; }) {
        std::string listed = ftpserver::patternDirectory(ftpserver::listingPattern(session.WorkDir, argument));
        bool allowed = true;
        s.OnValidateList(s, session, listed, allowed);
        return allowed;
    } else {
        std::string directory = argument;
        // Drops any stream left by an earlier call, so a stream present afterwards can only come
        // from this call.
        session.freeStream();
        s.OnBuildDirectory(s, session, directory, true);
        // No stream means the handler left the listing alone.
        if (!session.XferStream)
            return true;
        // A refused listing is replaced by an empty one.
        std::ostringstream text;
        text << session.XferStream->rdbuf();
        EXPECT_EQ(text.str(), "");
        return false;
    }
}

TEST_F(RightsTest, ListingNeedsTheListRightOnTheListedDirectory)
{
    ftpserver::TFtpCtrlSocket& bob = connect();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    struct Case {
        const char* workDir;
        const char* argument;
        bool want;
    };
    // "sub" from data/ is refused because data's entry does not reach below data. "/etc" is
    // absolute and has no entry. "../data" from up/ is judged by data, not by up.
    const Case cases[] = {
        {"data/", "", true},        {"data/", "*.txt", true},   {"data/", "sub", false},
        {"up/", "", false},         {"up/", "../data", true},   {"up/", "../data/*.c", true},
        {"data/", "../up", false},  {"pub/", "a/b", true},      {"data/", "/etc", false},
    };
    for (const Case& c : cases) {
        bob.WorkDir = path(c.workDir);
        EXPECT_EQ(listAllowed(*server, bob, c.argument), c.want) << c.workDir << " " << c.argument;
    }
    EXPECT_EQ(monitor->rows().at(0).Action, "LIST");
    // Releases the stream the last refused case may have left.
    bob.freeStream();
}

TEST_F(RightsTest, EncryptedOnlyGivesAnUnencryptedSessionNoListing)
{
    settings.EncryptedOnlyClients = true;
    ftpserver::TFtpCtrlSocket& bob = connect();
    test::LineClient& client = lastClient();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    bob.WorkDir = path("data/");
    // The file makes the directory non-empty, so an empty stream shows that the listing was
    // refused, not merely empty.
    writeFile("data/visible.txt", "x");
    std::string argument;
    server->OnBuildDirectory(*server, bob, argument, true);
    ASSERT_NE(bob.XferStream, nullptr);
    std::ostringstream text;
    text << bob.XferStream->rdbuf();
    EXPECT_EQ(text.str(), "");
    ASSERT_TRUE(client.waitLines(2));
    EXPECT_EQ(client.lines[1], std::string("220 ") + kEncryptedOnlyRefusal);
    EXPECT_TRUE(client.waitClosed());
}

// The "perm" facts of machine listings come from OnDirectoryRights: each
// operation's bit is set exactly where that operation's own check allows it
// on an entry of the directory.
TEST_F(RightsTest, DirectoryRightsAgreeWithEachOperationsCheck)
{
    // Adds a directory reached through a symlink, so the check that the bits and the operations
    // agree also covers a linked path.
    fs::create_symlink(path("pub"), path("data/to-pub"));
    struct Operation {
        unsigned bit;
        const char* event;
        const char* entry; // what the operation names inside the directory
    };
    const Operation operations[] = {
        {ftpserver::fdoRetrieve, "GET", "f"},  {ftpserver::fdoStore, "PUT", "f"},
        {ftpserver::fdoDelete, "DELE", "f"},   {ftpserver::fdoRename, "RNFR", "f"},
        {ftpserver::fdoList, "CWD", ""},       {ftpserver::fdoMakeDirectory, "MKD", "brand-new"},
    };
    // The empty name is the sandbox root itself, and a slash is added below to any name that lacks
    // one.
    const char* directories[] = {"data/", "data/sub/", "data/to-pub/", "pub/", "pub/a/b/", "up/", "del/", "mk/", ""};
    for (const char* name : {"bob", "root", "empty"}) {
        ftpserver::TFtpCtrlSocket& session = connect();
        ASSERT_TRUE(login(session, name, "pw"));
        unsigned seen = 0;
        for (const char* d : directories) {
            std::string directory = path(d);
            if (directory.back() != '/')
                directory += '/';
            // Starts with every bit set, and the handler clears the bits the session may not use.
            unsigned allowed = ftpserver::kAllDirOperations;
            server->OnDirectoryRights(*server, session, directory, allowed);
            seen |= allowed;
            for (const Operation& op : operations) {
                std::string entry = directory + op.entry;
                // CWD uses the directory itself, with an empty entry, and MKD uses a name that
                // does not exist yet, as each command would.
                EXPECT_EQ((allowed & op.bit) != 0, raise(session, op.event, entry))
                    << name << " " << op.event << " in " << directory;
            }
        }
        // Across all these directories, bob and root each reach every operation at least once,
        // while empty reaches none.
        EXPECT_EQ(seen, std::string(name) == "empty" ? 0u : ftpserver::kAllDirOperations) << name;
    }
    // Without the policy nothing is allowed.
    ftpserver::TFtpCtrlSocket& bob = connect();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    // Once the policy is released, its handler no longer runs and no bit is left set.
    admin.reset();
    unsigned allowed = ftpserver::kAllDirOperations;
    server->OnDirectoryRights(*server, bob, path("data") + "/", allowed);
    EXPECT_EQ(allowed, 0u);
}

TEST_F(RightsTest, WithoutItsPolicyTheServerRefusesInsteadOfAllowing)
{
    ftpserver::TFtpCtrlSocket& bob = connect();
    ASSERT_TRUE(login(bob, "bob", "pw"));
    admin.reset();
    // Without the policy, even correct credentials fail.
    EXPECT_FALSE(login(bob, "bob", "pw"));
    for (const char* event : {"GET", "PUT", "DELE", "RMD", "RNFR", "RNTO", "CWD", "MKD"})
        EXPECT_FALSE(raise(bob, event, "data/")) << event;
    EXPECT_FALSE(server->OnClientCommand) << "monitor events are cleared";
}

} // namespace
} // namespace vesk2::admin
