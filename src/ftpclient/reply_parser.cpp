/*
 * Parses FTP server reply lines and builds the texts the client sends or shows, using bounded
 * scans over string_views. parseReplyCode decides what opens a reply, and isFinalReplyLine and
 * endsMultiLineReply are built on it. The size, quoted-path and passive-port parsers each skip the
 * leading code themselves and read what follows. They share readNumber, so a long run of digits
 * cannot overflow. The PORT, EPRT, statistics and line-splitting helpers stand on their own.
 */
#include "ftpclient/reply_parser.h"

#include "ftpclient/ftp_types.h"

namespace vesk2::ftpclient {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading digits of `text` from `pos` as a bounded number (a long run of
// digits saturates instead of overflowing).
std::int64_t readNumber(std::string_view text, std::size_t& pos)
{
    // Digits are added only while value is below 10^17, so the result stays near 10^18 at most,
    // well inside int64. Later digits are still consumed, so pos ends after the whole run.
    constexpr std::int64_t kCap = 100'000'000'000'000'000LL;
    std::int64_t value = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        if (value < kCap)
            value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return value;
}

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

} // namespace

std::optional<ReplyCode> parseReplyCode(std::string_view line)
{
    // Three digits are required before line[3] is looked at, which keeps every index below in
    // range.
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]))
        return std::nullopt;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return std::nullopt;
    ReplyCode reply;
    reply.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // Codes such as 000 or 600 pass the digit checks but are refused here. Only kCodePublicKey is
    // let through outside 100 to 599.
    if ((reply.code < 100 || reply.code > 599) && reply.code != kCodePublicKey)
        return std::nullopt;
    reply.continuation = line.size() > 3 && line[3] == '-';
    return reply;
}

bool isFinalReplyLine(std::string_view line)
{
    const auto reply = parseReplyCode(line);
    return reply && !reply->continuation;
}

bool endsMultiLineReply(std::string_view line, int code)
{
    const auto reply = parseReplyCode(line);
    return reply && !reply->continuation && reply->code == code;
}

std::int64_t parseSizeReply(std::string_view line)
{
    std::size_t pos = 0;
    // The reply code is skipped first ("213 1048576" stops at the blank), then the separators, so
    // the number read is the one after the code. With no digits there, readNumber gives 0.
    while (pos < line.size() && isDigit(line[pos]))
        ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || isLineEnd(line[pos])))
        ++pos;
    bool negative = false;
    if (pos < line.size() && (line[pos] == '-' || line[pos] == '+')) {
        negative = line[pos] == '-';
        ++pos;
    }
    const std::int64_t value = readNumber(line, pos);
    return negative ? -value : value;
}

std::string parseQuotedPath(std::string_view line)
{
    std::size_t pos = 0;
    while (pos < line.size() && isDigit(line[pos]))
        ++pos;
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    if (pos >= line.size() || line[pos] != '"')
        return {};
    ++pos;
    std::string path;
    while (pos < line.size()) {
        if (line[pos] == '"') {
            // A doubled quote adds one quote and goes on: 257 "a""b" created yields a"b. The first
            // single quote ends the path, and with no closing quote the rest of the line is taken.
            if (pos + 1 < line.size() && line[pos + 1] == '"') {
                path += '"';
                pos += 2;
                continue;
            }
            break;
        }
        path += line[pos++];
    }
    return path;
}

std::optional<std::uint16_t> parsePassivePort(std::string_view line)
{
    std::size_t pos = line.find('(');
    if (pos == std::string_view::npos)
        return std::nullopt;
    ++pos;
    // Steps past four commas to skip the address numbers. pos then starts the first port number,
    // which ends at the fifth comma.
    for (int i = 0; i < 4; ++i) {
        pos = line.find(',', pos);
        if (pos == std::string_view::npos)
            return std::nullopt;
        ++pos;
    }
    const std::size_t comma = line.find(',', pos);
    if (comma == std::string_view::npos)
        return std::nullopt;
    const std::size_t close = line.find(')', comma + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    // Each number: optional blanks around decimal digits, nothing else.
    auto number = [](std::string_view text) -> std::optional<std::int64_t> {
        std::size_t b = 0, e = text.size();
        while (b < e && text[b] == ' ')
            ++b;
        while (e > b && text[e - 1] == ' ')
            --e;
        // Text longer than nine characters is refused, so readNumber never saturates and p1 * 256
        // + p2 stays small.
        if (b == e || e - b > 9)
            return std::nullopt;
        std::size_t p = b;
        const std::int64_t v = readNumber(text, p);
        if (p != e)
            return std::nullopt;
        return v;
    };
    const auto p1 = number(line.substr(pos, comma - pos));
    const auto p2 = number(line.substr(comma + 1, close - comma - 1));
    if (!p1 || !p2)
        return std::nullopt;
    // For (h1,h2,h3,h4,19,137) this gives 19 * 256 + 137 = 5001. A p1 of 300 wraps: 76800 mod
    // 65536 = 11264.
    return static_cast<std::uint16_t>((*p1 * 256 + *p2) % 65536);
}

std::optional<std::uint16_t> parseExtendedPassivePort(std::string_view line)
{
    const std::size_t open = line.find('(');
    // Seven characters from "(" are the least a valid reply has, which also keeps the three
    // delimiter reads below inside the line.
    if (open == std::string_view::npos || line.size() - open < 7) // "(|||1|)"
        return std::nullopt;
    const char delimiter = line[open + 1];
    if (delimiter < '!' || delimiter > '~' || isDigit(delimiter))
        return std::nullopt;
    std::size_t pos = open + 1;
    for (int i = 0; i < 3; ++i)
        if (line[pos++] != delimiter)
            return std::nullopt;
    constexpr std::size_t kMaxPortDigits = 5;
    const std::size_t digits = pos;
    // Counting stops at six digits, enough to see and refuse a run longer than five.
    while (pos < line.size() && isDigit(line[pos]) && pos - digits < kMaxPortDigits + 1)
        ++pos;
    if (pos == digits || pos - digits > kMaxPortDigits)
        return std::nullopt;
    if (pos + 1 >= line.size() || line[pos] != delimiter || line[pos + 1] != ')')
        return std::nullopt;
    std::size_t at = digits;
    // The view ends at pos, so exactly the counted digits are read. For (|||6446|) the port is
    // 6446.
    const std::int64_t port = readNumber(line.substr(0, pos), at);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

std::string buildEprtCommand(std::string_view address, std::uint16_t port)
{
    const char* family = address.find(':') == std::string_view::npos ? "1" : "2";
    return "EPRT |" + std::string(family) + "|" + std::string(address) + "|" + std::to_string(port) + "|";
}

std::string buildPortCommand(std::uint32_t localAddr, std::uint32_t remoteAddr, std::uint16_t port)
{
    constexpr std::uint32_t kLoopback = 0x7F000001;
    // Over loopback, loopback is named instead of the local address. Port 5001 is written as
    // 19,137 (5001 / 256 and 5001 % 256).
    const std::uint32_t a = remoteAddr == kLoopback ? kLoopback : localAddr;
    return "PORT " + std::to_string((a >> 24) & 0xFF) + "," + std::to_string((a >> 16) & 0xFF) + "," +
           std::to_string((a >> 8) & 0xFF) + "," + std::to_string(a & 0xFF) + "," + std::to_string(port / 256) +
           "," + std::to_string(port % 256);
}

std::string transferStatistics(std::int64_t byteCount, std::int64_t elapsedMs)
{
    if (elapsedMs < 0)
        elapsedMs = 0;
    std::string text = std::to_string(byteCount) + " bytes received/sent in " + std::to_string(elapsedMs / 1000) +
                       " seconds";
    if (elapsedMs != 0) {
        // Small counts multiply first to keep precision: 1000 bytes in 250 ms gives 4000. Larger
        // ones divide first so byteCount * 1000 cannot overflow: 1000000 bytes in 3000 ms gives
        // 333 * 1000 = 333000. The seconds are truncated, so 250 ms shows 0.
        const std::int64_t rate =
            byteCount < 32768 ? byteCount * 1000 / elapsedMs : (byteCount / elapsedMs) * 1000;
        text += " (" + std::to_string(rate) + " Bytes/sec)";
    }
    return text;
}

std::vector<std::string> splitDisplayLines(std::string_view block)
{
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < block.size()) {
        std::size_t j = i;
        while (j < block.size() && !isLineEnd(block[j]))
            ++j;
        pieces.emplace_back(block.substr(i, j - i));
        // A whole run of CR and LF is skipped at once, so blank lines give no pieces: "a\r\n\r\nb"
        // gives a and b. A block starting "\nx" gives an empty piece then x, because the first
        // piece is cut before any skipping.
        while (j < block.size() && isLineEnd(block[j]))
            ++j;
        i = j;
    }
    return pieces;
}

} // namespace vesk2::ftpclient
