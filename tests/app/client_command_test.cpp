// `vesk2 client` against a scripted server on 127.0.0.1 that answers with
// what no FTP server should: lines that are no replies, a reply that does not
// stop, a line longer than any reply, a connection closed in the middle of a
// command. Each such run fails, and says why in one ERROR line ahead of the
// "Disconnected From" line; the same session with sound replies succeeds.

#include "app/command_line.h"
#include "ftpclient/client_fixture.h"
#include "ftpclient/scripted_server.h"
#include "ftpclient/test_certificate.h"
#include "support/child_process.h"
#include "support/loop_runner.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vesk2;

namespace {

constexpr int kCommandMs = 60000; // far above what a run takes; a hang fails the test

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string repeatedLines(const std::string& line, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += line + "\r\n";
    return out;
}

// A listing line of a file, as a UNIX server writes it.
std::string unixFileLine(const std::string& name, std::size_t size)
{
    return "-rw-r--r--   1 ftp      ftp      " + std::to_string(size) + " Jan 01 12:00 " + name;
}

enum class Operation { ls, get, tree, passiveGet };

class ClientCommandTest : public test::Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        for (const char* d : {"home", "dl", "tree"})
            std::filesystem::create_directories(path(d));
    }

    void TearDown() override
    {
        server.reset();
        test::runFor(loop, 20);
        EXPECT_EQ(loop.watchCount(), 0u);
        Sandbox::TearDown();
    }

    // A server whose CWD and PWD keep a current directory, whose listings
    // name one file (which RETR serves as /top/a.txt), and which counts the
    // commands by verb; `fault` answers first and returns true when it has.
    using Fault = std::function<bool(const std::string& verb, int count)>;
    void startServer(const Fault& fault, const std::string& address = "127.0.0.1")
    {
        server = std::make_unique<test::ScriptedServer>(loop, address);
        server->files["file.bin"] = "the file";
        server->files["/top/a.txt"] = "a";
        server->listing = unixFileLine("a.txt", 1) + "\r\n";
        m_cwd = "/";
        m_counts.clear();
        server->hook = [this, fault](const std::string& verb, const std::string& arg) {
            if (fault && fault(verb, ++m_counts[verb]))
                return true;
            if (verb == "CWD") {
                if (arg != ".")
                    m_cwd = arg;
                server->machineListing = machineListings[m_cwd];
                server->send("250 Directory changed\r\n");
                return true;
            }
            if (verb == "PWD") {
                server->send("257 \"" + m_cwd + "\" is the current directory\r\n");
                return true;
            }
            return false;
        };
    }

    // Runs `vesk2 client` for the operation while the server answers; the
    // log lines (standard error, with any listing) and the exit code.
    struct Result {
        int exitCode = -1;
        std::vector<std::string> lines;
        std::string text;
    };
    Result client(Operation op)
    {
        const std::string url = "ftp://user:secret@127.0.0.1:" + server->port();
        // Times of MLSD listings are shown in the local time zone: UTC here.
        std::vector<std::string> argv = {"env", "VESK2_HOME=" + path("home"), "TZ=UTC0", test::vesk2Binary(),
                                         "client"};
        switch (op) {
        case Operation::ls:
            argv.insert(argv.end(), {url + "/", "--ls"});
            break;
        case Operation::get:
            argv.insert(argv.end(), {url + "/file.bin", "--get", path("dl/got.bin")});
            break;
        case Operation::passiveGet:
            argv.insert(argv.end(), {url + "/file.bin", "--get", path("dl/got.bin"), "--passive"});
            break;
        case Operation::tree:
            argv.insert(argv.end(), {url + "/", "--get-tree", "/top", path("tree"), "--passive"});
            break;
        }
        std::filesystem::remove(path("client.log"));
        Result result;
        {
            test::ChildProcess child(argv, path("client.log"));
            if (!test::runUntil(loop, [&] { return !child.running(); }, kCommandMs)) {
                ADD_FAILURE() << "vesk2 client still runs after " << kCommandMs << " ms";
                return result;
            }
            result.exitCode = child.exitCode();
        }
        result.text = readFile("client.log");
        result.lines = test::linesOf(result.text);
        return result;
    }

    // Runs `vesk2 client ARGS` while the server answers.
    Result command(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"env", "VESK2_HOME=" + path("home"), test::vesk2Binary(), "client"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::filesystem::remove(path("client.log"));
        Result result;
        {
            test::ChildProcess child(argv, path("client.log"));
            if (!test::runUntil(loop, [&] { return !child.running(); }, kCommandMs)) {
                ADD_FAILURE() << "vesk2 client still runs after " << kCommandMs << " ms";
                return result;
            }
            result.exitCode = child.exitCode();
        }
        result.text = readFile("client.log");
        result.lines = test::linesOf(result.text);
        return result;
    }

    static std::vector<std::string> errorLines(const Result& r)
    {
        std::vector<std::string> errors;
        for (const std::string& line : r.lines)
            if (startsWith(line, "ERROR "))
                errors.push_back(line);
        return errors;
    }

    net::EventLoop loop;
    std::unique_ptr<test::ScriptedServer> server;
    // What MLSD sends in each directory (set server->features to offer it).
    std::map<std::string, std::string> machineListings;

private:
    std::string m_cwd = "/";
    std::map<std::string, int> m_counts;
};

} // namespace

TEST_F(ClientCommandTest, ServerFaultsFailWithOneErrorLineBeforeTheDisconnect)
{
    struct Case {
        const char* name;
        Operation op;
        // The server's fault: the reply (raw bytes) to the count-th command
        // of the verb; an empty reply closes the connection instead.
        const char* verb;
        int count;
        std::string reply;
        const char* wantError; // the ERROR line starts with it
    };
    const Case cases[] = {
        {"USER answered ???", Operation::get, "USER", 1, "???\r\n", "ERROR 500 Invalid reply from the server: ???"},
        {"PASS answered 000", Operation::ls, "PASS", 1, "000 zero\r\n",
         "ERROR 500 Invalid reply from the server: 000 zero"},
        {"PASS answered 000 in a tree", Operation::tree, "PASS", 1, "000 zero\r\n",
         "ERROR 500 Invalid reply from the server: 000 zero"},
        {"RETR answered 2", Operation::get, "RETR", 1, "2\r\n", "ERROR 500 Invalid reply from the server: 2"},
        {"first LIST of a tree answered 000", Operation::tree, "LIST", 1, "000 zero\r\n",
         "ERROR 500 Invalid reply from the server: 000 zero"},
        {"LIST of the tree answered ???", Operation::tree, "LIST", 2, "???\r\n",
         "ERROR 500 Invalid reply from the server: ???"},
        {"RETR in a tree answered 2", Operation::tree, "RETR", 1, "2\r\n",
         "ERROR 500 Invalid reply from the server: 2"},
        {"closed at RETR", Operation::get, "RETR", 1, "", "ERROR 421 The server closed the connection after RETR."},
        {"closed at the first LIST of a tree", Operation::tree, "LIST", 1, "",
         "ERROR 421 The server closed the connection after LIST."},
        {"closed at the LIST of the tree", Operation::tree, "LIST", 2, "",
         "ERROR 421 The server closed the connection after LIST."},
        {"closed at CWD into the tree", Operation::tree, "CWD", 2, "",
         "ERROR 421 The server closed the connection after CWD."},
        {"PWD answer over 4 KiB in a tree", Operation::tree, "PWD", 1,
         "257 \"/" + std::string(5000, 'p') + "\" is current\r\n",
         "ERROR 500 Reply line from the server longer than 4095 bytes"},
        {"PASS answered with lines without end", Operation::ls, "PASS", 1,
         "230-Welcome\r\n" + repeatedLines(" still here", 1200),
         "ERROR 500 Reply from the server longer than 1000 lines or 256 KiB"},
        {"PASS answered with lines without end in a tree", Operation::tree, "PASS", 1,
         "230-Welcome\r\n" + repeatedLines(" " + std::string(2000, 'x'), 200),
         "ERROR 500 Reply from the server longer than 1000 lines or 256 KiB"},
        {"FEAT answered with features without end", Operation::get, "FEAT", 1,
         "211-Features:\r\n" + repeatedLines(" FEATURE", 5000) + "211 End\r\n",
         "ERROR 500 Reply from the server longer than 1000 lines or 256 KiB"},
        {"FEAT answered ???", Operation::ls, "FEAT", 1, "???\r\n", "ERROR 500 Invalid reply from the server: ???"},
        {"closed at FEAT", Operation::tree, "FEAT", 1, "", "ERROR 421 The server closed the connection after FEAT."},
        {"EPSV answered with port 0", Operation::passiveGet, "EPSV", 1,
         "229 Entering Extended Passive Mode (|||0|)\r\n",
         "ERROR 550 FtpException: No data port in the passive answer: 229 Entering Extended Passive Mode (|||0|)"},
        {"EPSV answered with port 65536", Operation::passiveGet, "EPSV", 1, "229 (|||65536|)\r\n",
         "ERROR 550 FtpException: No data port in the passive answer: 229 (|||65536|)"},
        {"EPSV answered with mixed delimiters", Operation::passiveGet, "EPSV", 1, "229 (|||6446!)\r\n",
         "ERROR 550 FtpException: No data port in the passive answer: 229 (|||6446!)"},
        {"EPSV answered 000", Operation::passiveGet, "EPSV", 1, "000 zero\r\n",
         "ERROR 500 Invalid reply from the server: 000 zero"},
        {"closed at EPSV", Operation::passiveGet, "EPSV", 1, "",
         "ERROR 421 The server closed the connection after EPSV."},
        {"EPSV refused, PASV answered without a port", Operation::passiveGet, "PASV", 1,
         "227 Entering Passive Mode\r\n", "ERROR 550 FtpException: No data port in the passive answer: 227"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(path("tree"));
        std::filesystem::create_directories(path("tree"));
        startServer([&](const std::string& verb, int count) {
            if (verb != c.verb || count != c.count)
                return false;
            if (c.reply.empty())
                server->closeControl();
            else
                server->send(c.reply);
            return true;
        });
        const Result r = client(c.op);
        EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.text;
        std::vector<std::size_t> errors;
        std::size_t disconnected = r.lines.size();
        for (std::size_t i = 0; i < r.lines.size(); ++i) {
            if (startsWith(r.lines[i], "ERROR "))
                errors.push_back(i);
            if (startsWith(r.lines[i], "Disconnected From ") && disconnected == r.lines.size())
                disconnected = i;
        }
        ASSERT_EQ(errors.size(), 1u) << c.name << "\n" << r.text;
        EXPECT_TRUE(startsWith(r.lines[errors[0]], c.wantError)) << c.name << "\n" << r.text;
        EXPECT_LT(errors[0], disconnected) << c.name << "\n" << r.text;
        EXPECT_FALSE(std::filesystem::exists(path("dl/got.bin"))) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path("tree/top/a.txt"))) << c.name;
    }
}

TEST_F(ClientCommandTest, SoundRepliesOfSeveralLinesStillSucceed)
{
    struct Case {
        const char* name;
        Operation op;
        const char* verb;
        std::string reply;
    };
    const Case cases[] = {
        {"welcome of several lines", Operation::ls, "PASS",
         "230-Welcome\r\n230-\r\n000 text that looks like a reply\r\n150 and more\r\n230 Logged in\r\n"},
        {"SYST answer of several lines in a tree", Operation::tree, "SYST",
         "215-UNIX\r\n???\r\n215 UNIX Type: L8\r\n"},
        {"a download after a welcome of several lines", Operation::get, "PASS",
         "230-Welcome\r\n" + repeatedLines(" line", 900) + "230 Logged in\r\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(path("tree"));
        std::filesystem::create_directories(path("tree"));
        std::filesystem::remove(path("dl/got.bin"));
        startServer([&](const std::string& verb, int) {
            if (verb != c.verb)
                return false;
            server->send(c.reply);
            return true;
        });
        const Result r = client(c.op);
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.text;
        for (const std::string& line : r.lines)
            EXPECT_FALSE(startsWith(line, "ERROR ")) << c.name << "\n" << r.text;
        if (c.op == Operation::get) {
            EXPECT_EQ(readFile("dl/got.bin"), "the file") << c.name;
        }
        if (c.op == Operation::tree) {
            EXPECT_EQ(readFile("tree/top/a.txt"), "a") << c.name << "\n" << r.text;
        }
    }
}

TEST_F(ClientCommandTest, ListingsAndTreesByMlsd)
{
    // A server whose features name MLST: --ls prints the rows of its MLSD
    // listing (type, size, time in UTC here, name) and leaves out what is no
    // entry; --get-tree walks the tree by MLSD.
    const std::string root = "type=cdir;modify=20240102030405; /\r\n"
                             "type=dir;modify=20240102030405; top\r\n"
                             "type=file;size=8;modify=20240102030405.5; file.bin\r\n"
                             "no facts at all\r\n"
                             "type=file;size=huge;modify=yesterday;x=\x01\x02; odd\r\n"
                             "type=file;size=3; with space\r\n";
    struct Case {
        const char* name;
        Operation op;
        const char* mlsdReply; // nullptr: MLSD answered with the listing
        std::vector<std::string> wantRows;
        bool wantMlsdOnly;
    };
    const std::string blankSize(15, ' '), blankTime(19, ' ');
    const Case cases[] = {
        {"--ls prints the rows", Operation::ls, nullptr,
         {"d           <DIR>  2024-01-02 03:04:05  top", "-               8  2024-01-02 03:04:05  file.bin",
          "- " + blankSize + "  " + blankTime + "  odd", "-               3  " + blankTime + "  with space"},
         true},
        {"--ls after MLSD refused prints LIST's lines", Operation::ls, "500 MLSD not understood\r\n",
         {unixFileLine("a.txt", 1)}, false},
        {"--get-tree by MLSD", Operation::tree, nullptr, {}, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(path("tree"));
        std::filesystem::create_directories(path("tree"));
        startServer(nullptr);
        server->features = " MLST type*;size*;modify*;\r\n UTF8\r\n";
        server->replies["OPTS"] = "200 UTF8 set to on\r\n";
        machineListings = {{"/", root}, {"/top", "type=file;size=1;modify=20240102030405; a.txt\r\n"}};
        server->machineListing = root;
        if (c.mlsdReply)
            server->replies["MLSD"] = c.mlsdReply;
        const Result r = client(c.op);
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.text;
        for (const std::string& line : r.lines)
            EXPECT_FALSE(startsWith(line, "ERROR ")) << c.name << "\n" << r.text;
        for (const std::string& row : c.wantRows)
            EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), row), r.lines.end())
                << c.name << ": " << row << "\n" << r.text;
        EXPECT_TRUE(std::find(r.lines.begin(), r.lines.end(), "SEND -> OPTS UTF8 ON") != r.lines.end()) << c.name;
        EXPECT_EQ(r.text.find("SEND -> MLSD") != std::string::npos, true) << c.name << "\n" << r.text;
        EXPECT_EQ(r.text.find("SEND -> LIST") == std::string::npos, c.wantMlsdOnly) << c.name << "\n" << r.text;
        // Nothing of the raw MLSD lines reaches the output.
        EXPECT_EQ(r.text.find("type=file;"), std::string::npos) << c.name << "\n" << r.text;
        if (c.op == Operation::tree) {
            EXPECT_EQ(readFile("tree/top/a.txt"), "a") << c.name << "\n" << r.text;
        }
    }
}

// The TLS options that do not go together are refused before anything is sent.
TEST_F(ClientCommandTest, TlsOptionsThatDoNotGoTogether)
{
    struct Case {
        std::vector<std::string> args;
        const char* want;
    };
    const Case cases[] = {
        {{"ftps://127.0.0.1/", "--ls", "--tls-if-available"}, "ftps:// asks for TLS; --tls-if-available goes with ftp://"},
        {{"ftp://127.0.0.1/", "--ls", "--tls-explicit", "--tls-if-available"},
         "give either --tls-explicit or --tls-if-available"},
        {{"--site", "x", "--ls", "--tls-explicit"}, "with --site, TLS comes from the site's Security"},
        {{"ftp://127.0.0.1/", "--ls", "--cacert"}, "--cacert needs a value"},
        {{"ftp://127.0.0.1/", "--ls", "--insecure"}, "--insecure and --cacert go with ftps://"},
        {{"ftp://127.0.0.1/", "--ls", "--cacert", "ca.pem"}, "--insecure and --cacert go with ftps://"},
        {{"ftpx://127.0.0.1/", "--ls"}, "the address must start with ftp:// or ftps://"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.want);
        const Result r = command(k.args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.text.find(k.want), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find("Attempting to connect"), std::string::npos) << r.text;
    }
}

// A server that refuses AUTH TLS: ftps:// fails in one ERROR line before the
// login; --tls-if-available goes on in plain FTP.
TEST_F(ClientCommandTest, RefusedAuthTls)
{
    startServer(nullptr);
    server->replies["AUTH"] = "502 Not implemented\r\n";
    const std::string base = "user:secret@127.0.0.1:" + server->port() + "/";
    Result r = command({"ftps://" + base, "--ls"});
    EXPECT_EQ(r.exitCode, 1) << r.text;
    EXPECT_EQ(errorLines(r), std::vector<std::string>{"ERROR The server does not offer TLS (AUTH TLS: 502 Not implemented)"})
        << r.text;
    EXPECT_FALSE(server->hasCommand("USER"));

    startServer(nullptr);
    server->replies["AUTH"] = "502 Not implemented\r\n";
    r = command({"ftp://user:secret@127.0.0.1:" + server->port() + "/", "--ls", "--tls-if-available"});
    EXPECT_EQ(r.exitCode, 0) << r.text;
    EXPECT_TRUE(errorLines(r).empty()) << r.text;
    ASSERT_GE(server->commands.size(), 2u);
    EXPECT_EQ(server->commands[0], "AUTH TLS");
    EXPECT_EQ(server->commands[1], "USER user");
    EXPECT_NE(r.text.find("a.txt"), std::string::npos) << r.text;
}

// A certificate that cannot be verified: one ERROR line naming its
// fingerprint without --insecure; --cacert or --insecure accept it, and the
// listing comes over a protected data connection.
TEST_F(ClientCommandTest, UnverifiedCertificate)
{
    const test::TestCertificate cert = test::makeTestCertificate(dir());
    ASSERT_TRUE(cert) << cert.error;
    auto made = net::TlsContext::forServer(cert.certFile, cert.keyFile);
    ASSERT_TRUE(made) << made.error;
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--insecure"}, {"--cacert", cert.certFile}, {"--passive", "--insecure"}}) {
        const bool accepted = !extra.empty();
        SCOPED_TRACE(accepted ? extra.back() : "no option");
        startServer(nullptr);
        server->tls = made.context;
        std::vector<std::string> args = {"ftps://user:secret@127.0.0.1:" + server->port() + "/", "--ls"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = command(args);
        if (!accepted) {
            EXPECT_EQ(r.exitCode, 1) << r.text;
            const std::vector<std::string> errors = errorLines(r);
            ASSERT_EQ(errors.size(), 1u) << r.text;
            EXPECT_NE(errors[0].find("SHA-256 fingerprint " + cert.fingerprint), std::string::npos) << errors[0];
            EXPECT_NE(errors[0].find("--insecure"), std::string::npos) << errors[0];
            EXPECT_FALSE(server->hasCommand("USER"));
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << r.text;
        EXPECT_TRUE(server->controlTls);
        EXPECT_EQ(server->dataTlsConnections, 1) << r.text;
        EXPECT_NE(r.text.find("a.txt"), std::string::npos) << r.text;
    }
}

// Addresses in a URL: an IPv6 literal only in brackets, a bracket only
// around an IPv6 literal; each refusal says what is wrong.
TEST(FtpUrlTest, HostForms)
{
    struct Case {
        const char* url;
        const char* host; // nullptr: refused
        const char* port;
        const char* error; // a part of the refusal
    };
    const Case cases[] = {
        {"ftp://[::1]/", "::1", "21", nullptr},
        {"ftp://[::1]:2121/dir/f", "::1", "2121", nullptr},
        {"ftps://[::1]/", "::1", "21", nullptr},
        {"ftp://u:p@[2001:db8::5]:990/", "2001:db8::5", "990", nullptr},
        {"ftp://[::ffff:127.0.0.1]/", "::ffff:127.0.0.1", "21", nullptr},
        {"ftp://[::ffff:127.0.0.1]:21/", "::ffff:127.0.0.1", "21", nullptr},
        {"ftp://127.0.0.1:2121/", "127.0.0.1", "2121", nullptr},
        {"ftp://ftp.example.net/", "ftp.example.net", "21", nullptr},
        {"ftp://::1:2121/", nullptr, nullptr, "goes in brackets"},
        {"ftp://::1/", nullptr, nullptr, "goes in brackets"},
        {"ftp://2001:db8::5/", nullptr, nullptr, "goes in brackets"},
        {"ftp://[::1/", nullptr, nullptr, "no closing ']'"},
        {"ftp://[::1:2121/", nullptr, nullptr, "no closing ']'"},
        {"ftp://[zz::1]/", nullptr, nullptr, "is not an IPv6 address"},
        {"ftp://[127.0.0.1]/", nullptr, nullptr, "is not an IPv6 address"},
        {"ftp://[fe80::1%25eth0]/", nullptr, nullptr, "is not an IPv6 address"},
        {"ftp://[]/", nullptr, nullptr, "is not an IPv6 address"},
        {"ftp://[::1]x/", nullptr, nullptr, "only ':PORT' may follow"},
        {"ftp://[::1]:/", nullptr, nullptr, "from 1 to 65535"},
        {"ftp://[::1]:0/", nullptr, nullptr, "from 1 to 65535"},
        {"ftp://[::1]:65536/", nullptr, nullptr, "from 1 to 65535"},
        {"ftp://host]/", nullptr, nullptr, "misplaced"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto url = app::parseFtpUrl(c.url, error);
        if (!c.host) {
            EXPECT_FALSE(url) << c.url;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.url << ": " << error;
            EXPECT_NE(error.find(c.url), std::string::npos) << c.url << ": " << error; // names what was typed
            continue;
        }
        ASSERT_TRUE(url) << c.url << ": " << error;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port, c.port) << c.url;
    }
}

// `vesk2 client` at [::1]: --ls in active mode (EPRT |2|), --get in passive
// mode (EPSV), with the address in brackets in the log.
TEST_F(ClientCommandTest, ListsAndDownloadsOverIPv6)
{
    {
        net::TWSocket probe(loop);
        try {
            probe.SetAddr("::1");
            probe.SetPort("0");
            probe.Listen();
        } catch (const std::exception&) {
            GTEST_SKIP() << "no IPv6 loopback ([::1]) on this machine";
        }
        probe.Close();
    }
    struct Case {
        const char* name;
        std::vector<std::string> extra; // after the URL
        const char* path;
        const char* wantCommand;
    };
    const Case cases[] = {
        {"--ls (active)", {"--ls"}, "/", "SEND -> EPRT |2|::1|"},
        {"--get (active)", {"--get", path("dl/got.bin")}, "/file.bin", "SEND -> EPRT |2|::1|"},
        {"--get --passive", {"--get", path("dl/got.bin"), "--passive"}, "/file.bin", "SEND -> EPSV"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path("dl/got.bin"));
        startServer(nullptr, "::1");
        server->answerEpsv = true;
        server->files["file.bin"] = test::patternBytes(100000, 9);
        std::vector<std::string> args = {"ftp://user:secret@[::1]:" + server->port() + c.path};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = command(args);
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.text;
        EXPECT_TRUE(errorLines(r).empty()) << c.name << "\n" << r.text;
        const auto has = [&](const std::string& prefix) {
            return std::any_of(r.lines.begin(), r.lines.end(), [&](const std::string& l) { return startsWith(l, prefix); });
        };
        EXPECT_TRUE(has("Attempting to connect to [::1]:" + server->port())) << c.name << "\n" << r.text;
        EXPECT_TRUE(has("Connected to [::1]:" + server->port())) << c.name << "\n" << r.text;
        EXPECT_TRUE(has(c.wantCommand)) << c.name << "\n" << r.text;
        EXPECT_FALSE(has("SEND -> PASV") || has("SEND -> PORT")) << c.name << "\n" << r.text;
        if (c.extra.front() == "--ls")
            EXPECT_TRUE(has(unixFileLine("a.txt", 1))) << c.name << "\n" << r.text;
        else
            EXPECT_TRUE(readFile("dl/got.bin") == server->files["file.bin"]) << c.name;
    }
}
