#pragma once
// Text that goes into one line a client reads (a reply, a listing line):
// control characters become "?", so a CR, LF or NUL inside a file name, a
// shortcut target or a message file can never end the line early and make up
// lines of its own. Tabs stay (they are blanks on a control connection);
// bytes from 0x80 up stay as they are (names in UTF-8 or any other encoding).

#include <string>
#include <string_view>

namespace vesk2::ftpserver {

inline std::string printableLine(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F)
            c = '?';
    }
    return out;
}

} // namespace vesk2::ftpserver
