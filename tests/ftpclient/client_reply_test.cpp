// What the client takes for a reply: a line that starts with a reply code,
// or a reply of several lines up to the line that ends it. Lines that are no
// reply, and replies that do not stop, fail the request instead of passing
// for an answer or keeping it waiting.

#include "ftpclient/client_fixture.h"

#include <filesystem>

using namespace vesk2;
using namespace vesk2::ftpclient;
using vesk2::test::ClientTest;
using vesk2::test::runFor;
using vesk2::test::runUntil;

namespace {

// Returns n copies of line, each ended by CRLF, so repeatedLines(" line", 2) gives " line\r\n
// line\r\n" and an empty line gives n blank lines.
std::string repeatedLines(const std::string& line, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += line + "\r\n";
    return out;
}

} // namespace

// Each case answers one verb with raw bytes that are no valid reply; the request must end with a
// protocol error that repeats the offending line, drop the control connection without sending
// QUIT, return the client to ready and leave no received file.
TEST_F(ClientTest, LinesThatAreNoReplyFailTheRequest)
{
    struct Case {
        const char* name;
        bool passive;
        void (TFtpClient::*request)();
        const char* verb;       // answered with `reply`
        std::string reply;      // raw bytes
        const char* wantLine;   // the line the error text repeats
        TFtpRequestKind wantKind;
    };
    const Case cases[] = {
        {"USER zero", false, &TFtpClient::Connect, "USER", "000 zero\r\n", "000 zero", rkConnect},
        {"PASS zero", false, &TFtpClient::Connect, "PASS", "000 zero\r\n", "000 zero", rkConnect},
        {"PASS questions", false, &TFtpClient::Connect, "PASS", "???\r\n", "???", rkConnect},
        {"PASS blank line", false, &TFtpClient::Connect, "PASS", "\r\n", "", rkConnect},
        {"SYST one digit", false, &TFtpClient::SystemInfo, "SYST", "2\r\n", "2", rkSystemInfo},
        {"LIST zero", false, &TFtpClient::Directory, "LIST", "000 zero\r\n", "000 zero", rkDirectory},
        {"LIST questions", true, &TFtpClient::Directory, "LIST", "???\r\n", "???", rkDirectory},
        {"RETR one digit", true, &TFtpClient::Receive, "RETR", "2\r\n", "2", rkReceive},
        {"RETR four digits", false, &TFtpClient::Receive, "RETR", "1234 four digits\r\n", "1234 four digits",
         rkReceive},
        {"RETR zero after 150", false, &TFtpClient::Receive, "RETR", "150 Opening\r\n000 zero\r\n", "000 zero",
         rkReceive},
        {"STOR above the range", false, &TFtpClient::Transmit, "STOR", "999 What is this\r\n", "999 What is this",
         rkTransmit},
    };
    for (const Case& c : cases) {
        restart();
        writeFile("up.bin", "upload");
        // Removed ahead of each case so the check that got.bin does not exist reflects only this
        // case, not a file left by an earlier one.
        std::filesystem::remove(path("got.bin"));
        client->SetPassive(c.passive);
        client->HostFileName = "f.bin";
        client->LocalFileName = c.request == &TFtpClient::Transmit ? path("up.bin") : path("got.bin");
        server->files["f.bin"] = "content";
        // The hook captures the case by reference and returns true only for the case's verb, after
        // sending the raw bytes itself, so just that verb gets the bad answer.
        server->hook = [&](const std::string& verb, const std::string&) {
            if (verb != c.verb)
                return false;
            server->send(c.reply);
            return true;
        };
        const auto got = run(c.request);
        // Kind 18 once the store step has begun (Transmit).
        const TFtpRequestKind wantKind = c.wantKind == rkTransmit ? rkPut : c.wantKind;
        EXPECT_EQ(got.kind, wantKind) << c.name;
        EXPECT_EQ(got.error, kCodeProtocolError) << c.name;
        EXPECT_EQ(client->ErrorMessage(), kMsgInvalidReply + std::string(c.wantLine)) << c.name;
        EXPECT_FALSE(client->ControlConnected()) << c.name;
        EXPECT_EQ(client->State(), fcsReady) << c.name;
        EXPECT_FALSE(server->hasCommand("QUIT")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path("got.bin"))) << c.name;
        // The server sees the drop only once the loop runs, so this waits on the loop rather than
        // checking at once.
        EXPECT_TRUE(runUntil(loop, [&] { return server->controlClosed; })) << c.name;
    }
}

// A banner that starts with a nonsense or "000" code fails the open, while a blank line ahead of a
// proper 220 is skipped and the open succeeds.
TEST_F(ClientTest, InvalidBannerFailsOpen)
{
    struct Case {
        const char* banner;
        int wantError;
    };
    const Case cases[] = {
        {"000 zero\r\n", kCodeProtocolError},
        {"abc Hello there\r\n", kCodeProtocolError},
        // A blank line ahead of the banner is passed over.
        {"\r\n220 Ready\r\n", 0},
    };
    for (const Case& c : cases) {
        restart();
        server->banner = c.banner;
        const auto got = run(&TFtpClient::Open);
        EXPECT_EQ(got.kind, rkOpen) << c.banner;
        EXPECT_EQ(got.error, c.wantError) << c.banner;
        // The control connection stays up exactly when the open succeeded.
        EXPECT_EQ(client->ControlConnected(), c.wantError == 0) << c.banner;
    }
}

// A reply opened by "230-" goes on until a line that starts with the same code and a space, or
// that code alone; lines with other codes, "000", blanks, an indented " 230" or "230-again" do not
// end it, and in the refusal case "230 not the end" is passed over until "530 Login incorrect".
TEST_F(ClientTest, ReplyOfSeveralLinesEndsOnlyWithItsOwnCode)
{
    struct Case {
        const char* name;
        std::string reply; // to PASS
        int wantError;
        const char* wantLast;
    };
    const Case cases[] = {
        {"plain", "230-Welcome\r\n230 Logged in\r\n", 0, "230 Logged in"},
        {"lines that look like other replies",
         "230-Welcome\r\n150 not the end\r\n530 nor this\r\n000 zero\r\n???\r\n\r\n 230 indented\r\n230-again\r\n"
         "230 Logged in\r\n",
         0, "230 Logged in"},
        {"a bare code ends it", "230-Welcome\r\nsome text\r\n230\r\n", 0, "230"},
        {"a refusal of several lines", "530-No\r\n230 not the end\r\n530 Login incorrect\r\n", 530,
         "530 Login incorrect"},
    };
    for (const Case& c : cases) {
        restart();
        server->replies["PASS"] = c.reply;
        const auto got = run(&TFtpClient::Connect);
        EXPECT_EQ(got.error, c.wantError) << c.name << ": " << client->ErrorMessage();
        EXPECT_EQ(client->LastResponse(), c.wantLast) << c.name;
        EXPECT_FALSE(client->ReplyInProgress()) << c.name;
        // Unlike the invalid lines above, even the 530 refusal keeps the control connection open.
        EXPECT_EQ(client->ControlConnected(), true) << c.name;
    }
}

TEST_F(ClientTest, TrickledReplyStaysUnderWayUntilItsLastLine)
{
    std::vector<bool> underWay; // ReplyInProgress as each line is raised
    // Replaces the fixture's handler to also record ReplyInProgress as each line is raised, while
    // still filling responses.
    client->OnResponse = [&](TFtpClient& c) {
        responses.push_back(c.LastResponse());
        underWay.push_back(c.ReplyInProgress());
    };
    server->hook = [&](const std::string& verb, const std::string&) {
        if (verb != "PASS")
            return false;
        // Only the opening line is sent here; the test then trickles the rest by hand.
        server->send("230-Welcome\r\n");
        return true;
    };
    client->Connect();
    ASSERT_TRUE(runUntil(loop, [&] { return !responses.empty() && responses.back() == "230-Welcome"; }));
    for (int i = 1; i <= 3; ++i) {
        const std::string line = " still here " + std::to_string(i);
        server->send(line + "\r\n");
        // Each continuation line is raised on its own while the reply is still open: no completion
        // yet and the state stays waiting for the response.
        ASSERT_TRUE(runUntil(loop, [&] { return responses.back() == line; }));
        EXPECT_TRUE(client->ReplyInProgress());
        EXPECT_TRUE(done.empty());
        EXPECT_EQ(client->State(), fcsWaitingResponse);
    }
    server->send("230 Logged in\r\n");
    ASSERT_TRUE(waitDone(1));
    EXPECT_EQ(done.back().error, 0);
    EXPECT_FALSE(client->ReplyInProgress());
    // Only the last five entries belong to the PASS reply; earlier ones come from the steps before
    // it.
    const std::vector<std::string> tail(responses.end() - 5, responses.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"230-Welcome", " still here 1", " still here 2", " still here 3",
                                             "230 Logged in"}));
    const std::vector<bool> tailUnderWay(underWay.end() - 5, underWay.end());
    // ReplyInProgress is true while every line up to the continuations is raised and turns false
    // as the closing "230 Logged in" is raised.
    EXPECT_EQ(tailUnderWay, (std::vector<bool>{true, true, true, true, false}));
}

TEST_F(ClientTest, ReplyThatDoesNotStopIsAProtocolError)
{
    // The expected error text names both bounds, the byte bound given in KiB by dividing
    // kMaxReplyBytes by 1024.
    const std::string bound = std::string(kMsgReplyTooLong) + std::to_string(TFtpClient::kMaxReplyLines) +
                              " lines or " + std::to_string(TFtpClient::kMaxReplyBytes / 1024) + " KiB";
    // 300 such lines add about 300900 bytes of continuation, so only the byte bound, not the line
    // count, can trip in that case.
    const std::string longLine = " " + std::string(1000, 'x');
    struct Case {
        const char* name;
        std::string reply; // to PASS
        int wantError;
    };
    // The second case adds one continuation line more than the first and must fail; the blank-line
    // case never sends an end, so the client has to give up instead of waiting.
    const Case cases[] = {
        // The opening line and 999 more are within the bound.
        {"lines at the bound", "230-Welcome\r\n" + repeatedLines(" line", TFtpClient::kMaxReplyLines - 1) + "230 ok\r\n",
         0},
        {"one line too many", "230-Welcome\r\n" + repeatedLines(" line", TFtpClient::kMaxReplyLines) + "230 ok\r\n",
         kCodeProtocolError},
        {"blank lines without end", "230-Welcome\r\n" + repeatedLines("", TFtpClient::kMaxReplyLines + 10),
         kCodeProtocolError},
        {"bytes beyond the bound", "230-Welcome\r\n" + repeatedLines(longLine, 300) + "230 ok\r\n",
         kCodeProtocolError},
    };
    for (const Case& c : cases) {
        restart();
        server->replies["PASS"] = c.reply;
        const auto got = run(&TFtpClient::Connect);
        EXPECT_EQ(got.kind, rkConnect) << c.name;
        EXPECT_EQ(got.error, c.wantError) << c.name;
        // A reply past the bound drops the control connection, leaves no reply in progress, and
        // sets an error message only on failure.
        EXPECT_EQ(client->ControlConnected(), c.wantError == 0) << c.name;
        EXPECT_FALSE(client->ReplyInProgress()) << c.name;
        EXPECT_EQ(client->ErrorMessage(), c.wantError == 0 ? std::string() : bound) << c.name;
    }
}
