// The binary site list of older versions and its conversion into "sites.ini",
// against byte fixtures built here field by field.

#include "sites/old_site_list.h"

#include "sites/site_store.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace vesk2::sites {
namespace {

namespace fs = std::filesystem;

// The values of one old record. The flags are kept as raw bytes so the record builder can copy
// them straight in.
struct Fields {
    std::string name, address, port, user, password;
    std::int32_t loginType = 1;
    char mandatory = 0, passive = 0;
    std::string key;
};

// A record as an older version wrote it: every byte that no field defines
// holds `filler` (garbage after a text's characters, alignment, reserved).
std::string rawRecord(std::size_t size, const Fields& f, char filler = '\xAA')
{
    // The whole record is filled first, so every byte that no field writes keeps the filler.
    std::string r(size, filler);
    // Each text is one length byte followed by its characters; bytes after the characters keep the
    // filler.
    auto text = [&](std::size_t at, const std::string& t) {
        r[at] = static_cast<char>(t.size());
        r.replace(at + 1, t.size(), t);
    };
    text(0, f.name);
    text(41, f.address);
    // Each offset is the previous one plus a length byte plus that field's maximum: the name takes
    // 1 + 40 bytes and ends at 41, and the port takes 1 + 5 from 122 and ends at 128.
    text(122, f.port);
    text(128, f.user);
    text(169, f.password);
    const auto type = static_cast<std::uint32_t>(f.loginType);
    // The login type is stored as four bytes, lowest first, so -2 becomes FE FF FF FF.
    for (int i = 0; i < 4; ++i)
        r[212 + i] = static_cast<char>(type >> (8 * i));
    r[216] = f.mandatory;
    r[217] = f.passive;
    // The key takes 1 + 80 bytes from 218 and ends at 299, where the later zero check begins.
    text(218, f.key);
    return r;
}

// Between them the two fixtures cover a negative login type, empty user and password, both flags
// set and a key.
const Fields kHome{"Home", "ftp.example.org", "2121", "bob", "pw", -2, 0, 0, ""};
const Fields kWork{"Work", "10.0.0.7", "21", "", "", 1, 1, 1, "k3y"};

class OldSiteListTest : public test::Sandbox {
protected:
    // Reads the old list from the sandbox and writes the store at the path siteStorePath derives
    // from the same directory.
    OldSiteListConversion convert() { return ConvertOldSiteList(dir(), siteStorePath(dir())); }
    // Returns nullopt for a missing file, so "absent" and "empty" can be told apart.
    std::optional<std::string> file(const char* name) const
    {
        if (!fs::exists(path(name)))
            return std::nullopt;
        return readFile(name);
    }
};

TEST_F(OldSiteListTest, ReadsTheFieldsOfARecordAndCutsTextsToTheirFields)
{
    std::string record = rawRecord(kFirstLayoutRecordSize, kWork);
    const OldSiteRecord work = OldSiteRecord::decode(record);
    EXPECT_EQ(work.SiteName, "Work");
    EXPECT_EQ(work.Address, "10.0.0.7");
    EXPECT_EQ(work.Port, "21");
    EXPECT_EQ(work.UserName, "");
    EXPECT_EQ(work.LoginType, 1);
    EXPECT_TRUE(work.EncryptionMandatory);
    EXPECT_TRUE(work.Passive);
    EXPECT_EQ(work.EncryptionKey, "k3y");
    EXPECT_EQ(OldSiteRecord::decode(rawRecord(kSecondLayoutRecordSize, kHome)).LoginType, -2);

    // Length bytes that claim more than the field holds.
    record[122] = 9;                     // port: 5 characters at most
    record[0] = static_cast<char>(200);  // site name: 40
    record[218] = static_cast<char>(81); // key: 80, the last field before the reserved bytes
    const OldSiteRecord cut = OldSiteRecord::decode(record);
    // Decoding takes the port field's whole 5 bytes when the length byte claims more: "21" plus
    // three filler bytes.
    EXPECT_EQ(cut.Port, std::string("21") + "\xAA\xAA\xAA");
    EXPECT_EQ(cut.SiteName.size(), 40u);
    EXPECT_EQ(cut.EncryptionKey.size(), 80u);
    // Written back: zero-filled, the same fields.
    const std::string rewritten = cut.encode(kSecondLayoutRecordSize);
    EXPECT_EQ(rewritten.size(), kSecondLayoutRecordSize);
    EXPECT_EQ(OldSiteRecord::decode(rewritten), cut);
    // Every byte from 299 on, past the key, must be zero in the rewritten record.
    EXPECT_EQ(rewritten.substr(299), std::string(kSecondLayoutRecordSize - 299, '\0'));
}

TEST_F(OldSiteListTest, AFirstLayoutListBecomesTwoSitesInTheConversionsKeyOrder)
{
    // Two 320-byte records, 640 bytes in all.
    const std::string old = rawRecord(320, kHome) + rawRecord(320, kWork);
    writeFile(kOldSiteListFile, old);
    const OldSiteListConversion result = convert();
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.firstLayoutRecords, 2u);
    EXPECT_EQ(result.sitesAdded, 2u);
    // The original list is kept byte for byte as the copy.
    EXPECT_EQ(file(kOldSiteListCopyFile), old);
    // The same fields in 496-byte records, every undefined byte now zero.
    EXPECT_EQ(file(kOldSiteListFile), rawRecord(496, kHome, '\0') + rawRecord(496, kWork, '\0'));
    // Store keys with no source field in an old record are written empty.
    const std::string rest = "SocksServer=\nSocksPort=\nSocksUsername=\nSocksPassword=\nDefaultLocalDir=\n"
                             "DefaultRemoteDir=\n";
    // Sites appear in record order, each with the same fixed key order. NoRSA and NoSocks are
    // written as 1 for each converted site.
    EXPECT_EQ(file(kSiteStoreFile), "[Home]\nAddress=ftp.example.org\nPort=2121\nUserName=bob\nPassword=pw\n"
                                    "EncryptionKey=\nEncryptionMandatory=0\nLoginType=-2\n" + rest +
                                        "Passive=0\nNoRSA=1\nNoSocks=1\n"
                                        "\n[Work]\nAddress=10.0.0.7\nPort=21\nUserName=\nPassword=\n"
                                        "EncryptionKey=k3y\nEncryptionMandatory=1\nLoginType=1\n" + rest +
                                        "Passive=1\nNoRSA=1\nNoSocks=1\n");
    // All three files must end up readable and writable by the owner only.
    for (const char* name : {kOldSiteListFile, kOldSiteListCopyFile, kSiteStoreFile})
        EXPECT_EQ(fs::status(path(name)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << name;

    // The store reads "UserName" as the editor's "Username".
    EXPECT_EQ(SiteStore(siteStorePath(dir())).load("home")->UserName, "bob");
}

TEST_F(OldSiteListTest, ConvertsByLengthAndFillsOnlyAMissingStore)
{
    std::string twenty;
    for (int i = 1; i <= 20; ++i)
        twenty += rawRecord(496, Fields{"Site" + std::to_string(i), "h", "21", "u", "p", 1, 0, 0, ""}, '\0');
    // 20 × 496 = 9920, which is also 31 × 320. A length that fits both layouts is read as the
    // first layout.
    ASSERT_EQ(twenty.size(), 9920u);
    const std::string twoOld = rawRecord(320, kHome) + rawRecord(320, kWork);
    const std::string twoNew = rawRecord(496, kHome, '\0') + rawRecord(496, kWork, '\0');
    const std::string ownStore = "[Mine]\nAddress=m\n";

    struct Case {
        const char* what;
        std::optional<std::string> list;  // vesk2sites.dat before
        std::optional<std::string> store; // sites.ini before
        std::optional<std::string> copy;  // vesk2sites.old after
        std::size_t datSize;              // vesk2sites.dat after
        std::size_t firstLayoutRecords;
        std::vector<std::string> names; // of the store after
    };
    // A store that already exists is left alone but the list is still rewritten. An empty list
    // counts as the first layout, yet creates neither a store nor a site.
    const Case cases[] = {
        {"no old list", std::nullopt, std::nullopt, std::nullopt, 0, 0, {}},
        {"a store that exists gets no site", twoOld, ownStore, twoOld, 992, 2, {"Mine"}},
        {"the second layout is not rewritten", twoNew, std::nullopt, std::nullopt, 992, 0, {"Home", "Work"}},
        {"an empty list is of the first layout and makes no store", "", std::nullopt, "", 0, 0, {}},
        {"9,920 bytes are taken for 31 records of the first layout", twenty, std::nullopt, twenty, 31 * 496, 31,
         {"Site1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {kOldSiteListFile, kOldSiteListCopyFile, kSiteStoreFile})
            fs::remove(path(name));
        if (c.list)
            writeFile(kOldSiteListFile, *c.list);
        if (c.store)
            writeFile(kSiteStoreFile, *c.store);

        const OldSiteListConversion result = convert();
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.found, c.list.has_value());
        EXPECT_EQ(result.firstLayoutRecords, c.firstLayoutRecords);
        EXPECT_EQ(file(kOldSiteListCopyFile), c.copy);
        EXPECT_EQ(file(kOldSiteListFile).value_or("").size(), c.datSize);
        if (c.store) {
            EXPECT_EQ(file(kSiteStoreFile), c.store);
        }
        EXPECT_EQ(fs::exists(path(kSiteStoreFile)), !c.names.empty());
        std::vector<std::string> names = SiteStore(siteStorePath(dir())).names();
        // Only the 31-record case decodes its later records from the wrong offsets, so just the
        // first name is compared and a note is expected.
        if (c.firstLayoutRecords == 31) {
            // Record 1 starts the file in both layouts; the other records read
            // from the wrong offsets and mostly have no usable name.
            ASSERT_FALSE(names.empty());
            names.resize(1);
            EXPECT_EQ(file(kOldSiteListFile)->substr(0, 496), twenty.substr(0, 496));
            EXPECT_FALSE(result.notes.empty());
        }
        EXPECT_EQ(names, c.names);
        // When a store already existed no site is counted; otherwise the count equals the sites
        // now in the store.
        EXPECT_EQ(result.sitesAdded, c.store ? 0 : SiteStore(siteStorePath(dir())).names().size());
    }
}

TEST_F(OldSiteListTest, RecordsWhoseNameCannotBeASiteNameAreLeftOutWithANote)
{
    // The record names test trimming, a ']' in the name, an empty name and a name differing only
    // in case. The 100 trailing bytes are too few for a 496-byte record.
    writeFile(kOldSiteListFile, rawRecord(496, Fields{" ok ", "first", "21", "", "", 1, 0, 0, ""}) +
                                    rawRecord(496, Fields{"a]b", "x", "21", "", "", 1, 0, 0, ""}) +
                                    rawRecord(496, Fields{"", "x", "21", "", "", 1, 0, 0, ""}) +
                                    rawRecord(496, Fields{"OK", "second", "21", "", "", 1, 0, 0, ""}) +
                                    std::string(100, 'x')); // not a whole record: skipped
    const OldSiteListConversion result = convert();
    EXPECT_EQ(result.error, "");
    // Records are numbered from 1 in the notes, one note each for records 2, 3 and 4.
    ASSERT_EQ(result.notes.size(), 3u);
    EXPECT_NE(result.notes[0].find("record 2 of vesk2sites.dat was left out"), std::string::npos) << result.notes[0];
    EXPECT_NE(result.notes[1].find("record 3"), std::string::npos) << result.notes[1];
    EXPECT_NE(result.notes[2].find("record 4 of vesk2sites.dat has the name of an earlier site, 'OK'"), std::string::npos)
        << result.notes[2];
    SiteStore store(siteStorePath(dir()));
    // " ok " is stored trimmed as "ok", and "OK" is taken as the same site.
    EXPECT_EQ(store.names(), std::vector<std::string>{"ok"});
    EXPECT_EQ(store.load("ok")->Address, "second") << "a later record of a name replaces its values";
}

TEST_F(OldSiteListTest, AFailedWriteStopsTheConversionAndLeavesTheListAsItWas)
{
    const std::string old = rawRecord(320, kHome);
    writeFile(kOldSiteListFile, old);
    // A directory at the copy's path makes writing the copy fail, so the list must stay unchanged
    // and no store may be created.
    fs::create_directories(path(std::string(kOldSiteListCopyFile) + "/in-the-way"));
    const OldSiteListConversion result = convert();
    EXPECT_NE(result.error.find("cannot write"), std::string::npos) << result.error;
    EXPECT_EQ(file(kOldSiteListFile), old);
    EXPECT_FALSE(fs::exists(path(kSiteStoreFile)));
}

} // namespace
} // namespace vesk2::sites
