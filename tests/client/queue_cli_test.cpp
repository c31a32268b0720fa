// `vesk2 client` with the queue operations, run as a program against our own
// headless server (with the key) and vsftpd on 127.0.0.1.

#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/vesk2_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace vesk2;

namespace {

constexpr int kCommandSeconds = 60;
const std::string kKey = "cli-queue-key";

class QueueCliTest : public test::Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        for (const char* d : {"root/a/b", "local", "data", "client"})
            std::filesystem::create_directories(path(d));
        writeFile("root/a/x", "xx");
        writeFile("root/a/y", "yyy");
        writeFile("root/a/b/z", "zzzz");
        writeFile("local/up/x", "XX");
        writeFile("local/up/b/z", "ZZZZ");
    }

    // Runs `vesk2 client` with `args`; its log (standard error) goes to `log`.
    test::CommandResult client(const std::string& args)
    {
        const std::string command = "cd " + test::shellQuote(path("")) + " && VESK2_HOME=" +
                                    test::shellQuote(path("client")) + " " + test::shellQuote(test::vesk2Binary()) +
                                    " client " + args + " 2>>" + test::shellQuote(path("client.log"));
        return test::runCommand(command, kCommandSeconds);
    }

    // Both trees through the queue: a/ arrives as local/a, local/up as root/up.
    void treesBothWays(const std::string& address, const std::string& extra)
    {
        ASSERT_EQ(client(address + " --get-tree " + path("root/a") + " " + path("local") + extra).exitCode, 0)
            << readFile("client.log");
        EXPECT_EQ(readFile("local/a/x"), "xx");
        EXPECT_EQ(readFile("local/a/y"), "yyy");
        EXPECT_EQ(readFile("local/a/b/z"), "zzzz");
        ASSERT_EQ(client(address + " --put-tree local/up " + path("root") + extra).exitCode, 0) << readFile("client.log");
        EXPECT_EQ(readFile("root/up/x"), "XX");
        EXPECT_EQ(readFile("root/up/b/z"), "ZZZZ");
    }

    // A queue saved with ";": a resumed download and a deletion; the
    // confirmation box's default (Resume for a shorter local file) is taken.
    void savedQueue(const std::string& address, const std::string& extra)
    {
        writeFile("root/big", std::string(100000, 'q'));
        writeFile("local/big", std::string(40000, 'q'));
        writeFile("root/gone", "g");
        writeFile("jobs.queue", path("local/big") + ";40000;<-;" + path("root/big") + ";100000;S;queued\r\n" +
                                    "N/A;0;del;" + path("root/gone") + ";1;S;queued\r\n");
        ASSERT_EQ(client(address + " --queue " + path("jobs.queue") + extra).exitCode, 0) << readFile("client.log");
        EXPECT_EQ(readFile("local/big"), std::string(100000, 'q'));
        EXPECT_FALSE(std::filesystem::exists(path("root/gone")));
        EXPECT_NE(readFile("client.log").find("REST 40000"), std::string::npos) << readFile("client.log");

        // A file that cannot be deleted fails the command.
        EXPECT_EQ(client(address + " --delete " + path("root/nothing") + extra).exitCode, 1);
    }
};

TEST_F(QueueCliTest, OwnServerWithTheKey)
{
    test::Vesk2ServerProcess server(path("data"), path("root"), {{"user", "pass", kKey, "", {}}},
                                    path("server.log"));
    ASSERT_EQ(server.error(), "") << readFile("server.log");
    const std::string address = "ftp://user:pass@127.0.0.1:" + std::to_string(server.port()) + "/";
    const std::string key = " --key " + kKey + " --mandatory";
    treesBothWays(address, key);
    EXPECT_NE(readFile("client.log").find("Encryption Successfully negotiated."), std::string::npos);
    savedQueue(address, key);
}

TEST_F(QueueCliTest, Vsftpd)
{
    if (!test::haveTool("vsftpd"))
        GTEST_SKIP() << "vsftpd is not installed";
    std::filesystem::create_directories(path("empty"));
    const int port = test::freeLoopbackPort();
    const int pasv = test::freeLoopbackPort();
    writeFile("vsftpd.conf", "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                             "listen_port=" + std::to_string(port) + "\n"
                             "background=NO\nanonymous_enable=YES\nno_anon_password=YES\n"
                             "anon_root=" + path("root") + "\n"
                             "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                             "anon_other_write_enable=YES\nanon_umask=022\nlocal_enable=NO\npasv_enable=YES\n"
                             "pasv_min_port=" + std::to_string(pasv) + "\n"
                             "pasv_max_port=" + std::to_string(pasv) + "\n"
                             "port_enable=YES\nconnect_from_port_20=NO\n"
                             "secure_chroot_dir=" + path("empty") + "\n"
                             "run_as_launching_user=YES\nseccomp_sandbox=NO\nisolate=NO\n"
                             "isolate_network=NO\nxferlog_enable=NO\n");
    test::ChildProcess vsftpd({"vsftpd", path("vsftpd.conf")}, path("vsftpd.log"));
    ASSERT_TRUE(test::waitForPort(port) && vsftpd.running()) << readFile("vsftpd.log");
    const std::string address = "ftp://127.0.0.1:" + std::to_string(port) + "/";
    treesBothWays(address, " --passive");
    savedQueue(address, " --passive");
}

TEST(QueueCliOptions, WrongCombinationsAreRefused)
{
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {"ftp://h/ --get-tree a", "--get-tree needs two directories"},
        {"ftp://h/ --get-tree a b --resume", "--append and --resume go with --get and --put"},
        {"ftp://h/f --ls --auto-skip", "--auto-resume and --auto-skip go with the queue operations"},
        {"ftp://h/ --delete x --queue q", "give only one of"},
    };
    for (const Case& c : cases) {
        const test::CommandResult r =
            test::runCommand(test::shellQuote(test::vesk2Binary()) + " client " + c.args + " 2>&1", kCommandSeconds);
        EXPECT_EQ(r.exitCode, 2) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.error), std::string::npos) << c.args << "\n" << r.output;
    }
}

} // namespace
