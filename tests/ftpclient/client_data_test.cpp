// The data connection: port step, downloads and uploads in both modes, plain
// and enciphered, resume, progress and abort, and the failure paths.

#include "ftpclient/client_fixture.h"

#include "crypto/unit_stream.h"
#include "ftpclient/reply_parser.h"
#include "net/winsock_errors.h"
#include "support/child_process.h"

#include <filesystem>
#include <optional>

using namespace vesk2;
using namespace vesk2::ftpclient;
using vesk2::test::ClientTest;
using vesk2::test::patternBytes;
using vesk2::test::runFor;
using vesk2::test::runUntil;

namespace {

// The one key text shared by the session, through prepare and encryption.activate, and by the
// helpers below. Server-side enciphering and client-side deciphering only agree because both use
// it.
constexpr char kKeyText[] = "tenletters";

// Enciphers a whole stream the way the server sends or stores it, cut into units of the given
// size. Both update and finish write into out, and finish is what lets a trailing part shorter
// than a unit reach the result, such as the 904 bytes that end a 5000-byte download.
std::string encipherStream(const std::string& plain, std::size_t unit)
{
    crypto::UnitEncoder enc(crypto::makeSessionKey(kKeyText), unit);
    std::string out;
    enc.update(plain, out);
    enc.finish(out);
    return out;
}

// The inverse of encipherStream, used to check an enciphered upload. The unit has to be the one
// the client cut the upload into, kUploadUnitSize, or the result will not equal the file.
std::string decipherStream(const std::string& cipher, std::size_t unit)
{
    crypto::UnitDecoder dec(crypto::makeSessionKey(kKeyText), unit);
    std::string out;
    dec.update(cipher, out);
    dec.finish(out);
    return out;
}

} // namespace

// Fixture for data transfers. It adds only prepare on top of ClientTest, whose server, client,
// encryption, loop, done list and file helpers the tests use directly.
class DataTest : public ClientTest {
protected:
    // Logs in and sets the mode and encryption of the session.
    void prepare(bool passive, bool encrypted)
    {
        // Mode and encryption are both set before login(), so they are in force for the whole
        // session that follows.
        client->SetPassive(passive);
        if (encrypted)
            encryption.activate(kKeyText);
        else
            encryption.deactivate();
        login();
    }
};

// Each of 2 modes × 2 encryption settings × 7 sizes runs in a fresh session from restart(), 28
// downloads in all. The first failed transfer ends the whole loop through the ASSERT below.
TEST_F(DataTest, DownloadsAreByteIdentical)
{
    // 2047, 2048 and 2049 sit one byte under, on and over a 2048-byte download unit. 5000 ends in
    // a short unit, 0 checks that an empty download still writes the file, and 300000 spans many
    // units.
    const std::size_t sizes[] = {0, 1, 2047, 2048, 2049, 5000, 300000};
    for (bool passive : {false, true}) {
        for (bool encrypted : {false, true}) {
            for (std::size_t size : sizes) {
                // Label streamed after every expectation so a failure names its combination, for
                // example "passive enciphered 2049".
                const std::string what = std::string(passive ? "passive" : "active") +
                                         (encrypted ? " enciphered " : " plain ") + std::to_string(size);
                restart();
                const std::string plain = patternBytes(size, static_cast<unsigned>(size));
                // The server keeps the file as it goes on the wire. In an enciphered run it is cut
                // into download units, so only a client that deciphers gets the plain bytes back.
                server->files["f.bin"] = encrypted ? encipherStream(plain, crypto::kDownloadUnitSize) : plain;
                prepare(passive, encrypted);
                client->HostFileName = "f.bin";
                client->LocalFileName = path("f.bin");
                const auto got = run(&TFtpClient::Get);
                EXPECT_EQ(got.kind, rkGet) << what;
                ASSERT_EQ(got.error, 0) << what << ": " << client->ErrorMessage();
                EXPECT_EQ(readFile("f.bin"), plain) << what;
                // Enciphering keeps the length (the upload test checks that wire.size() equals
                // size), so the byte count equals size in both plain and enciphered runs.
                EXPECT_EQ(client->ByteCount(), static_cast<std::int64_t>(size)) << what;
                EXPECT_TRUE(server->hasCommand(passive ? "PASV" : "PORT")) << what;
                // Only the start of the summary line is matched; what follows "in " is not
                // checked.
                EXPECT_TRUE(displayedPrefix("! " + std::to_string(size) + " bytes received/sent in ")) << what;
                // A plain Get leaves ResumeAt at 0.
                EXPECT_EQ(client->ResumeAt, 0) << what;
            }
        }
    }
}

// Same 28-run grid for uploads. 1514 and 1515 are exactly one upload unit and one byte past it.
// 3100 is two whole units, 3028 bytes, plus a short unit of 72.
TEST_F(DataTest, UploadsAreByteIdenticalAndCutInto1514ByteUnits)
{
    const std::size_t sizes[] = {0, 1, 1514, 1515, 3100, 300000};
    for (bool passive : {false, true}) {
        for (bool encrypted : {false, true}) {
            for (std::size_t size : sizes) {
                const std::string what = std::string(passive ? "passive" : "active") +
                                         (encrypted ? " enciphered " : " plain ") + std::to_string(size);
                restart();
                const std::string plain = patternBytes(size, static_cast<unsigned>(size) + 7);
                writeFile("up.bin", plain);
                prepare(passive, encrypted);
                client->HostFileName = "up.bin";
                client->LocalFileName = path("up.bin");
                const auto got = run(&TFtpClient::Put);
                EXPECT_EQ(got.kind, rkPut) << what;
                ASSERT_EQ(got.error, 0) << what << ": " << client->ErrorMessage();
                // The server's stored copy, exactly as it came off the data connection, before any
                // deciphering.
                const std::string& wire = server->files["up.bin"];
                // The stored copy has the plain file's length in both modes, so enciphering adds
                // no bytes.
                ASSERT_EQ(wire.size(), size) << what;
                // Units cut anywhere else than every 1514 bytes would not
                // decipher to the file.
                EXPECT_EQ(encrypted ? decipherStream(wire, crypto::kUploadUnitSize) : wire, plain) << what;
                // Any nonempty enciphered upload has to differ from the plain file, which shows
                // the bytes really were enciphered. At size 0 both are empty, so the check is
                // skipped.
                if (encrypted && size > 0) {
                    EXPECT_NE(wire, plain) << what;
                }
                // STOR is the last command of the session, with the host file name as set.
                EXPECT_EQ(server->commands.back(), "STOR up.bin") << what;
            }
        }
    }
}

// The pieces add up to 5000, and their running totals are 1, 2047, 2050, 3050 and 5000. No piece
// ends on a unit boundary (2048, 4096): the first unit is completed by one byte of the 3-byte
// piece, and the second ends inside the last piece.
TEST_F(DataTest, EncipheredDownloadIsRegroupedIntoUnitsHoweverItArrives)
{
    // 5000 bytes are three units, 2048, 2048 and 904, whatever the pieces.
    const std::string plain = patternBytes(5000, 3);
    const std::string cipher = encipherStream(plain, crypto::kDownloadUnitSize);
    server->files["f"] = cipher;
    // With holdDataOpen and a hook that gives RETR only its 150, the test itself decides when
    // data, the final answer and the close arrive.
    server->holdDataOpen = true;
    // The hook returns true when it has answered the command itself. Returning false leaves every
    // other command to the scripted server.
    server->hook = [&](const std::string& verb, const std::string&) {
        if (verb != "RETR")
            return false;
        server->send("150 Opening\r\n");
        return true;
    };
    prepare(true, true);
    client->HostFileName = "f";
    client->LocalFileName = path("f");
    client->Get();
    ASSERT_TRUE(runUntil(loop, [&] { return server->dataConnected() && server->hasCommand("RETR"); }));
    std::size_t sent = 0;
    for (std::size_t piece : {1u, 2046u, 3u, 1000u, 1950u}) {
        server->sendData(cipher.substr(sent, piece));
        sent += piece;
        // After each piece the test waits until the client has counted exactly the cipher bytes
        // sent so far. That keeps the pieces apart on the client's side and shows that bytes are
        // counted as they arrive, even bytes whose unit is still incomplete.
        ASSERT_TRUE(runUntil(loop, [&] { return client->ByteCount() == static_cast<std::int64_t>(sent); }));
    }
    ASSERT_EQ(sent, cipher.size());
    // The 226 is sent and shown before the data connection closes, the order the next test checks
    // on its own.
    server->send("226 Transfer complete\r\n");
    ASSERT_TRUE(runUntil(loop, [&] { return displayed("< 226 Transfer complete"); }));
    server->closeData();
    // Two completions: the login's and the Get's.
    ASSERT_TRUE(waitDone(2));
    EXPECT_EQ(done.back().error, 0);
    EXPECT_EQ(readFile("f"), plain);
}

// The 226 arrives while the data connection is still open. The Get must not complete on the answer
// alone, only once the close follows.
TEST_F(DataTest, DownloadWaitsForTheCloseAfterTheFinalAnswer)
{
    const std::string plain = patternBytes(10000);
    server->files["f"] = plain;
    server->holdDataOpen = true;
    prepare(true, false);
    client->HostFileName = "f";
    client->LocalFileName = path("f");
    client->Get();
    ASSERT_TRUE(runUntil(loop, [&] { return client->ByteCount() == 10000; }));
    server->send("226 Transfer complete\r\n");
    ASSERT_TRUE(runUntil(loop, [&] { return displayed("< 226 Transfer complete"); }));
    // Gives the client 20 units of loop time in which it could complete too early. It must not.
    runFor(loop, 20);
    EXPECT_EQ(done.size(), 1u); // only the login so far
    server->closeData();
    ASSERT_TRUE(waitDone(2));
    EXPECT_EQ(done.back().kind, rkGet);
    EXPECT_EQ(done.back().error, 0);
    EXPECT_EQ(readFile("f"), plain);
}

TEST_F(DataTest, PassiveAnswerAddressIsIgnored)
{
    // The 227 answer names 10.0.0.5; the data connection still goes to the
    // control connection's address.
    server->passiveShownAddr = "10,0,0,5";
    server->files["f"] = "hello";
    prepare(true, false);
    client->HostFileName = "f";
    client->LocalFileName = path("f");
    const auto got = run(&TFtpClient::Get);
    ASSERT_EQ(got.error, 0) << client->ErrorMessage();
    EXPECT_EQ(readFile("f"), "hello");
    // The server accepted exactly one data connection, the one that carried the file.
    EXPECT_EQ(server->dataConnections, 1);
}

// Only the first four numbers of PORT are checked against the loopback address; the two port
// numbers after them vary.
TEST_F(DataTest, ActiveModeOverLoopbackNamesLoopback)
{
    server->files["f"] = "x";
    prepare(false, false);
    client->HostFileName = "f";
    client->LocalFileName = path("f");
    ASSERT_EQ(run(&TFtpClient::Get).error, 0);
    std::string port;
    // Keeps the last PORT command the server received.
    for (const auto& c : server->commands)
        if (c.rfind("PORT ", 0) == 0)
            port = c;
    EXPECT_EQ(port.rfind("PORT 127,0,0,1,", 0), 0u) << port;
}

// Three listings in one session: LIST into a local file, LIST again once the session is
// enciphered, and NLST delivered through OnDisplayFile.
TEST_F(DataTest, ListingsAndDisplayFile)
{
    // The contents are empty because only the names reach the listing, each ending in CRLF.
    server->files = {{"a.txt", ""}, {"b.txt", ""}};
    const std::string listing = "a.txt\r\nb.txt\r\n";
    prepare(true, false);
    client->LocalFileName = path("listing.tmp");
    auto got = run(&TFtpClient::Dir);
    EXPECT_EQ(got.kind, rkDir);
    ASSERT_EQ(got.error, 0);
    EXPECT_EQ(readFile("listing.tmp"), listing);
    EXPECT_EQ(server->commands.back(), "LIST");
    // In an enciphered session the listing is deciphered like a file.
    encryption.activate(kKeyText);
    // transformOutgoing enciphers what the server writes on the data connection in download units,
    // exactly as it would a file.
    server->transformOutgoing = [](const std::string& s) { return encipherStream(s, crypto::kDownloadUnitSize); };
    got = run(&TFtpClient::Dir);
    ASSERT_EQ(got.error, 0);
    EXPECT_EQ(readFile("listing.tmp"), listing);
    // NLST through OnDisplayFile.
    encryption.deactivate();
    // Plain again, and the server sends the listing unchanged.
    server->transformOutgoing = nullptr;
    std::vector<std::string> pieces;
    client->OnDisplayFile = [&](TFtpClient&, const std::string& t) { pieces.push_back(t); };
    client->DisplayFileFlag = true;
    // With DisplayFileFlag set and no local file name, the names reach the callback one at a time
    // and without line ends, "a.txt" then "b.txt".
    client->LocalFileName.clear();
    got = run(&TFtpClient::Ls);
    EXPECT_EQ(got.kind, rkLs);
    ASSERT_EQ(got.error, 0);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(server->commands.back(), "NLST");
}

TEST_F(DataTest, ResumedDownloads)
{
    // wantRest says whether "REST 1000" goes out. wantResumed says whether only the 2000 missing
    // bytes are fetched, rather than all 3000.
    struct Case {
        const char* name;
        bool localExists;
        const char* restReply; // nullptr: the built-in 350
        bool wantRest;
        bool wantResumed;
    };
    const Case cases[] = {
        {"resumes after 350", true, nullptr, true, true},
        {"other answer restarts", true, "200 Whatever\r\n", true, false},
        {"no local file sends no REST", false, nullptr, false, false},
    };
    // The server holds 3000 bytes. Where a local file exists it holds the first 1000 of them, so
    // RestGet asks REST with that size.
    const std::string remote = patternBytes(3000, 9);
    for (const Case& c : cases) {
        restart();
        server->files["f"] = remote;
        // Any answer to REST other than the scripted 350 makes the client fetch the whole file
        // anew. The final file still equals remote, overwritten rather than added to.
        if (c.restReply)
            server->hook = [&](const std::string& verb, const std::string&) {
                if (verb != "REST")
                    return false;
                server->send(c.restReply);
                return true;
            };
        // The no-local-file case removes any file left from an earlier case, so nothing is there
        // to resume from.
        if (c.localExists)
            writeFile("f", remote.substr(0, 1000));
        else
            std::filesystem::remove(path("f"));
        prepare(false, false);
        client->HostFileName = "f";
        client->LocalFileName = path("f");
        const auto got = run(&TFtpClient::RestGet);
        EXPECT_EQ(got.kind, rkRestGet) << c.name;
        ASSERT_EQ(got.error, 0) << c.name << ": " << client->ErrorMessage();
        EXPECT_EQ(server->hasCommand("REST 1000"), c.wantRest) << c.name;
        EXPECT_EQ(readFile("f"), remote) << c.name;
        if (c.wantResumed) {
            // Resumed: 3000 − 1000 = 2000 bytes moved. The first progress value is at least 1000,
            // so progress counts from the resume offset, not from zero.
            EXPECT_EQ(client->ByteCount(), 2000) << c.name;
            ASSERT_FALSE(progress.empty()) << c.name;
            EXPECT_GE(progress.front(), 1000) << c.name;
        } else {
            EXPECT_EQ(client->ByteCount(), 3000) << c.name;
        }
        // ResumeAt is 0 again after every case, resumed or not.
        EXPECT_EQ(client->ResumeAt, 0) << c.name;
    }
}

// The server holds the first 1500 of 4000 bytes. With ResumeAt 1500 the client sends REST 1500 and
// then the other 2500 bytes, which leaves the server with the whole file.
TEST_F(DataTest, ResumedAndAppendedUploads)
{
    const std::string local = patternBytes(4000, 5);
    writeFile("u", local);
    server->files["u"] = local.substr(0, 1500);
    prepare(true, false);
    client->HostFileName = "u";
    client->LocalFileName = path("u");
    client->ResumeAt = 1500;
    auto got = run(&TFtpClient::RestPut);
    EXPECT_EQ(got.kind, rkPut); // the store step sets its own kind
    ASSERT_EQ(got.error, 0) << client->ErrorMessage();
    EXPECT_TRUE(server->hasCommand("REST 1500"));
    EXPECT_EQ(server->files["u"], local);
    EXPECT_EQ(client->ByteCount(), 2500);
    // Append: the server adds the bytes at the end.
    client->ResumeAt = 0;
    got = run(&TFtpClient::Append);
    EXPECT_EQ(got.kind, rkAppend);
    ASSERT_EQ(got.error, 0);
    EXPECT_EQ(server->files["u"], local + local);
    EXPECT_EQ(server->commands.back(), "APPE u");
}

TEST_F(DataTest, FullSessionUploadReportsKind18)
{
    writeFile("t", "transmitted");
    client->HostFileName = "t";
    client->LocalFileName = path("t");
    const auto got = run(&TFtpClient::Transmit);
    EXPECT_EQ(got.kind, rkPut);
    EXPECT_EQ(got.error, 0) << client->ErrorMessage();
    EXPECT_EQ(server->files["t"], "transmitted");
    EXPECT_EQ(server->commands.back(), "QUIT");
    EXPECT_TRUE(server->hasCommand("TYPE I"));
}

// Five aborts, in both modes and both directions. Only a 426 answer to a download keeps the
// server's text as the message. All the others report kMsgOperationAborted, and every case reports
// kCodeAborted.
TEST_F(DataTest, AbortFromOnProgressIsReportedAsAbortedWhateverTheServerAnswers)
{
    // The server's answer after the client has closed the data connection:
    // 426, or 226 from a server that had already handed everything to its
    // socket (or took the end of an upload for its end).
    struct Case {
        const char* name;
        bool passive;
        bool upload;
        const char* answer; // to an aborted download
        const char* wantMessage;
    };
    const Case cases[] = {
        {"download, server answers 426", true, false, "426 Connection closed; transfer aborted.\r\n",
         "426 Connection closed; transfer aborted."},
        {"passive download, server answers 226", true, false, "226 Transfer complete\r\n", kMsgOperationAborted},
        {"active download, server answers 226", false, false, "226 Transfer complete\r\n", kMsgOperationAborted},
        {"passive upload, server answers 226", true, true, nullptr, kMsgOperationAborted},
        {"active upload, server answers 226", false, true, nullptr, kMsgOperationAborted},
    };
    for (const Case& c : cases) {
        restart();
        server->files["f"] = patternBytes(200000);
        server->holdDataOpen = true;
        // The upload cases set no answer; per the comment above, the server then takes the end of
        // the upload for its end and answers 226.
        if (c.answer)
            server->abortedRetrieveReply = c.answer;
        writeFile("f", patternBytes(200000, 2));
        prepare(c.passive, false);
        abortAt = 0;
        client->HostFileName = "f";
        client->LocalFileName = path("f");
        // Put and Get are started directly rather than through run, and completion is awaited with
        // waitDone below.
        if (c.upload)
            client->Put();
        else
            client->Get();
        ASSERT_TRUE(waitDone(2)) << c.name;
        EXPECT_TRUE(displayed(kShowAbortRequested)) << c.name;
        // dataClosedByPeer shows it was the client that closed the data connection.
        EXPECT_TRUE(server->dataClosedByPeer) << c.name;
        EXPECT_EQ(done.back().kind, c.upload ? rkPut : rkGet) << c.name;
        EXPECT_EQ(done.back().error, kCodeAborted) << c.name;
        EXPECT_EQ(client->ErrorMessage(), c.wantMessage) << c.name;
        // After any of the aborts the session is ready and the control connection still up, so a
        // further command can follow.
        EXPECT_EQ(client->State(), fcsReady) << c.name;
        EXPECT_TRUE(client->ControlConnected()) << c.name;
    }
}

// In the resumed case the old file is 20 bytes long, so REST 20 is expected. The refusal must
// still leave those 20 bytes untouched.
TEST_F(DataTest, RefusedDownloadLeavesTheLocalFileAsItWas)
{
    // Only data creates or truncates the local file; an empty download that
    // the server confirms creates it too.
    enum Remote { refused, closesDataThenRefuses, empty };
    struct Case {
        const char* name;
        bool passive;
        bool resume;
        std::optional<std::string> before; // nullopt: no local file
        Remote remote;
        int wantError;
        std::optional<std::string> after;
    };
    const std::string old = "the local copy, kept";
    const Case cases[] = {
        {"550 to RETR, active", false, false, old, refused, 550, old},
        {"550 to RETR, passive", true, false, old, refused, 550, old},
        {"550 to RETR, no local file", true, false, std::nullopt, refused, 550, std::nullopt},
        {"550 to a resumed RETR", false, true, old, refused, 550, old},
        {"data connection closed, then 550", true, false, old, closesDataThenRefuses, 550, old},
        {"empty file over an existing one", true, false, old, empty, 0, ""},
        {"empty file, no local file", false, false, std::nullopt, empty, 0, ""},
    };
    for (const Case& c : cases) {
        restart();
        // Only the empty cases store an empty file. The others offer 5000 bytes the client never
        // gets.
        server->files["f"] = c.remote == empty ? "" : patternBytes(5000);
        if (c.remote == refused)
            server->replies["RETR"] = "550 No such file\r\n";
        if (c.remote == closesDataThenRefuses)
            server->hook = [](const std::string& verb, const std::string&) { return verb == "RETR"; };
        // Each case starts without a local file and writes one only when before has a value.
        std::filesystem::remove(path("f"));
        if (c.before)
            writeFile("f", *c.before);
        prepare(c.passive, false);
        client->HostFileName = "f";
        client->LocalFileName = path("f");
        if (c.remote == closesDataThenRefuses) {
            client->Get();
            // The server closes the data connection, the client sees it, and
            // only then comes the refusal.
            ASSERT_TRUE(runUntil(loop, [&] { return server->dataConnected() && server->hasCommand("RETR"); }))
                << c.name;
            server->closeData();
            // Waits until the client's own data socket is closed, so the close is known to be seen
            // before the 550 is sent.
            ASSERT_TRUE(runUntil(loop, [&] { return client->DataSocket().State() == net::wsClosed; })) << c.name;
            server->send("550 Failed to open file\r\n");
            ASSERT_TRUE(waitDone(2)) << c.name;
        } else {
            run(c.resume ? &TFtpClient::RestGet : &TFtpClient::Get);
        }
        EXPECT_EQ(done.back().error, c.wantError) << c.name;
        // The file exists after the case exactly when the case expects content in it.
        EXPECT_EQ(std::filesystem::exists(path("f")), c.after.has_value()) << c.name;
        if (c.after) {
            EXPECT_EQ(readFile("f"), *c.after) << c.name;
        }
        // A resumed request still sends REST with the old file's size before the refused RETR.
        if (c.resume) {
            EXPECT_TRUE(server->hasCommand("REST " + std::to_string(old.size()))) << c.name;
        }
    }
}

TEST_F(DataTest, LocalFileThatCannotBeCreatedWhenTheDataStarts)
{
    // The folder is there when the download starts and gone when the data
    // comes: the download fails, and says why.
    std::filesystem::create_directories(path("sub"));
    // RETR gets no answer from the hook. The test sends 150, the data, the close and 226 itself,
    // after removing the folder.
    server->hook = [](const std::string& verb, const std::string&) { return verb == "RETR"; };
    prepare(true, false);
    client->HostFileName = "f";
    client->LocalFileName = path("sub/f");
    client->Get();
    ASSERT_TRUE(runUntil(loop, [&] { return server->dataConnected() && server->hasCommand("RETR"); }));
    std::filesystem::remove_all(path("sub"));
    server->send("150 Opening\r\n");
    server->sendData("some bytes");
    server->closeData();
    server->send("226 Transfer complete\r\n");
    ASSERT_TRUE(waitDone(2));
    // Even though the server ends with 226, the completion carries kCodeLocalFailure, and the
    // message ends with the full local path.
    EXPECT_EQ(done.back().error, kCodeLocalFailure);
    EXPECT_EQ(client->ErrorMessage(), std::string(kMsgUnableToOpenLocal) + path("sub/f"));
    EXPECT_TRUE(displayed(kShowWriteError));
    // The client did not create the removed folder again.
    EXPECT_FALSE(std::filesystem::exists(path("sub")));
}

TEST_F(DataTest, ServerThatConnectsBeforeAnsweringPort)
{
    // The server connects to the PORT address as soon as it has the command;
    // its 200 follows only once the client has taken the connection in. The
    // transfer command that follows uses that connection.
    const std::string file = patternBytes(100000, 4);
    for (bool upload : {false, true}) {
        const std::string what = upload ? "upload" : "download";
        restart();
        server->files["f"] = file;
        writeFile("up", file);
        // The hook hands the PORT argument to connectActive and sends no 200. The 200 is sent only
        // once the client's data socket has left wsListening, which means the connection was taken
        // in.
        server->hook = [this](const std::string& verb, const std::string& arg) {
            if (verb != "PORT")
                return false;
            server->connectActive(arg);
            return true;
        };
        prepare(false, false);
        client->HostFileName = upload ? "g" : "f";
        client->LocalFileName = path(upload ? "up" : "down");
        if (upload)
            client->Put();
        else
            client->Get();
        ASSERT_TRUE(runUntil(loop, [&] {
            return server->dataConnected() && client->DataSocket().State() != net::wsListening;
        })) << what;
        server->send("200 PORT command successful\r\n");
        ASSERT_TRUE(waitDone(2, 10000)) << what;
        ASSERT_EQ(done.back().error, 0) << what << ": " << client->ErrorMessage();
        // Only one data connection: the one accepted before the 200 carried the whole 100000
        // bytes, in both directions.
        EXPECT_EQ(server->dataConnections, 1) << what;
        if (upload) {
            EXPECT_EQ(server->files["g"], file) << what;
        } else {
            EXPECT_EQ(readFile("down"), file) << what;
        }
    }
}

// Four cases, both modes and both directions. Each must end in kCodeLocalFailure with error 10060,
// the Winsock timeout code, and leave the session ready.
TEST_F(DataTest, DataConnectionThatNeverComesEndsInAnError)
{
    // Active: the server answers the transfer command and never connects.
    // Passive: the connect goes through a proxy that never answers.
    struct Case {
        const char* name;
        bool passive;
        bool upload;
    };
    const Case cases[] = {
        {"active download", false, false},
        {"active upload", false, true},
        {"passive download", true, false},
        {"passive upload", true, true},
    };
    for (const Case& c : cases) {
        restart();
        // The proxy accepts every connection and keeps it in held without ever answering. A
        // passive client that uses it as its SOCKS server therefore never gets its data
        // connection. Both the proxy and held are local to the loop body.
        net::TWSocket silentProxy(loop);
        std::vector<std::unique_ptr<net::TWSocket>> held;
        silentProxy.SetAddr("127.0.0.1");
        // Port "0" lets the system choose a free port; GetXPort reads the chosen port back for the
        // client.
        silentProxy.SetPort("0");
        silentProxy.OnSessionAvailable = [&](net::TCustomWSocket& s, int) {
            held.push_back(std::make_unique<net::TWSocket>(loop));
            // Dup keeps each accepted socket alive in held, so the connection is neither refused
            // nor closed.
            held.back()->Dup(s.Accept());
        };
        silentProxy.Listen();
        // In active mode the server answers PORT and the transfer command with positive answers
        // but never connects.
        server->hook = [this](const std::string& verb, const std::string&) {
            if (verb == "PORT")
                server->send("200 PORT command successful\r\n");
            else if (verb == "RETR" || verb == "STOR")
                server->send("150 Opening data connection\r\n");
            else
                return false;
            return true;
        };
        writeFile("f", "upload source");
        prepare(c.passive, false);
        if (c.passive) {
            client->SetSocksServer("127.0.0.1");
            client->SetSocksPort(silentProxy.GetXPort());
        }
        // A short data timeout, so each case fails well within the 15000 limit given to run.
        client->DataTimeout = 1;
        client->HostFileName = "f";
        client->LocalFileName = path("f");
        const auto got = run(c.upload ? &TFtpClient::Put : &TFtpClient::Get, 15000);
        EXPECT_EQ(got.kind, c.upload ? rkPut : rkGet) << c.name;
        EXPECT_EQ(got.error, kCodeLocalFailure) << c.name;
        EXPECT_EQ(client->ErrorMessage(), std::string(kMsgDataConnectFailed) + "10060") << c.name;
        EXPECT_EQ(client->DataSocket().State(), net::wsClosed) << c.name;
        EXPECT_EQ(client->State(), fcsReady) << c.name;
        EXPECT_TRUE(client->ControlConnected()) << c.name;
        // The local file is unchanged in both directions.
        EXPECT_EQ(readFile("f"), "upload source") << c.name;
        // No timer is left running after the failure.
        EXPECT_EQ(loop.timerCount(), 0u) << c.name;
        if (c.passive) {
            // Only the passive cases reach the proxy, each with exactly one connection.
            EXPECT_EQ(held.size(), 1u) << c.name;
        }
        held.clear();
        silentProxy.Close();
    }
}

TEST_F(DataTest, CancelledUploadOpensNoDataConnection)
{
    writeFile("u", "bytes");
    prepare(true, false);
    // Cancelling in OnReadyToTransmit completes the Put with 426 and kMsgTransmitCancelled, before
    // any STOR is sent.
    client->OnReadyToTransmit = [](TFtpClient&, bool& cancel) { cancel = true; };
    client->HostFileName = "u";
    client->LocalFileName = path("u");
    const auto got = run(&TFtpClient::Put);
    EXPECT_EQ(got.kind, rkPut);
    EXPECT_EQ(got.error, 426);
    EXPECT_EQ(client->ErrorMessage(), kMsgTransmitCancelled);
    EXPECT_TRUE(displayed(std::string("! ") + kMsgTransmitCancelled));
    // Gives a late data connection time to appear. None does.
    runFor(loop, 20);
    EXPECT_EQ(server->dataConnections, 0);
    EXPECT_FALSE(server->hasCommand("STOR"));
}

TEST_F(DataTest, FailuresOfTheTransferSteps)
{
    struct Case {
        const char* name;
        bool passive;
        bool upload;
        // arrange runs after the default names and files are set, so it can override them, such as
        // LocalFileName.
        std::function<void()> arrange;
        int wantError;
        std::string wantMessagePrefix; // of ErrorMessage
    };
    const Case cases[] = {
        {"negative first answer", false, false,
         [this] { server->replies["RETR"] = "550 Permission denied\r\n"; }, 550,
         "550 Permission denied"},
        {"negative final answer", true, false,
         [this] {
             server->hook = [this](const std::string& verb, const std::string&) {
                 if (verb != "RETR")
                     return false;
                 // 150 and a negative final answer in one write: the 451 becomes the error.
                 server->send("150 Here\r\n451 Local error\r\n");
                 return true;
             };
         },
         451, "451 Local error"},
        {"local file cannot be created", true, false,
         [this] { client->LocalFileName = path("no/such/dir/f"); }, 550,
         "Unable to open local file "},
        {"upload source missing", true, true,
         [this] { client->LocalFileName = path("missing"); }, 426,
         "426 Unable to open local file "},
        {"upload refused", false, true,
         [this] { server->replies["STOR"] = "553 Not allowed\r\n"; }, 553, "553 Not allowed"},
        {"bad passive answer", true, false,
         [this] { server->replies["PASV"] = "227 Entering Passive Mode\r\n"; }, 550,
         "550 FtpException: "},
        {"passive port closed", true, false,
         [this] {
             // p / 256 and p % 256 are the two port numbers of the 227. For p = 40000 that gives
             // 156 and 64, since 156 × 256 + 64 = 40000. Nothing accepts there, so the result is
             // 10061, the Winsock connection-refused code.
             const int p = test::freeLoopbackPort();
             server->replies["PASV"] =
                 "227 Entering Passive Mode (127,0,0,1," + std::to_string(p / 256) + "," +
                 std::to_string(p % 256) + ")\r\n";
         },
         550, "Unable to establish data connection, error #10061"},
    };
    for (const Case& c : cases) {
        restart();
        server->files["f"] = patternBytes(300000);
        writeFile("f", "upload source");
        prepare(c.passive, false);
        client->HostFileName = "f";
        client->LocalFileName = path("f");
        c.arrange();
        const auto got = run(c.upload ? &TFtpClient::Put : &TFtpClient::Get);
        EXPECT_EQ(got.kind, c.upload ? rkPut : rkGet) << c.name;
        EXPECT_EQ(got.error, c.wantError) << c.name;
        EXPECT_EQ(client->ErrorMessage().rfind(c.wantMessagePrefix, 0), 0u)
            << c.name << ": " << client->ErrorMessage();
        // After every failure ResumeAt is 0 and the data socket is closed.
        EXPECT_EQ(client->ResumeAt, 0) << c.name;
        EXPECT_EQ(client->DataSocket().State(), net::wsClosed) << c.name;
        // The session survives every one of them.
        EXPECT_TRUE(client->ControlConnected()) << c.name;
        EXPECT_EQ(client->State(), fcsReady) << c.name;
    }
}

// Active mode needs a listening socket, and with a SOCKS server set, Get throws as it starts. No
// PORT is sent and the client stays ready.
TEST_F(DataTest, ActiveModeIsRefusedThroughAProxy)
{
    prepare(false, false);
    client->SetSocksServer("127.0.0.1");
    client->SetSocksPort("1080");
    client->HostFileName = "f";
    client->LocalFileName = path("f");
    try {
        client->Get();
        FAIL() << "Get started";
    } catch (const net::ESocketException& e) {
        EXPECT_STREQ(e.what(), "Listening is not supported thru socks server");
    }
    EXPECT_EQ(client->State(), fcsReady);
    EXPECT_FALSE(server->hasCommand("PORT"));
}

TEST_F(DataTest, LocalWriteFailureFailsTheDownload)
{
    // The server says the transfer went well; the client could not keep it.
    server->files["f"] = patternBytes(300000);
    server->holdDataOpen = true;
    prepare(true, false);
    client->HostFileName = "f";
    // Writes to /dev/full fail for lack of space, so the client's first write to the local file
    // fails. The server's 226 and close come only after the write error is shown, and the
    // completion still reports kCodeLocalFailure.
    client->LocalFileName = "/dev/full";
    client->Get();
    ASSERT_TRUE(runUntil(loop, [&] { return displayed(kShowWriteError); }));
    server->send("226 Transfer complete\r\n");
    server->closeData();
    ASSERT_TRUE(waitDone(2));
    EXPECT_EQ(done.back().kind, rkGet);
    EXPECT_EQ(done.back().error, kCodeLocalFailure);
    EXPECT_EQ(client->ErrorMessage(), std::string(kMsgLocalWriteFailed) + "/dev/full");
    EXPECT_TRUE(client->ControlConnected());
}
