// The server's data path: downloads, uploads and listings over active and
// passive data connections, restart offsets, aborts and the replies that end
// each transfer, driven by a client on the server's own loop.

#include "data_test_support.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vesk2;
using namespace vesk2::test;

namespace {

namespace fs = std::filesystem;

// Only the PORT and PASV forms are iterated by the tests that loop over modes; the extended forms
// are not exercised here.
constexpr DataMode kModes[] = {DataMode::dmActive, DataMode::dmPassive};
// 5 << 30 is 5368709120 bytes, past what a 32-bit offset can hold, so offsets and sizes built on
// it test the server's 64-bit arithmetic.
constexpr std::uintmax_t kFiveGiB = 5ull << 30;
// Larger than everything the system's socket buffers can hold, so a client
// that stops reading really stalls the transfer.
constexpr std::uintmax_t kStallSize = 64ull << 20;

// Adds small file helpers over the sandbox to the fixture that already starts the server and logs
// the client in.
class DataTransferTest : public DataPathFixture {
protected:
    // Creates the file empty and then grows it with resize_file, so every byte of it reads back as
    // zero without the test writing gigabytes.
    void makeSparse(const std::string& name, std::uintmax_t size)
    {
        writeFile(name, "");
        fs::resize_file(path(name), size);
    }
    // Returns the bytes from offset `from` to the end of the file, read in binary so no byte is
    // altered.
    std::string tailOf(const std::string& name, std::uintmax_t from)
    {
        std::ifstream in(path(name), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Looks for an exact whole-line match anywhere in `lines`, so callers can check replies whose
    // relative order is not asserted.
    bool hasLine(const std::vector<std::string>& lines, const std::string& want)
    {
        return std::find(lines.begin(), lines.end(), want) != lines.end();
    }
};

TEST_F(DataTransferTest, FilesTravelByteIdenticalBothWaysInBothModes)
{
    const std::size_t chunk = ftpserver::kDataChunkSize;
    // Sizes sit on both sides of 2048 and of the data chunk size: empty, one byte, exactly one
    // chunk, one byte more, and two chunks plus a remainder.
    const std::size_t sizes[] = {0, 1, 2048, 2049, chunk, chunk + 1, 2 * chunk + 3001};
    for (DataMode mode : kModes) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE(std::string(modeName(mode)) + " " + std::to_string(size));
            // The name carries size and mode so each iteration works on its own file and never
            // reads a file an earlier iteration wrote.
            const std::string name = "f" + std::to_string(size) + modeName(mode);
            // Seeding with the size gives each file a different byte pattern, so a file mixed up
            // with another of the same length would not compare equal.
            const std::string bytes = patternBytes(size, static_cast<unsigned>(size));
            writeFile(name, bytes);

            // A successful download yields exactly two replies, the 150 that opens the transfer
            // and the 226 that ends it.
            const Download d = download("RETR " + name, mode);
            ASSERT_EQ(d.replies.size(), 2u);
            EXPECT_EQ(d.replies[0], "150 Opening data connection for " + name + ".");
            EXPECT_EQ(d.replies[1], "226 File sent ok");
            EXPECT_EQ(d.data.size(), size);
            EXPECT_TRUE(d.data == bytes);

            // The upload goes in 40000-byte pieces, each waited out before the next; for size 0
            // the send loop never runs and the peer only closes.
            const auto up = upload("STOR up" + name, bytes, mode, 40000);
            ASSERT_EQ(up.size(), 2u);
            EXPECT_EQ(up[0], "150 Opening data connection for up" + name + ".");
            EXPECT_EQ(up[1], "226 File received ok");
            // Even with no bytes the STOR must leave a file behind, which the size-0 case checks.
            EXPECT_TRUE(fs::exists(path("up" + name))) << "an empty upload still makes its file";
            EXPECT_TRUE(readFile("up" + name) == bytes);
        }
    }
    // Every data connection leaves the session ready for the next one.
    EXPECT_FALSE(session().DataLinkOpen);
    // After the transfers the session's data port text holds "ftp-data" again, so a PORT from one
    // transfer does not carry over to the next.
    EXPECT_EQ(session().DataPortText, "ftp-data");
    std::size_t downloaded = 0;
    for (std::size_t size : sizes)
        downloaded += size;
    // Each size is downloaded once in each of the two modes, so the sent counter must equal twice
    // the sum of sizes; uploads add nothing to it.
    EXPECT_EQ(session().BytesSent, static_cast<std::int64_t>(2 * downloaded));
}

TEST_F(DataTransferTest, RestartOffsetAppliesToTheNextTransferOnly)
{
    const std::string bytes = patternBytes(5000);
    writeFile("r.bin", bytes);
    // The offset set here must be used by the next RETR only.
    EXPECT_EQ(ctrl->command("REST 100"), "350 REST supported. Ready to resume at byte offset 100.");
    Download d = download("RETR r.bin", DataMode::dmPassive);
    EXPECT_EQ(d.replies.back(), "226 File sent ok");
    EXPECT_TRUE(d.data == bytes.substr(100));
    // The second download runs without a REST, so it must start at byte 0 and return the whole
    // file.
    d = download("RETR r.bin", DataMode::dmActive);
    EXPECT_TRUE(d.data == bytes);

    // REST then STOR resumes an upload: what the file holds before the offset stays.
    writeFile("s.bin", bytes.substr(0, 300));
    EXPECT_EQ(ctrl->command("REST 100"), "350 REST supported. Ready to resume at byte offset 100.");
    EXPECT_EQ(upload("STOR s.bin", "NEWDATA", DataMode::dmPassive).back(), "226 File received ok");
    // The 300-byte file keeps its first 100 bytes and ends right after the 7 new bytes, so the old
    // bytes past offset 107 are gone.
    EXPECT_TRUE(readFile("s.bin") == bytes.substr(0, 100) + "NEWDATA");
    // A missing file is created and written from the offset on.
    EXPECT_EQ(ctrl->command("REST 10"), "350 REST supported. Ready to resume at byte offset 10.");
    EXPECT_EQ(upload("STOR new.bin", "abc", DataMode::dmActive).back(), "226 File received ok");
    // Writing new.bin from offset 10 leaves the skipped gap as 10 zero bytes ahead of "abc".
    EXPECT_EQ(readFile("new.bin"), std::string(10, '\0') + "abc");
}

TEST_F(DataTransferTest, AppendCreatesOrExtendsAndAnswersTheOffset)
{
    const std::string first = patternBytes(5000, 7);
    const std::string more = patternBytes(3000, 8);
    auto replies = upload("APPE a.bin", first, DataMode::dmPassive);
    ASSERT_EQ(replies.size(), 2u);
    // APPE on a missing file reports offset 0 and creates it.
    EXPECT_EQ(replies[0], "150 APPE supported.  Ready to append file \"a.bin\" at offset 0.");
    EXPECT_EQ(replies[1], "226 File received ok");
    // The second append starts at the current size, 5000, and sends 3000 bytes as pieces of 999,
    // 999, 999 and 3.
    replies = upload("APPE a.bin", more, DataMode::dmActive, 999);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], "150 APPE supported.  Ready to append file \"a.bin\" at offset 5000.");
    EXPECT_TRUE(readFile("a.bin") == first + more);
}

TEST_F(DataTransferTest, OffsetsBeyondFourGigabytesWork)
{
    makeSparse("big.bin", kFiveGiB);
    // 5368709100 is 20 bytes short of the 5 GiB end, so the download must return exactly 20 zero
    // bytes.
    EXPECT_EQ(ctrl->command("REST 5368709100"), "350 REST supported. Ready to resume at byte offset 5368709100.");
    const Download d = download("RETR big.bin", DataMode::dmPassive);
    EXPECT_EQ(d.replies.back(), "226 File sent ok");
    EXPECT_EQ(d.data, std::string(20, '\0'));

    const auto replies = upload("APPE big.bin", "tail", DataMode::dmPassive);
    ASSERT_EQ(replies.size(), 2u);
    // The append offset equals the full 5 GiB size, 5368709120, so the 4 new bytes land after it.
    EXPECT_EQ(replies[0], "150 APPE supported.  Ready to append file \"big.bin\" at offset 5368709120.");
    EXPECT_EQ(fs::file_size(path("big.bin")), kFiveGiB + 4);
    // Reading from 2 bytes before the old end shows the last two zero bytes followed directly by
    // the appended "tail".
    EXPECT_EQ(tailOf("big.bin", kFiveGiB - 2), std::string(2, '\0') + "tail");
}

TEST_F(DataTransferTest, PassiveTransferStartsWhicheverComesFirst)
{
    const std::string bytes = patternBytes(70000, 3);
    writeFile("p.bin", bytes);
    // The same passive sequence runs once as a download and once as an upload; the upload writes
    // the same bytes to q.bin, which the final check compares.
    for (const char* command : {"RETR p.bin", "STOR q.bin"}) {
        SCOPED_TRACE(command);
        const bool isDownload = command[0] == 'R';
        DataPeer peer(loop);
        // With connectLater the PASV is sent but the peer does not connect yet, so the transfer
        // command arrives before the data connection.
        openData(peer, DataMode::dmPassive, true);
        const std::size_t before = ctrl->lines.size();
        ctrl->send(std::string(command) + "\r\n");
        ASSERT_TRUE(ctrl->waitLines(before + 1));
        EXPECT_EQ(ctrl->lines[before].rfind("150 ", 0), 0u) << ctrl->lines[before];
        // The server has answered 150 and now waits for the passive connection to start the
        // transfer.
        EXPECT_TRUE(session().PassiveStartPending);
        // Letting the loop run 50 ms shows the server does not end the transfer on its own while
        // the client is not connected.
        runFor(loop, 50);
        EXPECT_EQ(ctrl->lines.size(), before + 1) << "nothing ends before the client connects";

        // Connecting now is what starts the pending transfer in either direction.
        peer.connectTo(lastPasv);
        if (isDownload) {
            ASSERT_TRUE(peer.waitClosed());
            EXPECT_TRUE(peer.received == bytes);
        } else {
            peer.sendAndClose(bytes);
        }
        ASSERT_TRUE(ctrl->waitLines(before + 2));
        EXPECT_EQ(ctrl->lines[before + 1], isDownload ? "226 File sent ok" : "226 File received ok");
    }
    EXPECT_TRUE(readFile("q.bin") == bytes);
}

TEST_F(DataTransferTest, PassiveConnectionFromAnotherAddressIsTurnedAway)
{
    const std::string bytes = patternBytes(4000, 4);
    writeFile("p.bin", bytes);
    // The peer does not connect yet, so the first connection to the passive port comes from the
    // intruder.
    DataPeer peer(loop);
    openData(peer, DataMode::dmPassive, true);

    DataPeer intruder(loop);
    intruder.connectTo(lastPasv, "127.0.0.2");
    ASSERT_TRUE(intruder.waitClosed());
    EXPECT_TRUE(intruder.received.empty());
    // The refused connection must not become the session's data link.
    EXPECT_FALSE(session().PassiveLinked);
    ASSERT_FALSE(displayed.empty());
    // The refusal is reported through OnDisplay, whose texts the fixture collects in `displayed`.
    EXPECT_NE(displayed.back().find("Refused a passive data connection from 127.0.0.2"), std::string::npos);

    // The listener still waits for the client itself.
    peer.connectTo(lastPasv);
    ASSERT_TRUE(peer.waitConnected());
    // The transfer starts right away because the data connection is already open.
    const auto replies = transferReplies("RETR p.bin");
    ASSERT_TRUE(peer.waitClosed());
    EXPECT_EQ(replies.back(), "226 File sent ok");
    EXPECT_TRUE(peer.received == bytes);
}

TEST_F(DataTransferTest, ActiveConnectionsGoOnlyToTheClientItself)
{
    writeFile("f.bin", "data");
    // Whatever set the data address, the data path itself refuses a target
    // other than the client's own address and an unprivileged port.
    server->OnClientCommand = [](ftpserver::TFtpServer&, ftpserver::TFtpCtrlSocket& c, std::string& keyword,
                                 std::string& params, std::string& answer) {
        // Only the made-up XHOST keyword is handled; every other command passes through untouched.
        if (keyword != "XHOST")
            return;
        // Sets the data host and port directly, skipping PORT parsing; without a blank, find
        // returns npos and npos + 1 wraps to 0, so both fields would get the whole text.
        const std::size_t blank = params.find(' ');
        c.DataHost = params.substr(0, blank);
        c.DataPortText = params.substr(blank + 1);
        answer = "200 set";
    };
    net::TWSocket thirdParty(loop);
    thirdParty.SetAddr("127.0.0.2");
    thirdParty.SetPort("0");
    bool contacted = false;
    thirdParty.OnSessionAvailable = [&](net::TCustomWSocket&, int) { contacted = true; };
    thirdParty.Listen();
    const std::string thirdPort = thirdParty.GetXPort();

    struct Case {
        std::string target;
    };
    // Cases: a third-party address, a host name in place of the client's own address, the
    // privileged port 21, and the service name ftp-data, all of which the server must refuse.
    const Case cases[] = {{"127.0.0.2 " + thirdPort}, {"localhost " + thirdPort}, {"127.0.0.1 21"},
                          {"127.0.0.1 ftp-data"}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.target);
        ASSERT_EQ(ctrl->command("XHOST " + tc.target), "200 set");
        const auto replies = transferReplies("RETR f.bin");
        // A refused target gets one 501 and no 150, so the transfer never opens.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], "501 Cannot RETR. Data connections go only to the client's own address and a port "
                              "of 1024 or above");
        // XHOST is sent again because the data target set by the first one is not used for the
        // STOR check.
        EXPECT_EQ(ctrl->command("XHOST " + tc.target), "200 set");
        EXPECT_EQ(transferReplies("STOR g.bin")[0].rfind("501 Cannot STOR. Data connections go only", 0), 0u);
    }
    // After a short run of the loop no connection attempt may have reached the third-party
    // listener, and no STOR may have made g.bin.
    runFor(loop, 50);
    EXPECT_FALSE(contacted);
    EXPECT_FALSE(fs::exists(path("g.bin")));
}

TEST_F(DataTransferTest, FailedTransfersEndWithTheirFailureReply)
{
    fs::create_directories(path("adir"));
    // A loopback port with nothing on it, used below as a PORT target that refuses the connection.
    const std::string refused = std::to_string(freeLoopbackPort());
    struct Case {
        std::string command;
        DataMode mode;
        std::string want; // the final reply, after "150 "
    };
    // Each case opens with a 150 and then fails when opening or creating the file; read failures
    // answer 501, write failures 426.
    const Case cases[] = {
        {"RETR nothere", DataMode::dmPassive,
         "501 Cannot RETR. Cannot open file \"" + path("nothere") + "\". No such file or directory"},
        {"RETR adir", DataMode::dmActive, "501 Cannot RETR. Cannot open file \"" + path("adir") + "\". Is a directory"},
        {"STOR no/such/dir.bin", DataMode::dmPassive,
         "426 Connection closed; Cannot create file \"" + path("no/such/dir.bin") + "\". No such file or directory."},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.command);
        DataPeer peer(loop);
        openData(peer, tc.mode);
        const auto replies = transferReplies(tc.command);
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0].rfind("150 ", 0), 0u);
        EXPECT_EQ(replies[1], tc.want);
        // A failed transfer also closes the peer's data connection.
        EXPECT_TRUE(peer.waitClosed());
    }

    // Nothing listens where PORT points: the connect error ends the transfer.
    const std::string portArg = "127,0,0,1," + std::to_string(std::stoi(refused) / 256) + "," +
                                std::to_string(std::stoi(refused) % 256);
    for (const char* command : {"RETR x", "STOR y"}) {
        ASSERT_EQ(ctrl->command("PORT " + portArg), "200 Port command successful.");
        const auto replies = transferReplies(command);
        ASSERT_EQ(replies.size(), 2u) << command;
        // The connect failure becomes the final reply after the 150, with the download and upload
        // forms of their failure text.
        EXPECT_EQ(replies[1], command[0] == 'R' ? "501 Cannot RETR. Error #10061"
                                                : "426 Connection closed; transfer aborted. Error #10061");
    }
    // Neither PORT nor PASV since the last transfer.
    EXPECT_EQ(transferReplies("RETR x")[0].rfind("501 Cannot RETR. ", 0), 0u);
}

TEST_F(DataTransferTest, AbortDuringADownloadGivesBothReplies)
{
    // 64 MiB is more than the socket buffers hold, so a paused reader keeps the download from
    // finishing.
    makeSparse("huge.bin", kStallSize);
    DataPeer peer(loop);
    openData(peer, DataMode::dmPassive);
    // Pausing before the RETR means the client never reads any of the file.
    peer.socket().Pause(); // the client stops reading: the transfer stalls
    const std::size_t before = ctrl->lines.size();
    ctrl->send("RETR huge.bin\r\n");
    ASSERT_TRUE(ctrl->waitLines(before + 1));
    runFor(loop, 100);
    // After 100 ms only the 150 has come, so the download is still in progress when ABOR arrives.
    ASSERT_EQ(ctrl->lines.size(), before + 1) << "the download should still be running";
    ASSERT_TRUE(session().DataLinkOpen);

    ctrl->send("ABOR\r\n");
    // ABOR brings two lines, the failure of the running RETR and the 225; hasLine is used because
    // their order is not asserted.
    ASSERT_TRUE(ctrl->waitLines(before + 3));
    const std::vector<std::string> got(ctrl->lines.begin() + static_cast<std::ptrdiff_t>(before) + 1,
                                       ctrl->lines.end());
    EXPECT_TRUE(hasLine(got, "501 Cannot RETR. ABORT requested by client"));
    EXPECT_TRUE(hasLine(got, "225 ABOR command successful."));
    EXPECT_FALSE(session().DataLinkOpen);

    // The session goes on with the next transfer.
    writeFile("small.bin", "after abort");
    // A fresh active download right after the abort must deliver the file unchanged.
    EXPECT_EQ(download("RETR small.bin", DataMode::dmActive).data, "after abort");
}

// An aborted download leaves bytes queued on the data socket; none of them
// may open the next transfer of the session, in either mode, however often.
TEST_F(DataTransferTest, AbortedDownloadsLeaveNothingForTheNextTransfer)
{
    makeSparse("huge.bin", kStallSize);
    const std::string small = patternBytes(4096, 7);
    writeFile("small.bin", small);
    for (const DataMode mode : kModes) {
        // Three rounds per mode show that repeated aborts do not build up leftover bytes either.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(modeName(mode)) + " round " + std::to_string(round));
            {
                DataPeer peer(loop);
                openData(peer, mode);
                const std::size_t before = ctrl->lines.size();
                ctrl->send("RETR huge.bin\r\n");
                ASSERT_TRUE(ctrl->waitLines(before + 1));
                ASSERT_TRUE(peer.waitConnected());
                peer.socket().Pause();
                // The system's buffers are full and the server holds the rest.
                ASSERT_TRUE(runUntil(loop, [&] { return session().DataLinkOpen && !session().DataLink->AllSent(); }));
                ctrl->send("ABOR\r\n");
                ASSERT_TRUE(ctrl->waitLines(before + 3));
            }
            // The next download must match small.bin byte for byte, so any queued huge.bin bytes
            // reaching it would fail the check.
            const Download next = download("RETR small.bin", mode);
            EXPECT_EQ(next.replies.back(), "226 File sent ok");
            EXPECT_EQ(next.data.size(), small.size());
            EXPECT_TRUE(next.data == small);
        }
    }
}

// Between the check of RETR, STOR or APPE and the passive connection that
// starts the transfer, a symbolic link renamed into the checked place must
// not redirect the transfer outside what was checked.
TEST_F(DataTransferTest, ALinkSwappedInAfterTheCheckIsNotFollowed)
{
    fs::create_directories(path("outside"));
    writeFile("outside/secret", "secret bytes");
    struct Case {
        const char* command;
        bool upload;
        const char* finalPrefix;
    };
    // Each command fails at the open when the link is found, with the prefix of its own failure
    // reply.
    const Case cases[] = {
        {"RETR", false, "501 Cannot RETR. Cannot open file "},
        {"STOR", true, "426 Connection closed; Cannot create file "},
        {"APPE", true, "426 Connection closed; Cannot open file "},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.command);
        // The file is written again on each pass because the end of the previous pass removed the
        // link that replaced it.
        writeFile("checked.txt", "harmless");
        DataPeer peer(loop);
        // The transfer is held back until connectTo, leaving the gap between the check and the
        // open in which the link is swapped in.
        openData(peer, DataMode::dmPassive, true);
        const std::size_t before = ctrl->lines.size();
        ctrl->send(std::string(tc.command) + " checked.txt\r\n");
        ASSERT_TRUE(ctrl->waitLines(before + 1));
        ASSERT_EQ(ctrl->lines[before].rfind("150 ", 0), 0u) << ctrl->lines[before];
        // Another session of the same user renames a link over the checked name.
        fs::create_symlink(path("outside/secret"), path("swap"));
        fs::rename(path("swap"), path("checked.txt"));
        peer.connectTo(lastPasv);
        // Uploads send data that must not reach the link's target.
        if (tc.upload)
            peer.sendAndClose("overwritten");
        ASSERT_TRUE(ctrl->waitLines(before + 2, 10000));
        EXPECT_EQ(ctrl->lines[before + 1].rfind(tc.finalPrefix, 0), 0u) << ctrl->lines[before + 1];
        peer.waitClosed();
        // The download path must not deliver any of the secret's bytes.
        EXPECT_EQ(peer.received, "");
        // The upload paths must not overwrite the file the link points to.
        EXPECT_EQ(readFile("outside/secret"), "secret bytes");
        fs::remove(path("checked.txt"));
    }
}

// A download to a slow reader may show no progress for minutes: the running
// transfer itself keeps the session from being dropped as idle.
TEST_F(DataTransferTest, ARunningTransferIsNeverIdle)
{
    makeSparse("huge.bin", kStallSize);
    DataPeer peer(loop);
    openData(peer, DataMode::dmPassive);
    peer.socket().Pause();
    const std::size_t before = ctrl->lines.size();
    ctrl->send("RETR huge.bin\r\n");
    ASSERT_TRUE(ctrl->waitLines(before + 1));
    // Waits until the server holds unsent data, so the transfer is stalled on the slow reader
    // rather than finished.
    ASSERT_TRUE(runUntil(loop, [&] { return session().DataLinkOpen && !session().DataLink->AllSent(); }));
    // Sweeping twice with the same arguments drops nobody while the stalled transfer runs.
    EXPECT_TRUE(server->SweepIdleClients(100, 60).empty());
    EXPECT_TRUE(server->SweepIdleClients(100, 60).empty());
    ASSERT_EQ(server->SessionCount(), 1);

    ctrl->send("ABOR\r\n");
    ASSERT_TRUE(ctrl->waitLines(before + 3));
    // Once ABOR ends the transfer, the same sweep returns exactly one session.
    EXPECT_EQ(server->SweepIdleClients(100, 60).size(), 1u) << "without a transfer the session is idle";
}

TEST_F(DataTransferTest, AbortOfAPassiveTransferStillWaitingForTheClientAnswersIt)
{
    writeFile("w.bin", "waiting");
    struct Case {
        const char* command;
        const char* aborted;
    };
    const Case cases[] = {
        {"RETR w.bin", "501 Cannot RETR. ABORT requested by client"},
        {"STOR v.bin", "426 Connection closed; ABORT requested by client."},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.command);
        DataPeer peer(loop);
        // The peer does not connect, so the RETR or STOR is still waiting for the passive
        // connection when ABOR comes.
        openData(peer, DataMode::dmPassive, true);
        ASSERT_EQ(ctrl->command(tc.command).rfind("150 ", 0), 0u);
        const std::size_t before = ctrl->lines.size();
        ctrl->send("ABOR\r\n");
        // The aborted command gets its failure reply first and the 225 after it, in that order.
        ASSERT_TRUE(ctrl->waitLines(before + 2));
        EXPECT_EQ(ctrl->lines[before], tc.aborted);
        EXPECT_EQ(ctrl->lines[before + 1], "225 ABOR command successful.");
        // The abort clears the pending start, so a late connection cannot begin the transfer.
        EXPECT_FALSE(session().PassiveStartPending);
        // Nobody waits on the port any more.
        peer.connectTo(lastPasv);
        EXPECT_TRUE(peer.waitClosed());
        EXPECT_FALSE(peer.connected);
    }
    // The aborted STOR never opened its file, so v.bin does not exist.
    EXPECT_FALSE(fs::exists(path("v.bin")));
}

TEST_F(DataTransferTest, ADownloadCutShortIsNotReportedAsSent)
{
    makeSparse("huge.bin", kStallSize);
    DataPeer peer(loop);
    openData(peer, DataMode::dmPassive);
    // ShutDown(1) ends the peer's sending side before the RETR is sent, which the server sees as
    // the client closing the data connection early.
    peer.socket().ShutDown(1); // the client ends the connection before the file did
    const auto replies = transferReplies("RETR huge.bin");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1], "501 Cannot RETR. Data connection closed by the client before the end of the data");
    // Less than the whole file arrived, which is why the server must not report it as sent.
    EXPECT_LT(peer.received.size(), kStallSize);
}

TEST_F(DataTransferTest, ANewTransferEndsTheRunningOneAsAFailure)
{
    makeSparse("huge.bin", kStallSize);
    writeFile("next.bin", "the next file");
    DataPeer first(loop);
    // The first transfer uses active mode, so its peer only connects once the server opens the
    // data connection for the RETR.
    openData(first, DataMode::dmActive);
    const std::size_t before = ctrl->lines.size();
    ctrl->send("RETR huge.bin\r\n");
    ASSERT_TRUE(ctrl->waitLines(before + 1));
    ASSERT_TRUE(first.waitConnected());
    // Pausing the first peer keeps its download running while the second RETR arrives.
    first.socket().Pause();
    runFor(loop, 50);

    DataPeer second(loop);
    openData(second, DataMode::dmActive);
    const std::size_t next = ctrl->lines.size();
    ctrl->send("RETR next.bin\r\n");
    // The second RETR produces three lines: the end of the first transfer, then the 150 and 226 of
    // the new one.
    ASSERT_TRUE(ctrl->waitLines(next + 3));
    ASSERT_TRUE(second.waitClosed());
    const std::vector<std::string> replies(ctrl->lines.begin() + static_cast<std::ptrdiff_t>(next), ctrl->lines.end());
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], "501 Cannot RETR. Transfer replaced by a new transfer command");
    EXPECT_EQ(replies[1], "150 Opening data connection for next.bin.");
    EXPECT_EQ(replies[2], "226 File sent ok");
    EXPECT_EQ(second.received, "the next file");
}

TEST_F(DataTransferTest, UploadIsAnsweredEvenWhenOtherCommandsCameBetween)
{
    const std::string bytes = patternBytes(20000, 5);
    DataPeer peer(loop);
    openData(peer, DataMode::dmPassive);
    const std::size_t before = ctrl->lines.size();
    ctrl->send("STOR n.bin\r\n");
    ASSERT_TRUE(ctrl->waitLines(before + 1));
    // Part of the upload is sent before the NOOP, so the transfer is under way while the control
    // connection serves another command.
    peer.socket().SendStr(bytes.substr(0, 7000));
    EXPECT_EQ(ctrl->command("NOOP"), "200 Ok. Parameter was ''.");
    peer.sendAndClose(bytes.substr(7000));
    // The 226 is the third line after STOR, since the NOOP's reply came in between.
    ASSERT_TRUE(ctrl->waitLines(before + 3));
    EXPECT_EQ(ctrl->lines[before + 2], "226 File received ok");
    EXPECT_TRUE(readFile("n.bin") == bytes);
}

TEST_F(DataTransferTest, ListingsTravelLikeDownloads)
{
    writeFile("listed.txt", "12345");
    struct Case {
        const char* command;
        std::string want; // a line the listing holds
    };
    // LIST matches with a leading blank because the name follows other columns of its line; a
    // pattern with no match puts "not found" into the listing data.
    const Case cases[] = {
        {"NLST", "listed.txt\r\n"},
        {"LIST", " listed.txt\r\n"},
        {"LIST nomatch*", path("nomatch*") + " not found\r\n"},
    };
    for (const Case& tc : cases) {
        for (DataMode mode : kModes) {
            SCOPED_TRACE(std::string(tc.command) + " " + modeName(mode));
            const Download d = download(tc.command, mode);
            ASSERT_EQ(d.replies.size(), 2u);
            EXPECT_EQ(d.replies[0], "150 Opening data connection for directory list.");
            // Listings end with the same 226 as file downloads, even when the pattern matched
            // nothing.
            EXPECT_EQ(d.replies[1], "226 File sent ok");
            EXPECT_NE(d.data.find(tc.want), std::string::npos) << d.data;
        }
    }
}

} // namespace
