// "sites.ini" read from small hand-written files and written back.

#include "sites/site_store.h"

#include "sites/site_fields.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace vesk2::sites {
namespace {

namespace fs = std::filesystem;

// Checks SiteStore against hand-written sites.ini text in the sandbox. Each test writes the file,
// reads it through a fresh store, and compares the loaded SiteRecords or the exact file text after
// save, copy, rename or erase. site() builds the record a load yields when only the given keys are
// stored, with the local directory at kHome, so each expectation names only what differs from the
// defaults.
constexpr const char* kHome = "/home/tester";

class SiteStoreTest : public test::Sandbox {
protected:
    // A new store each call reads the file as it is now, so nothing from an earlier call is
    // reused.
    SiteStore store() const { return SiteStore(siteStorePath(dir()), kHome); }
    std::string stored() const { return readFile(kSiteStoreFile); }
    void writeStore(const std::string& text) const { writeFile(kSiteStoreFile, text); }
};

// A site as it loads when only these changes are stored.
SiteRecord site(const std::string& name, const std::function<void(SiteRecord&)>& change = {})
{
    // A default record with the name and kHome as local directory matches what a load gives for a
    // bare section; the change is applied last.
    SiteRecord s;
    s.Name = name;
    s.DefaultLocalDir = kHome;
    if (change)
        change(s);
    return s;
}

TEST_F(SiteStoreTest, LoadsEveryKeyWithItsDefaultAndWithoutRegardToLetterCase)
{
    struct Case {
        const char* what;
        const char* file;
        const char* name;
        SiteRecord want;
    };
    // Sections and keys match without regard to letter case, but the loaded name keeps the file's
    // own spelling, as "HOME" shows. Any non-zero integer turns a boolean on even when it
    // overflows, while non-integer text such as "yes" keeps the default. With two sections of one
    // name the first gives Address, and the second only adds the Port the first lacks.
    const Case cases[] = {
        {"only Address", "[Home]\nAddress=ftp.example.org\n", "Home",
         site("Home", [](SiteRecord& s) { s.Address = "ftp.example.org"; })},
        {"letter case of section and keys", "[HOME]\naddress=h\nUSERNAME=bob\nport=2121\nnorsa=0\n", "home",
         site("HOME", [](SiteRecord& s) {
             s.Address = "h";
             s.UserName = "bob";
             s.Port = "2121";
             s.NoRSA = false;
         })},
        {"Username as the editor writes it", "[a]\nUsername=ed\n", "A", site("a", [](SiteRecord& s) { s.UserName = "ed"; })},
        {"UserName as the conversion writes it", "[a]\nUserName=conv\n", "a",
         site("a", [](SiteRecord& s) { s.UserName = "conv"; })},
        {"booleans: any non-zero integer is on, other text the default",
         "[b]\nPassive=2\nEncryptionMandatory=-1\nNoSocks=0\nNoRSA=yes\n", "b", site("b", [](SiteRecord& s) {
             s.Passive = true;
             s.EncryptionMandatory = true;
             s.NoSocks = false;
         })},
        {"a boolean too long for an integer", "[b]\nPassive=100000000000000000000\n", "b",
         site("b", [](SiteRecord& s) { s.Passive = true; })},
        {"blanks around values dropped, empty values kept", "[c]\n  Address =  host  \nPort=\nDefaultLocalDir=\n",
         "c", site("c", [](SiteRecord& s) {
             s.Address = "host";
             s.Port = "";
             s.DefaultLocalDir = "";
         })},
        {"LoginType", "[d]\nLoginType=7\n", "d", site("d", [](SiteRecord& s) { s.LoginType = 7; })},
        {"a LoginType that does not parse", "[e]\nLoginType=7x\n", "e", site("e")},
        {"the first of two sections of one name; the second only adds",
         "[Home]\nAddress=first\n[other]\n[HOME]\nAddress=second\nPort=99\n", "home",
         site("Home", [](SiteRecord& s) {
             s.Address = "first";
             s.Port = "99";
         })},
    };
    for (const Case& c : cases) {
        writeStore(c.file);
        const std::optional<SiteRecord> loaded = store().load(c.name);
        ASSERT_TRUE(loaded) << c.what;
        EXPECT_EQ(*loaded, c.want) << c.what;
    }
    // A name with no section loads as an empty optional.
    EXPECT_FALSE(store().load("nobody"));
}

TEST_F(SiteStoreTest, ListsSectionNamesInFileOrderTrimmedAndOnce)
{
    // A missing file lists no sites and reports no problem.
    EXPECT_TRUE(store().names().empty()) << "no file, no sites";
    EXPECT_EQ(store().problem(), "");
    // Comment lines are skipped, names are trimmed, and "home" is dropped as a repeat of "Home";
    // find returns the stored spelling and never matches a prefix.
    writeStore("; comment\n[  Work ]\nAddress=w\n[Home]\n[zeta]\n[home]\nPort=1\n");
    EXPECT_EQ(store().names(), (std::vector<std::string>{"Work", "Home", "zeta"}));
    EXPECT_EQ(store().find("HOME"), "Home");
    EXPECT_FALSE(store().find("Hom"));
}

TEST_F(SiteStoreTest, SaveWritesTheEditorsKeysInOrderAndKeepsTheOthers)
{
    SiteRecord s = site("Work", [](SiteRecord& r) {
        r.Address = "ftp.example.org";
        r.UserName = "bob";
        r.Password = "pw";
        r.EncryptionKey = "  padded key  ";
        r.EncryptionMandatory = true;
        r.Passive = true;
        r.SocksPort = "1080";
    });
    ASSERT_EQ(store().save(s), "");
    // EncryptionKey is quoted because its blanks at both ends would otherwise be trimmed on load,
    // as the round trip below shows.
    EXPECT_EQ(stored(), "[Work]\n"
                        "Address=ftp.example.org\n"
                        "Username=bob\n"
                        "Password=pw\n"
                        "Port=21\n"
                        "EncryptionKey=\"  padded key  \"\n"
                        "EncryptionMandatory=1\n"
                        "SocksServer=\n"
                        "SocksPort=1080\n"
                        "SocksUsername=\n"
                        "SocksPassword=\n"
                        "DefaultLocalDir=/home/tester\n"
                        "DefaultRemoteDir=/\n"
                        "Passive=1\n"
                        "NoRSA=1\n"
                        "NoSocks=1\n");
    EXPECT_EQ(store().load("work"), s);
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(store().path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A section written by the conversion keeps its place, LoginType and a
    // key of another program; its user key becomes Username.
    writeStore("[First]\nAddress=a\n\n[Conv]\nAddress=old\nPort=21\nUserName=u\nLoginType=3\nOther=x\n\n[Last]\n");
    SiteRecord conv = *store().load("conv");
    conv.Address = "new";
    ASSERT_EQ(store().save(conv), "");
    // The section is rewritten in place: the editor's keys come first in their fixed order,
    // UserName becomes Username, and LoginType and the unknown key follow.
    EXPECT_EQ(stored(), "[First]\nAddress=a\n\n"
                        "[Conv]\nAddress=new\nUsername=u\nPassword=\nPort=21\nEncryptionKey=\nEncryptionMandatory=0\n"
                        "SocksServer=\nSocksPort=\nSocksUsername=\nSocksPassword=\nDefaultLocalDir=/home/tester\n"
                        "DefaultRemoteDir=/\nPassive=0\nNoRSA=1\nNoSocks=1\nLoginType=3\nOther=x\n\n"
                        "[Last]\n");
    EXPECT_EQ(store().load("Conv")->LoginType, 3);
}

TEST_F(SiteStoreTest, CloneAndRenameCopyEveryKeyWithTheirOwnDefaults)
{
    writeStore("[Home]\nAddress=h\nEncryptionKey=sekrit\nPassive=1\nLoginType=4\n[Work]\nAddress=w\n");
    ASSERT_EQ(store().copy("home", "Copy"), "");
    // Missing texts copy as empty (not as the defaults a load gives).
    const std::string copied = "Address=h\nUsername=\nPassword=\nPort=\nEncryptionKey=sekrit\nEncryptionMandatory=0\n"
                               "LoginType=4\nSocksServer=\nSocksPort=\nSocksUsername=\nSocksPassword=\n"
                               "DefaultLocalDir=\nDefaultRemoteDir=\nNoRSA=1\nNoSocks=1\nPassive=1\n";
    // Copy appends the new section after a blank line, with every key the copy writes; texts
    // missing in the source come out empty rather than as load defaults.
    EXPECT_EQ(stored(), "[Home]\nAddress=h\nEncryptionKey=sekrit\nPassive=1\nLoginType=4\n\n[Work]\nAddress=w\n\n"
                        "[Copy]\n" + copied);

    ASSERT_EQ(store().rename("HOME", "Moved"), "");
    // Rename writes the same keys under the new name at the end and erases the old section.
    EXPECT_EQ(stored(), "[Work]\nAddress=w\n\n[Copy]\n" + copied + "\n[Moved]\n" + copied);
    EXPECT_EQ(store().names(), (std::vector<std::string>{"Work", "Copy", "Moved"}));
}

TEST_F(SiteStoreTest, TlsKeysAreWrittenOnlyWhenUsedAndGoWithCloneAndRename)
{
    SiteRecord s = site("Tls", [](SiteRecord& r) {
        r.Address = "127.0.0.1";
        r.Security = static_cast<int>(SiteSecurity::TlsExplicit);
        r.TrustedCertificate = "AB:CD";
    });
    ASSERT_EQ(store().save(s), "");
    const std::string text = stored();
    // Security and TrustedCertificate follow NoSocks, and only because they are set.
    EXPECT_NE(text.find("NoSocks=1\nSecurity=1\nTrustedCertificate=AB:CD\n"), std::string::npos) << text;
    EXPECT_EQ(store().load("tls"), s);
    EXPECT_EQ(store().load("tls")->security(), SiteSecurity::TlsExplicit);

    ASSERT_EQ(store().copy("Tls", "Copy"), "");
    EXPECT_EQ(store().load("Copy")->Security, 1);
    EXPECT_EQ(store().load("Copy")->TrustedCertificate, "AB:CD");

    // Back to plain FTP: the keys go, the section is as an older program wrote it.
    s.Security = 0;
    s.TrustedCertificate.clear();
    ASSERT_EQ(store().save(s), "");
    // After the reset only the copy still holds a Security key, so its first and last positions in
    // the file are the same.
    EXPECT_EQ(stored().find("Security"), stored().rfind("Security")) << "only the copy keeps its key";
    EXPECT_EQ(store().load("Tls"), s);

    // A Security value out of range or not a number loads as plain FTP.
    for (const char* value : {"7", "-1", "x"}) {
        writeStore(std::string("[Odd]\nSecurity=") + value + "\n");
        EXPECT_EQ(store().load("Odd")->security(), SiteSecurity::Plain) << value;
    }
}

TEST_F(SiteStoreTest, RefusedChangesSayWhyAndLeaveTheFileAsItWas)
{
    const std::string file = "[Home]\nAddress=h\n[Work]\nAddress=w\n";
    writeStore(file);
    SiteStore s = store();
    struct Case {
        const char* what;
        std::function<std::string()> change;
        const char* message;
    };
    // Each refused change returns a message saying why and leaves the file untouched. Names
    // compare without regard to letter case, and both names and values are checked before anything
    // is written.
    const Case cases[] = {
        {"rename to the same name in other letters", [&] { return s.rename("Home", "home"); },
         kSiteNameNotUniqueText},
        {"clone onto a listed name", [&] { return s.copy("Home", "WORK"); }, kSiteNameNotUniqueText},
        {"clone of a missing site", [&] { return s.copy("Gone", "New"); }, "There is no site named 'Gone'."},
        {"a name with a bracket", [&] { return s.copy("Home", "a]b"); }, "cannot hold \"[\" or \"]\""},
        {"a name with a leading blank", [&] { return s.rename("Home", " x"); }, "cannot start or end with a blank"},
        {"a name with a line break", [&] { return s.copy("Home", "a\nb"); }, "cannot hold control characters"},
        {"an empty name", [&] { return s.save(site("")); }, "cannot be empty"},
        {"a name starting a comment", [&] { return s.save(site(";x")); }, "cannot start with \";\""},
        {"a value with a line break",
         [&] { return s.save(site("Home", [](SiteRecord& r) { r.Password = "a\nAddress=evil"; })); },
         "the password cannot hold control characters"},
    };
    for (const Case& c : cases) {
        const std::string error = c.change();
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(stored(), file) << c.what;
    }
    EXPECT_EQ(s.erase("Gone"), "") << "erasing a site that is not there is no error";
    EXPECT_EQ(stored(), file);
    // Erase finds the section without regard to letter case and removes it.
    ASSERT_EQ(s.erase("WORK"), "");
    EXPECT_EQ(stored(), "[Home]\nAddress=h\n");
}

TEST_F(SiteStoreTest, AStoreThatCannotBeReadIsNeverOverwritten)
{
    // A directory at the store's path makes the file unreadable.
    fs::create_directories(path(kSiteStoreFile));
    SiteStore s = store();
    EXPECT_NE(s.problem().find("cannot be read"), std::string::npos) << s.problem();
    EXPECT_TRUE(s.names().empty());
    // Save refuses rather than replace a store it could not read, and the directory stays in
    // place.
    const std::string error = s.save(site("Home"));
    EXPECT_NE(error.find("left as it is"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(path(kSiteStoreFile)));
}

TEST_F(SiteStoreTest, IPv6AddressesAreStoredAsTyped)
{
    // The colons and brackets of an IPv6 address are no separators in the file.
    for (const char* address : {"::1", "[::1]", "2001:db8::5", "[fe80::1]"}) {
        SiteRecord s = site("Six", [&](SiteRecord& r) {
            r.Address = address;
            r.Port = "2121";
        });
        ASSERT_EQ(store().save(s), "") << address;
        const std::optional<SiteRecord> loaded = store().load("Six");
        ASSERT_TRUE(loaded) << address;
        EXPECT_EQ(loaded->Address, address);
        EXPECT_EQ(loaded->Port, "2121") << address;
    }
}

TEST(SiteStorePath, IsSitesIniInTheProgramDirectoryAndTheLocalDirectoryDefaultsToHome)
{
    // The file name is appended to the given directory.
    EXPECT_EQ(siteStorePath("/data/vesk2/"), "/data/vesk2/sites.ini");
    const char* before = std::getenv("HOME");
    const std::string saved = before ? before : "";
    ::setenv("HOME", "/srv/someone", 1);
    // A store built without a home directory takes the local directory default from HOME.
    EXPECT_EQ(SiteStore("/x/sites.ini").defaults("a").DefaultLocalDir, "/srv/someone");
    // HOME is restored, or unset if it was unset before, so later tests see the environment they
    // started with.
    if (before)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
}

} // namespace
} // namespace vesk2::sites
