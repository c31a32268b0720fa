// The client's reply parser on whatever a server may send: every reading
// function of reply_parser.h on the input as one line, the 227 and 229
// parsers on each line of it, and the lines together as a FEAT answer.

#include "ftpclient/ftp_features.h"
#include "ftpclient/reply_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace vesk2::ftpclient;

namespace {

void checkExtendedPassive(std::string_view line)
{
    const auto port = parseExtendedPassivePort(line);
    if (port && *port == 0)
        std::abort(); // port 0 is never a data port
}

// The features of a FEAT answer stay within their bounds whatever came.
void checkFeatures(const std::vector<std::string>& lines)
{
    const FtpFeatures features = FtpFeatures::fromReply(lines);
    if (features.size() > FtpFeatures::kMaxFeatures)
        std::abort();
    for (const std::string& name : features.names()) {
        if (name.empty() || name.size() > FtpFeatures::kMaxNameLength || !features.has(name))
            std::abort();
        for (char c : name)
            if (c >= 'a' && c <= 'z')
                std::abort(); // names are kept in upper case
        if (features.parameters(name).size() > FtpFeatures::kMaxParametersLength)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto code = parseReplyCode(text);
    if (isFinalReplyLine(text) && (!code || code->continuation))
        std::abort(); // a final line has a code and no "-"
    (void)parseSizeReply(text);
    (void)parseQuotedPath(text);
    (void)parsePassivePort(text);
    checkExtendedPassive(text);

    std::size_t pieces = 0;
    const std::vector<std::string> lines = splitDisplayLines(text);
    checkFeatures(lines);
    for (const auto& line : lines) {
        ++pieces;
        (void)parseReplyCode(line);
        (void)parsePassivePort(line);
        checkExtendedPassive(line);
        (void)parseQuotedPath(line);
        if (line.find_first_of("\r\n") != std::string_view::npos)
            std::abort(); // a piece never holds a line end
    }
    if (pieces > size + 1)
        std::abort();
    return 0;
}
