// TLS inside the socket against OpenSSL's own programs, started by the test
// on 127.0.0.1: s_client talks to our server socket, our client socket
// fetches a file from s_server, and each resumes its first session.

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

// Adds a per-test log file, handed to each ChildProcess, where the openssl program's output goes;
// SetUp deletes any log left behind, so log() shows only what this test's child wrote.
class TlsPeerTest : public TlsSocketTest {
protected:
    void SetUp() override
    {
        TlsSocketTest::SetUp();
        m_log = file("peer.log");
        std::filesystem::remove(m_log);
    }
    std::string log() const { return vesk2::test::readWholeFile(m_log); }
    std::string m_log;
};

// For each version, s_client connects twice: the first run saves its session with -sess_out and
// the second offers it with -sess_in. Our server socket greets after its handshake and closes once
// it has read "bye\n".
TEST_F(TlsPeerTest, OpensslClientTalksToOurServerAndResumes)
{
    for (const TlsVersion version : {TlsVersion::Tls12, TlsVersion::Tls13}) {
        SCOPED_TRACE(versionName(version));
        auto serverCtx = serverContext(only(version));
        Listener listener(loop);
        std::vector<std::unique_ptr<Recorder>> servers;
        // Each accepted connection gets its own Recorder, kept in servers, because the socket's
        // handlers point at that Recorder for as long as the listener holds the socket.
        listener.onAccept = [&](TWSocket& server) {
            servers.push_back(std::make_unique<Recorder>(server));
            Recorder& r = *servers.back();
            r.afterTlsDone = [](TCustomWSocket& s) { s.SendStr("hello from vesk2\n"); };
            // Closing here is what ends s_client: with -ign_eof it keeps running after its piped
            // input runs out, until the connection closes.
            r.afterRead = [&r](TCustomWSocket& s) {
                if (r.data.find("bye\n") != std::string::npos && s.State() == wsConnected)
                    s.Close();
            };
            server.StartTls(TlsRole::Server, *serverCtx);
        };
        const std::string flag = version == TlsVersion::Tls12 ? "-tls1_2" : "-tls1_3";
        const std::string session = file("client.session");
        // Deleted so the first run starts without a session and writes a fresh one for the second
        // run to read.
        std::filesystem::remove(session);
        for (const bool resume : {false, true}) {
            SCOPED_TRACE(resume ? "resuming" : "first");
            std::filesystem::remove(m_log);
            const std::string sessionFlag = (resume ? " -sess_in " : " -sess_out ") + session;
            vesk2::test::ChildProcess client({"sh", "-c",
                                              "printf 'hello from s_client\\nbye\\n' | openssl s_client -connect 127.0.0.1:" +
                                                  listener.port() + " " + flag + " -ign_eof" + sessionFlag},
                                             m_log);
            // The child exits only after our close, so the server Recorder's close is waited for
            // next.
            ASSERT_TRUE(runUntil(loop, [&] { return !client.running(); }, kPeerMs)) << log();
            ASSERT_FALSE(servers.empty());
            Recorder& server = *servers.back();
            ASSERT_TRUE(runUntil(loop, [&] { return server.closed != kNotYet; }, kEventMs));
            EXPECT_EQ(server.tlsDone, 0);
            EXPECT_EQ(server.data, "hello from s_client\nbye\n");
            EXPECT_NE(log().find("hello from vesk2"), std::string::npos) << log();
            EXPECT_EQ(server.info.protocol, versionName(version));
            EXPECT_EQ(server.info.resumed, resume);
            // s_client prints "New, " or "Reused, " on its session line, which shows from its own
            // side whether the session was resumed.
            EXPECT_NE(log().find(resume ? "Reused, " : "New, "), std::string::npos) << log();
        }
    }
}

// s_server -WWW serves files relative to its working directory, which is why it is started after
// cd into s_dir. The body is 3 MiB plus 3 bytes. Each version gets its own server on a free port,
// and our client fetches the file twice, resuming the first session on the second fetch.
TEST_F(TlsPeerTest, OurClientFetchesAFileFromOpensslServerAndResumes)
{
    const std::string body = patterned(3 * 1024 * 1024 + 3, 8);
    std::ofstream(file("big.bin"), std::ios::binary) << body;
    for (const TlsVersion version : {TlsVersion::Tls12, TlsVersion::Tls13}) {
        SCOPED_TRACE(versionName(version));
        const int port = vesk2::test::freeLoopbackPort();
        const std::string flag = version == TlsVersion::Tls12 ? "-tls1_2" : "-tls1_3";
        vesk2::test::ChildProcess server({"sh", "-c",
                                          "cd " + s_dir + " && exec openssl s_server -accept 127.0.0.1:" +
                                              std::to_string(port) + " -cert cert.pem -key key.pem -WWW " + flag},
                                         m_log);
        // The listen is only known to be ready once the port accepts; connecting earlier could be
        // refused.
        ASSERT_TRUE(vesk2::test::waitForPort(port, kPeerMs)) << log();
        auto clientCtx = clientContext(true);
        TlsSavedSession session;
        for (const bool resume : {false, true}) {
            SCOPED_TRACE(resume ? "resuming" : "first");
            TWSocket client(loop);
            Recorder events(client);
            // HTTP/1.0 makes s_server end the connection after the file, and that close ends the
            // wait below.
            events.afterTlsDone = [](TCustomWSocket& s) { s.SendStr("GET /big.bin HTTP/1.0\r\n\r\n"); };
            client.OnSessionConnected = [&](TCustomWSocket& s, int e) {
                if (e == 0)
                    s.StartTls(TlsRole::Client, *clientCtx, "localhost", resume ? session : TlsSavedSession{});
            };
            client.SetAddr("127.0.0.1");
            client.SetPort(std::to_string(port));
            client.Connect();
            // closed must be 0: the whole file arrived and the connection ended cleanly.
            ASSERT_TRUE(runUntil(loop, [&] { return events.closed != kNotYet; }, kTransferMs)) << log();
            EXPECT_EQ(events.tlsDone, 0);
            EXPECT_EQ(events.closed, 0);
            const auto headerEnd = events.data.find("\r\n\r\n");
            ASSERT_NE(headerEnd, std::string::npos) << events.data.substr(0, 200);
            // The first 15 bytes are the status line that s_server -WWW sends.
            EXPECT_EQ(events.data.substr(0, 15), "HTTP/1.0 200 ok");
            EXPECT_TRUE(events.data.substr(headerEnd + 4) == body);
            EXPECT_EQ(events.info.protocol, versionName(version));
            EXPECT_TRUE(events.info.verified) << events.info.verifyResult;
            EXPECT_EQ(events.info.resumed, resume);
            // The Recorder took the session at the first close; the second run passes it to
            // StartTls, so it must not be empty on either run.
            if (!resume)
                session = events.session;
            ASSERT_FALSE(session.empty());
        }
    }
}

} // namespace
