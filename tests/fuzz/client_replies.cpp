// The client's reply parser on whatever a server may send: every reading
// function of reply_parser.h on the input as one line, and the 227 parser on
// each line of it.

#include "ftpclient/reply_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vesk2::ftpclient;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto code = parseReplyCode(text);
    if (isFinalReplyLine(text) && (!code || code->continuation))
        std::abort(); // a final line has a code and no "-"
    (void)parseSizeReply(text);
    (void)parseQuotedPath(text);
    (void)parsePassivePort(text);

    std::size_t pieces = 0;
    for (const auto& line : splitDisplayLines(text)) {
        ++pieces;
        (void)parseReplyCode(line);
        (void)parsePassivePort(line);
        (void)parseQuotedPath(line);
        if (line.find_first_of("\r\n") != std::string_view::npos)
            std::abort(); // a piece never holds a line end
    }
    if (pieces > size + 1)
        std::abort();
    return 0;
}
