// An enciphered session against the server, from the client's side: the
// key-check challenge, the second SYST, and then downloads, uploads and
// listings that travel in enciphered units (2048 bytes towards the client,
// 1514 towards the server), checked with the cipher code a client uses.

#include "crypto/key_check.h"
#include "crypto/session_key.h"
#include "crypto/unit_stream.h"
#include "data_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vesk2;
using namespace vesk2::test;

namespace {

namespace fs = std::filesystem;

// The user key the fixture's constructor installs and the challenge is checked against; the same
// text with one trailing space already gives kcMismatch.
constexpr const char* kKeyText = "secret-key";
constexpr const char* kSystPlain = "215 UNIX Type: VESK Version 2.0.7.337";
// The reply a SYST gets once the session is enciphered; every later SYST keeps giving it.
constexpr const char* kSystEnciphered = "215 UNIX Type: VESK Version 2.0.7.337 - Encryption ENABLED";

const crypto::SessionKeyBytes& sessionKey()
{
    // Built on the first call and returned by reference afterwards, so every test and every unit
    // shares one key.
    static const crypto::SessionKeyBytes key = crypto::makeSessionKey(kKeyText);
    return key;
}

// Each unit of `unit` bytes (the last one shorter) processed on its own.
std::string eachUnit(const std::string& bytes, std::size_t unit, bool encipher)
{
    std::string out = bytes;
    // Works in place on the copy: for 5000 bytes and a unit of 2048, at takes 0, 2048 and 4096,
    // and n is 2048, 2048, then 5000 - 4096 = 904. Empty input runs no unit and comes back empty.
    for (std::size_t at = 0; at < out.size(); at += unit) {
        auto* p = reinterpret_cast<std::uint8_t*>(out.data()) + at;
        const std::size_t n = std::min(unit, out.size() - at);
        if (encipher)
            crypto::encipherUnit(sessionKey(), p, n);
        else
            crypto::decipherUnit(sessionKey(), p, n);
    }
    return out;
}

class EncryptedSessionTest : public DataPathFixture {
protected:
    // Set in the constructor so it is in place before the fixture's SetUp; UnkeyedSessionTest
    // leaves it unset.
    EncryptedSessionTest() { userKey = kKeyText; }

    std::vector<std::string> workFiles() const
    {
        std::vector<std::string> names;
        // Only entries directly under work are listed, which is enough to show the challenge file
        // was removed.
        for (const auto& entry : fs::directory_iterator(path("work")))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Fetches and checks the challenge, then switches the session on with SYST.
    void negotiate()
    {
        // The order is required: a plain SYST, the challenge sent out, and only then a SYST that
        // switches encryption on. An ASSERT failing here returns only from negotiate, not from the
        // calling test.
        ASSERT_EQ(ctrl->command("SYST"), kSystPlain);
        const Download challenge = download("RETR *encryption.key*", DataMode::dmPassive);
        ASSERT_EQ(challenge.replies.back(), "226 File sent ok");
        ASSERT_EQ(crypto::verifyKeyChallenge(kKeyText, challenge.data), crypto::KeyCheckResult::kcSuccess);
        ASSERT_EQ(ctrl->command("SYST"), kSystEnciphered);
        ASSERT_TRUE(session().EncryptionActive);
    }
};

TEST_F(EncryptedSessionTest, ChallengeProvesTheKeyAndIsNotLeftBehind)
{
    ASSERT_EQ(ctrl->command("SYST"), kSystPlain);
    const Download challenge = download("RETR *encryption.key*", DataMode::dmActive);
    ASSERT_EQ(challenge.replies.size(), 2u);
    EXPECT_EQ(challenge.replies[0], "150 Opening data connection for *encryption.key*.");
    EXPECT_EQ(challenge.replies[1], "226 File sent ok");
    ASSERT_EQ(challenge.data.size(), crypto::kChallengeSize);
    EXPECT_EQ(crypto::verifyKeyChallenge(kKeyText, challenge.data), crypto::KeyCheckResult::kcSuccess);
    EXPECT_EQ(crypto::verifyKeyChallenge("secret-key ", challenge.data), crypto::KeyCheckResult::kcMismatch);
    // The challenge only readies the session; activation waits for the next SYST.
    EXPECT_TRUE(session().EncryptionReady);
    EXPECT_FALSE(session().EncryptionActive) << "only the next SYST switches the session on";
    EXPECT_TRUE(workFiles().empty()) << "the challenge file is deleted once sent";

    // Every challenge is new.
    const Download again = download("RETR sub/*encryption.key*", DataMode::dmPassive);
    EXPECT_EQ(crypto::verifyKeyChallenge(kKeyText, again.data), crypto::KeyCheckResult::kcSuccess);
    EXPECT_NE(again.data, challenge.data);
    // Only that exact file name asks for a challenge.
    const Download other = download("RETR x*encryption.key*", DataMode::dmPassive);
    // rfind with position 0 is a prefix check, since the message goes on past this text.
    EXPECT_EQ(other.replies.back().rfind("501 Cannot RETR. Cannot open file", 0), 0u) << other.replies.back();

    // The first SYST after a challenge switches the session on.
    EXPECT_EQ(ctrl->command("SYST"), kSystEnciphered);
    EXPECT_EQ(ctrl->command("SYST"), kSystEnciphered) << "the session stays enciphered";
}

TEST_F(EncryptedSessionTest, TransfersTravelInEncipheredUnits)
{
    negotiate();

    // 5000 bytes leave as units of 2048, 2048 and 904, each enciphered on its own.
    const std::string plain = patternBytes(5000, 11);
    writeFile("f5000.bin", plain);
    const Download d = download("RETR f5000.bin", DataMode::dmPassive);
    ASSERT_EQ(d.replies.back(), "226 File sent ok");
    ASSERT_EQ(d.data.size(), plain.size());
    // The first unit differs from the plain bytes, so the file did not leave in the clear.
    EXPECT_NE(d.data.substr(0, 2048), plain.substr(0, 2048));
    EXPECT_TRUE(eachUnit(d.data, 2048, false) == plain);
    // Deciphering all 5000 bytes as a single unit does not give the plain text, which shows the
    // server's unit boundaries matter.
    EXPECT_FALSE(eachUnit(d.data, 5000, false) == plain) << "the units are enciphered separately";
    // From offset 4096 on lies only the 904-byte last unit; it matches the client's own
    // encipherment of that short tail.
    EXPECT_EQ(d.data.substr(4096), eachUnit(plain, 2048, true).substr(4096)) << "the last unit is 904 bytes";

    // 3100 bytes arrive as units of 1514, 1514 and 72, however the pieces fall.
    const std::string upPlain = patternBytes(3100, 12);
    // The client side enciphers 3100 bytes as 1514 + 1514 + 72, and the server must decipher along
    // those same boundaries.
    const auto replies = upload("STOR up3100.bin", eachUnit(upPlain, 1514, true), DataMode::dmActive, 1000);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1], "226 File received ok");
    EXPECT_TRUE(readFile("up3100.bin") == upPlain);

    // A listing is a download like any other.
    const Download list = download("LIST", DataMode::dmActive);
    ASSERT_EQ(list.replies.back(), "226 File sent ok");
    // The raw listing does not reveal the name; only the deciphered one does.
    EXPECT_EQ(list.data.find("f5000.bin"), std::string::npos);
    EXPECT_NE(eachUnit(list.data, 2048, false).find(" f5000.bin\r\n"), std::string::npos);
}

TEST_F(EncryptedSessionTest, MachineListingsTravelEnciphered)
{
    negotiate();
    writeFile("m.txt", "12345");
    // The extended active and passive modes are both run, each under its own trace.
    for (DataMode mode : {DataMode::dmExtendedActive, DataMode::dmExtendedPassive}) {
        SCOPED_TRACE(modeName(mode));
        const Download d = download("MLSD", mode);
        ASSERT_EQ(d.replies.back(), "226 File sent ok");
        EXPECT_EQ(d.data.find("m.txt"), std::string::npos);
        const std::string plain = eachUnit(d.data, 2048, false);
        EXPECT_NE(plain.find("type=file;size=5;"), std::string::npos) << plain;
        EXPECT_NE(plain.find("; m.txt\r\n"), std::string::npos) << plain;
    }
}

TEST_F(EncryptedSessionTest, LargeTransfersAreCutExactlyAsUnitByUnitSending)
{
    negotiate();
    // Sizes that end inside a unit, on a unit, and across the server's chunks.
    const std::size_t chunk = ftpserver::kDataChunkSize;
    // 1 ends inside a first unit, 2048 fills exactly one, and the rest sit on, just past, and well
    // past the server's chunk size.
    const std::size_t sizes[] = {1, 2048, chunk, chunk + 1, 2 * chunk + 3001};
    for (DataMode mode : {DataMode::dmActive, DataMode::dmPassive}) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE(std::string(modeName(mode)) + " " + std::to_string(size));
            // The seed changes with the size, so each round writes different bytes over big.bin.
            const std::string plain = patternBytes(size, static_cast<unsigned>(size) + 100);
            writeFile("big.bin", plain);
            const Download d = download("RETR big.bin", mode);
            ASSERT_EQ(d.replies.back(), "226 File sent ok");
            EXPECT_TRUE(d.data == eachUnit(plain, 2048, true));

            // APPE appends, so the file is removed at the end of each round to leave exactly plain
            // for the next check.
            const auto up = upload("APPE big-up.bin", eachUnit(plain, 1514, true), mode, 4000);
            ASSERT_EQ(up.back(), "226 File received ok");
            EXPECT_TRUE(readFile("big-up.bin") == plain);
            fs::remove(path("big-up.bin"));
        }
    }
}

// No userKey is set here, so the session has no key to build a challenge from.
class UnkeyedSessionTest : public DataPathFixture {};

TEST_F(UnkeyedSessionTest, UserWithoutKeyGetsAnEmptyChallengeAndStaysPlain)
{
    const Download challenge = download("RETR *encryption.key*", DataMode::dmPassive);
    ASSERT_EQ(challenge.replies.size(), 2u);
    EXPECT_EQ(challenge.replies[1], "226 File sent ok");
    // A user without a key still gets 226, but with no bytes, which verification reports as
    // kcBadSize rather than a mismatch.
    EXPECT_TRUE(challenge.data.empty());
    EXPECT_EQ(crypto::verifyKeyChallenge(kKeyText, challenge.data), crypto::KeyCheckResult::kcBadSize);
    EXPECT_EQ(ctrl->command("SYST"), kSystPlain);
}

TEST_F(EncryptedSessionTest, ChallengeThatCannotBeWrittenFailsTheTransfer)
{
    // Points the work directory at one that does not exist, so the challenge file cannot be
    // created; the expected message is matched only as a prefix.
    server->WorkFilesDir = path("missing-dir") + "/";
    const Download challenge = download("RETR *encryption.key*", DataMode::dmPassive);
    ASSERT_EQ(challenge.replies.size(), 2u);
    const std::string want = "501 Cannot RETR. Cannot create file \"" + path("missing-dir") + "/encryption.key";
    EXPECT_EQ(challenge.replies[1].rfind(want, 0), 0u) << challenge.replies[1];
    // A failed challenge leaves the session unready, so SYST stays plain.
    EXPECT_EQ(ctrl->command("SYST"), kSystPlain) << "no challenge went out, so nothing switches on";
}

} // namespace
