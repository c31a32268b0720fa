// FTP over TLS in the client: AUTH TLS and its refusals, the certificate
// decision, PBSZ/PROT, and transfers over protected data connections in both
// modes (with the Blowfish units inside the TLS).

#include "ftpclient/client_fixture.h"
#include "ftpclient/test_certificate.h"

#include "crypto/unit_stream.h"

#include <algorithm>
#include <filesystem>

#include <unistd.h>

using namespace vesk2;
using namespace vesk2::ftpclient;
using vesk2::test::ClientTest;
using vesk2::test::patternBytes;
using vesk2::test::runUntil;

namespace {

constexpr char kKeyText[] = "tenletters";

// Enciphers `plain` in units of `unit` bytes with the session key made from kKeyText, and calls
// finish() after update() so the final partial unit is written too. Used to put a file on the
// server as the enciphered session would hold it.
std::string encipherStream(const std::string& plain, std::size_t unit)
{
    crypto::UnitEncoder enc(crypto::makeSessionKey(kKeyText), unit);
    std::string out;
    enc.update(plain, out);
    enc.finish(out);
    return out;
}

// The inverse of encipherStream, with the same key. Used to compare an uploaded file with its
// plain source; the unit size must match the one the bytes were enciphered with.
std::string decipherStream(const std::string& cipher, std::size_t unit)
{
    crypto::UnitDecoder dec(crypto::makeSessionKey(kKeyText), unit);
    std::string out;
    dec.update(cipher, out);
    dec.finish(out);
    return out;
}

} // namespace

class TlsClientTest : public ClientTest {
protected:
    // One certificate serves the whole suite. It lives in a temporary folder named after the
    // process id, so two runs of the test binary at once do not share files.
    static void SetUpTestSuite()
    {
        s_dir = std::filesystem::temp_directory_path() / ("vesk2-client-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(s_dir);
        s_cert = test::makeTestCertificate(s_dir.string() + "/");
    }
    static void TearDownTestSuite()
    {
        // Takes an error_code, so a folder that cannot be removed does not throw in teardown.
        std::error_code ec;
        std::filesystem::remove_all(s_dir, ec);
    }

    void SetUp() override
    {
        // The base setup runs first. When the certificate could not be made, every test of the
        // suite is skipped with its reason instead of failing.
        ClientTest::SetUp();
        if (!s_cert)
            GTEST_SKIP() << s_cert.error;
    }

    // The scripted server speaks TLS with the test certificate.
    void serveTls()
    {
        // A server context from the test certificate and its key. The ASSERT returns only from
        // this helper, so callers carry on with a server that has no TLS.
        auto made = net::TlsContext::forServer(s_cert.certFile, s_cert.keyFile);
        ASSERT_TRUE(made) << made.error;
        server->tls = made.context;
    }

    // The client trusts the test certificate (it verifies then).
    void trustTestCertificate() { client->TlsCaFile = s_cert.certFile; }

    // Reduces each received command to its verb, but keeps AUTH, PBSZ and PROT whole so their
    // arguments are checked too. For example, "USER anonymous" gives "USER", while "PROT P" stays
    // "PROT P".
    std::vector<std::string> commandVerbs() const
    {
        std::vector<std::string> verbs;
        for (const auto& c : server->commands)
            verbs.push_back(c.substr(0, c.find(' ')) == "AUTH" || c.substr(0, c.find(' ')) == "PBSZ" ||
                                    c.substr(0, c.find(' ')) == "PROT"
                                ? c
                                : c.substr(0, c.find(' ')));
        return verbs;
    }

    static inline std::filesystem::path s_dir;
    static inline test::TestCertificate s_cert;
};

// Every answer to AUTH TLS, with both TLS modes: 234 leads to TLS (the login
// goes encrypted); a refusal fails an explicit session before USER, and lets
// an if-available session go on in plain FTP.
TEST_F(TlsClientTest, AuthRepliesDecideBetweenTlsFailureAndPlain)
{
    // wantResult is the expected error of Connect: 0 on success, otherwise the server's refusal
    // code.
    struct Case {
        const char* what;
        const char* authReply; // nullptr: the server speaks TLS
        TFtpTlsMode mode;
        int wantResult;
        bool wantTls;
        const char* wantError;
    };
    // Each refusal code appears in both modes. In explicit mode the code becomes the error, and
    // the message quotes the reply without its CR LF. In if-available mode the result is 0.
    const Case cases[] = {
        {"234, explicit", nullptr, TFtpTlsMode::explicitRequired, 0, true, ""},
        {"234, if available", nullptr, TFtpTlsMode::explicitIfAvailable, 0, true, ""},
        {"500, explicit", "500 Unknown command\r\n", TFtpTlsMode::explicitRequired, 500,
         false, "The server does not offer TLS (AUTH TLS: 500 Unknown command)"},
        {"502, explicit", "502 Not implemented\r\n", TFtpTlsMode::explicitRequired, 502,
         false, "The server does not offer TLS (AUTH TLS: 502 Not implemented)"},
        {"504, explicit", "504 Unknown security mechanism\r\n", TFtpTlsMode::explicitRequired, 504,
         false, "The server does not offer TLS (AUTH TLS: 504 Unknown security mechanism)"},
        {"500, if available", "500 Unknown command\r\n", TFtpTlsMode::explicitIfAvailable, 0, false, ""},
        {"502, if available", "502 Not implemented\r\n", TFtpTlsMode::explicitIfAvailable, 0, false, ""},
        {"504, if available", "504 Unknown security mechanism\r\n", TFtpTlsMode::explicitIfAvailable, 0,
         false, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        restart();
        // A static AUTH reply stands in for TLS. Without one, the server gets a context and
        // answers AUTH with 234 and a handshake.
        if (k.authReply)
            server->replies["AUTH"] = k.authReply;
        else
            serveTls();
        // The certificate is trusted in every case, so only the AUTH answer differs between them.
        trustTestCertificate();
        client->TlsMode = k.mode;
        const auto got = run(&TFtpClient::Connect);
        EXPECT_EQ(got.kind, rkConnect);
        EXPECT_EQ(got.error, k.wantResult) << client->ErrorMessage();
        EXPECT_EQ(client->ErrorMessage(), k.wantError);
        EXPECT_EQ(client->TlsActive(), k.wantTls);
        // Data protection follows TLS: PROT P goes out only on a TLS session.
        EXPECT_EQ(client->DataProtected(), k.wantTls);
        ASSERT_FALSE(server->commands.empty());
        EXPECT_EQ(server->commands.front(), "AUTH TLS");
        // A refused explicit session: the test also waits for the server to see the control
        // connection close.
        if (k.wantResult != 0) {
            // Nothing of the login went out, and the connection is gone.
            EXPECT_FALSE(server->hasCommand("USER"));
            EXPECT_TRUE(runUntil(loop, [&] { return server->controlClosed; }, 5000));
            EXPECT_FALSE(client->ControlConnected());
            continue;
        }
        EXPECT_TRUE(client->ControlConnected());
        EXPECT_EQ(server->controlTls, k.wantTls);
        // A TLS login sends PBSZ 0 and PROT P between AUTH and USER. An if-available session that
        // was refused goes straight on to USER after its AUTH.
        const std::vector<std::string> want =
            k.wantTls ? std::vector<std::string>{"AUTH TLS", "PBSZ 0", "PROT P", "USER", "PASS"}
                      : std::vector<std::string>{"AUTH TLS", "USER", "PASS"};
        EXPECT_EQ(commandVerbs(), want);
        if (k.wantTls)
            EXPECT_TRUE(displayedPrefix("! TLS established: TLSv1.")) << "no TLS line";
        else
            EXPECT_TRUE(displayedPrefix("! The server does not offer TLS; going on without it: "));
    }
}

TEST_F(TlsClientTest, PlainSessionSendsNothingOfTls)
{
    // The server offers TLS, but TlsMode is left as the fixture set it. That mode sends no AUTH at
    // all, and the control connection stays plain.
    serveTls();
    const auto got = run(&TFtpClient::Connect);
    ASSERT_EQ(got.error, 0) << client->ErrorMessage();
    EXPECT_EQ(commandVerbs(), (std::vector<std::string>{"USER", "PASS"}));
    EXPECT_FALSE(client->TlsActive());
    EXPECT_FALSE(server->controlTls);
}

// The owner sees the certificate and decides; a rejection closes the
// connection before anything of the login, with "Certificate rejected".
TEST_F(TlsClientTest, CertificateDecisionOfTheOwnerIsFollowed)
{
    struct Case {
        const char* what;
        // trustFile decides whether the certificate verifies. handler selects the owner's answer,
        // or none.
        bool trustFile;   // the client trusts the test certificate: it verifies
        int handler;      // -1: no handler; 0: rejects; 1: accepts
        bool wantVerified;
        bool wantSession;
    };
    // Without an owner, only a verified certificate is accepted. An owner's rejection wins even
    // over a verified certificate, and an owner's acceptance lets an unverified one through.
    const Case cases[] = {
        {"unverified, owner rejects", false, 0, false, false},
        {"unverified, owner accepts", false, 1, false, true},
        {"unverified, no owner", false, -1, false, false},
        {"verified, no owner", true, -1, true, true},
        {"verified, owner rejects", true, 0, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        restart();
        serveTls();
        if (k.trustFile)
            trustTestCertificate();
        client->TlsMode = TFtpTlsMode::explicitRequired;
        // Collects every call of the handler, so the test can check that it ran exactly once for
        // the connection.
        std::vector<net::TlsPeerInfo> asked;
        if (k.handler >= 0) {
            client->OnCertificate = [&](TFtpClient&, const net::TlsPeerInfo& info, bool& accept) {
                asked.push_back(info);
                accept = k.handler == 1;
            };
        }
        const auto got = run(&TFtpClient::Connect);
        if (k.handler >= 0) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].verified, k.wantVerified);
            EXPECT_EQ(asked[0].fingerprint, s_cert.fingerprint);
            EXPECT_NE(asked[0].subject.find("CN=localhost"), std::string::npos) << asked[0].subject;
            // The verify result is checked only in the unverified cases. There the self-signed
            // test certificate is reported as such, because no CA file was given.
            if (!k.wantVerified)
                EXPECT_NE(asked[0].verifyResult.find("self-signed"), std::string::npos) << asked[0].verifyResult;
        }
        if (k.wantSession) {
            EXPECT_EQ(got.error, 0) << client->ErrorMessage();
            EXPECT_TRUE(client->TlsActive());
            EXPECT_TRUE(server->hasCommand("USER"));
            continue;
        }
        // A rejection ends the Open with kCodeTlsRefused and kMsgCertificateRejected, and closes
        // the control connection.
        EXPECT_EQ(got.error, kCodeTlsRefused);
        EXPECT_EQ(client->ErrorMessage(), kMsgCertificateRejected);
        EXPECT_TRUE(runUntil(loop, [&] { return server->controlClosed; }, 5000));
        EXPECT_FALSE(client->ControlConnected());
        // Neither PBSZ nor USER was sent: nothing after AUTH TLS went out.
        EXPECT_FALSE(server->hasCommand("PBSZ"));
        EXPECT_FALSE(server->hasCommand("USER"));
    }
}

// A server that speaks no TLS after its 234: the handshake fails, and so does
// the Open, with OpenSSL's reason.
TEST_F(TlsClientTest, FailedHandshakeFailsTheOpen)
{
    // Answers AUTH with 234 and then plain text on the same connection, so the client's handshake
    // reads bytes that are no TLS record. The server has no context here, so it starts no TLS of
    // its own. For any other verb the hook returns false, and the built-in answers run.
    server->hook = [&](const std::string& verb, const std::string&) {
        if (verb != "AUTH")
            return false;
        server->send("234 Go ahead\r\nthis is no TLS record at all\r\n");
        return true;
    };
    client->TlsMode = TFtpTlsMode::explicitRequired;
    const auto got = run(&TFtpClient::Connect);
    EXPECT_NE(got.error, 0);
    // rfind with position 0 is a prefix test: the message begins with kMsgTlsFailed, followed by
    // the reason.
    EXPECT_EQ(client->ErrorMessage().rfind(kMsgTlsFailed, 0), 0u) << client->ErrorMessage();
    EXPECT_FALSE(client->ControlConnected());
    EXPECT_FALSE(server->hasCommand("USER"));
}

// Downloads and uploads over protected data connections, passive and active,
// plain and with the Blowfish units inside the TLS: byte-identical, and every
// data connection resumed the control connection's session.
TEST_F(TlsClientTest, TransfersOverTlsAreByteIdentical)
{
    // Four rounds: passive and active, each plain and enciphered.
    for (bool passive : {true, false}) {
        for (bool encrypted : {false, true}) {
            const std::string what = std::string(passive ? "passive" : "active") + (encrypted ? " enciphered" : "");
            SCOPED_TRACE(what);
            restart();
            serveTls();
            trustTestCertificate();
            client->TlsMode = TFtpTlsMode::explicitRequired;
            client->SetPassive(passive);
            // Encryption is set explicitly in both directions every round, with the same key text
            // as the stream helpers.
            if (encrypted)
                encryption.activate(kKeyText);
            else
                encryption.deactivate();
            // Different seeds, so the download and the upload carry different bytes.
            const std::string down = patternBytes(700001, 3);
            const std::string up = patternBytes(500003, 4);
            // In enciphered rounds the server holds ciphertext in download units. The client must
            // decipher it inside the TLS stream to get `down` back.
            server->files["down.bin"] = encrypted ? encipherStream(down, crypto::kDownloadUnitSize) : down;
            login();
            // PROT P must be in force after login. Otherwise the data connections would run
            // without TLS, and the counters at the end would not reach 3.
            ASSERT_TRUE(client->DataProtected());

            client->HostFileName = "down.bin";
            client->LocalFileName = path("down.bin");
            auto got = run(&TFtpClient::Get);
            ASSERT_EQ(got.error, 0) << client->ErrorMessage();
            EXPECT_TRUE(readFile("down.bin") == down);

            writeFile("up.bin", up);
            client->HostFileName = "up.bin";
            client->LocalFileName = path("up.bin");
            got = run(&TFtpClient::Put);
            ASSERT_EQ(got.error, 0) << client->ErrorMessage();
            // The scripted server records an upload only when the data connection closes, which
            // can come after Put has returned, so the test waits for it.
            ASSERT_TRUE(runUntil(loop, [&] { return server->files.count("up.bin") != 0; }, 5000));
            const std::string stored = server->files["up.bin"];
            // The stored upload is deciphered in upload units before it is compared.
            EXPECT_TRUE((encrypted ? decipherStream(stored, crypto::kUploadUnitSize) : stored) == up);

            // An empty host name lists the current folder. The listing's content is checked only
            // in the plain rounds.
            client->HostFileName.clear();
            client->LocalFileName = path("list.txt");
            got = run(&TFtpClient::Dir);
            ASSERT_EQ(got.error, 0) << client->ErrorMessage();
            if (!encrypted)
                EXPECT_NE(readFile("list.txt").find("down.bin"), std::string::npos);

            // Three data connections (Get, Put, Dir), each with a completed handshake that resumed
            // the control connection's TLS session.
            EXPECT_EQ(server->dataTlsConnections, 3);
            EXPECT_EQ(server->dataTlsResumed, 3);
            EXPECT_EQ(run(&TFtpClient::Quit).error, 0);
        }
    }
}
