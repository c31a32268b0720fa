// `vesk2 site ...`, run as the real program on a data directory in the sandbox.

#include "sites/old_site_list.h"
#include "sites/site_fields.h"
#include "support/child_process.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cctype>

#include <filesystem>

using namespace vesk2;

namespace {

namespace fs = std::filesystem;

// Wraps the text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen). For example, it's becomes 'it'\''s', and an empty text becomes ''. Any
// argument, including the empty key and the newline and escape cases below, then reaches the
// program as exactly one word.
std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class SiteCommandsTest : public test::Sandbox {
protected:
    // Exit code, standard output and standard error of one run of the program.
    struct Result {
        int code;
        std::string out;
        std::string err;
    };
    // Runs `vesk2 site ARGS...` with the sandbox's data directory and home.
    Result site(const std::vector<std::string>& args)
    {
        // HOME is fixed to /home/tester, which is why a site made with no local directory shows
        // /home/tester later. VESK2_HOME points the program at the sandbox's data directory, so
        // its store is data/sites.ini.
        std::string command = "HOME=/home/tester VESK2_HOME=" + shellQuote(path("data")) + " " +
                              shellQuote(test::vesk2Binary()) + " site";
        for (const std::string& a : args)
            command += " " + shellQuote(a);
        // Standard error goes to a sandbox file and is read back after the run, so the two streams
        // are checked separately.
        command += " 2>" + shellQuote(path("stderr.txt"));
        const test::CommandResult r = test::runCommand(command);
        return {r.exitCode, r.output, readFile("stderr.txt")};
    }
    // The whole store file, compared byte for byte to show what a command wrote or left alone.
    std::string stored() const { return readFile("data/sites.ini"); }
};

TEST_F(SiteCommandsTest, AddShowSetAndListEditTheStore)
{
    Result r = site({"add", "Home", "--address", "ftp.example.org", "--port", "2121", "--user", "bob", "--password",
                     "pw", "--key", "k3y", "--mandatory", "on", "--passive", "on", "--local-dir", "/srv/in",
                     "--remote-dir", "/pub", "--socks-server", "proxy", "--socks-port", "1080", "--socks-user", "su",
                     "--socks-password", "sp", "--no-socks", "off", "--no-rsa", "off"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The exact file pins the key order. on/off options are stored as 1 and 0.
    EXPECT_EQ(stored(), "[Home]\nAddress=ftp.example.org\nUsername=bob\nPassword=pw\nPort=2121\nEncryptionKey=k3y\n"
                        "EncryptionMandatory=1\nSocksServer=proxy\nSocksPort=1080\nSocksUsername=su\n"
                        "SocksPassword=sp\nDefaultLocalDir=/srv/in\nDefaultRemoteDir=/pub\nPassive=1\nNoRSA=0\n"
                        "NoSocks=0\n");
    // Only the permission bits are compared. The store holds passwords in the clear, as the text
    // above shows, and must be readable and writable by the owner only.
    EXPECT_EQ(fs::status(path("data/sites.ini")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const std::string shownMasked = "Site: Home\n"
                                    "  Host Address:                  ftp.example.org\n"
                                    "  Port:                          2121\n"
                                    "  Site Username:                 bob\n"
                                    "  Site Password:                 (set)\n"
                                    "  Encryption Key:                (set)\n"
                                    "  Encryption mandatory:          on\n"
                                    "  Passive Mode:                  on\n"
                                    "  Security:                      ftp\n"
                                    "  Trusted Certificate:           (none)\n"
                                    "  Local Directory:               /srv/in\n"
                                    "  Remote Directory:              /pub\n"
                                    "  Socks Server:                  proxy\n"
                                    "  Socks Port:                    1080\n"
                                    "  Socks Username:                su\n"
                                    "  Socks Password:                (set)\n"
                                    "  No RSA Command Encryption:     off\n"
                                    "  No Socks (overrides default):  off\n";
    // Names are looked up without regard to case. Without --reveal, the two passwords and the key
    // show only (set) or (none).
    r = site({"show", "HOME"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, shownMasked);
    r = site({"show", "home", "--reveal"});
    EXPECT_NE(r.out.find("  Site Password:                 pw\n  Encryption Key:                k3y\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  Socks Password:                sp\n"), std::string::npos) << r.out;

    // Fields not given take their defaults; emptying the key clears "mandatory".
    ASSERT_EQ(site({"add", "Work"}).code, 0);
    ASSERT_EQ(site({"set", "Home", "--key", "", "--user", "carol"}).code, 0);
    r = site({"show", "Home"});
    EXPECT_NE(r.out.find("Site Username:                 carol\n  Site Password:                 (set)\n"
                         "  Encryption Key:                (none)\n  Encryption mandatory:          off\n"),
              std::string::npos)
        << r.out;
    r = site({"show", "Work"});
    // Work was added with no fields, so every line here is a default.
    EXPECT_NE(r.out.find("  Port:                          21\n  Site Username:                 anonymous\n"
                         "  Site Password:                 (none)\n"),
              std::string::npos)
        << r.out;
    // The default local directory comes from the HOME that site() sets.
    EXPECT_NE(r.out.find("  Local Directory:               /home/tester\n  Remote Directory:              /\n"),
              std::string::npos)
        << r.out;
    r = site({"list"});
    EXPECT_EQ(r.code, 0);
    // list prints names in file order, one per line.
    EXPECT_EQ(r.out, "Home\nWork\n");

    // The security choice is stored only when it is not plain FTP.
    ASSERT_EQ(site({"set", "Work", "--security", "tls-if-available"}).code, 0);
    // Work's defaults store NoSocks=1. The new Security line comes after it, with tls-if-available
    // written as 2.
    EXPECT_NE(stored().find("NoSocks=1\nSecurity=2\n"), std::string::npos) << stored();
    EXPECT_NE(site({"show", "Work"}).out.find("  Security:                      tls-if-available\n"), std::string::npos);
    std::string fingerprint;
    // Builds 32 colon-separated pairs in mixed case. i=0 gives "0F", i=1 appends ":ab", and so on,
    // 95 characters in all, the form of a SHA-256 fingerprint.
    for (int i = 0; i < 32; ++i)
        fingerprint += (i ? ":" : "") + std::string(i % 2 ? "ab" : "0F");
    ASSERT_EQ(site({"set", "Work", "--trusted-certificate", fingerprint}).code, 0);
    std::string upper = fingerprint;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The fingerprint is stored and shown in upper case, whatever case it was given in.
    EXPECT_NE(stored().find("TrustedCertificate=" + upper + "\n"), std::string::npos) << stored();
    EXPECT_NE(site({"show", "Work"}).out.find("  Trusted Certificate:           " + upper + "\n"), std::string::npos);
    // Plain FTP forgets the certificate along with the choice.
    ASSERT_EQ(site({"set", "Work", "--security", "ftp"}).code, 0);
    EXPECT_EQ(stored().find("Security"), std::string::npos) << stored();
    EXPECT_EQ(stored().find("TrustedCertificate"), std::string::npos) << stored();
}

TEST_F(SiteCommandsTest, CloneRenameAndDeleteWorkAsInTheSiteManager)
{
    ASSERT_EQ(site({"add", "Home", "--address", "h", "--key", "k3y", "--passive", "on"}).code, 0);
    ASSERT_EQ(site({"add", "Work", "--address", "w"}).code, 0);
    // clone looks up its source without regard to case and copies every field, the secret key
    // included.
    ASSERT_EQ(site({"clone", "home", "Copy"}).code, 0);
    Result r = site({"show", "Copy", "--reveal"});
    EXPECT_NE(r.out.find("Encryption Key:                k3y\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Passive Mode:                  on\n"), std::string::npos) << r.out;

    // A new name that differs from the old one only in case counts as taken, and the refusal exits
    // with 1.
    r = site({"rename", "Home", "home"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(sites::kSiteNameNotUniqueText), std::string::npos) << r.err;
    ASSERT_EQ(site({"rename", "Home", "Cottage"}).code, 0);
    EXPECT_EQ(site({"list"}).out, "Work\nCopy\nCottage\n") << "a renamed site moves to the end of the file";
    // delete also matches the name without regard to case.
    ASSERT_EQ(site({"delete", "WORK"}).code, 0);
    EXPECT_EQ(site({"list"}).out, "Copy\nCottage\n");
}

TEST_F(SiteCommandsTest, RefusalsSayWhyAndChangeNothing)
{
    ASSERT_EQ(site({"add", "Home", "--address", "h", "--password", "pw"}).code, 0);
    ASSERT_EQ(site({"add", "Work"}).code, 0);
    // Snapshot of the store. Every refused command below must leave it identical.
    const std::string before = stored();
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Exit code 1 is for refusals that depend on the stored sites: an unknown name, a name clash,
    // or a mandatory flag without a key. Exit code 2 is for malformed names, values or options.
    // Among the values, a 57-byte key is one past the 56-byte limit, and 95 'A's have a
    // fingerprint's length but not its form.
    const Case cases[] = {
        {{"add", "HOME"}, 1, sites::kSiteNameNotUniqueText},
        {{"clone", "Home", "work"}, 1, sites::kSiteNameNotUniqueText},
        {{"clone", "Nobody", "X"}, 1, "There is no site named 'Nobody'."},
        {{"show", "Nobody"}, 1, "no site named 'Nobody'"},
        {{"set", "Nobody", "--port", "21"}, 1, "no site named 'Nobody'"},
        {{"delete", "Nobody"}, 1, "no site named 'Nobody'"},
        {{"set", "Home", "--mandatory", "on"}, 1, "encryption can be mandatory only for a site with an encryption key"},
        {{"add", "a]b"}, 2, "cannot hold \"[\" or \"]\""},
        {{"rename", "Home", " Home2"}, 2, "cannot start or end with a blank"},
        {{"add", "x\ny"}, 2, "a site name cannot hold control characters"},
        {{"set", "Home", "--key", std::string(57, 'k')}, 2, "at most 56 bytes long; this one has 57"},
        {{"set", "Home", "--port", "70000"}, 2, "the port must be a number from 1 to 65535"},
        {{"set", "Home", "--socks-port", "x"}, 2, "the SOCKS port must be a number"},
        {{"set", "Home", "--password", "new", "--passive", "maybe"}, 2, "--passive takes on or off, not 'maybe'"},
        {{"set", "Home", "--security", "ssl"}, 2, "--security takes ftp, tls or tls-if-available, not 'ssl'"},
        {{"set", "Home", "--trusted-certificate", "AB:CD"}, 2, "takes a SHA-256 fingerprint"},
        {{"set", "Home", "--trusted-certificate", std::string(95, 'A')}, 2, "takes a SHA-256 fingerprint"},
        {{"set", "Home", "--password", "a\x1b[2J"}, 2, "the password cannot hold control characters"},
        {{"set", "Home"}, 2, "needs at least one field"},
        {{"set", "Home", "--port"}, 2, "--port needs a value"},
        {{"set", "Home", "--port", "1", "--port", "2"}, 2, "--port is given twice"},
        {{"set", "Home", "--bogus", "x"}, 2, "unknown option '--bogus'"},
        {{"show", "Home", "--port", "1"}, 2, "--port does not apply to 'site show'"},
        {{"delete", "Home", "--reveal"}, 2, "--reveal does not apply to 'site delete'"},
        {{"list", "extra"}, 2, "usage: vesk2 site list"},
        {{"clone", "Home"}, 2, "usage: vesk2 site clone NAME NEWNAME"},
        {{"frob"}, 2, "unknown site command 'frob'"},
    };
    // For each case this checks the exit code and that the message is a substring of standard
    // error. It also checks that an escape byte given in the input, as in the password case, never
    // reaches standard error, and that the store is unchanged.
    for (const Case& c : cases) {
        const Result r = site(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "no escape sequence reaches the terminal";
        EXPECT_EQ(stored(), before) << c.args[0] << " " << c.message;
    }
}

TEST_F(SiteCommandsTest, EveryCommandFirstConvertsAnOldSiteList)
{
    // A one-record old site list in the first layout, placed in the data directory under the name
    // the program looks for.
    sites::OldSiteRecord old;
    old.SiteName = "Legacy";
    old.Address = "old.example.org";
    old.UserName = "olduser";
    writeFile("data/vesk2sites.dat", old.encode(sites::kFirstLayoutRecordSize));
    // Even a read-only command such as list runs the conversion first, then reports the result on
    // standard error.
    Result r = site({"list"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Legacy\n");
    EXPECT_NE(r.err.find("1 sites of the old site list vesk2sites.dat were added"), std::string::npos) << r.err;
    // The old file is rewritten in the second layout, one record long.
    EXPECT_EQ(readFile("data/vesk2sites.dat").size(), sites::kSecondLayoutRecordSize);
    r = site({"show", "legacy"});
    EXPECT_NE(r.out.find("Site Username:                 olduser\n"), std::string::npos) << r.out;
    // A second run finds nothing to convert and writes nothing to standard error.
    EXPECT_EQ(site({"list"}).err, "") << "converted once";

    // Another store is edited; the conversion still concerns the data directory.
    fs::remove(path("data/sites.ini"));
    // --sites sends the edit to another file.
    ASSERT_EQ(site({"add", "Elsewhere", "--sites", path("other.ini")}).code, 0);
    EXPECT_EQ(site({"list", "--sites", path("other.ini")}).out, "Elsewhere\n");
    // After the removal, data/sites.ini again starts with the [Legacy] section, while the added
    // site went to other.ini.
    EXPECT_EQ(readFile("data/sites.ini").find("[Legacy]"), 0u);
}

TEST_F(SiteCommandsTest, AStoreThatCannotBeReadFailsTheCommand)
{
    // A directory in place of the store cannot be read, so add fails with 1 and leaves the
    // directory as it was.
    fs::create_directories(path("data/sites.ini"));
    const Result r = site({"add", "Home"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(path("data/sites.ini")));
}

TEST_F(SiteCommandsTest, HelpNamesTheFieldsAndTheRules)
{
    Result r = site({"--help"});
    EXPECT_EQ(r.code, 0);
    // Help must name these options and rules. The check looks only for the substrings, not for the
    // full text.
    for (const char* part : {"--socks-password TEXT", "--no-socks on|off", "--reveal", "--sites FILE", "vesk2sites.dat",
                             "all or nothing", "at most 56 bytes"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    // --help after a subcommand prints the same full help.
    EXPECT_EQ(site({"set", "--help"}).out, r.out);
    // With no subcommand, the usage goes to standard error and the exit code is 2.
    r = site({});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("Usage: vesk2 site"), std::string::npos);
    // The program's top-level help must point to the site commands.
    const test::CommandResult main = test::runCommand(shellQuote(test::vesk2Binary()) + " --help");
    EXPECT_NE(main.output.find("vesk2 site ..."), std::string::npos);
}

} // namespace
