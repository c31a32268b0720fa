// The features of a FEAT answer: what servers send, and what a hostile one may.

#include "ftpclient/ftp_features.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk2::ftpclient;

TEST(FtpFeatures, RepliesOfRealAndOddServers)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> wantNames;
    };
    const Case cases[] = {
        {"pure-ftpd",
         {"211-Extensions supported:", " EPRT", " IDLE", " MDTM", " SIZE", " MFMT", " REST STREAM",
          " MLST type*;size*;sizd*;modify*;UNIX.mode*;UNIX.uid*;UNIX.gid*;unique*;", " MLSD", " PRET", " AUTH TLS",
          " PBSZ", " PROT", " UTF8", " TVFS", " ESTA", " PASV", " EPSV", " ESTP"},
         {"AUTH", "EPRT", "EPSV", "ESTA", "ESTP", "IDLE", "MDTM", "MFMT", "MLSD", "MLST", "PASV", "PBSZ", "PRET",
          "PROT", "REST", "SIZE", "TVFS", "UTF8"}},
        {"vsftpd", {"211-Features:", " EPRT", " EPSV", " MDTM", " PASV", " REST STREAM", " SIZE", " TVFS"},
         {"EPRT", "EPSV", "MDTM", "PASV", "REST", "SIZE", "TVFS"}},
        {"lower case and tabs", {"211-x", " mlst size*;", " \tutf8  ", "   Mdtm"}, {"MDTM", "MLST", "UTF8"}},
        {"the first and last lines are no features", {"211-MLST", "211 MLST"}, {}},
        {"lines without the leading blank are not features", {"211-Features", "MLST type*;", "UTF8"}, {}},
        {"a single-line answer", {}, {}},
        {"names that are no command names", {" ", "  ", " ???", " MLST;", " A/B", " " + std::string(17, 'X'),
                                             " \x01\x02", " ok-name_1.2"},
         {"OK-NAME_1.2"}},
        {"a name seen twice keeps its first parameters", {" MLST size*;", " mlst type*;"}, {"MLST"}},
    };
    for (const Case& c : cases) {
        // empty() must agree with the list of names in every case.
        const FtpFeatures features = FtpFeatures::fromReply(c.lines);
        EXPECT_EQ(features.names(), c.wantNames) << c.name;
        EXPECT_EQ(features.empty(), c.wantNames.empty()) << c.name;
    }
}

// has() ignores case but matches the whole name: "ML" is not MLST, and "" matches nothing.
// parameters() returns the text after the name, and "" both for a name without parameters and for
// an unknown name.
TEST(FtpFeatures, LookUpIgnoresCaseAndKeepsParameters)
{
    const FtpFeatures features =
        FtpFeatures::fromReply({"211-Features:", " MLST type*;size*;modify*;", " REST STREAM", " UTF8", "211 End"});
    EXPECT_TRUE(features.has("MLST"));
    EXPECT_TRUE(features.has("mlst"));
    EXPECT_TRUE(features.has("Utf8"));
    EXPECT_FALSE(features.has("MLSD"));
    EXPECT_FALSE(features.has("ML"));
    EXPECT_FALSE(features.has(""));
    EXPECT_EQ(features.parameters("mlst"), "type*;size*;modify*;");
    EXPECT_EQ(features.parameters("REST"), "STREAM");
    EXPECT_EQ(features.parameters("UTF8"), "");
    EXPECT_EQ(features.parameters("EPSV"), "");
}

// The feature count stops at kMaxFeatures, keeping the first names in reply order: LONG and F0
// stay, F999 is cut. Overlong parameters are shortened to kMaxParametersLength.
TEST(FtpFeatures, AHostileReplyIsBounded)
{
    // A thousand distinct names, one with parameters far too long.
    std::vector<std::string> lines = {"211-Features:", " LONG " + std::string(100000, 'p')};
    // F0 to F999 come after LONG, so together they exceed any limit below 1001 features.
    for (int i = 0; i < 1000; ++i)
        lines.push_back(" F" + std::to_string(i));
    const FtpFeatures features = FtpFeatures::fromReply(lines);
    EXPECT_EQ(features.size(), FtpFeatures::kMaxFeatures);
    EXPECT_TRUE(features.has("LONG"));
    EXPECT_EQ(features.parameters("LONG").size(), FtpFeatures::kMaxParametersLength);
    EXPECT_TRUE(features.has("F0"));
    EXPECT_FALSE(features.has("F999"));
}
