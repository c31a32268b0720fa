#include "admin/account_store.h"
#include "app/account_commands.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace vesk2;

namespace {

class AccountCommandsTest : public test::Sandbox {
protected:
    // Runs one command line; returns the exit code and keeps what it printed.
    int run(std::vector<std::string> args)
    {
        out.str("");
        err.str("");
        return app::runAccountCommand(args, dir(), out, err);
    }
    std::ostringstream out, err;
};

TEST_F(AccountCommandsTest, FirstRunShowsTheSampleAccountsAndSavesThem)
{
    EXPECT_EQ(run({"user", "list"}), 0);
    EXPECT_EQ(out.str(), "SampleUser\n");
    EXPECT_EQ(run({"group", "list"}), 0);
    EXPECT_EQ(out.str(), "SampleGroup\n");
    EXPECT_EQ(readFile(admin::kUserSavedFile), readFile(admin::kUserWorkingFile));
    EXPECT_EQ(readFile(admin::kUserSavedFile).size(), 3718u);
}

TEST_F(AccountCommandsTest, CreatesAndEditsAUserAndSavesEveryChange)
{
    ASSERT_EQ(run({"user", "add", "bob", "--password", "pw", "--home", "/srv/ftp", "--enabled", "on"}), 0);
    ASSERT_EQ(run({"user", "access", "bob", "add", "/srv/ftp", "--rights", "rlw"}), 0);
    ASSERT_EQ(run({"user", "access", "bob", "add", "/srv/ftp/in", "--rights", "all"}), 0);
    ASSERT_EQ(run({"user", "access", "bob", "rights", "/srv/ftp/in", "--rights", "WC"}), 0);
    ASSERT_EQ(run({"user", "join", "bob", "SampleGroup"}), 0);
    ASSERT_EQ(run({"user", "show", "bob"}), 0);
    EXPECT_EQ(out.str(), "User: bob\n"
                         "  Enabled:   yes\n"
                         "  SuperUser: no\n"
                         "  Password:  (set)\n"
                         "  Key:       (none)\n"
                         "  Home:      /srv/ftp\n"
                         "  Access:\n"
                         "    RLW----  /srv/ftp\n"
                         "    --W---C  /srv/ftp/in\n"
                         "  Groups:    SampleGroup\n");
    EXPECT_EQ(readFile(admin::kUserSavedFile), readFile(admin::kUserWorkingFile));
    EXPECT_EQ(readFile(admin::kUserSavedFile).size(), 2u * 3718u);

    ASSERT_EQ(run({"user", "access", "bob", "remove", "/srv/ftp"}), 0);
    ASSERT_EQ(run({"user", "leave", "bob", "SampleGroup"}), 0);
    ASSERT_EQ(run({"user", "show", "bob"}), 0);
    EXPECT_NE(out.str().find("  Access:\n    --W---C  /srv/ftp/in\n  Groups:   \n"), std::string::npos) << out.str();
}

TEST_F(AccountCommandsTest, RefusalsGiveTheEditorsMessagesAndChangeNothing)
{
    ASSERT_EQ(run({"user", "add", "bob"}), 0);
    const std::string before = readFile(admin::kUserSavedFile);
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"user", "add", "bob"}, 1, "Sorry, name must be unique."},
        {{"user", "clone", "bob", "SampleUser"}, 1, "Name already exists - try again."},
        {{"user", "add", "Anonymous"}, 1, "A set password will NOT be required for user Anonymous"},
        {{"user", "set", "bob", "--superuser", "on"}, 1, "Warning - enabling SuperUser access"},
        {{"user", "show", "nobody"}, 1, "no user named 'nobody'"},
        {{"user", "join", "bob", "NoSuchGroup"}, 1, "no group named 'NoSuchGroup'"},
        {{"user", "access", "bob", "add", "relative/dir"}, 2, "is not an absolute directory"},
        {{"user", "access", "bob", "remove", "/nowhere"}, 1, "has no access entry for '/nowhere'"},
        {{"user", "set", "bob", "--enabled", "maybe"}, 2, "--enabled takes on or off"},
        {{"group", "set", "SampleGroup", "--password", "x"}, 2, "applies to users only"},
        {{"user", "clone", "bob", "bob2", "--password", "x"}, 2, "--password does not apply to 'user clone'"},
        {{"user", "access", "bob", "remove", "/srv", "--rights", "R"}, 2, "--rights does not apply"},
        {{"user", "list", "extra"}, 2, "usage: vesk2 user list"},
        {{"user", "frob"}, 2, "unknown user command 'frob'"},
        {{"user", "set", "bob", "--bogus"}, 2, "unknown option '--bogus'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), c.code) << c.args[1];
        EXPECT_NE(err.str().find(c.message), std::string::npos) << c.args[1] << ": " << err.str();
    }
    EXPECT_EQ(readFile(admin::kUserSavedFile), before);
}

// A command that fails changes nothing: every value is checked before the
// first write, and what fails later (a question not confirmed) is undone.
TEST_F(AccountCommandsTest, AFailingCommandChangesNothing)
{
    ASSERT_EQ(run({"user", "add", "alice", "--password", "old", "--home", "/old/home", "--enabled", "on"}), 0);
    ASSERT_EQ(run({"user", "access", "alice", "add", "/srv", "--rights", "RL"}), 0);
    const std::string saved = readFile(admin::kUserSavedFile);
    const std::string groups = readFile(admin::kGroupSavedFile);
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"user", "set", "alice", "--password", "NEW", "--home", "/new/home", "--enabled", "maybe"}, 2,
         "--enabled takes on or off"},
        {{"user", "add", "carol", "--home", "relative/dir"}, 2, "is not an absolute directory"},
        {{"user", "access", "alice", "add", "/data", "--rights", "RXQ"}, 2, "rights are letters of RLWNDIC"},
        {{"user", "access", "alice", "rights", "/srv", "--rights", ""}, 2, "rights are letters"},
        {{"user", "add", "dave", "--password", "pw", "--superuser", "on"}, 1, "Warning - enabling SuperUser access"},
        {{"user", "set", "alice", "--password", "NEW", "--superuser", "on"}, 1, "not confirmed"},
        {{"user", "join", "alice", "SampleGroup", "NoSuchGroup"}, 1, "no group named 'NoSuchGroup'"},
        {{"group", "add", "staff", "--home", "/srv", "--enabled", "perhaps"}, 2, "--enabled takes on or off"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), c.code) << c.args[1] << " " << c.args[2];
        EXPECT_NE(err.str().find(c.message), std::string::npos) << c.args[1] << ": " << err.str();
        EXPECT_EQ(readFile(admin::kUserSavedFile), saved) << c.args[1] << " " << c.args[2];
        EXPECT_EQ(readFile(admin::kUserWorkingFile), saved) << c.args[1] << " " << c.args[2];
        EXPECT_EQ(readFile(admin::kGroupSavedFile), groups) << c.args[1] << " " << c.args[2];
    }
    ASSERT_EQ(run({"user", "list"}), 0);
    EXPECT_EQ(out.str(), "SampleUser\nalice\n");
}

// A write that fails is an error: it is printed, the exit status says so, and
// the files stay as they were.
TEST_F(AccountCommandsTest, AFailedWriteFailsTheCommand)
{
    ASSERT_EQ(run({"user", "add", "alice", "--password", "old"}), 0);
    const std::string saved = readFile(admin::kUserSavedFile);
    // A directory where the saved file's pending write goes: the save fails.
    std::filesystem::create_directories(path(std::string(admin::kUserSavedFile) + ".new/blocked"));
    EXPECT_EQ(run({"user", "set", "alice", "--password", "new"}), 1);
    EXPECT_NE(err.str().find("cannot write"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("nothing was changed"), std::string::npos) << err.str();
    EXPECT_EQ(readFile(admin::kUserSavedFile), saved);
    EXPECT_EQ(readFile(admin::kUserWorkingFile), saved) << "the working file is put back too";

    EXPECT_EQ(run({"user", "add", "bob"}), 1);
    std::filesystem::remove_all(path(std::string(admin::kUserSavedFile) + ".new"));
    ASSERT_EQ(run({"user", "list"}), 0);
    EXPECT_EQ(out.str(), "SampleUser\nalice\n");
}

// What a record cannot hold is refused with a clear message, never cut, and
// text with control characters never reaches the files.
TEST_F(AccountCommandsTest, TextThatARecordCannotHoldIsRefused)
{
    ASSERT_EQ(run({"user", "add", "alice"}), 0);
    const std::string saved = readFile(admin::kUserSavedFile);
    const std::string path83 = "/" + std::string(82, 'p');
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"user", "access", "alice", "add", path83, "--rights", "all"},
         "the access path can be at most 80 bytes long; this one has 83"},
        {{"user", "add", std::string(41, 'n')}, "the user name can be at most 40 bytes long"},
        {{"user", "add", "mallory\x1b[2J"}, "the user name cannot hold control characters"},
        {{"user", "add", "eve\nroot"}, "cannot hold control characters"},
        {{"user", "rename", "alice", "al\x07ice"}, "cannot hold control characters"},
        {{"user", "set", "alice", "--password", std::string(41, 'x')}, "the password can be at most 40 bytes"},
        {{"user", "set", "alice", "--key", std::string(81, 'k')}, "the key can be at most 80 bytes"},
        {{"user", "set", "alice", "--home", "/" + std::string(80, 'h')}, "the home directory can be at most 80"},
        {{"group", "add", "ops\r\n"}, "the group name cannot hold control characters"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 2) << c.args[2];
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_EQ(err.str().find('\x1b'), std::string::npos) << "the refusal prints no escape sequence";
        EXPECT_EQ(readFile(admin::kUserSavedFile), saved);
    }
    ASSERT_EQ(run({"user", "access", "alice", "add", "/" + std::string(79, 'p'), "--rights", "RL"}), 0);

    // A name that an older file holds is shown printable.
    admin::UserRecord odd;
    odd.UserName.assign("bad\x1b[31mname");
    writeFile(admin::kUserSavedFile, readFile(admin::kUserSavedFile) + odd.encode());
    ASSERT_EQ(run({"user", "list"}), 0);
    EXPECT_EQ(out.str(), "SampleUser\nalice\nbad?[31mname\n");
}

// The saved file is what a command starts from: one put back by hand (a
// backup) is what the next command sees and keeps.
TEST_F(AccountCommandsTest, ASavedFilePutBackByHandIsWhatTheNextCommandUses)
{
    ASSERT_EQ(run({"user", "add", "bob"}), 0);
    const std::string backup = readFile(admin::kUserSavedFile);
    ASSERT_EQ(run({"user", "add", "carol"}), 0);
    writeFile(admin::kUserSavedFile, backup);

    ASSERT_EQ(run({"user", "list"}), 0);
    EXPECT_EQ(out.str(), "SampleUser\nbob\n");
    ASSERT_EQ(run({"user", "add", "dave"}), 0);
    ASSERT_EQ(run({"user", "list"}), 0);
    EXPECT_EQ(out.str(), "SampleUser\nbob\ndave\n");
    EXPECT_EQ(readFile(admin::kUserWorkingFile), readFile(admin::kUserSavedFile));
}

TEST_F(AccountCommandsTest, AccountFilesAreReadableByTheirOwnerOnly)
{
    namespace fs = std::filesystem;
    ASSERT_EQ(run({"user", "add", "bob", "--password", "secret"}), 0);
    ASSERT_EQ(run({"group", "add", "staff"}), 0);
    for (const char* name : {admin::kUserSavedFile, admin::kUserWorkingFile, admin::kGroupSavedFile,
                             admin::kGroupWorkingFile})
        EXPECT_EQ(fs::status(path(name)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
}

TEST_F(AccountCommandsTest, HelpNamesTheLimitsAndTheAllOrNothingRule)
{
    for (const char* kind : {"user", "group"}) {
        ASSERT_EQ(run({kind, "--help"}), 0);
        EXPECT_NE(out.str().find("at most 40 bytes"), std::string::npos);
        EXPECT_NE(out.str().find("all or nothing"), std::string::npos);
        EXPECT_NE(out.str().find("saved files"), std::string::npos);
    }
    ASSERT_EQ(run({"user", "set", "--help"}), 0);
    EXPECT_NE(out.str().find("Usage: vesk2 user|group"), std::string::npos);
}

TEST_F(AccountCommandsTest, ConfirmedQuestionsGoThrough)
{
    ASSERT_EQ(run({"user", "add", "anonymous", "--yes"}), 0);
    ASSERT_EQ(run({"user", "set", "anonymous", "--superuser", "on", "--yes"}), 0);
    ASSERT_EQ(run({"user", "show", "anonymous"}), 0);
    EXPECT_NE(out.str().find("SuperUser: yes"), std::string::npos);
}

TEST_F(AccountCommandsTest, CloneRenameAndDeleteGroups)
{
    ASSERT_EQ(run({"group", "add", "staff", "--home", "/srv", "--enabled", "on"}), 0);
    ASSERT_EQ(run({"group", "access", "staff", "add", "/srv", "--rights", "RL"}), 0);
    ASSERT_EQ(run({"group", "clone", "staff", "crew"}), 0);
    ASSERT_EQ(run({"group", "show", "crew"}), 0);
    EXPECT_NE(out.str().find("RL-----  /srv"), std::string::npos) << "a cloned group keeps its access list";
    ASSERT_EQ(run({"group", "rename", "crew", "team"}), 0);
    ASSERT_EQ(run({"group", "delete", "staff"}), 0);
    ASSERT_EQ(run({"group", "list"}), 0);
    EXPECT_EQ(out.str(), "SampleGroup\nteam\n");
}

} // namespace
