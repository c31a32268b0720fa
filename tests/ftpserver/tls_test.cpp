// FTP over TLS on the server: AUTH TLS, PBSZ and PROT and their order,
// TlsRequired, and data connections secured in every data mode (the client
// handshaking before or after the transfer command, resuming the control
// connection's session), a Blowfish session inside TLS, and peers that
// break the rules: garbage for a handshake, commands pipelined behind AUTH,
// handshakes that never end. The client side is our own socket's TLS.

#include "crypto/key_check.h"
#include "crypto/session_key.h"
#include "crypto/unit_stream.h"
#include "data_test_support.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::test;

namespace {

namespace fs = std::filesystem;

// tlsDone and DataTls::done hold -1 until the socket's OnTlsDone handler stores its error code,
// where 0 means success, and the waits poll until the value is no longer -1.
constexpr int kNotYet = -1;
// The exact reply lines, compared whole with ==, that a granted AUTH TLS and a finished download
// or upload end with.
constexpr const char* kAuthOk = "234 AUTH TLS successful.";
constexpr const char* kFileSent = "226 File sent ok";
constexpr const char* kFileReceived = "226 File received ok";

// A command line, sent as written, paired with the one reply line it must get back whole.
struct Case {
    const char* line;
    const char* want;
};

// A data connection's TLS as the client saw it.
struct DataTls {
    // Set by the OnTlsDone handler that startDataTls installs; waitDataTls polls it until it
    // leaves kNotYet.
    int done = kNotYet;
    // Copied from TlsInfo at the moment the handshake ends, so it tells whether the control
    // connection's offered session was taken.
    bool resumed = false;
    bool closeNotify = false; // the server ended the download with close_notify
};

// Builds on DataPathFixture: one self-signed certificate per suite in a temporary directory, fresh
// server and client TLS contexts per test, and the fixture's clear logged-in connection kept aside
// in clearCtrl so ctrl can be replaced by a secured one.
class TlsServerTest : public DataPathFixture {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array; on
        // failure s_certDir stays empty and every test fails at the first assertion in SetUp.
        char pattern[] = "/tmp/vesk2-ftps-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        s_certDir = made ? std::string(made) + "/" : std::string();
        if (s_certDir.empty())
            return;
        const CommandResult r = runCommand("cd " + s_certDir +
                                               " && openssl req -x509 -newkey rsa:2048 -nodes -keyout "
                                               "key.pem -out cert.pem -subj /CN=localhost"
                                               " -addext subjectAltName=IP:127.0.0.1 -days 2 2>&1",
                                           120);
        // Kept rather than asserted because this static hook has no test to fail; SetUp asserts on
        // it in each test.
        s_certError = r.exitCode == 0 ? "" : "openssl could not make the certificate: " + r.output;
    }
    static void TearDownTestSuite()
    {
        // An empty s_certDir means mkdtemp failed and nothing was made.
        if (!s_certDir.empty())
            fs::remove_all(s_certDir);
    }

    void SetUp() override
    {
        // Both checks come before DataPathFixture::SetUp, so a suite without a certificate stops
        // each test before any server work.
        ASSERT_FALSE(s_certDir.empty());
        ASSERT_EQ(s_certError, "");
        DataPathFixture::SetUp();
        // The result converts to true only on success; otherwise its error text is printed with
        // the failure.
        auto server = net::TlsContext::forServer(s_certDir + "cert.pem", s_certDir + "key.pem");
        ASSERT_TRUE(server) << server.error;
        auto client = net::TlsContext::forClient();
        ASSERT_TRUE(client) << client.error;
        serverTls = server.context;
        clientTls = client.context;
        // Assigned only after the base SetUp, since the server exists from then on; without this
        // context the server answers the TLS commands as unknown, as the first test shows by
        // resetting it.
        this->server->TlsServerContext = serverTls;
        // From here ctrl is empty until useSecuredSession or a test assigns it, so every test that
        // sends on ctrl sets it first.
        clearCtrl = std::move(ctrl); // logged in in clear by the fixture
    }

    void TearDown() override
    {
        // Released ahead of DataPathFixture::TearDown, so the base teardown runs with no client of
        // this class still open.
        clearCtrl.reset();
        DataPathFixture::TearDown();
    }

    // A fresh control connection that can switch to TLS as a client.
    std::unique_ptr<LineClient> connectFresh()
    {
        auto c = std::make_unique<LineClient>(loop, server->ListeningPort());
        // Outcomes are stored by socket address in m_tlsDone, so several fresh clients can
        // handshake in one test and tlsDone finds each by the same address.
        c->socket().OnTlsDone = [this](net::TCustomWSocket& s, int error) { m_tlsDone[&s] = error; };
        // Consumes the greeting, so lines[0] is the greeting and the first command's reply is
        // lines[1], which the AUTH-name test reads.
        EXPECT_TRUE(c->waitLines(1)) << "no greeting";
        return c;
    }

    // The outcome of the client's handshake on `c` (kNotYet before its end).
    int tlsDone(LineClient& c) const
    {
        const auto found = m_tlsDone.find(&c.socket());
        // No entry yet means the handshake on that socket has not ended.
        return found == m_tlsDone.end() ? kNotYet : found->second;
    }

    // AUTH TLS and the handshake; true when the connection is secured.
    bool secure(LineClient& c, const std::string& auth = "AUTH TLS")
    {
        const std::string answer = c.command(auth);
        // rfind with position 0 is a starts-with test; any AUTH variant is granted with a 234
        // reply.
        EXPECT_EQ(answer.rfind("234 ", 0), 0u) << answer;
        if (answer.rfind("234 ", 0) != 0)
            return false;
        c.socket().StartTls(net::TlsRole::Client, *clientTls, "127.0.0.1");
        EXPECT_TRUE(runUntil(
            loop, [&] { return tlsDone(c) != kNotYet; }, 10000));
        // On failure the socket's TLS error text is printed with the outcome.
        EXPECT_EQ(tlsDone(c), 0) << c.socket().TlsErrorText();
        return tlsDone(c) == 0;
    }

    // Makes `ctrl` a secured, logged-in session (PROT P when `protect`).
    void useSecuredSession(bool protect)
    {
        // A new connection, not clearCtrl, because AUTH after login is refused with 503.
        auto c = connectFresh();
        ASSERT_TRUE(secure(*c));
        ASSERT_EQ(c->command("USER bob"), "331 Password required for bob.");
        ASSERT_EQ(c->command("PASS x"), "230 User bob logged in.");
        ASSERT_EQ(c->command("TYPE I"), "200 Type set to I.");
        if (protect) {
            // PBSZ must come first: PROT P sent before it gets 503 PROT requires PBSZ first.
            ASSERT_EQ(c->command("PBSZ 0"), "200 PBSZ=0");
            ASSERT_EQ(c->command("PROT P"), "200 Protection level set to P.");
        }
        // The previous ctrl, if any, is destroyed here.
        ctrl = std::move(c);
    }

    net::TWSocket& control() { return ctrl->socket(); }

    // Secures a data connection as the client, offering the control
    // connection's session.
    void startDataTls(DataPeer& peer, DataTls& tls)
    {
        // The handlers capture tls and peer by reference, so both must outlive the connection;
        // every caller keeps them alive until the data connection has closed.
        peer.socket().OnTlsDone = [&tls](net::TCustomWSocket& s, int error) {
            tls.done = error;
            tls.resumed = s.TlsInfo().resumed;
        };
        // This assignment takes the place of any earlier OnSessionClosed handler on the peer, so
        // it sets peer.closed itself for waitClosed to see.
        peer.socket().OnSessionClosed = [&tls, &peer](net::TCustomWSocket& s, int) {
            tls.closeNotify = s.TlsCloseNotifyReceived();
            peer.closed = true;
        };
        // The last argument offers the control connection's TLS session for resumption;
        // ClientsThatDoNotResumeAreServedToo leaves it out.
        peer.socket().StartTls(net::TlsRole::Client, *clientTls, "127.0.0.1", control().TlsSession());
    }

    bool waitDataTls(DataTls& tls)
    {
        return runUntil(
            loop, [&] { return tls.done != kNotYet; }, 10000);
    }

    // Only in these modes does the client open the data connection before the command, so only
    // there can it handshake first.
    static bool passive(DataMode mode) { return mode == DataMode::dmPassive || mode == DataMode::dmExtendedPassive; }

    struct SecureDownload {
        std::vector<std::string> replies;
        std::string data;
        DataTls tls;
    };

    // A download over a TLS data connection; a passive client may secure it
    // before it sends the command (`handshakeFirst`).
    SecureDownload secureDownload(const std::string& command, DataMode mode, bool handshakeFirst = false)
    {
        SecureDownload result;
        DataPeer peer(loop);
        openData(peer, mode);
        // handshakeFirst is ignored in the active modes, where the server connects only after the
        // command.
        const bool early = handshakeFirst && passive(mode);
        if (early) {
            startDataTls(peer, result.tls);
            EXPECT_TRUE(waitDataTls(result.tls));
        }
        const std::size_t before = ctrl->lines.size();
        ctrl->send(command + "\r\n");
        // On timeout the result has no replies, and the callers' size assertions report it.
        if (!ctrl->waitLines(before + 1, 10000))
            return result;
        // Only a 150 means the data connection is used; a refusal such as 521 leaves a single
        // reply and no TLS outcome.
        if (ctrl->lines[before].rfind("150 ", 0) == 0) {
            if (!early) {
                // In the active modes the server connects only after the 150, so the handshake
                // waits for that connection.
                EXPECT_TRUE(peer.waitConnected());
                startDataTls(peer, result.tls);
            }
            // A download ends with the server closing the data connection; the final reply follows
            // on the control connection.
            EXPECT_TRUE(peer.waitClosed(20000));
            EXPECT_TRUE(ctrl->waitLines(before + 2, 20000));
        }
        result.replies = {ctrl->lines.begin() + static_cast<std::ptrdiff_t>(before), ctrl->lines.end()};
        result.data = peer.received;
        return result;
    }

    struct SecureUpload {
        std::vector<std::string> replies;
        DataTls tls;
    };

    SecureUpload secureUpload(const std::string& command, const std::string& bytes, DataMode mode,
                              std::size_t piece = 0)
    {
        SecureUpload result;
        DataPeer peer(loop);
        openData(peer, mode);
        const std::size_t before = ctrl->lines.size();
        ctrl->send(command + "\r\n");
        if (!ctrl->waitLines(before + 1, 10000))
            return result;
        // An upload is sent only after the client's handshake has finished and succeeded, since
        // under PROT P the server reads the data through TLS.
        if (ctrl->lines[before].rfind("150 ", 0) == 0) {
            EXPECT_TRUE(peer.waitConnected());
            startDataTls(peer, result.tls);
            EXPECT_TRUE(waitDataTls(result.tls));
            EXPECT_EQ(result.tls.done, 0);
            // piece is passed unchanged to DataPeer::sendAndClose; the peer closes right after
            // sending.
            peer.sendAndClose(bytes, piece);
            EXPECT_TRUE(ctrl->waitLines(before + 2, 20000));
        }
        result.replies = {ctrl->lines.begin() + static_cast<std::ptrdiff_t>(before), ctrl->lines.end()};
        return result;
    }

    // displayed holds the lines the server gave to OnDisplay; any line containing the text counts.
    bool displayedContains(const std::string& text) const
    {
        for (const std::string& line : displayed)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    static std::string s_certDir;
    static std::string s_certError;
    std::shared_ptr<net::TlsContext> serverTls;
    std::shared_ptr<net::TlsContext> clientTls;
    std::unique_ptr<LineClient> clearCtrl;

private:
    // Keyed by socket address; an entry stays after its client is gone.
    std::map<const net::TCustomWSocket*, int> m_tlsDone;
};

std::string TlsServerTest::s_certDir;
std::string TlsServerTest::s_certError;

// The FEAT reply with no TLS lines; with a certificate, AUTH TLS, PBSZ and PROT are inserted just
// before the final 211 End.
const std::vector<std::string> kPlainFeat = {
    "211-Extensions supported:",
    " MLST type*;size*;modify*;perm*;unique*;",
    " EPSV",
    " EPRT",
    " UTF8",
    " SIZE",
    " MDTM",
    "211 End",
};

// ---- without a certificate
// -------------------------------------------------------

TEST_F(TlsServerTest, WithoutACertificateTheTlsCommandsAreUnknownAsBefore)
{
    // Clears the context on the running server, so this session is served as by a server without a
    // certificate.
    server->TlsServerContext.reset();
    auto c = connectFresh();
    EXPECT_EQ(replyLines(*c, "FEAT"), kPlainFeat);
    const std::vector<Case> cases = {
        {"AUTH TLS", "500 'AUTH': command not understood."},
        {"auth ssl", "500 'AUTH': command not understood."},
        {"PBSZ 0", "500 'PBSZ': command not understood."},
        {"PROT P", "500 'PROT': command not understood."},
        // The same answer as a command the server never knew.
        {"XYZZ TLS", "500 'XYZZ': command not understood."},
    };
    for (const Case& tc : cases)
        EXPECT_EQ(c->command(tc.line), tc.want) << tc.line;
    // Even a logged-in session gets 500, not the 503 that a server with a certificate gives after
    // login.
    EXPECT_EQ(clearCtrl->command("AUTH TLS"), "500 'AUTH': command not understood.");
    EXPECT_EQ(c->command("USER bob"), "331 Password required for bob.") << "the session is unchanged";
}

// ---- with a certificate
// -----------------------------------------------------------

TEST_F(TlsServerTest, FeatOffersTlsBeforeAndAfterAuth)
{
    std::vector<std::string> want = kPlainFeat;
    // Inserting at end() - 1 puts the three lines just before 211 End, after UTF8, SIZE and MDTM.
    want.insert(want.end() - 1, {" AUTH TLS", " PBSZ", " PROT"});
    auto c = connectFresh();
    EXPECT_EQ(replyLines(*c, "FEAT"), want);
    ASSERT_TRUE(secure(*c));
    // FEAT answers the same once the connection is secured.
    EXPECT_EQ(replyLines(*c, "FEAT"), want);
}

TEST_F(TlsServerTest, AuthPbszAndProtAnswerInTheirOrder)
{
    auto c = connectFresh();
    // USER is last so the test after AUTH can show that a user named in clear is dropped.
    const std::vector<Case> beforeAuth = {
        {"PBSZ 0", "503 PBSZ requires a TLS session: send AUTH TLS first."},
        {"PROT P", "503 PROT requires a TLS session: send AUTH TLS first."},
        {"AUTH KERBEROS_V4", "504 Unsupported AUTH type 'KERBEROS_V4'; use AUTH TLS."},
        {"AUTH", "504 Unsupported AUTH type ''; use AUTH TLS."},
        {"USER bob", "331 Password required for bob."},
    };
    for (const Case& tc : beforeAuth)
        EXPECT_EQ(c->command(tc.line), tc.want) << tc.line;
    // The USER bob above was sent in clear, before this AUTH.
    ASSERT_TRUE(secure(*c));
    const std::vector<Case> afterAuth = {
        // The USER sent in clear was forgotten.
        {"PASS x", "503 Login with USER first."},
        {"AUTH TLS", "503 Already using TLS."},
        {"PROT P", "503 PROT requires PBSZ first."},
        {"PBSZ 0", "200 PBSZ=0"},
        {"PBSZ 16384", "200 PBSZ=0"},
        {"PROT S", "536 Protection level S not supported."},
        {"PROT E", "536 Protection level E not supported."},
        {"PROT X", "504 Protection level 'X' not understood."},
        {"PROT", "504 Protection level '' not understood."},
        {"prot c", "200 Protection level set to C."},
        {"PROT P", "200 Protection level set to P."},
        {"USER bob", "331 Password required for bob."},
        {"PASS x", "230 User bob logged in."},
        {"AUTH TLS", "503 Already using TLS."},
        {"NOOP", "200 Ok. Parameter was ''."},
    };
    for (const Case& tc : afterAuth)
        EXPECT_EQ(c->command(tc.line), tc.want) << tc.line;
    // The server's session state matches the last PROT P.
    EXPECT_TRUE(session().TlsActive());
    EXPECT_TRUE(session().ProtectData);
    // No OnClientTlsDone here: the outcome goes to OnDisplay.
    EXPECT_TRUE(displayedContains("TLS established: TLSv1.3 ")) << ::testing::PrintToString(displayed);
}

TEST_F(TlsServerTest, AuthIsRefusedAfterLoginAndAcceptsItsOtherNames)
{
    // clearCtrl logged in during the fixture's setup, so AUTH is refused and the connection stays
    // in clear.
    EXPECT_EQ(clearCtrl->command("AUTH TLS"), "503 AUTH not allowed after login.");
    EXPECT_EQ(clearCtrl->command("NOOP"), "200 Ok. Parameter was ''.") << "still in clear";
    const std::vector<Case> names = {
        {"AUTH TLS-C", "234 AUTH TLS-C successful."},
        {"AUTH SSL", "234 AUTH SSL successful."},
        {"auth tls", "234 AUTH TLS successful."},
    };
    // Each name gets a new connection, because a secured one answers AUTH with 503 Already using
    // TLS.
    for (const Case& tc : names) {
        SCOPED_TRACE(tc.line);
        auto c = connectFresh();
        ASSERT_TRUE(secure(*c, tc.line));
        // lines[0] is the greeting, so lines[1] is the AUTH reply, which echoes the name as it was
        // accepted, in upper case.
        EXPECT_EQ(c->lines[1], tc.want);
        // PBSZ is accepted only on a secured connection, so this shows the server side of the
        // handshake too.
        EXPECT_EQ(c->command("PBSZ 0"), "200 PBSZ=0");
    }
}

TEST_F(TlsServerTest, OwnerHearsTheOutcomeOfEveryControlHandshake)
{
    std::vector<int> outcomes;
    std::vector<std::string> protocols;
    // With this handler set, each control handshake's outcome, good or failed, comes here instead
    // of to OnDisplay.
    server->OnClientTlsDone = [&](ftpserver::TFtpServer&, ftpserver::TFtpCtrlSocket& client, int error) {
        outcomes.push_back(error);
        protocols.push_back(client.TlsInfo().protocol);
    };
    auto good = connectFresh();
    ASSERT_TRUE(secure(*good));
    auto bad = connectFresh();
    ASSERT_EQ(bad->command("AUTH TLS"), kAuthOk);
    // Bytes that are no ClientHello make the server's handshake fail, and the server closes the
    // connection.
    bad->send("this is no ClientHello\r\n");
    ASSERT_TRUE(bad->waitClosed(10000));
    // One outcome for the good handshake, one for the failed one.
    ASSERT_TRUE(runUntil(loop, [&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes[0], 0);
    EXPECT_EQ(protocols[0], "TLSv1.3");
    EXPECT_NE(outcomes[1], 0);
    EXPECT_FALSE(displayedContains("TLS handshake with")) << "the owner's handler took it";
}

// ---- TlsRequired
// --------------------------------------------------------------------

TEST_F(TlsServerTest, TlsRequiredRefusesLoginsAndTransfersInClear)
{
    // Set on the running server, after clearCtrl has already logged in.
    server->TlsRequired = true;
    auto c = connectFresh();
    EXPECT_EQ(c->command("USER bob"), "530 TLS required.");
    // PASS has no user to go with, since USER was refused.
    EXPECT_EQ(c->command("PASS x"), "503 Login with USER first.");
    EXPECT_EQ(c->command("LIST"), "530 Please login with USER and PASS.");
    ASSERT_TRUE(secure(*c));
    EXPECT_EQ(c->command("USER bob"), "331 Password required for bob.");
    EXPECT_EQ(c->command("PASS x"), "230 User bob logged in.");
    writeFile("x.txt", "x");
    // Every command that opens a data connection is refused while data protection is C, including
    // RETR after an explicit PROT C.
    const std::vector<Case> clearData = {
        {"LIST", "521 Data connections must be encrypted."},
        {"NLST", "521 Data connections must be encrypted."},
        {"MLSD", "521 Data connections must be encrypted."},
        {"RETR x.txt", "521 Data connections must be encrypted."},
        {"STOR y.txt", "521 Data connections must be encrypted."},
        {"APPE y.txt", "521 Data connections must be encrypted."},
        // What needs no data connection is answered as always.
        {"SYST", "215 UNIX Type: VESK Version 2.0.7.337"},
        {"PBSZ 0", "200 PBSZ=0"},
        {"PROT C", "200 Protection level set to C."},
        {"RETR x.txt", "521 Data connections must be encrypted."},
    };
    for (const Case& tc : clearData)
        EXPECT_EQ(c->command(tc.line), tc.want) << tc.line;
    // The refused STOR and APPE made no file.
    EXPECT_FALSE(fs::exists(path("y.txt")));
    // The session logged in in clear before the setting came: no transfers
    // either.
    EXPECT_EQ(clearCtrl->command("LIST"), "521 Data connections must be encrypted.");

    EXPECT_EQ(c->command("PROT P"), "200 Protection level set to P.");
    // The secured session becomes ctrl so secureDownload uses it.
    ctrl = std::move(c);
    const SecureDownload d = secureDownload("RETR x.txt", DataMode::dmPassive);
    ASSERT_EQ(d.replies.size(), 2u);
    EXPECT_EQ(d.replies[1], kFileSent);
    EXPECT_EQ(d.data, "x");
}

TEST_F(TlsServerTest, TlsRequiredWithoutACertificateDoesNotStart)
{
    ftpserver::TFtpServer other(loop);
    other.Addr = "127.0.0.1";
    other.Port = "0";
    other.TlsRequired = true;
    // TlsRequired without a certificate makes Start throw and leaves the server not listening.
    EXPECT_THROW(other.Start(), ftpserver::FtpServerException);
    EXPECT_FALSE(other.IsListening());
    // Port "0" leaves the port to the system; once a context is set, the same server starts.
    other.TlsServerContext = serverTls;
    other.Start();
    EXPECT_TRUE(other.IsListening());
    other.Stop();
}

// ---- protected data
// ----------------------------------------------------------------

TEST_F(TlsServerTest, ProtectedDataTravelsByteIdenticalInEveryMode)
{
    useSecuredSession(true);
    // The length fills two whole kDataChunkSize chunks and 12345 bytes of a third.
    const std::string bytes = patternBytes(ftpserver::kDataChunkSize * 2 + 12345, 7);
    writeFile("big.bin", bytes);
    for (DataMode mode :
         {DataMode::dmPassive, DataMode::dmExtendedPassive, DataMode::dmActive, DataMode::dmExtendedActive}) {
        for (bool handshakeFirst : {false, true}) {
            // handshakeFirst applies only to passive modes, so this makes six runs: the passive
            // and extended passive modes twice each, the active modes once.
            if (handshakeFirst && !passive(mode))
                continue;
            SCOPED_TRACE(std::string(modeName(mode)) + (handshakeFirst ? ", handshake before RETR" : ""));
            const SecureDownload d = secureDownload("RETR big.bin", mode, handshakeFirst);
            ASSERT_EQ(d.replies.size(), 2u) << ::testing::PrintToString(d.replies);
            EXPECT_EQ(d.replies[1], kFileSent);
            EXPECT_EQ(d.tls.done, 0);
            EXPECT_TRUE(d.tls.closeNotify) << "a download ends with close_notify";
            EXPECT_TRUE(d.data == bytes);

            // One upload file per mode; the handshake-first run of a passive mode stores over the
            // same name.
            const std::string name = std::string("up-") + modeName(mode) + ".bin";
            const SecureUpload up = secureUpload("STOR " + name, bytes, mode, 100000);
            ASSERT_EQ(up.replies.size(), 2u) << ::testing::PrintToString(up.replies);
            EXPECT_EQ(up.replies[1], kFileReceived);
            EXPECT_TRUE(readFile(name) == bytes);
        }
    }
    // The listings are downloads like any other.
    for (const char* command : {"LIST", "NLST", "MLSD"}) {
        SCOPED_TRACE(command);
        // Each listing must include big.bin, written above.
        const SecureDownload list = secureDownload(command, DataMode::dmExtendedPassive);
        ASSERT_EQ(list.replies.size(), 2u);
        EXPECT_EQ(list.replies[1], kFileSent);
        EXPECT_NE(list.data.find("big.bin"), std::string::npos) << list.data;
    }
    // APPE, and an empty upload, which still makes its file.
    const SecureUpload appended = secureUpload("APPE big.bin", "tail", DataMode::dmPassive);
    ASSERT_EQ(appended.replies.size(), 2u);
    EXPECT_EQ(appended.replies[1], kFileReceived);
    EXPECT_TRUE(readFile("big.bin") == bytes + "tail");
    const SecureUpload empty = secureUpload("STOR empty.bin", "", DataMode::dmActive);
    ASSERT_EQ(empty.replies.size(), 2u);
    EXPECT_EQ(empty.replies[1], kFileReceived);
    EXPECT_TRUE(fs::exists(path("empty.bin")));
}

TEST_F(TlsServerTest, DataConnectionsMayResumeTheControlSession)
{
    // TLS 1.2 sessions may be resumed any number of times; a TLS 1.3 client
    // uses a session once, and the server sends no new ones on data connections.
    net::TlsOptions tls12;
    // Limits the client to TLS 1.2 for the second round of the loop.
    tls12.maxVersion = net::TlsVersion::Tls12;
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "TLS 1.2" : "TLS 1.3");
        if (older)
            clientTls = net::TlsContext::forClient(tls12).context;
        useSecuredSession(true);
        writeFile("r.txt", "resumed");
        // Three TLS 1.2 downloads, each resuming the same control session; one TLS 1.3 download,
        // whose session can serve only once.
        const int times = older ? 3 : 1;
        for (int i = 0; i < times; ++i) {
            // i % 2 alternates the modes: i = 0 passive, 1 active, 2 passive.
            const SecureDownload d = secureDownload("RETR r.txt", i % 2 ? DataMode::dmActive : DataMode::dmPassive);
            ASSERT_EQ(d.replies.size(), 2u);
            EXPECT_EQ(d.replies[1], kFileSent);
            EXPECT_TRUE(d.tls.resumed) << "transfer " << i;
            EXPECT_EQ(d.data, "resumed");
        }
    }
}

// An upload that a fast client sends whole, then closes, before the server
// has even finished its side of the handshake: nothing the server sends
// after the handshake may turn that close into a reset.
TEST_F(TlsServerTest, AnUploadClosedAtOnceArrivesWhole)
{
    useSecuredSession(true);
    // Three times the piece size plus 7 bytes, in a seeded pattern so a lost or reordered byte
    // shows.
    const std::string bytes = patternBytes(3 * 100000 + 7, 9);
    for (int i = 0; i < 3; ++i) {
        // Three uploads to the same name, the second over active mode; each must replace the file
        // whole.
        const SecureUpload up =
            secureUpload("STOR fast.bin", bytes, i == 1 ? DataMode::dmActive : DataMode::dmPassive, 100000);
        ASSERT_EQ(up.replies.size(), 2u);
        EXPECT_EQ(up.replies[1], kFileReceived) << "upload " << i;
        EXPECT_TRUE(readFile("fast.bin") == bytes) << "upload " << i;
    }
}

TEST_F(TlsServerTest, ClientsThatDoNotResumeAreServedToo)
{
    useSecuredSession(true);
    writeFile("f.txt", "fresh session");
    DataPeer peer(loop);
    openData(peer, DataMode::dmPassive);
    DataTls tls;
    // Set directly rather than through startDataTls, so no session is offered and the peer's own
    // close handling stays in place.
    peer.socket().OnTlsDone = [&tls](net::TCustomWSocket& s, int error) {
        tls.done = error;
        tls.resumed = s.TlsInfo().resumed;
    };
    peer.socket().StartTls(net::TlsRole::Client, *clientTls,
                           "127.0.0.1"); // no session offered
    // Passive mode lets the client handshake before sending RETR.
    ASSERT_TRUE(waitDataTls(tls));
    EXPECT_EQ(tls.done, 0);
    EXPECT_FALSE(tls.resumed);
    const auto replies = transferReplies("RETR f.txt");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1], kFileSent);
    // Closure is seen through DataPeer's own handler, which was not replaced here.
    ASSERT_TRUE(peer.waitClosed());
    EXPECT_EQ(peer.received, "fresh session");
}

TEST_F(TlsServerTest, ProtCSendsTheDataInClearAgain)
{
    useSecuredSession(true);
    ASSERT_EQ(ctrl->command("PROT C"), "200 Protection level set to C.");
    writeFile("c.txt", "in clear");
    // The fixture's plain download, with no TLS on the data connection.
    const Download d = download("RETR c.txt", DataMode::dmPassive);
    ASSERT_EQ(d.replies.size(), 2u);
    EXPECT_EQ(d.replies[1], kFileSent);
    EXPECT_EQ(d.data, "in clear");
    // A connection accepted under PROT C and used after PROT P is secured first.
    DataPeer peer(loop);
    // The data connection is opened under PROT C; PROT P, set afterwards, still makes the server
    // expect a handshake on it at RETR.
    openData(peer, DataMode::dmPassive);
    ASSERT_EQ(ctrl->command("PROT P"), "200 Protection level set to P.");
    DataTls tls;
    const std::size_t before = ctrl->lines.size();
    ctrl->send("RETR c.txt\r\n");
    ASSERT_TRUE(ctrl->waitLines(before + 1));
    ASSERT_EQ(ctrl->lines[before], "150 Opening data connection for c.txt.");
    // The client handshakes only after reading the 150.
    startDataTls(peer, tls);
    ASSERT_TRUE(peer.waitClosed());
    ASSERT_TRUE(ctrl->waitLines(before + 2));
    EXPECT_EQ(ctrl->lines[before + 1], kFileSent);
    EXPECT_EQ(tls.done, 0);
    EXPECT_EQ(peer.received, "in clear");
}

// ---- Blowfish inside TLS
// ------------------------------------------------------------

std::string eachUnit(const std::string& bytes, std::size_t unit, bool encipher, const std::string& keyText)
{
    // The session key is derived from keyText by makeSessionKey on every call.
    const crypto::SessionKeyBytes key = crypto::makeSessionKey(keyText);
    std::string out = bytes;
    // A copy is processed in unit-sized blocks, each enciphered or deciphered on its own; 10 bytes
    // with a unit of 4 give blocks of 4, 4 and 2.
    for (std::size_t at = 0; at < out.size(); at += unit) {
        auto* p = reinterpret_cast<std::uint8_t*>(out.data()) + at;
        // The min keeps the last, shorter block inside the string.
        const std::size_t n = std::min(unit, out.size() - at);
        if (encipher)
            crypto::encipherUnit(key, p, n);
        else
            crypto::decipherUnit(key, p, n);
    }
    return out;
}

TEST_F(TlsServerTest, EncipheredUnitsTravelInsideTheTls)
{
    const std::string keyText = "secret-key";
    // Set before useSecuredSession logs bob in.
    userKey = keyText;
    useSecuredSession(true);
    // RETR of this name yields a challenge, which verifyKeyChallenge checks against the same key
    // text.
    const SecureDownload challenge = secureDownload("RETR *encryption.key*", DataMode::dmPassive);
    ASSERT_EQ(challenge.replies.back(), kFileSent);
    ASSERT_EQ(crypto::verifyKeyChallenge(keyText, challenge.data), crypto::KeyCheckResult::kcSuccess);
    // After the challenge succeeds, SYST reports encryption enabled.
    ASSERT_EQ(ctrl->command("SYST"), "215 UNIX Type: VESK Version 2.0.7.337 - Encryption ENABLED");

    // One full kDataChunkSize chunk plus 5000 bytes.
    const std::string plain = patternBytes(ftpserver::kDataChunkSize + 5000, 3);
    writeFile("b.bin", plain);
    const SecureDownload d = secureDownload("RETR b.bin", DataMode::dmActive);
    ASSERT_EQ(d.replies.back(), kFileSent);
    // The server enciphers the download in kDownloadUnitSize blocks inside the TLS, so the
    // expected bytes are enciphered locally the same way.
    EXPECT_TRUE(d.data == eachUnit(plain, crypto::kDownloadUnitSize, true, keyText));
    // The upload is enciphered in kUploadUnitSize blocks, a different unit from the download; the
    // server deciphers it, so the stored file is the plain text.
    const SecureUpload up = secureUpload("STOR b-up.bin", eachUnit(plain, crypto::kUploadUnitSize, true, keyText),
                                         DataMode::dmPassive, 7000);
    ASSERT_EQ(up.replies.back(), kFileReceived);
    EXPECT_TRUE(readFile("b-up.bin") == plain);
}

// ---- peers that break the rules
// ------------------------------------------------------

TEST_F(TlsServerTest, GarbageInsteadOfAClientHelloEndsOnlyThatSession)
{
    auto c = connectFresh();
    ASSERT_EQ(c->command("AUTH TLS"), kAuthOk);
    // A plain HTTP request where the server expects a ClientHello ends its handshake with a
    // failure and a close.
    c->send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(c->waitClosed(10000));
    ASSERT_TRUE(runUntil(loop, [&] { return displayedContains("TLS handshake with 127.0.0.1:"); }));
    // Only the greeting and the 234: the server sends nothing in clear after the failed handshake.
    EXPECT_EQ(c->lines.size(), 2u) << "nothing after the 234 in clear";
    // Only clearCtrl's session is left once the broken one is removed.
    ASSERT_TRUE(runUntil(loop, [&] { return server->SessionCount() == 1; }));
    EXPECT_EQ(clearCtrl->command("NOOP"), "200 Ok. Parameter was ''.");
}

TEST_F(TlsServerTest, CommandsPipelinedBehindAuthAreNotRun)
{
    auto c = connectFresh();
    // Sent in the same write as AUTH, so these bytes reach the server before any handshake.
    const std::string behind = "USER evil\r\nPASS x\r\n";
    c->send("AUTH TLS\r\n" + behind);
    ASSERT_TRUE(c->waitLines(2));
    EXPECT_EQ(c->lines[1], kAuthOk);
    c->socket().StartTls(net::TlsRole::Client, *clientTls, "127.0.0.1");
    ASSERT_TRUE(runUntil(
        loop, [&] { return tlsDone(*c) != kNotYet; }, 10000));
    ASSERT_EQ(tlsDone(*c), 0);
    // Had USER or PASS run, their replies would come first.
    EXPECT_EQ(c->command("NOOP"), "200 Ok. Parameter was ''.");
    // Greeting, 234 and the NOOP reply: nothing was answered for the pipelined commands.
    EXPECT_EQ(c->lines.size(), 3u);
    // A 503 shows USER evil never ran.
    EXPECT_EQ(c->command("PASS x"), "503 Login with USER first.");
    // The display names the number of dropped bytes: 11 for USER evil and 8 for PASS x, 19 in all.
    EXPECT_TRUE(displayedContains("Ignored " + std::to_string(behind.size()) + " bytes"))
        << ::testing::PrintToString(displayed);
}

TEST_F(TlsServerTest, AHandshakeThatNeverEndsMeetsTheLoginTimeout)
{
    // A one-second limit, which the 15000 wait below leaves room for.
    server->LoginTimeoutSeconds = 1;
    auto c = connectFresh();
    ASSERT_EQ(c->command("AUTH TLS"), kAuthOk);
    // No ClientHello ever comes.
    ASSERT_TRUE(c->waitClosed(15000));
    EXPECT_TRUE(displayedContains("no login within 1 seconds")) << ::testing::PrintToString(displayed);
    // The other session keeps working.
    EXPECT_EQ(clearCtrl->command("NOOP"), "200 Ok. Parameter was ''.");
}

TEST_F(TlsServerTest, AFailedDataHandshakeFailsOnlyItsTransfer)
{
    useSecuredSession(true);
    writeFile("f.txt", "data");
    struct Step {
        const char* command;
        const char* reply; // the start of the transfer's last reply
    };
    // LIST fails with the same reply text as RETR; a failed STOR answers 426 instead of 501.
    const Step steps[] = {
        {"RETR f.txt", "501 Cannot RETR. TLS handshake on the data connection failed: "},
        {"STOR g.txt", "426 Connection closed; TLS handshake on the data connection failed: "},
        {"LIST", "501 Cannot RETR. TLS handshake on the data connection failed: "},
    };
    for (const Step& step : steps) {
        // Each command meets both a peer that sends plain bytes and one that closes without
        // handshaking.
        for (bool garbage : {true, false}) {
            SCOPED_TRACE(std::string(step.command) + (garbage ? ", garbage" : ", closed at once"));
            DataPeer peer(loop);
            openData(peer, DataMode::dmPassive);
            const std::size_t before = ctrl->lines.size();
            ctrl->send(std::string(step.command) + "\r\n");
            ASSERT_TRUE(ctrl->waitLines(before + 1));
            ASSERT_EQ(ctrl->lines[before].rfind("150 ", 0), 0u) << ctrl->lines[before];
            if (garbage)
                peer.socket().SendStr("plain bytes, no handshake\r\n");
            else
                peer.socket().Close();
            ASSERT_TRUE(ctrl->waitLines(before + 2, 10000));
            EXPECT_EQ(ctrl->lines[before + 1].rfind(step.reply, 0), 0u) << ctrl->lines[before + 1];
            // Only the transfer fails; the control session keeps answering.
            EXPECT_EQ(ctrl->command("NOOP"), "200 Ok. Parameter was ''.") << "the session goes on";
        }
    }
    // The failed transfers left f.txt as it was.
    EXPECT_TRUE(readFile("f.txt") == "data");
    // And the next transfer works.
    const SecureDownload d = secureDownload("RETR f.txt", DataMode::dmActive);
    ASSERT_EQ(d.replies.size(), 2u) << ::testing::PrintToString(d.replies) << ::testing::PrintToString(ctrl->lines);
    EXPECT_EQ(d.replies[1], kFileSent);
    EXPECT_EQ(d.data, "data");
}

TEST_F(TlsServerTest, AborDuringTheDataHandshakeAnswersAsAborted)
{
    useSecuredSession(true);
    writeFile("f.txt", "data");
    DataPeer peer(loop);
    openData(peer, DataMode::dmPassive);
    const std::size_t before = ctrl->lines.size();
    ctrl->send("RETR f.txt\r\n");
    ASSERT_TRUE(ctrl->waitLines(before + 1));
    ASSERT_EQ(ctrl->lines[before], "150 Opening data connection for f.txt.");
    // The client never starts its handshake; it gives up instead.
    ctrl->send("ABOR\r\n");
    // Three lines after the earlier ones: the 150, the aborted RETR's 501 and the ABOR's 225.
    ASSERT_TRUE(ctrl->waitLines(before + 3));
    const std::vector<std::string> got(ctrl->lines.begin() + static_cast<std::ptrdiff_t>(before) + 1,
                                       ctrl->lines.end());
    EXPECT_EQ(got,
              (std::vector<std::string>{"501 Cannot RETR. ABORT requested by client", "225 ABOR command successful."}));
    // The abort is reported as an abort, not as a failed data handshake.
    EXPECT_FALSE(displayedContains("TLS handshake on the data connection failed"));
    EXPECT_TRUE(peer.waitClosed());
}

} // namespace
