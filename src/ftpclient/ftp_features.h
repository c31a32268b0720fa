#pragma once
// The extensions a server names in its answer to FEAT (RFC 2389): one feature
// a line, each line of the reply indented by one blank, a name and perhaps
// parameters ("MLST type*;size*;modify*;", "UTF8", "REST STREAM").
//
// The reply is text a server sent: names are kept only when they look like
// command names, and the set holds at most kMaxFeatures of them, however
// long the reply.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesk2::ftpclient {

class FtpFeatures {
public:
    static constexpr std::size_t kMaxFeatures = 64;
    static constexpr std::size_t kMaxNameLength = 16;
    static constexpr std::size_t kMaxParametersLength = 256;

    // The features of a 211 reply given as its lines (the first "211-" line,
    // the feature lines and the final "211 " line; any of them may be absent).
    // Lines that do not start with a blank are not features; a name that is
    // empty, too long or not made of letters, digits, "-", "_" and "." is left
    // out, and so is everything after kMaxFeatures names.
    static FtpFeatures fromReply(const std::vector<std::string>& lines);

    // Whether the server named the feature (letter case ignored).
    bool has(std::string_view name) const;
    // Its parameters as the server wrote them (cut at kMaxParametersLength);
    // empty when there are none or it was not named.
    std::string parameters(std::string_view name) const;
    // The names, in upper case and alphabetical order.
    std::vector<std::string> names() const;
    bool empty() const { return m_features.empty(); }
    std::size_t size() const { return m_features.size(); }
    void clear() { m_features.clear(); }

private:
    std::map<std::string, std::string> m_features; // upper-case name -> parameters
};

} // namespace vesk2::ftpclient
