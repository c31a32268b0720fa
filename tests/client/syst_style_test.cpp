// The listing style comes from the SYST answer, and only this system's own
// server (style lsOwnServer) gets the key check. A scripted server gives the
// answers no real peer here gives.

#include "client/session_fixture.h"
#include "ftpclient/scripted_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace vesk2;
using namespace vesk2::client;
using namespace vesk2::client::testing;

namespace {

TEST_F(SessionTest, SystAnswerChoosesTheListingStyleAndTheKeyCheck)
{
    struct Case {
        const char* syst;
        TListingStyle style;
        bool keyCheck;
    };
    const Case cases[] = {
        {"215 UNIX Type: L8", lsGeneric, false},
        {"215 NETWARE Type: L8", lsNetWare, false},
        {"215 NETWARE Type: Windows_NT", lsWindows, false},
        {"215 UNIX Type: VESK Version 2.0.7.337", lsOwnServer, true},
        {"215 NETWARE VESK", lsOwnServer, true},
        {"215 VESK Version 2.0.7.337 on Windows", lsWindows, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.syst);
        test::ScriptedServer peer(loop);
        peer.replies["SYST"] = std::string(c.syst) + "\r\n";
        peer.replies["CWD"] = "250 Directory changed.\r\n";
        peer.replies["PWD"] = "257 \"/pub\" is current directory.\r\n";
        peer.files["listed.txt"] = "x";
        sites.site = site("Scripted", peer.port(), "user", "secret");
        sites.site.EncryptionKey = "a site key";
        sites.site.DefaultRemoteDir = "/pub";
        sites.site.Passive = true;
        const std::size_t listingsBefore = listing.listings.size();
        ASSERT_TRUE(controller->QuickConnect());
        ASSERT_TRUE(waitForListing(listingsBefore + 1)) << clientLogText();

        EXPECT_EQ(controller->ListingStyle, c.style);
        EXPECT_EQ(peer.hasCommand("RETR *encryption.key*"), c.keyCheck);
        // Without a challenge (550) the session goes on into the remote directory.
        EXPECT_TRUE(peer.hasCommand("CWD /pub"));
        EXPECT_EQ(listing.directories.back(), "/pub");
        EXPECT_NE(listing.listings.back().text.find("listed.txt"), std::string::npos);
        controller->Disconnect();
        ASSERT_TRUE(waitForEnd()) << clientLogText();
    }
}

} // namespace
