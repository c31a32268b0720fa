// `vesk2 client --site NAME`: a stored site, connected as Quick Connect does,
// against our own headless server; the exit code says whether the operation
// succeeded.

#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/vesk2_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace vesk2;
using test::CommandResult;
using test::shellQuote;

namespace {

// True when part occurs anywhere in text; the checks below use it on the merged output and errors
// of each run.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test runs the real client binary as a child process against a headless server process
// started fresh in SetUp, so every file either side uses stays in this sandbox.
class SiteCommandTest : public test::Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        for (const char* d : {"serverdata", "root/sub", "clienthome", "local"})
            std::filesystem::create_directories(path(d));
        writeFile("root/a.txt", "alpha");
        writeFile("root/sub/b.txt", "beta");
        // One account, user with password pass and key tenletters; the Keyed site carries the same
        // key, WrongKey a different one, and Plain and AskPass no key.
        m_server = std::make_unique<test::Vesk2ServerProcess>(
            path("serverdata"), path("root") + "/", std::vector<test::Vesk2Account>{{"user", "pass", "tenletters"}},
            path("server.log"));
        // Failing here ends the test before any client runs, and the server's own log is printed
        // to show why it did not come up.
        ASSERT_EQ(m_server->error(), "") << readFile("server.log");
    }

    void TearDown() override
    {
        // The server process goes first, before the sandbox's teardown, since it works inside the
        // sandbox's directories.
        m_server.reset();
        Sandbox::TearDown();
    }

    // One section of a site list.
    std::string section(const std::string& name, const std::string& password, const std::string& key,
                        bool mandatory) const
    {
        // Each site points at the running server's port as user, with local/ as its default local
        // directory and root/sub as its default remote one. An empty password gives Password= with
        // nothing after it, which is what makes the AskPass site prompt.
        return "[" + name + "]\nAddress=127.0.0.1\nPort=" + std::to_string(m_server->port()) +
               "\nUsername=user\nPassword=" + password + "\nEncryptionKey=" + key +
               "\nEncryptionMandatory=" + (mandatory ? "1" : "0") + "\nDefaultLocalDir=" + path("local") +
               "\nDefaultRemoteDir=" + path("root/sub") + "\nPassive=1\nNoRSA=1\nNoSocks=1\n";
    }

    // Runs `vesk2 client ARGS` with the client's data directory; `input` is
    // its standard input.
    CommandResult client(const std::string& args, const std::string& input = "/dev/null")
    {
        // VESK2_HOME makes clienthome the client's data directory, where sites.ini is read. args
        // go in unquoted, so callers quote paths themselves, as they do input; with the default
        // /dev/null a password prompt reads end of input.
        return test::runCommand("VESK2_HOME=" + shellQuote(path("clienthome")) + " " +
                                    shellQuote(test::vesk2Binary()) + " client " + args + " <" + input + " 2>&1",
                                120);
    }

private:
    std::unique_ptr<test::Vesk2ServerProcess> m_server;
};

TEST_F(SiteCommandTest, OperationsOnAStoredSite)
{
    writeFile("clienthome/sites.ini", section("Keyed", "pass", "tenletters", true) +
                                          section("Plain", "pass", "", false) + section("AskPass", "", "", false));
    writeFile("other.ini", section("Elsewhere", "pass", "", false));
    writeFile("local/up.txt", "uploaded");
    writeFile("password", "pass\n");

    // The key check succeeds: the session stays where the server put it.
    CommandResult r = client("--site Keyed --ls");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Attempting to connect to Keyed (127.0.0.1:")) << r.output;
    EXPECT_TRUE(contains(r.output, "Using 80 bit BLOWFISH encryption.")) << r.output;
    EXPECT_TRUE(contains(r.output, " a.txt\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "SEND -> PASS *************")) << r.output;

    r = client("--site Keyed a.txt --get " + shellQuote(path("local/")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readFile("local/a.txt"), "alpha");

    // Without a key: into the site's remote directory, where PATH starts.
    r = client("--site plain --put " + shellQuote(path("local/up.txt")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "SEND -> CWD " + path("root/sub"))) << r.output;
    EXPECT_EQ(readFile("root/sub/up.txt"), "uploaded");
    r = client("--site Plain --ls");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, " b.txt\n")) << r.output;
    EXPECT_TRUE(contains(r.output, " up.txt\n")) << r.output;

    // A password the site does not keep is read from standard input.
    r = client("--site AskPass --ls", shellQuote(path("password")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Please enter password")) << r.output;

    // Another site list.
    r = client("--sites " + shellQuote(path("other.ini")) + " --site Elsewhere --ls");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, " b.txt\n")) << r.output;

    // The client's data directory keeps no temporary file.
    for (const auto& entry : std::filesystem::directory_iterator(path("clienthome")))
        EXPECT_TRUE(entry.path().filename() == "sites.ini") << entry.path();
}

TEST_F(SiteCommandTest, FailuresExitNonZero)
{
    writeFile("clienthome/sites.ini", section("WrongPass", "nope", "", false) +
                                          section("WrongKey", "pass", "another key", true) +
                                          section("Plain", "pass", "", false) + section("AskPass", "", "", false));
    struct Case {
        const char* name;
        std::string args;
        int exitCode;
        std::string output;
    };
    // Exit code 1 marks a session that ran and failed; 2 marks a command line the client rejects:
    // an unknown site, --get without a remote file, or --key beside --site. The cancelled prompt
    // comes from the default /dev/null input.
    const Case cases[] = {
        {"wrong password", "--site WrongPass --ls", 1, "530 Login incorrect."},
        {"mandatory key check fails", "--site WrongKey --ls", 1,
         "Encryption has been set to mandatory for this account on your side.  Quitting."},
        {"no such file", "--site Plain missing.bin --get " + shellQuote(path("local/x")), 1, "ERROR 5"},
        {"password prompt cancelled", "--site AskPass --ls", 1, "Please enter password"},
        {"no such site", "--site Nowhere --ls", 2, "no site named 'Nowhere'"},
        {"no remote file", "--site Plain --get " + shellQuote(path("local/x")), 2, "--get needs a remote file"},
        {"key with a site", "--site Plain --ls --key k", 2, "come from the site"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = client(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_TRUE(contains(r.output, c.output)) << r.output;
    }
    // The failed download of missing.bin must leave no empty or partial local/x behind.
    EXPECT_FALSE(std::filesystem::exists(path("local/x")));
}

} // namespace
