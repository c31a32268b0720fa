/*
 * Builds the support line's mailto link: the support address with the version text as its subject,
 * percent-encoded so that spaces and other reserved characters stay inside the query.
 */
#include "dialogs/about_box.h"

#include <cctype>
#include <string_view>

namespace vesk2::dialogs {

namespace {

// Percent-encodes everything but the unreserved characters of a URI.
std::string percentEncoded(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            // Any other byte becomes "%" and two upper-case hex digits, high nibble first; a space
            // (0x20) gives "%20".
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

} // namespace

std::string supportMailUrl()
{
    return std::string("mailto:") + kSupportAddress + "?subject=" + percentEncoded(kAboutVersionText);
}

} // namespace vesk2::dialogs
