// TLS inside the socket: our client and server sockets with each other on
// 127.0.0.1, through a relay where the bytes on the wire matter.

#include "tls_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vesk2::net;
using namespace vesk2::test::tls;
using vesk2::test::runUntil;

namespace {

// For each version, a pair is connected through connectTls with an untrusted client context, since
// verification does not fail the handshake. Both sides must report an active, fresh session of
// that version.
TEST_F(TlsSocketTest, LargeTransfersBothWaysArriveByteIdentical)
{
    for (const TlsVersion version : {TlsVersion::Tls12, TlsVersion::Tls13}) {
        SCOPED_TRACE(versionName(version));
        auto serverCtx = serverContext(only(version));
        auto clientCtx = clientContext(false, only(version));
        Listener listener(loop);
        Connection c;
        connectTls(listener, c, *serverCtx, *clientCtx);
        ASSERT_EQ(c.clientEvents->tlsDone, 0) << c.client->TlsErrorText();
        ASSERT_EQ(c.serverEvents->tlsDone, 0) << c.server->TlsErrorText();
        for (const TlsPeerInfo& info : {c.client->TlsInfo(), c.server->TlsInfo()}) {
            EXPECT_TRUE(info.active);
            EXPECT_EQ(info.protocol, versionName(version));
            EXPECT_FALSE(info.cipher.empty());
            EXPECT_FALSE(info.resumed);
        }

        // Client to server in one Send; server to client chunk by chunk on OnDataSent.
        const std::string up = patterned(9 * 1024 * 1024 + 17, 1);
        const std::string down = patterned(7 * 1024 * 1024 + 5, 2);
        // offered counts bytes handed to the server's Send. The 7340037-byte down stream goes out
        // in 100000-byte pieces: 73 full pieces plus one of 40037, 74 Sends in all. The first is
        // sent here and the rest are sent from OnDataSent.
        std::size_t offered = 0;
        int dataSent = 0;
        auto sendChunk = [&](TCustomWSocket& s) {
            if (offered == down.size())
                return;
            const std::size_t n = std::min<std::size_t>(100000, down.size() - offered);
            s.Send(down.data() + offered, static_cast<int>(n));
            offered += n;
        };
        c.server->OnDataSent = [&](TCustomWSocket& s, int) {
            ++dataSent;
            sendChunk(s);
        };
        sendChunk(*c.server);
        // A single 9 MiB + 17 byte Send must accept every byte: the socket queues the whole buffer
        // rather than reporting a partial count.
        EXPECT_EQ(c.client->Send(up.data(), static_cast<int>(up.size())), static_cast<int>(up.size()));
        ASSERT_TRUE(runUntil(loop,
                             [&] {
                                 return c.serverEvents->data.size() >= up.size() &&
                                        c.clientEvents->data.size() >= down.size();
                             },
                             kTransferMs));
        EXPECT_TRUE(c.serverEvents->data == up);
        EXPECT_TRUE(c.clientEvents->data == down);
        // With 74 pieces, OnDataSent has to fire about once per piece; 70 leaves some slack.
        EXPECT_GE(dataSent, 70);

        // The client's close must reach the server as a clean close carrying close_notify. On both
        // sides, order "TC" means exactly one OnTlsDone came before exactly one close.
        c.client->Close();
        ASSERT_TRUE(runUntil(loop, [&] { return c.serverEvents->closed != kNotYet; }, kEventMs));
        EXPECT_EQ(c.serverEvents->closed, 0);
        EXPECT_TRUE(c.serverEvents->closeNotify);
        EXPECT_EQ(c.clientEvents->order, "TC");
        EXPECT_EQ(c.serverEvents->order, "TC");
    }
}

// An FTP control connection: line mode, AUTH TLS and its 234 reply in clear,
// then everything encrypted; a command sent before the handshake ended goes
// out after it.
TEST_F(TlsSocketTest, ControlConnectionSwitchesToTlsAfterItsReplyInClear)
{
    // The relay sits between client and server only so that the bytes on the wire can be checked
    // afterwards.
    auto serverCtx = serverContext();
    auto clientCtx = clientContext(true);
    Listener listener(loop);
    Relay relay(loop, listener.port());
    std::vector<std::string> serverLines, clientLines;
    listener.onAccept = [&](TWSocket& server) {
        // In line mode each ReceiveStr returns one line with its CRLF. Every line except AUTH TLS
        // is answered with "200 " plus the line itself.
        server.SetLineMode(true);
        server.OnDataAvailable = [&](TCustomWSocket& s, int) {
            const std::string line = s.ReceiveStr();
            serverLines.push_back(line);
            if (line == "AUTH TLS\r\n") {
                // The 234 reply is queued before StartTls, so it goes out in clear; the checks on
                // relay.toClient confirm this.
                s.SendStr("234 Go ahead\r\n");
                s.StartTls(TlsRole::Server, *serverCtx);
            } else {
                s.SendStr("200 " + line);
            }
        };
    };
    TWSocket client(loop);
    client.SetLineMode(true);
    int clientTlsDone = kNotYet;
    client.OnTlsDone = [&](TCustomWSocket&, int e) { clientTlsDone = e; };
    client.OnSessionConnected = [](TCustomWSocket& s, int) { s.SendStr("AUTH TLS\r\n"); };
    client.OnDataAvailable = [&](TCustomWSocket& s, int) {
        const std::string line = s.ReceiveStr();
        clientLines.push_back(line);
        if (line == "234 Go ahead\r\n") {
            // PBSZ is sent right after StartTls, while the handshake is still under way; AllSent
            // being false shows it is held rather than written in clear.
            s.StartTls(TlsRole::Client, *clientCtx, "localhost");
            s.SendStr("PBSZ 0\r\n"); // held until the handshake is done
            EXPECT_FALSE(s.AllSent());
        }
    };
    client.SetAddr("127.0.0.1");
    client.SetPort(relay.port());
    client.Connect();
    // Two lines: the clear 234 reply and the encrypted reply to PBSZ, which is only possible after
    // the handshake.
    ASSERT_TRUE(runUntil(loop, [&] { return clientLines.size() == 2; }, kEventMs));
    EXPECT_EQ(clientTlsDone, 0);
    EXPECT_EQ(clientLines[1], "200 PBSZ 0\r\n");
    client.SendStr("PROT P\r\n");
    ASSERT_TRUE(runUntil(loop, [&] { return clientLines.size() == 3; }, kEventMs));
    EXPECT_EQ(clientLines[2], "200 PROT P\r\n");
    EXPECT_EQ(serverLines, (std::vector<std::string>{"AUTH TLS\r\n", "PBSZ 0\r\n", "PROT P\r\n"}));
    EXPECT_TRUE(client.TlsInfo().verified) << client.TlsInfo().verifyResult;

    // On the wire: the command and the reply in clear, each followed by a
    // TLS handshake record; nothing after them in clear.
    ASSERT_GT(relay.toServer.size(), 11u);
    ASSERT_GT(relay.toClient.size(), 15u);
    EXPECT_EQ(relay.toServer.substr(0, 10), "AUTH TLS\r\n");
    EXPECT_EQ(relay.toServer[10], '\x16');
    EXPECT_EQ(relay.toClient.substr(0, 14), "234 Go ahead\r\n");
    EXPECT_EQ(relay.toClient[14], '\x16');
    EXPECT_EQ(relay.toServer.find("PBSZ"), std::string::npos);
    EXPECT_EQ(relay.toClient.find("200 "), std::string::npos);
    client.Close();
    // The server's side must be closed too before the test ends, or TearDown finds watches left in
    // the loop.
    ASSERT_TRUE(runUntil(loop, [&] { return listener.peers[0]->State() == wsClosed; }, kEventMs));
}

// The FTP client's data socket hands blocks to the system itself while
// nothing waits in its queue: with TLS that would put plaintext on the wire.
TEST_F(TlsSocketTest, NothingGoesPastTheTlsLayer)
{
    // RealSend is the raw path to the system. Once StartTls has been called, it must send nothing,
    // both during the handshake and after it.
    struct DirectSender : TWSocket {
        using TWSocket::TWSocket;
        int sendDirect(const std::string& bytes) { return RealSend(bytes.data(), static_cast<int>(bytes.size())); }
    };
    auto serverCtx = serverContext();
    auto clientCtx = clientContext(false);
    Listener listener(loop);
    std::unique_ptr<Recorder> server;
    // The server Recorder starts without TLS, so the first bytes can be read in clear before
    // either side starts TLS.
    listener.onAccept = [&](TWSocket& peer) { server = std::make_unique<Recorder>(peer); };
    DirectSender client(loop);
    Recorder clientEvents(client);
    client.SetAddr("127.0.0.1");
    client.SetPort(listener.port());
    client.Connect();
    ASSERT_TRUE(runUntil(loop, [&] { return client.State() == wsConnected && server; }, kEventMs));
    EXPECT_EQ(client.sendDirect("clear"), 5);
    ASSERT_TRUE(runUntil(loop, [&] { return server->data == "clear"; }, kEventMs));
    // Both sides start TLS on connections that are already established and have already carried
    // data.
    server->socket.StartTls(TlsRole::Server, *serverCtx);
    client.StartTls(TlsRole::Client, *clientCtx, "localhost");
    // 0 means nothing was written: "secret" did not go out in clear.
    EXPECT_EQ(client.sendDirect("secret"), 0);
    ASSERT_TRUE(runUntil(loop, [&] { return clientEvents.tlsDone == 0 && server->tlsDone == 0; }, kEventMs));
    EXPECT_EQ(client.sendDirect("secret"), 0);
    client.SendStr("sealed");
    // The server's data being exactly "clearsealed" proves that neither "secret" reached it, while
    // the normal send path still works.
    ASSERT_TRUE(runUntil(loop, [&] { return server->data == "clearsealed"; }, kEventMs));
    client.Close();
    ASSERT_TRUE(runUntil(loop, [&] { return server->closed != kNotYet; }, kEventMs));
    EXPECT_EQ(server->closed, 0);
}

// Data connections resume the control connection's session.
TEST_F(TlsSocketTest, SecondConnectionResumesTheFirstOnesSession)
{
    for (const TlsVersion version : {TlsVersion::Tls12, TlsVersion::Tls13}) {
        SCOPED_TRACE(versionName(version));
        auto serverCtx = serverContext(only(version));
        // Made from the same files but as a separate context, so it cannot resume sessions issued
        // by serverCtx.
        auto otherServerCtx = serverContext(only(version)); // other ticket keys, other cache
        auto clientCtx = clientContext(true, only(version));
        Listener listener(loop);
        Connection control;
        connectTls(listener, control, *serverCtx, *clientCtx);
        ASSERT_EQ(control.clientEvents->tlsDone, 0);
        // A reply read after the handshake: with TLS 1.3 the session came before it.
        control.server->SendStr("200 ok\r\n");
        ASSERT_TRUE(runUntil(loop, [&] { return control.clientEvents->data == "200 ok\r\n"; }, kEventMs));
        const TlsSavedSession session = control.client->TlsSession();
        ASSERT_FALSE(session.empty());
        EXPECT_FALSE(control.client->TlsInfo().resumed);

        Connection data;
        // The saved session is offered to the same server context, so both sides must report
        // resumption.
        connectTls(listener, data, *serverCtx, *clientCtx, "localhost", session);
        ASSERT_EQ(data.clientEvents->tlsDone, 0);
        EXPECT_TRUE(data.client->TlsInfo().resumed);
        EXPECT_TRUE(data.server->TlsInfo().resumed);
        // The certificate is known on a resumed connection too.
        EXPECT_EQ(data.client->TlsInfo().fingerprint, control.client->TlsInfo().fingerprint);
        EXPECT_TRUE(data.client->TlsInfo().verified);
        data.server->SendStr("hello");
        ASSERT_TRUE(runUntil(loop, [&] { return data.clientEvents->data == "hello"; }, kEventMs));

        // A server that never issued the session makes a full handshake.
        Connection stranger;
        // Offering the session to a server that cannot resume it must still succeed: tlsDone is 0
        // and a full handshake follows.
        connectTls(listener, stranger, *otherServerCtx, *clientCtx, "localhost", session);
        ASSERT_EQ(stranger.clientEvents->tlsDone, 0);
        EXPECT_FALSE(stranger.client->TlsInfo().resumed);
        EXPECT_FALSE(stranger.server->TlsInfo().resumed);
    }
}

// Each case varies trust (the CA file) and the expected host name or address. Only trust with a
// matching name or address verifies, and every case still completes the handshake.
TEST_F(TlsSocketTest, VerificationIsReportedNeverFatal)
{
    struct Case {
        const char* name;
        bool trusted;
        const char* host;
        bool verified;
        const char* reason; // part of verifyResult, lower case
    };
    const Case cases[] = {
        {"unknown self-signed certificate", false, "localhost", false, "self-signed"},
        {"trusted through the CA file, by name", true, "localhost", true, "ok"},
        {"trusted through the CA file, by address", true, "127.0.0.1", true, "ok"},
        {"trusted certificate, other host name", true, "ftp.example.org", false, "hostname mismatch"},
        {"trusted certificate, other address", true, "127.0.0.2", false, "ip address mismatch"},
    };
    const std::string fingerprint = opensslFingerprint();
    // openssl prints the SHA-256 fingerprint as 32 hex pairs joined by colons: 64 + 31 = 95
    // characters.
    ASSERT_EQ(fingerprint.size(), 95u) << fingerprint;
    auto serverCtx = serverContext();
    Listener listener(loop);
    // One listener serves all cases; each connectTls installs its own onAccept, replacing the
    // previous case's.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto clientCtx = clientContext(k.trusted);
        Connection c;
        connectTls(listener, c, *serverCtx, *clientCtx, k.host);
        // tlsDone is 0 even for unverified peers: the result is reported in TlsInfo and never
        // fails the connection.
        EXPECT_EQ(c.clientEvents->tlsDone, 0);
        const TlsPeerInfo info = c.client->TlsInfo();
        EXPECT_EQ(info.verified, k.verified);
        // The expected reason is matched as a lower-case substring of verifyResult, so differences
        // in case do not matter.
        EXPECT_NE(lowered(info.verifyResult).find(k.reason), std::string::npos) << info.verifyResult;
        EXPECT_TRUE(info.hasCertificate);
        EXPECT_EQ(info.fingerprint, fingerprint);
        // Subject and issuer are both CN=localhost because the certificate is self-signed with
        // that name.
        EXPECT_EQ(info.subject, "CN=localhost");
        EXPECT_EQ(info.issuer, "CN=localhost");
        EXPECT_NE(info.notBefore.find("Z"), std::string::npos) << info.notBefore;
        EXPECT_LT(info.notBefore, info.notAfter);
        // The connection works whatever the verification said.
        c.server->SendStr("still here");
        EXPECT_TRUE(runUntil(loop, [&] { return c.clientEvents->data == "still here"; }, kEventMs));
        // The case waits for the server's close so that no connection is still ending when the
        // next case connects.
        c.client->Close();
        ASSERT_TRUE(runUntil(loop, [&] { return c.serverEvents->closed != kNotYet; }, kEventMs));
    }
}

// In each case, file names that cannot be used must appear in the error with the role they played.
// An empty caFile means a server context built from cert and key; a set caFile means a client
// context.
TEST_F(TlsSocketTest, UnusableFilesAreNamedInTheError)
{
    struct Case {
        const char* name;
        std::string cert, key, caFile; // caFile set: a client context
        std::vector<std::string> says;
    };
    const std::string missing = file("missing.pem");
    const Case cases[] = {
        {"missing certificate", missing, file("key.pem"), "", {"certificate file " + missing, "No such file"}},
        {"certificate not PEM", file("garbage.pem"), file("key.pem"), "", {"certificate file " + file("garbage.pem")}},
        {"missing key", file("cert.pem"), missing, "", {"private key file " + missing, "No such file"}},
        {"key not PEM", file("cert.pem"), file("garbage.pem"), "", {"private key file " + file("garbage.pem")}},
        {"key of another certificate",
         file("cert.pem"),
         file("other_key.pem"),
         "",
         {"private key file " + file("other_key.pem") + " does not match the certificate file " + file("cert.pem")}},
        {"missing CA file", "", "", missing, {"trusted certificates file " + missing, "No such file"}},
        {"CA file not PEM", "", "", file("garbage.pem"), {"trusted certificates file " + file("garbage.pem")}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TlsOptions options;
        options.caFile = k.caFile;
        const TlsContextResult made =
            k.caFile.empty() ? TlsContext::forServer(k.cert, k.key) : TlsContext::forClient(options);
        // The result tests false on failure; each expected fragment is then looked for in its
        // error text.
        EXPECT_FALSE(made);
        for (const std::string& part : k.says)
            EXPECT_NE(made.error.find(part), std::string::npos) << made.error;
    }
}

// Whatever arrives instead of a handshake ends in OnTlsDone with an error,
// then the close with the same error.
TEST_F(TlsSocketTest, GarbageOrSilenceInsteadOfAHandshakeEndsInAnError)
{
    // The peer is a plain socket that never starts TLS. When ours is the server, the connecting
    // socket plays the peer; when ours is the client, the accepted socket does.
    struct Case {
        const char* name;
        TlsRole ours;
        std::string peerSends; // from the plain peer as soon as it has a connection
        bool peerCloses;       // then it closes
        int error;
    };
    // The last two literals contain a zero byte, so their length is given explicitly; built from a
    // plain char pointer, the string would stop at that zero.
    const Case cases[] = {
        {"server gets an HTTP request", TlsRole::Server, "GET / HTTP/1.0\r\n\r\n", false, tlsHandshakeFailed},
        {"server gets a huge record", TlsRole::Server, "\x16\x03\x01\xff\xff" + patterned(70000, 3), false,
         tlsHandshakeFailed},
        {"server's client leaves mid-handshake", TlsRole::Server, std::string("\x16\x03\x01\x00\x40", 5), true,
         tlsClosedInHandshake},
        {"client gets an FTP greeting", TlsRole::Client, "220 Welcome\r\n", false, tlsHandshakeFailed},
        {"client's server closes at once", TlsRole::Client, "", true, tlsClosedInHandshake},
    };
    auto serverCtx = serverContext();
    auto clientCtx = clientContext(false);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Listener listener(loop);
        TWSocket connecting(loop);
        std::unique_ptr<Recorder> ours;
        // The peer sends its case bytes as soon as it has the connection, then closes if the case
        // says so.
        auto playPeer = [&](TCustomWSocket& peer) {
            if (!k.peerSends.empty())
                peer.SendStr(k.peerSends);
            if (k.peerCloses)
                peer.Close();
        };
        if (k.ours == TlsRole::Server) {
            listener.onAccept = [&](TWSocket& server) {
                ours = std::make_unique<Recorder>(server);
                server.StartTls(TlsRole::Server, *serverCtx);
            };
            connecting.OnSessionConnected = [&](TCustomWSocket& s, int) { playPeer(s); };
        } else {
            ours = std::make_unique<Recorder>(connecting);
            connecting.OnSessionConnected = [&](TCustomWSocket& s, int) {
                s.StartTls(TlsRole::Client, *clientCtx, "localhost");
            };
            listener.onAccept = [&](TWSocket& peer) { playPeer(peer); };
        }
        connecting.SetAddr("127.0.0.1");
        connecting.SetPort(listener.port());
        connecting.Connect();
        // The Recorder for the server role only exists after the accept, so its presence is
        // checked before its close.
        ASSERT_TRUE(runUntil(loop, [&] { return ours && ours->closed != kNotYet; }, kEventMs));
        // OnTlsDone and the close carry the same error, in the order T then C, and TLS is no
        // longer active afterwards.
        EXPECT_EQ(ours->tlsDone, k.error);
        EXPECT_EQ(ours->closed, k.error);
        EXPECT_EQ(ours->order, "TC");
        EXPECT_FALSE(ours->socket.TlsInfo().active);
        // When ours is the server, the connecting socket is the plain peer; closing it ends that
        // side before the next case.
        connecting.Close();
    }
}

// Each case ends the client in a different way. The server must always get one clean close after
// all the client's last bytes, with Receive returning 0 at least once; close_notify is seen on
// every path except Abort.
TEST_F(TlsSocketTest, EachWayOfEndingGivesItsCloseEvent)
{
    struct Case {
        const char* name;
        // The client has bytes of the server unread when it ends (a sending
        // client that never reads TLS 1.3 session tickets): the system would
        // answer the close with a reset and throw away what the client's
        // system still holds for the server.
        bool unreadOnClient;
        std::function<void(TWSocket& client)> end;
        bool serverSeesCloseNotify;
    };
    const Case cases[] = {
        {"client closes: close_notify, then FIN", false, [](TWSocket& c) { c.Close(); }, true},
        {"client closes with the server's bytes unread", true, [](TWSocket& c) { c.Close(); }, true},
        {"client shuts its side down", false, [](TWSocket& c) { c.ShutDown(1); }, true},
        {"client aborts: a bare FIN", false, [](TWSocket& c) { c.Abort(); }, false},
    };
    auto serverCtx = serverContext();
    auto clientCtx = clientContext(false);
    Listener listener(loop);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c;
        connectTls(listener, c, *serverCtx, *clientCtx);
        // What was sent just before the end arrives before it.
        const std::string last = patterned(300000, 4);
        if (k.unreadOnClient) {
            // The server is paused, so it does not read. The client's bytes wait in the system
            // while "never read" heads for the client.
            c.server->Pause(); // the client's last bytes wait in its system
            c.client->Send(last.data(), static_cast<int>(last.size()));
            ASSERT_TRUE(runUntil(loop, [&] { return c.client->AllSent(); }, kEventMs));
            c.server->SendStr("never read");
            // No loop turn runs between here and the end, so the client ends with these bytes
            // unread.
            ASSERT_GT(c.client->RcvdCount(), 0);
        } else {
            // Reading "go" also takes in anything the server sent before it, such as TLS 1.3
            // session tickets, so the client ends with nothing unread.
            c.server->SendStr("go"); // read: nothing is left unread on the client
            ASSERT_TRUE(runUntil(loop, [&] { return c.clientEvents->data == "go"; }, kEventMs));
            c.client->Send(last.data(), static_cast<int>(last.size()));
            ASSERT_TRUE(runUntil(loop, [&] { return c.client->AllSent(); }, kEventMs));
        }
        k.end(*c.client);
        // Resume is called in every case; in the unread case, this is when the server starts
        // reading the client's last bytes and then the end.
        c.server->Resume();
        ASSERT_TRUE(runUntil(loop, [&] { return c.serverEvents->closed != kNotYet; }, kEventMs));
        EXPECT_EQ(c.serverEvents->closed, 0);
        EXPECT_EQ(c.serverEvents->closeNotify, k.serverSeesCloseNotify);
        EXPECT_EQ(c.serverEvents->data.size(), last.size());
        EXPECT_TRUE(c.serverEvents->data == last);
        EXPECT_EQ(c.serverEvents->closedCount, 1);
        // endsRead counts Receive calls that returned 0: the reader must see the end of the
        // stream, not only the close event.
        EXPECT_GE(c.serverEvents->endsRead, 1) << "the close came without Receive returning 0 first";
        // The client must reach the closed state too before the next case starts on the same
        // listener.
        ASSERT_TRUE(runUntil(loop, [&] { return c.client->State() == wsClosed; }, kEventMs));
    }
}

TEST_F(TlsSocketTest, ACutOrChangedRecordClosesWithAnError)
{
    struct Case {
        const char* name;
        std::function<bool(std::string&)> tamper;
        int error;
    };
    // The cut keeps the first 100 bytes of the record and returns false, so the relay closes the
    // client's side in the middle of a record. The change flips one bit in a byte in the middle of
    // the chunk, so the record no longer authenticates.
    const Case cases[] = {
        {"cut inside a record", [](std::string& chunk) { chunk.resize(100); return false; }, tlsTruncated},
        {"a byte changed", [](std::string& chunk) { chunk[chunk.size() / 2] ^= 0x20; return true; }, tlsBadRecord},
    };
    auto serverCtx = serverContext();
    auto clientCtx = clientContext(false);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Listener listener(loop);
        Relay relay(loop, listener.port());
        Connection c;
        // The last argument sends the client to the relay instead of the listener, so the server's
        // records pass through tamper.
        connectTls(listener, c, *serverCtx, *clientCtx, "localhost", {}, relay.port());
        ASSERT_EQ(c.clientEvents->tlsDone, 0);
        // What the server sent after its handshake (TLS 1.3 tickets) has passed.
        c.server->SendStr("x");
        ASSERT_TRUE(runUntil(loop, [&] { return c.clientEvents->data == "x"; }, kEventMs));
        // Cleared so the check below shows that no part of the altered record was delivered as
        // plaintext.
        c.clientEvents->data.clear();
        relay.tamper = k.tamper;
        // 10000 bytes is under TLS's 16384-byte record limit, so the payload fits in one record.
        c.server->SendStr(patterned(10000, 5)); // one record, in one chunk on loopback
        ASSERT_TRUE(runUntil(loop, [&] { return c.clientEvents->closed != kNotYet; }, kEventMs));
        EXPECT_EQ(c.clientEvents->closed, k.error);
        EXPECT_TRUE(c.clientEvents->data.empty());
        EXPECT_FALSE(c.clientEvents->errorText.empty());
        // The client's close makes the relay close its upstream side, which ends the server's
        // connection.
        ASSERT_TRUE(runUntil(loop, [&] { return c.server->State() == wsClosed; }, kEventMs));
    }
}

// Plaintext the TLS layer holds raises no readiness of the system: it must be
// delivered all the same, also to a reader that takes little at a time, one
// call per turn, and after a pause.
TEST_F(TlsSocketTest, PlaintextHeldByTlsIsDeliveredToSlowAndPausedReaders)
{
    auto serverCtx = serverContext();
    auto clientCtx = clientContext(false);
    Listener listener(loop);

    Connection slow;
    connectTls(listener, slow, *serverCtx, *clientCtx);
    // With wsoNoReceiveLoop, each OnDataAvailable makes one Receive. The new Recorder reads 1000
    // bytes at a time, so 200000 bytes take 200 calls, and the rest of each record waits inside
    // TLS with no readiness from the system. Its constructor replaces the socket's handlers before
    // the old Recorder is deleted.
    slow.client->ComponentOptions = wsoNoReceiveLoop;
    slow.clientEvents = std::make_unique<Recorder>(*slow.client, 1000);
    const std::string payload = patterned(200000, 6);
    slow.server->SendStr(payload);
    ASSERT_TRUE(runUntil(loop, [&] { return slow.clientEvents->data.size() == payload.size(); }, kEventMs));
    EXPECT_TRUE(slow.clientEvents->data == payload);

    Connection paused;
    connectTls(listener, paused, *serverCtx, *clientCtx);
    paused.clientEvents = std::make_unique<Recorder>(*paused.client, 1000);
    // The reader pauses itself after its first 1000-byte read, leaving plaintext held by TLS.
    paused.clientEvents->afterRead = [](TCustomWSocket& s) { s.Pause(); };
    const std::string small = patterned(60000, 7);
    paused.server->SendStr(small);
    ASSERT_TRUE(runUntil(loop, [&] { return paused.server->AllSent() && !paused.clientEvents->data.empty(); },
                         kEventMs));
    // The loop runs for up to 1000 turns without waiting, stopping early once runOnce returns
    // false, to give held data every chance to arrive while paused.
    for (int turns = 0; turns < 1000 && loop.runOnce(0); ++turns) {
    }
    // Exactly 1000 bytes: the one read before the pause, and nothing while paused.
    EXPECT_EQ(paused.clientEvents->data.size(), 1000u) << "data came while paused";
    // afterRead is cleared before Resume, so the rest of the 60000 bytes arrive without pausing
    // again.
    paused.clientEvents->afterRead = nullptr;
    paused.client->Resume();
    ASSERT_TRUE(runUntil(loop, [&] { return paused.clientEvents->data.size() == small.size(); }, kEventMs));
    EXPECT_TRUE(paused.clientEvents->data == small);

    // A running transfer paused after every read, and resumed.
    Connection toggled;
    connectTls(listener, toggled, *serverCtx, *clientCtx);
    // This Recorder reads at most 65536 bytes per call and pauses after each read. 4 MiB / 65536 =
    // 64, so at least 64 pause-and-resume rounds are needed.
    toggled.clientEvents->afterRead = [](TCustomWSocket& s) { s.Pause(); };
    const std::string big = patterned(4 * 1024 * 1024, 9);
    toggled.server->Send(big.data(), static_cast<int>(big.size()));
    int pauses = 0;
    while (toggled.clientEvents->data.size() < big.size()) {
        // Each round waits for the pause caused by a read, then resumes it; with no pause, the
        // wait fails the test.
        ASSERT_TRUE(runUntil(loop, [&] { return toggled.client->Paused(); }, kEventMs));
        ++pauses;
        toggled.client->Resume();
    }
    EXPECT_TRUE(toggled.clientEvents->data == big);
    EXPECT_GE(pauses, 64);
}

} // namespace
