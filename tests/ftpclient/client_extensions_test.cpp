// The extensions against the scripted server: FEAT and OPTS UTF8, EPSV with
// its fall-back to PASV, MLSD with its fall-back to LIST, and what a hostile
// server may answer to each. A server that has none of them (the scripted
// server's default) sees the old commands after one refusal each.

#include "ftpclient/client_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::ftpclient;
using vesk2::test::ClientTest;
using vesk2::test::Completion;
using vesk2::test::runFor;
using vesk2::test::runUntil;

namespace {

// Three MLSD-style lines: the current directory, one file and one folder. The listing tests
// compare the stored file with this text byte for byte.
constexpr char kMachineListing[] = "type=cdir;modify=20010115120000; .\r\n"
                                   "type=file;size=5;modify=20010115120000; plain.txt\r\n"
                                   "type=dir;modify=20010312120000; docs\r\n";
// One Unix-style LIST line, compared the same way.
constexpr char kUnixListing[] = "-rw-r--r--   1 ftp ftp 5 Jan 15  2001 plain.txt\r\n";

} // namespace

class ExtensionsTest : public ClientTest {
protected:
    // Connect, then Feat; the commands from then on are counted afresh.
    Completion loginWithFeatures()
    {
        // The Feat completion is returned so a case can check its kind and error. The login's
        // completion is not returned.
        login();
        const Completion feat = run(&TFtpClient::Feat);
        return feat;
    }

    // Counts commands equal to the verb or starting with it followed by a space. For example,
    // "PORT" counts "PORT 127,0,0,1,…", but "LIST" would not count "LISTX".
    std::size_t count(const std::string& verb) const
    {
        return static_cast<std::size_t>(std::count_if(server->commands.begin(), server->commands.end(),
                                                      [&](const std::string& c) {
                                                          return c == verb || c.rfind(verb + " ", 0) == 0;
                                                      }));
    }

    // The commands after the login (USER and PASS).
    std::vector<std::string> commandsAfterLogin() const
    {
        // Drops the first two commands, so this relies on login sending only USER and PASS.
        return std::vector<std::string>(server->commands.begin() + 2, server->commands.end());
    }

    // Downloads into a local file of the same name.
    Completion download(const std::string& name)
    {
        client->HostFileName = name;
        client->LocalFileName = path(name);
        return run(&TFtpClient::Get);
    }

    // The host file name as left by the caller, if any, becomes the argument of the list command.
    Completion listing()
    {
        client->LocalFileName = path("listing.tmp");
        return run(&TFtpClient::Dir);
    }
};

TEST_F(ExtensionsTest, FeaturesAfterLogin)
{
    struct Case {
        const char* name;
        std::string features;    // the feature lines; empty: FEAT refused with 502
        const char* featReply;   // instead of the scripted answer (nullptr: none)
        const char* optsReply;   // the answer to OPTS (nullptr: refused with 502)
        int wantError;
        std::vector<std::string> wantNames;
        std::vector<std::string> wantCommands;
    };
    // wantNames comes back in alphabetical order, not the server's order: MLST, UTF8, EPSV are
    // read as EPSV, MLST, UTF8. OPTS UTF8 ON is sent only when UTF8 is among the features, and
    // none of its answers (200, 502 or 451) fails the request.
    const Case cases[] = {
        {"MLST and UTF8: UTF8 is switched on", " MLST type*;size*;modify*;\r\n UTF8\r\n EPSV\r\n", nullptr,
         "200 Always in UTF8 mode.\r\n", 0, {"EPSV", "MLST", "UTF8"}, {"FEAT", "OPTS UTF8 ON"}},
        {"a refused OPTS UTF8 is no failure", " UTF8\r\n", nullptr, nullptr, 0, {"UTF8"}, {"FEAT", "OPTS UTF8 ON"}},
        {"OPTS UTF8 answered 451 is no failure either", " UTF8\r\n", nullptr, "451 Try later\r\n", 0, {"UTF8"},
         {"FEAT", "OPTS UTF8 ON"}},
        {"without UTF8 no OPTS", " MDTM\r\n SIZE\r\n", nullptr, nullptr, 0, {"MDTM", "SIZE"}, {"FEAT"}},
        {"FEAT refused with 502: no features", "", nullptr, nullptr, 0, {}, {"FEAT"}},
        {"FEAT refused with 500: no features", "", "500 FEAT not understood\r\n", nullptr, 0, {}, {"FEAT"}},
        {"a one-line 211 answer: no features", "", "211 No features\r\n", nullptr, 0, {}, {"FEAT"}},
        {"FEAT answered 421: the request fails", "", "421 Service not available\r\n", nullptr, 421, {}, {"FEAT"}},
        {"FEAT answered 530: no features", "", "530 Not logged in\r\n", nullptr, 530, {}, {"FEAT"}},
    };
    for (const Case& c : cases) {
        restart();
        server->features = c.features;
        if (c.featReply)
            server->replies["FEAT"] = c.featReply;
        if (c.optsReply)
            server->replies["OPTS"] = c.optsReply;
        const Completion got = loginWithFeatures();
        EXPECT_EQ(got.kind, rkFeat) << c.name;
        EXPECT_EQ(got.error, c.wantError) << c.name;
        EXPECT_EQ(client->Features().names(), c.wantNames) << c.name;
        // Per case, only FEAT, or FEAT then OPTS UTF8 ON, follows USER and PASS.
        EXPECT_EQ(commandsAfterLogin(), c.wantCommands) << c.name;
        if (c.wantError == 0) {
            EXPECT_EQ(client->ErrorMessage(), "") << c.name;
        }
        EXPECT_EQ(client->State(), fcsReady) << c.name;
        EXPECT_TRUE(client->ControlConnected()) << c.name;
        // The session goes on.
        EXPECT_EQ(run(&TFtpClient::Syst).error, 0) << c.name;
    }
}

// Features learnt in one session are gone after QUIT and a new login, until Feat runs again.
TEST_F(ExtensionsTest, FeaturesAreLearntAnewInEverySession)
{
    server->features = " MLST type*;\r\n";
    ASSERT_EQ(loginWithFeatures().error, 0);
    EXPECT_TRUE(client->Features().has("MLST"));
    ASSERT_EQ(run(&TFtpClient::Quit).error, 0);
    login();
    EXPECT_TRUE(client->Features().empty());
}

TEST_F(ExtensionsTest, AFeatReplyWithoutEndFailsClearlyAndClosesTheSession)
{
    login();
    // 3000 feature lines before the closing line. The client gives up with kCodeProtocolError and
    // a message starting with kMsgReplyTooLong, drops the connection and keeps no features, yet
    // its state is ready.
    std::string flood = "211-Features:\r\n";
    for (int i = 0; i < 3000; ++i)
        flood += " F" + std::to_string(i) + "\r\n";
    server->replies["FEAT"] = flood + "211 End\r\n";
    const Completion got = run(&TFtpClient::Feat);
    EXPECT_EQ(got.kind, rkFeat);
    EXPECT_EQ(got.error, kCodeProtocolError);
    EXPECT_EQ(client->ErrorMessage().rfind(kMsgReplyTooLong, 0), 0u) << client->ErrorMessage();
    EXPECT_TRUE(client->Features().empty());
    EXPECT_FALSE(client->Connected());
    EXPECT_EQ(client->State(), fcsReady);
}

// EPSV is asked for each of the two downloads and PASV never is. Each download has its own data
// connection.
TEST_F(ExtensionsTest, ExtendedPassiveWhenTheServerHasIt)
{
    server->answerEpsv = true;
    server->files = {{"a", "first"}, {"b", "second"}};
    client->SetPassive(true);
    login();
    ASSERT_EQ(download("a").error, 0) << client->ErrorMessage();
    ASSERT_EQ(download("b").error, 0) << client->ErrorMessage();
    EXPECT_EQ(readFile("a"), "first");
    EXPECT_EQ(readFile("b"), "second");
    EXPECT_EQ(count("EPSV"), 2u);
    EXPECT_EQ(count("PASV"), 0u);
    EXPECT_EQ(server->dataConnections, 2);
    EXPECT_FALSE(client->ExtendedPassiveRefused());
    EXPECT_TRUE(displayedPrefix("< 229 Entering Extended Passive Mode (|||"));
}

// An empty refusal leaves EPSV to the scripted server's default refusal. Two downloads, one
// listing and one upload then give 1 EPSV and 4 PASV. After QUIT and a new login, the refusal is
// forgotten and EPSV is asked again, a second time in all.
TEST_F(ExtensionsTest, ARefusedEpsvIsAskedOnceAndPasvTakesOver)
{
    // Every 5xx refusal; the session asks PASV from then on, also for
    // listings and uploads, and a new session asks EPSV again.
    for (const char* refusal : {"", "500 EPSV not understood\r\n", "501 Not now\r\n", "522 Use (1)\r\n"}) {
        restart();
        if (*refusal)
            server->replies["EPSV"] = refusal;
        server->files = {{"a", "first"}, {"b", "second"}};
        writeFile("up", "uploaded");
        client->SetPassive(true);
        login();
        const Completion first = download("a");
        EXPECT_EQ(first.kind, rkGet) << refusal;
        ASSERT_EQ(first.error, 0) << refusal << client->ErrorMessage();
        EXPECT_EQ(client->ErrorMessage(), "") << refusal;
        EXPECT_TRUE(client->ExtendedPassiveRefused()) << refusal;
        EXPECT_EQ(commandsAfterLogin(), (std::vector<std::string>{"EPSV", "PASV", "RETR a"})) << refusal;
        ASSERT_EQ(download("b").error, 0) << refusal;
        ASSERT_EQ(listing().error, 0) << refusal;
        client->HostFileName = "up";
        client->LocalFileName = path("up");
        ASSERT_EQ(run(&TFtpClient::Put).error, 0) << refusal;
        EXPECT_EQ(readFile("a"), "first") << refusal;
        EXPECT_EQ(readFile("b"), "second") << refusal;
        EXPECT_EQ(server->files["up"], "uploaded") << refusal;
        EXPECT_EQ(count("EPSV"), 1u) << refusal;
        EXPECT_EQ(count("PASV"), 4u) << refusal;

        ASSERT_EQ(run(&TFtpClient::Quit).error, 0) << refusal;
        login();
        EXPECT_FALSE(client->ExtendedPassiveRefused()) << refusal;
        ASSERT_EQ(download("a").error, 0) << refusal;
        EXPECT_EQ(count("EPSV"), 2u) << refusal;
    }
}

// PortRequest alone in passive mode: EPSV is refused, PASV follows, and the last answer is the
// 227.
TEST_F(ExtensionsTest, PortStepAloneFallsBackToo)
{
    client->SetPassive(true);
    login();
    const Completion got = run(&TFtpClient::PortRequest);
    EXPECT_EQ(got.kind, rkPort);
    EXPECT_EQ(got.error, 0) << client->ErrorMessage();
    EXPECT_EQ(commandsAfterLogin(), (std::vector<std::string>{"EPSV", "PASV"}));
    EXPECT_EQ(client->LastResponse().rfind("227 ", 0), 0u);
}

TEST_F(ExtensionsTest, EpsvAnswersThatFailTheTransfer)
{
    // A 229 answer the client cannot read is an error like a bad 227 (and no
    // refusal: the next transfer asks EPSV again); a 4xx answer is a failure,
    // not a refusal; an unexpected positive answer is no port.
    struct Case {
        const char* reply;
        int wantError;
        const char* wantMessagePrefix;
    };
    // Each unreadable 229 gives 550 with an FtpException message. Shown are port 0, 65536, an
    // overflowing number, a named address, a missing closing bar, no parentheses and another
    // delimiter. The 425, 227 and 200 answers give their own codes as the error. No case sends
    // PASV or opens a data connection.
    const Case cases[] = {
        {"229 Entering Extended Passive Mode (|||0|)\r\n", 550, "550 FtpException: No data port in the passive answer: 229"},
        {"229 Entering Extended Passive Mode (|||65536|)\r\n", 550, "550 FtpException: "},
        {"229 Entering Extended Passive Mode (|||99999999999999999999|)\r\n", 550, "550 FtpException: "},
        {"229 Entering Extended Passive Mode (|1|127.0.0.1|21|)\r\n", 550, "550 FtpException: "},
        {"229 Entering Extended Passive Mode (|||21)\r\n", 550, "550 FtpException: "},
        {"229 Entering Extended Passive Mode\r\n", 550, "550 FtpException: "},
        {"229 (\x01\x01\x01" "21\x01)\r\n", 550, "550 FtpException: "},
        {"425 Cannot open a passive port\r\n", 425, "425 Cannot open a passive port"},
        {"227 Entering Passive Mode (127,0,0,1,4,1)\r\n", 227, "227 Entering Passive Mode"},
        {"200 Whatever\r\n", 200, "200 Whatever"},
    };
    for (const Case& c : cases) {
        restart();
        server->replies["EPSV"] = c.reply;
        server->files["f"] = "content";
        writeFile("f", "kept");
        client->SetPassive(true);
        login();
        const Completion got = download("f");
        EXPECT_EQ(got.kind, rkGet) << c.reply;
        EXPECT_EQ(got.error, c.wantError) << c.reply;
        EXPECT_EQ(client->ErrorMessage().rfind(c.wantMessagePrefix, 0), 0u) << c.reply << client->ErrorMessage();
        // The local file keeps its old content after each failure.
        EXPECT_EQ(readFile("f"), "kept") << c.reply;
        EXPECT_FALSE(client->ExtendedPassiveRefused()) << c.reply;
        EXPECT_EQ(count("PASV"), 0u) << c.reply;
        EXPECT_EQ(server->dataConnections, 0) << c.reply;
        // The session survives, and asks EPSV again.
        EXPECT_TRUE(client->ControlConnected()) << c.reply;
        EXPECT_EQ(client->State(), fcsReady) << c.reply;
        server->replies.erase("EPSV");
        // With EPSV answered properly the same session downloads the file, which makes two EPSV
        // requests in all.
        server->answerEpsv = true;
        ASSERT_EQ(download("f").error, 0) << c.reply << client->ErrorMessage();
        EXPECT_EQ(readFile("f"), "content") << c.reply;
        EXPECT_EQ(count("EPSV"), 2u) << c.reply;
    }
}

// Even with EPSV and EPRT advertised and EPSV answered, active mode sends one PORT and neither
// extended command.
TEST_F(ExtensionsTest, ActiveModeSendsPortAndNeverEpsv)
{
    server->answerEpsv = true;
    server->features = " EPSV\r\n EPRT\r\n";
    server->files["f"] = "x";
    client->SetPassive(false);
    ASSERT_EQ(loginWithFeatures().error, 0);
    ASSERT_EQ(download("f").error, 0) << client->ErrorMessage();
    EXPECT_EQ(count("EPSV"), 0u);
    EXPECT_EQ(count("EPRT"), 0u);
    EXPECT_EQ(count("PORT"), 1u);
}

TEST_F(ExtensionsTest, ListingsByMlsdWhenTheFeaturesNameMlst)
{
    struct Case {
        const char* name;
        std::string features;
        std::string machineListing; // empty: MLSD refused (502)
        bool passive;
        bool wantMachine;
        std::vector<std::string> wantCommands; // after FEAT
    };
    // MLSD is used only when FEAT named MLST, even though the server's MLSD works in every case.
    // In passive mode the scripted server refuses EPSV, so PASV follows it each time.
    const Case cases[] = {
        {"MLST: MLSD", " MLST type*;size*;modify*;\r\n", kMachineListing, true, true, {"EPSV", "PASV", "MLSD"}},
        {"MLST, active: MLSD", " MLST type*;size*;modify*;\r\n", kMachineListing, false, true, {"PORT", "MLSD"}},
        {"no MLST: LIST, though the server knows MLSD", " MDTM\r\n", kMachineListing, true, false,
         {"EPSV", "PASV", "LIST"}},
        {"FEAT refused: LIST", "", kMachineListing, true, false, {"EPSV", "PASV", "LIST"}},
    };
    for (const Case& c : cases) {
        restart();
        server->features = c.features;
        server->machineListing = c.machineListing;
        server->listing = kUnixListing;
        client->SetPassive(c.passive);
        ASSERT_EQ(loginWithFeatures().error, 0) << c.name;
        const std::size_t before = server->commands.size();
        const Completion got = listing();
        EXPECT_EQ(got.kind, rkDir) << c.name;
        ASSERT_EQ(got.error, 0) << c.name << client->ErrorMessage();
        EXPECT_EQ(client->MachineListing(), c.wantMachine) << c.name;
        EXPECT_EQ(readFile("listing.tmp"), c.wantMachine ? kMachineListing : kUnixListing) << c.name;
        std::vector<std::string> sent(server->commands.begin() + static_cast<std::ptrdiff_t>(before),
                                      server->commands.end());
        // PORT arguments carry the client's port, so they are cut down to "PORT" before comparing.
        if (!c.passive)
            std::replace_if(sent.begin(), sent.end(), [](const std::string& s) { return s.rfind("PORT ", 0) == 0; },
                            std::string("PORT"));
        EXPECT_EQ(sent, c.wantCommands) << c.name;
    }
}

// Each refusal costs one MLSD and two data connections for the first listing, hence two PASV or
// PORT. The second listing goes straight to LIST.
TEST_F(ExtensionsTest, ARefusedMlsdFallsBackToList)
{
    // 500 and 502 (a server that names MLST and does not know MLSD): LIST at
    // once, with a new data connection, and for the rest of the session.
    for (bool passive : {true, false}) {
        for (const char* refusal : {"500 MLSD not understood\r\n", "502 Not implemented\r\n"}) {
            const std::string what = std::string(passive ? "passive " : "active ") + refusal;
            restart();
            server->features = " MLST type*;size*;\r\n";
            server->replies["MLSD"] = refusal;
            server->listing = kUnixListing;
            client->SetPassive(passive);
            ASSERT_EQ(loginWithFeatures().error, 0) << what;
            const Completion got = listing();
            EXPECT_EQ(got.kind, rkDir) << what;
            ASSERT_EQ(got.error, 0) << what << client->ErrorMessage();
            EXPECT_EQ(client->ErrorMessage(), "") << what;
            EXPECT_FALSE(client->MachineListing()) << what;
            EXPECT_TRUE(client->MachineListingRefused()) << what;
            EXPECT_EQ(readFile("listing.tmp"), kUnixListing) << what;
            EXPECT_EQ(count("MLSD"), 1u) << what;
            EXPECT_EQ(count("LIST"), 1u) << what;
            EXPECT_EQ(count(passive ? "PASV" : "PORT"), 2u) << what;
            EXPECT_EQ(client->DataSocket().State(), net::wsClosed) << what;

            ASSERT_EQ(listing().error, 0) << what;
            EXPECT_EQ(count("MLSD"), 1u) << what;
            EXPECT_EQ(count("LIST"), 2u) << what;
            EXPECT_TRUE(client->ControlConnected()) << what;
            EXPECT_EQ(client->State(), fcsReady) << what;
        }
    }
}

// None of these refusals sets MachineListingRefused. The failing ones give the reply as the
// message, and the following listing uses MLSD again.
TEST_F(ExtensionsTest, OtherMlsdRefusals)
{
    // 501 for a name (not a directory): LIST for that listing only. Without a
    // name, and for any other code, the listing fails with the server's answer.
    struct Case {
        const char* name;
        const char* reply;
        const char* argument;
        int wantError;
        std::vector<std::string> wantListings; // the list commands sent
    };
    const Case cases[] = {
        {"501 for a file: LIST it", "501 Not a directory\r\n", "plain.txt", 0, {"MLSD plain.txt", "LIST plain.txt"}},
        {"501 without a name fails", "501 Syntax\r\n", "", 501, {"MLSD"}},
        {"550 fails", "550 No such directory\r\n", "missing", 550, {"MLSD missing"}},
        {"450 fails", "450 Busy\r\n", "", 450, {"MLSD"}},
    };
    for (const Case& c : cases) {
        restart();
        server->features = " MLST type*;\r\n";
        server->replies["MLSD"] = c.reply;
        server->listing = kUnixListing;
        client->SetPassive(true);
        ASSERT_EQ(loginWithFeatures().error, 0) << c.name;
        client->HostFileName = c.argument;
        const Completion got = listing();
        EXPECT_EQ(got.error, c.wantError) << c.name;
        std::vector<std::string> sent;
        for (const std::string& command : server->commands)
            if (command.rfind("MLSD", 0) == 0 || command.rfind("LIST", 0) == 0)
                sent.push_back(command);
        EXPECT_EQ(sent, c.wantListings) << c.name;
        EXPECT_FALSE(client->MachineListingRefused()) << c.name;
        if (c.wantError != 0) {
            // The expected message is the reply without its trailing "\r\n".
            EXPECT_EQ(client->ErrorMessage(), std::string(c.reply).substr(0, std::string(c.reply).size() - 2))
                << c.name;
        }
        // The next listing asks MLSD again.
        server->replies.erase("MLSD");
        server->machineListing = kMachineListing;
        // Cleared so the follow-up listing sends MLSD without a name.
        client->HostFileName.clear();
        ASSERT_EQ(listing().error, 0) << c.name;
        EXPECT_TRUE(client->MachineListing()) << c.name;
        EXPECT_EQ(readFile("listing.tmp"), kMachineListing) << c.name;
    }
}

// Directory runs the whole session: USER, PASS, the refused EPSV, PASV, LIST and QUIT, with no
// FEAT, so the Unix listing is stored even though the server could serve MLSD.
TEST_F(ExtensionsTest, MultiStepSessionsWithoutFeatListAsBefore)
{
    // Directory logs in itself and asks no FEAT: LIST, as ever.
    server->machineListing = kMachineListing;
    server->listing = kUnixListing;
    client->SetPassive(true);
    client->LocalFileName = path("listing.tmp");
    const Completion got = run(&TFtpClient::Directory);
    EXPECT_EQ(got.kind, rkDirectory);
    ASSERT_EQ(got.error, 0) << client->ErrorMessage();
    EXPECT_EQ(server->commands, (std::vector<std::string>{"USER user", "PASS secret", "EPSV", "PASV", "LIST", "QUIT"}));
    EXPECT_EQ(readFile("listing.tmp"), kUnixListing);
}
