// The protocol's extensions beside the original command set: FEAT and OPTS,
// and the extended data addresses EPSV and EPRT, which must behave exactly as
// PASV and PORT do (same rules, same data path) while every original reply
// stays as it was.

#include "data_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::test;

namespace {

// Drives a logged-in control connection (ctrl) and fresh, unauthenticated ones through FEAT, OPTS,
// EPSV and EPRT, and compares each reply with its exact expected text. Case pairs a command line
// with its full reply. expectReplies sends a list of cases in order on one connection, so a case
// can depend on state left by earlier ones, such as the stored data target or the EPSV ALL rule.
// connectFresh only waits for the greeting, so tests can compare behaviour before and after login.
// Transfers go through the fixture's download and upload helpers in the extended modes, and the
// tests then check the state that session() returns.
struct Case {
    const char* line;
    const char* want;
};

class ExtensionsTest : public DataPathFixture {
protected:
    // Opens another control connection to the same server and consumes its one greeting line, so
    // that line is not read as the reply to the first command. The session this returns is never
    // logged in.
    std::unique_ptr<LineClient> connectFresh()
    {
        auto c = std::make_unique<LineClient>(loop, server->ListeningPort());
        EXPECT_TRUE(c->waitLines(1)) << "no greeting";
        return c;
    }

    void expectReplies(LineClient& c, const std::vector<Case>& cases)
    {
        // A failed case names the command line that produced it. A failure does not stop the later
        // cases, which still run against whatever state the earlier ones left.
        for (const Case& tc : cases)
            EXPECT_EQ(c.command(tc.line), tc.want) << tc.line;
    }
};

// This is the exact multi-line FEAT reply. The 211- line opens it, each feature line starts with a
// space, and the 211 line closes it. In the MLST line a '*' marks a fact that the session
// currently has chosen.
const std::vector<std::string> kFeatReply = {
    "211-Extensions supported:",
    " MLST type*;size*;modify*;perm*;unique*;",
    " EPSV",
    " EPRT",
    " UTF8",
    " SIZE",
    " MDTM",
    "211 End",
};

TEST_F(ExtensionsTest, FeatListsEveryExtensionBeforeAndAfterLogin)
{
    auto fresh = connectFresh();
    EXPECT_EQ(replyLines(*fresh, "FEAT"), kFeatReply);
    // Neither the case of the keyword nor any words after it change the reply.
    EXPECT_EQ(replyLines(*fresh, "feat ignored words"), kFeatReply);
    // ctrl is logged in, so this shows the same list is offered after login.
    EXPECT_EQ(replyLines(*ctrl, "FEAT"), kFeatReply);
    // The session goes on after the multi-line reply.
    EXPECT_EQ(fresh->command("NOOP"), "200 Ok. Parameter was ''.");
}

TEST_F(ExtensionsTest, EveryLineOfAMultiLineReplyPassesTheAnswerEvent)
{
    // The monitor logs what passes OnAnswerToClient and OnClientCommand.
    std::vector<std::string> answered;
    std::vector<std::string> commands;
    // Each line of the FEAT reply reaches this handler as a separate answer, so answered ends up
    // equal to kFeatReply line by line.
    server->OnAnswerToClient = [&](ftpserver::TFtpServer&, ftpserver::TFtpCtrlSocket&, std::string& answer) {
        answered.push_back(answer);
    };
    // The handler receives the keyword and parameters separately. FEAT has no parameters, which
    // gives the trailing space in "FEAT ".
    server->OnClientCommand = [&](ftpserver::TFtpServer&, ftpserver::TFtpCtrlSocket&, std::string& keyword,
                                  std::string& params, std::string&) { commands.push_back(keyword + " " + params); };
    EXPECT_EQ(replyLines(*ctrl, "FEAT"), kFeatReply);
    EXPECT_EQ(answered, kFeatReply);
    EXPECT_EQ(commands, std::vector<std::string>{"FEAT "});
    // The list is cleared so the next check sees only the one-line EPSV ALL reply.
    answered.clear();
    EXPECT_EQ(ctrl->command("EPSV ALL"), "200 EPSV ALL command successful.");
    EXPECT_EQ(answered, std::vector<std::string>{"200 EPSV ALL command successful."});
    EXPECT_EQ(commands.back(), "EPSV ALL");
}

TEST_F(ExtensionsTest, OptsSetsUtf8AndTheMlstFacts)
{
    auto fresh = connectFresh();
    // Keywords and values ignore case and extra blanks, but UTF8 takes exactly one of ON or OFF.
    // MLST facts are lower-cased, unknown ones are dropped, and the rest are rewritten in FEAT's
    // order, so "Unique;TYPE;bogus;modify" becomes "type;modify;unique;". A blank inside the list
    // is refused, and a bare MLST chooses no facts.
    const std::vector<Case> cases = {
        {"OPTS UTF8 ON", "200 UTF8 set to on."},
        {"opts utf8 off", "200 UTF8 set to off."},
        {"OPTS  UTF8   On  ", "200 UTF8 set to on."},
        {"OPTS UTF8", "501 Option not understood."},
        {"OPTS UTF8 MAYBE", "501 Option not understood."},
        {"OPTS UTF8 ON NOW", "501 Option not understood."},
        {"OPTS", "501 Option not understood."},
        {"OPTS MODE Z", "501 Option not understood."},
        {"OPTS MLST type;size;", "200 MLST OPTS type;size;"},
        {"OPTS MLST Unique;TYPE;bogus;modify", "200 MLST OPTS type;modify;unique;"},
        {"OPTS MLST type; size;", "501 Option not understood."},
        {"OPTS MLST", "200 MLST OPTS"},
        {"OPTS MLST perm;", "200 MLST OPTS perm;"},
    };
    expectReplies(*fresh, cases);
    // FEAT marks the facts the session has chosen; another session keeps all.
    std::vector<std::string> want = kFeatReply;
    // The last OPTS MLST chose only perm, so on this session only perm keeps its '*'.
    want[1] = " MLST type;size;modify;perm*;unique;";
    EXPECT_EQ(replyLines(*fresh, "FEAT"), want);
    EXPECT_EQ(replyLines(*ctrl, "FEAT"), kFeatReply);
}

TEST_F(ExtensionsTest, ExtendedDataAddressesFollowThePortRule)
{
    const std::vector<Case> cases = {
        {"EPSV 2", "522 Network protocol not supported, use (1)"},
        {"EPSV 3", "522 Network protocol not supported, use (1)"},
        {"EPSV x", "501 Syntax error in parameter."},
        {"EPSV 1 2", "501 Syntax error in parameter."},
        {"EPRT |2|::1|5000|", "522 Network protocol not supported, use (1)"},
        {"EPRT |9|127.0.0.1|5000|", "522 Network protocol not supported, use (1)"},
        {"EPRT |1|127.0.0.1|5000|", "200 EPRT command successful."},
        {"EPRT !1!127.000.000.001!5001!", "200 EPRT command successful."},
        {"EPRT   |1|127.0.0.1|5002|  ", "200 EPRT command successful."},
        // A third machine or a system service, as PORT refuses them.
        {"EPRT |1|10.0.0.5|5000|", "501 Invalid EPRT command."},
        {"PORT 10,0,0,5,19,136", "501 Invalid PORT command."},
        {"EPRT |1|127.0.0.2|5000|", "501 Invalid EPRT command."},
        {"EPRT |1|127.0.0.1|1023|", "501 Invalid EPRT command."},
        {"PORT 127,0,0,1,3,255", "501 Invalid PORT command."},
        // Malformed.
        {"EPRT |1|127.0.0.1|65536|", "501 Invalid EPRT command."},
        {"EPRT |1|127.0.0.1|0|", "501 Invalid EPRT command."},
        {"EPRT |1|127.0.0.1|5000", "501 Invalid EPRT command."},
        {"EPRT |1|127.0.0.1|5000|x", "501 Invalid EPRT command."},
        {"EPRT |1|127.0.0.256|5000|", "501 Invalid EPRT command."},
        {"EPRT |1|127.0.0|5000|", "501 Invalid EPRT command."},
        {"EPRT |1|127.0.0.1.1|5000|", "501 Invalid EPRT command."},
        {"EPRT |1|127.0..1|5000|", "501 Invalid EPRT command."},
        {"EPRT |1| 127.0.0.1|5000|", "501 Invalid EPRT command."},
        {"EPRT |1|127.0.0.1|+5000|", "501 Invalid EPRT command."},
        {"EPRT |1|127.0.0.1|99999999999999999999|", "501 Invalid EPRT command."},
        {"EPRT ||127.0.0.1|5000|", "501 Invalid EPRT command."},
        {"EPRT |x|127.0.0.1|5000|", "501 Invalid EPRT command."},
        {"EPRT", "501 Invalid EPRT command."},
        {"EPRT \x01" "1\x01" "127.0.0.1\x01" "5000\x01", "501 Invalid EPRT command."},
    };
    expectReplies(*ctrl, cases);
    // The last accepted target stands; the refused ones changed nothing.
    EXPECT_EQ(session().DataHost, "127.0.0.1");
    EXPECT_EQ(session().DataPortText, "5002");

    const std::string epsv = ctrl->command("EPSV");
    // The port in the 229 reply changes from run to run, so only the fixed start and the closing
    // "|)" are checked. EPSV with no argument and EPSV 1 both succeed on this IPv4 session.
    EXPECT_EQ(epsv.rfind("229 Entering Extended Passive Mode (|||", 0), 0u) << epsv;
    EXPECT_EQ(epsv.substr(epsv.size() - 2), "|)") << epsv;
    EXPECT_EQ(ctrl->command("EPSV 1").rfind("229 Entering Extended Passive Mode (|||", 0), 0u);

    // Nothing of this before a login.
    auto fresh = connectFresh();
    // A session that is not logged in gets 530 for every extended data command and for the MLSD
    // and MLST listings.
    for (const char* line : {"EPSV", "EPSV ALL", "EPRT |1|127.0.0.1|5000|", "MLSD", "MLST"})
        EXPECT_EQ(fresh->command(line), "530 Please login with USER and PASS.") << line;
}

TEST_F(ExtensionsTest, AfterEpsvAllOnlyEpsvSetsUpDataConnections)
{
    writeFile("f.bin", "after EPSV ALL");
    // This is a second logged-in session, used to show that EPSV ALL binds only the session that
    // sent it.
    auto other = connectFresh();
    ASSERT_EQ(other->command("USER amy"), "331 Password required for amy.");
    ASSERT_EQ(other->command("PASS x"), "230 User amy logged in.");

    // After "epsv all" (in any case) is accepted, PORT, PASV and EPRT get 503 instead of being
    // run. EPSV keeps its own checks, so EPSV 2 is still 522, and EPSV ALL can be repeated.
    expectReplies(*ctrl, {
                             {"epsv all", "200 EPSV ALL command successful."},
                             {"PORT 127,0,0,1,19,136", "503 PORT not allowed after EPSV ALL."},
                             {"PASV", "503 PASV not allowed after EPSV ALL."},
                             {"EPRT |1|127.0.0.1|5000|", "503 EPRT not allowed after EPSV ALL."},
                             {"EPSV 2", "522 Network protocol not supported, use (1)"},
                             {"EPSV ALL", "200 EPSV ALL command successful."},
                         });
    // Transfers through EPSV still work while the rule is in force.
    const Download d = download("RETR f.bin", DataMode::dmExtendedPassive);
    EXPECT_EQ(d.replies.back(), "226 File sent ok");
    EXPECT_EQ(d.data, "after EPSV ALL");
    // The rule belongs to the session that asked for it.
    EXPECT_EQ(other->command("PORT 127,0,0,1,19,136"), "200 Port command successful.");
    EXPECT_EQ(other->command("PASV").rfind("227 Entering Passive Mode (127,0,0,1,", 0), 0u);
}

TEST_F(ExtensionsTest, TransfersAndListingsTravelOverEprtAndEpsv)
{
    const std::size_t chunk = ftpserver::kDataChunkSize;
    for (DataMode mode : {DataMode::dmExtendedActive, DataMode::dmExtendedPassive}) {
        // The sizes are an empty file, 2049 bytes, and one byte past kDataChunkSize, each tried in
        // both EPRT and EPSV modes.
        for (std::size_t size : {std::size_t{0}, std::size_t{2049}, chunk + 1}) {
            SCOPED_TRACE(std::string(modeName(mode)) + " " + std::to_string(size));
            // The mode's name is part of the file name, so each mode writes its own files and the
            // LIST check below can look for f2049 followed by that name.
            const std::string name = "f" + std::to_string(size) + modeName(mode);
            const std::string bytes = patternBytes(size, static_cast<unsigned>(size) + 3);
            writeFile(name, bytes);
            const Download d = download("RETR " + name, mode);
            ASSERT_EQ(d.replies.size(), 2u);
            EXPECT_EQ(d.replies[0], "150 Opening data connection for " + name + ".");
            EXPECT_EQ(d.replies[1], "226 File sent ok");
            // Comparing with == inside EXPECT_TRUE reports only a false result, not the byte
            // strings themselves.
            EXPECT_TRUE(d.data == bytes);

            const auto up = upload("STOR up" + name, bytes, mode, 40000);
            ASSERT_EQ(up.size(), 2u);
            EXPECT_EQ(up[1], "226 File received ok");
            EXPECT_TRUE(readFile("up" + name) == bytes);
        }
        // This listing runs in the same mode after that mode's files were written, so the
        // 2049-byte file for this mode is already there.
        const Download list = download("LIST", mode);
        EXPECT_EQ(list.replies.front(), "150 Opening data connection for directory list.");
        EXPECT_EQ(list.replies.back(), "226 File sent ok");
        EXPECT_NE(list.data.find(" f2049" + std::string(modeName(mode)) + "\r\n"), std::string::npos) << list.data;
        const Download mlsd = download("MLSD", mode);
        EXPECT_EQ(mlsd.replies.back(), "226 File sent ok");
        EXPECT_NE(mlsd.data.find("type=file;size=2049;"), std::string::npos) << mlsd.data;
    }
    // After every transfer the data link is closed and the port text reads "ftp-data", so the port
    // from the last EPRT is not kept.
    EXPECT_FALSE(session().DataLinkOpen);
    EXPECT_EQ(session().DataPortText, "ftp-data");
}

TEST_F(ExtensionsTest, EpsvTakesItsDataConnectionOnlyFromTheClient)
{
    const std::string bytes = patternBytes(5000, 8);
    writeFile("p.bin", bytes);
    DataPeer peer(loop);
    // peer is set up for extended passive mode before anyone connects to the announced port.
    openData(peer, DataMode::dmExtendedPassive, true);

    DataPeer intruder(loop);
    intruder.connectToExtended(lastPasv, "127.0.0.2");
    ASSERT_TRUE(intruder.waitClosed());
    EXPECT_TRUE(intruder.received.empty());
    ASSERT_FALSE(displayed.empty());
    EXPECT_NE(displayed.back().find("Refused a passive data connection from 127.0.0.2"), std::string::npos);

    // RETR first, the client's connection after it, as with PASV.
    const std::size_t before = ctrl->lines.size();
    ctrl->send("RETR p.bin\r\n");
    // The 150 reply arrives before the client has connected, and the file follows only once the
    // client's own connection is made.
    ASSERT_TRUE(ctrl->waitLines(before + 1));
    EXPECT_EQ(ctrl->lines[before], "150 Opening data connection for p.bin.");
    peer.connectToExtended(lastPasv);
    ASSERT_TRUE(peer.waitClosed());
    ASSERT_TRUE(ctrl->waitLines(before + 2));
    EXPECT_EQ(ctrl->lines[before + 1], "226 File sent ok");
    EXPECT_TRUE(peer.received == bytes);
}

TEST_F(ExtensionsTest, OtherUnknownCommandsAreStillNotUnderstood)
{
    auto fresh = connectFresh();
    // Near-misses of the new keywords, plus SITE and LPSV, still get 500 with the keyword quoted,
    // both before login (fresh) and after it (ctrl).
    for (LineClient* c : {fresh.get(), ctrl.get()}) {
        expectReplies(*c, {
                              {"FEATS", "500 'FEATS': command not understood."},
                              {"MLSX /", "500 'MLSX': command not understood."},
                              {"SITE CHMOD 600 f", "500 'SITE': command not understood."},
                              {"LPSV", "500 'LPSV': command not understood."},
                          });
    }
}

} // namespace
