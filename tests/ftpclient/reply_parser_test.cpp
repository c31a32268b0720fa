/*
 * Tests the free functions that read FTP reply lines: the code and continuation, the end of a
 * multi-line reply, SIZE, quoted paths, and PASV and EPSV ports. It also tests the functions that
 * build PORT and EPRT commands, format transfer statistics, split display text and map remote
 * names to local paths. Each test is a table of inputs and expected results, checked in a loop
 * that names the failing input.
 */
#include "ftpclient/local_file.h"
#include "ftpclient/reply_parser.h"

#include <gtest/gtest.h>

using namespace vesk2::ftpclient;

// A reply code is exactly three digits at the start of the line, from 100 to 599 or 666, followed
// by the end of the line, a blank or '-'. A '-' marks a continuation. isFinalReplyLine is true
// only for a code without one.
TEST(ReplyParser, ReplyCodeAndContinuation)
{
    struct Case {
        const char* line;
        bool hasCode;
        int code;
        bool continuation;
    };
    const Case cases[] = {
        {"220 ready", true, 220, false},
        {"220-welcome", true, 220, true},
        {"226", true, 226, false},
        {"150-", true, 150, true},
        {"599 last of the range", true, 599, false},
        {"100 first of the range", true, 100, false},
        {"666 serverkey", true, 666, false}, // a vesk2 server's answer to PUBK
        // Anything else opens no reply.
        {" 220 indented", false, 0, false},
        {"", false, 0, false},
        {"abc", false, 0, false},
        {"???", false, 0, false},
        {"2", false, 0, false},
        {"20", false, 0, false},
        {"000 zero", false, 0, false},
        {"099 below", false, 0, false},
        {"600 above", false, 0, false},
        {"999 What is this", false, 0, false},
        {"665 next to the key answer", false, 0, false},
        {"1234 four digits", false, 0, false},
        {"99999999999999999999 x", false, 0, false},
        {"-1 minus", false, 0, false},
        {"220ready", false, 0, false},
        {"2x0 letter", false, 0, false},
        {"\x1b[2J 200 ok", false, 0, false},
    };
    for (const Case& c : cases) {
        const auto reply = parseReplyCode(c.line);
        ASSERT_EQ(reply.has_value(), c.hasCode) << c.line;
        if (reply) {
            EXPECT_EQ(reply->code, c.code) << c.line;
            EXPECT_EQ(reply->continuation, c.continuation) << c.line;
        }
        EXPECT_EQ(isFinalReplyLine(c.line), c.hasCode && !c.continuation) << c.line;
    }
}

// Only the same three digits as the opening code, followed by a blank or the end of the line,
// close the reply. A line with another code, a continuation or a fourth digit does not.
TEST(ReplyParser, EndOfAReplyOfSeveralLines)
{
    struct Case {
        const char* line;
        bool ends; // the reply opened with "230-"
    };
    const Case cases[] = {
        {"230 Logged in", true},
        {"230", true},
        {"230-more text", false},
        {"220 another code", false},
        {"150 looks like a reply", false},
        {" 230 indented", false},
        {"", false},
        {"000 zero", false},
        {"2301 four digits", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(endsMultiLineReply(c.line, 230), c.ends) << c.line;
}

// The number after the code: leading blanks and tabs are skipped, a sign is allowed and trailing
// text is ignored. A missing number gives 0. 5368709120 checks that values above 32 bits survive.
TEST(ReplyParser, SizeAnswer)
{
    struct Case {
        const char* line;
        std::int64_t want;
    };
    const Case cases[] = {
        {"213 1048576", 1048576},  {"213 \t 5368709120", 5368709120LL}, {"213 -7", -7},
        {"213 +12 bytes", 12},     {"213", 0},                          {"213 none", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseSizeReply(c.line), c.want) << c.line;
}

// The path runs from the first quote to the closing one, and a doubled quote stands for one quote.
// An unterminated path runs to the end of the line, and a line with no quote gives "".
TEST(ReplyParser, QuotedPath)
{
    struct Case {
        const char* line;
        const char* want;
    };
    const Case cases[] = {
        {"257 \"/home/user\" is current directory", "/home/user"},
        {"257 \"/a\"\"b\" created", "/a\"b"},
        {"250 CWD command successful.", ""},
        {"257   \"/spaced\"", "/spaced"},
        {"257 \"/unterminated", "/unterminated"},
        {"257 \"\"", ""},
        {"257 \"\"\"\"", "\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseQuotedPath(c.line), c.want) << c.line;
}

// Only the last two numbers count, as port = p1 * 256 + p2; the four address numbers are ignored.
// A value over 255 wraps modulo 65536: (300 * 256 + 10) = 76810 gives 11274. Fewer than six
// numbers, letters, a missing ')' or a number too large to read all give no port.
TEST(ReplyParser, PassivePortIgnoresTheAddress)
{
    struct Case {
        const char* line;
        int want; // -1: no port
    };
    const Case cases[] = {
        {"227 Entering Passive Mode (10,0,0,5,4,1)", 1025},
        {"227 Entering Passive Mode (127,0,0,1,195,80).", 195 * 256 + 80},
        {"227 (1,2,3,4, 7 , 9 )", 7 * 256 + 9},
        {"227 (1,2,3,4,300,10)", (300 * 256 + 10) % 65536},
        {"227 Entering Passive Mode", -1},
        {"227 (1,2,3)", -1},
        {"227 (1,2,3,4,a,b)", -1},
        {"227 (1,2,3,4,5,6", -1},
        {"227 (1,2,3,4,99999999999999,1)", -1},
    };
    for (const Case& c : cases) {
        const auto port = parsePassivePort(c.line);
        if (c.want < 0)
            EXPECT_FALSE(port.has_value()) << c.line;
        else
            EXPECT_EQ(port.value_or(0), c.want) << c.line;
    }
}

// The answer is read from the first '(' only. The delimiter must repeat three times before the
// port and once after it. The port has at most five digits and must fall from 1 to 65535, with no
// sign or blank, and leading zeros count toward the five.
TEST(ReplyParser, ExtendedPassivePortIsReadStrictly)
{
    struct Case {
        const char* line;
        int want; // -1: no port
    };
    const Case cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"229 Entering Extended Passive Mode (|||6446|).", 6446},
        {"229 (!!!1!)", 1},
        {"229 (###65535#)", 65535},
        {"229 (|||00080|)", 80},
        {"229 ok (|||21|) (|||22|)", 21}, // the first bracket counts
        // The delimiter is the first character inside the brackets, whatever it is.
        {"229 (|||6446!)", -1},
        {"229 (!||6446|)", -1},
        {"229 (1116446|)", -1}, // a digit cannot delimit
        {"229 ( ||6446 )", -1}, // nor a blank
        {"229 (\x7f\x7f\x7f" "1\x7f)", -1}, // nor a control character
        // Protocol and address must be empty in an EPSV answer.
        {"229 (|1|127.0.0.1|6446|)", -1},
        {"229 (||127.0.0.1|6446|)", -1},
        // The port: 1 to 65535, digits only, at most five of them.
        {"229 (|||0|)", -1},
        {"229 (|||65536|)", -1},
        {"229 (|||99999|)", -1},
        {"229 (|||123456|)", -1},
        {"229 (|||000000000000000000006446|)", -1},
        {"229 (||||)", -1},
        {"229 (|||-1|)", -1},
        {"229 (|||+80|)", -1},
        {"229 (||| 80|)", -1},
        {"229 (|||80 |)", -1},
        {"229 (|||8a0|)", -1},
        // Unclosed, cut short or missing.
        {"229 (|||6446|", -1},
        {"229 (|||6446", -1},
        {"229 (|||", -1},
        {"229 (", -1},
        {"229 Entering Extended Passive Mode", -1},
        {"229 |||6446|)", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        const auto port = parseExtendedPassivePort(c.line);
        if (c.want < 0)
            EXPECT_FALSE(port.has_value()) << c.line << " gave " << port.value_or(0);
        else
            EXPECT_EQ(port.value_or(0), c.want) << c.line;
    }
}

// Protocol 1 for a dotted IPv4 address, 2 for an address with colons; the address text is copied
// as given.
TEST(ReplyParser, EprtCommandNamesTheAddressFamily)
{
    EXPECT_EQ(buildEprtCommand("132.235.1.2", 6275), "EPRT |1|132.235.1.2|6275|");
    EXPECT_EQ(buildEprtCommand("127.0.0.1", 1), "EPRT |1|127.0.0.1|1|");
    EXPECT_EQ(buildEprtCommand("::1", 65535), "EPRT |2|::1|65535|");
    EXPECT_EQ(buildEprtCommand("1080::8:800:200c:417a", 5282), "EPRT |2|1080::8:800:200c:417a|5282|");
}

// Arguments: the local address, the server's address and the port. The port splits into high and
// low bytes (1025 gives 4,1; 256 gives 1,0). For a loopback server, loopback is named even when
// the local address is another one.
TEST(ReplyParser, PortCommandNamesLoopbackForALoopbackServer)
{
    EXPECT_EQ(buildPortCommand(0x7F000001, 0x7F000001, 1025), "PORT 127,0,0,1,4,1");
    // A local address on another interface: the control connection's local address.
    EXPECT_EQ(buildPortCommand(0xC0A80102, 0xC0A80101, 65535), "PORT 192,168,1,2,255,255");
    EXPECT_EQ(buildPortCommand(0x0A000001, 0x7F000001, 256), "PORT 127,0,0,1,1,0");
}

// Seconds are whole milliseconds divided by 1000, truncated. At 0 ms the rate is left out. Below
// 32768 bytes the rate is bytes * 1000 / ms: 32767 * 1000 / 3000 gives 10922. From 32768 bytes on
// it is (bytes / ms) * 1000: 1000000 / 3000 = 333 gives 333000.
TEST(ReplyParser, StatisticsLine)
{
    struct Case {
        std::int64_t bytes;
        std::int64_t ms;
        const char* want;
    };
    const Case cases[] = {
        {1000, 500, "1000 bytes received/sent in 0 seconds (2000 Bytes/sec)"},
        {0, 0, "0 bytes received/sent in 0 seconds"},
        {5000, 0, "5000 bytes received/sent in 0 seconds"},
        {32767, 3000, "32767 bytes received/sent in 3 seconds (10922 Bytes/sec)"},
        // From 32768 bytes on the rate is (bytes div ms) * 1000.
        {1000000, 3000, "1000000 bytes received/sent in 3 seconds (333000 Bytes/sec)"},
        {5368709120LL, 10000, "5368709120 bytes received/sent in 10 seconds (536870000 Bytes/sec)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transferStatistics(c.bytes, c.ms), c.want);
}

// CR LF, LF and CR each end a line. A leading empty line is kept, but the trailing empty line in
// "x\r\n\r\n" is not, and an empty block gives no lines.
TEST(ReplyParser, DisplayFilePieces)
{
    struct Case {
        const char* block;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"\r\nx", {"", "x"}},
        {"x\r\n\r\n", {"x"}},
        {"one\ntwo\rthree", {"one", "two", "three"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitDisplayLines(c.block), c.want) << c.block;
}

// Only a single plain name is accepted. Empty names, ".", "..", any '/' and an embedded NUL are
// refused, while "..hidden" is an ordinary name.
TEST(LocalNames, RemoteNamesStayInTheirFolder)
{
    struct Case {
        std::string name;
        const char* want; // nullptr: refused
    };
    const Case cases[] = {
        {"file.txt", "/dl/file.txt"},
        {"..hidden", "/dl/..hidden"},
        {"..", nullptr},
        {".", nullptr},
        {"", nullptr},
        {"../etc/passwd", nullptr},
        {"/etc/passwd", nullptr},
        {"a/b", nullptr},
        {std::string("a\0b", 3), nullptr},
    };
    for (const Case& c : cases) {
        const auto path = localPathFor("/dl", c.name);
        if (!c.want)
            EXPECT_FALSE(path.has_value()) << c.name;
        else
            EXPECT_EQ(path.value_or(""), c.want) << c.name;
        // A trailing slash on the folder must give the same result, accepted or refused.
        EXPECT_EQ(localPathFor("/dl/", c.name), path);
    }
}
