// A passive data connection that the client resets (SO_LINGER 0) before the
// server has taken it, after, or right after the transfer command's 150: the
// transfer ends with its failure reply, in order, and the session goes on.

#include "data_test_support.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace vesk2;
using namespace vesk2::test;

namespace {

namespace fs = std::filesystem;

// Larger than everything the system's socket buffers can hold: a download
// of it can only end by the reset, never by having handed over all its data.
constexpr std::uintmax_t kBeyondBuffers = 64ull << 20;
constexpr int kReplyWaitMs = 10000;

// A plain socket connected to the address of a 227 reply, and reset.
class ResettingPeer {
public:
    ~ResettingPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Connects; the system completes the handshake whether or not the
    // server has accepted yet.
    void connectTo(const std::string& reply227)
    {
        int n[6] = {};
        const std::size_t open = reply227.find('(');
        ASSERT_NE(open, std::string::npos) << reply227;
        ASSERT_EQ(std::sscanf(reply227.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &n[0], &n[1], &n[2], &n[3], &n[4],
                              &n[5]),
                  6)
            << reply227;
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl((static_cast<std::uint32_t>(n[0]) << 24) | (static_cast<std::uint32_t>(n[1]) << 16) |
                                   (static_cast<std::uint32_t>(n[2]) << 8) | static_cast<std::uint32_t>(n[3]));
        to.sin_port = htons(static_cast<std::uint16_t>(n[4] * 256 + n[5]));
        ASSERT_EQ(::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    }

    // Closes abortively: the server gets a reset instead of an end of stream.
    void reset()
    {
        ASSERT_GE(m_fd, 0);
        const linger abortive{1, 0};
        ASSERT_EQ(::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// When the reset happens, seen from the server.
enum class ResetAt {
    raBeforeAccept,  // connected and reset before the server's loop ran again
    raAfterAccept,   // the server took the connection and holds it for the command
    raAfterOpening,  // the command has answered 150 and waits for the connection
};

const char* resetAtName(ResetAt at)
{
    switch (at) {
    case ResetAt::raBeforeAccept:
        return "reset before accept";
    case ResetAt::raAfterAccept:
        return "reset after accept";
    case ResetAt::raAfterOpening:
        return "reset after 150";
    }
    return "?";
}

class DataResetTest : public DataPathFixture {
protected:
    void SetUp() override
    {
        DataPathFixture::SetUp();
        writeFile("huge.bin", "");
        fs::resize_file(path("huge.bin"), kBeyondBuffers);
        writeFile("small.bin", patternBytes(5000, 11));
    }

    // A listing as large as huge.bin, so that it too can only end by the reset.
    void useHugeListing(bool on)
    {
        if (!on) {
            server->OnBuildDirectory = nullptr;
            return;
        }
        server->OnBuildDirectory = [this](ftpserver::TFtpServer&, ftpserver::TFtpCtrlSocket& c, std::string&,
                                          bool) {
            c.XferStream = std::make_unique<std::fstream>(path("huge.bin"), std::ios::in | std::ios::binary);
            c.StreamOwned = true;
        };
    }

    // Every reply after `from`, once the command has had its final one (or
    // the deadline passed).
    std::vector<std::string> repliesFrom(std::size_t from)
    {
        runUntil(
            loop,
            [&] {
                return ctrl->lines.size() > from &&
                       (ctrl->lines[from].rfind("150 ", 0) != 0 || ctrl->lines.size() >= from + 2);
            },
            kReplyWaitMs);
        return {ctrl->lines.begin() + static_cast<std::ptrdiff_t>(from), ctrl->lines.end()};
    }

    // PASV, a connection reset at `at`, and `command`: the command's replies.
    std::vector<std::string> transferOverResetConnection(const std::string& command, ResetAt at)
    {
        lastPasv = ctrl->command("PASV");
        EXPECT_EQ(lastPasv.rfind("227 Entering Passive Mode (", 0), 0u) << lastPasv;
        ResettingPeer peer;
        const std::size_t before = ctrl->lines.size();
        switch (at) {
        case ResetAt::raBeforeAccept:
            peer.connectTo(lastPasv);
            peer.reset();
            ctrl->send(command + "\r\n");
            break;
        case ResetAt::raAfterAccept:
            peer.connectTo(lastPasv);
            EXPECT_TRUE(runUntil(loop, [&] { return session().PassiveLinked; }, kReplyWaitMs))
                << "the server did not take the connection";
            peer.reset();
            ctrl->send(command + "\r\n");
            break;
        case ResetAt::raAfterOpening:
            ctrl->send(command + "\r\n");
            EXPECT_TRUE(ctrl->waitLines(before + 1, kReplyWaitMs));
            EXPECT_TRUE(session().PassiveStartPending) << "the command must wait for the connection";
            peer.connectTo(lastPasv);
            peer.reset();
            break;
        }
        return repliesFrom(before);
    }
};

TEST_F(DataResetTest, AResetPassiveConnectionFailsItsTransferInOrder)
{
    struct Case {
        const char* command;
        const char* opening; // the 150 of the command
        const char* failed;  // its final reply
    };
    const Case cases[] = {
        {"RETR huge.bin", "150 Opening data connection for huge.bin.", "501 Cannot RETR. Error #10054"},
        {"STOR up.bin", "150 Opening data connection for up.bin.",
         "426 Connection closed; transfer aborted. Error #10054"},
        {"LIST", "150 Opening data connection for directory list.", "501 Cannot RETR. Error #10054"},
    };
    const ResetAt timings[] = {ResetAt::raBeforeAccept, ResetAt::raAfterAccept, ResetAt::raAfterOpening};
    const std::string small = readFile("small.bin");
    for (const Case& tc : cases) {
        for (ResetAt at : timings) {
            SCOPED_TRACE(std::string(tc.command) + ", " + resetAtName(at));
            const bool listing = std::string(tc.command) == "LIST";
            useHugeListing(listing);
            const auto replies = transferOverResetConnection(tc.command, at);
            ASSERT_EQ(replies.size(), 2u) << "replies: " << ::testing::PrintToString(replies);
            EXPECT_EQ(replies[0], tc.opening);
            EXPECT_EQ(replies[1], tc.failed);
            useHugeListing(false);

            // The replies that follow are not shifted by one.
            EXPECT_EQ(ctrl->command("NOOP after"), "200 Ok. Parameter was 'after'.");
            EXPECT_FALSE(session().DataLinkOpen);
            EXPECT_FALSE(session().PassiveStartPending);

            // And a clean transfer of the same kind goes through.
            if (tc.command[0] == 'S') {
                const auto up = upload("STOR clean.bin", small, DataMode::dmPassive);
                ASSERT_EQ(up.size(), 2u);
                EXPECT_EQ(up[1], "226 File received ok");
                EXPECT_TRUE(readFile("clean.bin") == small);
            } else {
                const Download d = download(listing ? "LIST" : "RETR small.bin", DataMode::dmPassive);
                ASSERT_EQ(d.replies.size(), 2u);
                EXPECT_EQ(d.replies[1], "226 File sent ok");
                if (listing)
                    EXPECT_NE(d.data.find("small.bin"), std::string::npos) << d.data;
                else
                    EXPECT_TRUE(d.data == small);
            }
            EXPECT_EQ(ctrl->command("NOOP"), "200 Ok. Parameter was ''.");
        }
    }
    // The client's own reset connection is never mistaken for a stranger's.
    EXPECT_TRUE(std::none_of(displayed.begin(), displayed.end(),
                             [](const std::string& line) { return line.find("Refused") != std::string::npos; }));
}

} // namespace
