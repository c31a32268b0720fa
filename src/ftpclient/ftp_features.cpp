/*
 * Turns the lines of a FEAT reply into a map from upper-case feature name to its parameter text.
 * Lookups upper-case the asked name the same way, so letter case never matters. fromReply filters
 * lines and names before storing them; has, parameters and names only read the map.
 */
#include "ftpclient/ftp_features.h"

namespace vesk2::ftpclient {

namespace {

// Folds only the ASCII letters a to z and ignores the locale, so names compare the same on any
// system.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

std::string upperName(std::string_view name)
{
    std::string text(name);
    for (char& c : text)
        c = upper(c);
    return text;
}

} // namespace

FtpFeatures FtpFeatures::fromReply(const std::vector<std::string>& lines)
{
    FtpFeatures features;
    for (std::string_view line : lines) {
        if (features.m_features.size() >= kMaxFeatures)
            break;
        if (line.empty() || line.front() != ' ')
            continue;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // Trailing blanks and control bytes are trimmed, including a CR left over from CRLF.
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ')
            line.remove_suffix(1);
        const std::size_t blank = line.find(' ');
        // Example: the line " MLST type*;size*;" gives the name MLST and the parameters
        // type*;size*;. A line without a blank is all name.
        const std::string_view name = line.substr(0, blank);
        if (name.empty() || name.size() > kMaxNameLength)
            continue;
        bool plain = true;
        for (char c : name)
            plain = plain && isNameChar(c);
        if (!plain)
            continue;
        std::string_view parameters = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
        while (!parameters.empty() && parameters.front() == ' ')
            parameters.remove_prefix(1);
        // emplace leaves an existing entry alone. A name repeated in any letter case keeps its
        // first parameters and does not count twice toward kMaxFeatures.
        features.m_features.emplace(upperName(name), std::string(parameters.substr(0, kMaxParametersLength)));
    }
    return features;
}

bool FtpFeatures::has(std::string_view name) const { return m_features.count(upperName(name)) != 0; }

std::string FtpFeatures::parameters(std::string_view name) const
{
    const auto it = m_features.find(upperName(name));
    return it == m_features.end() ? std::string() : it->second;
}

std::vector<std::string> FtpFeatures::names() const
{
    std::vector<std::string> all;
    all.reserve(m_features.size());
    for (const auto& entry : m_features)
        all.push_back(entry.first);
    return all;
}

} // namespace vesk2::ftpclient
