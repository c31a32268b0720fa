/*
 * Names the five MLST facts and converts between their bit sets and text. kFactOrder fixes the
 * order used by the FEAT list, the OPTS confirmation and the parse; names are matched in ASCII
 * case only.
 */
#include "ftpserver/mlst_facts.h"

#include <array>

namespace vesk2::ftpserver {

namespace {

constexpr std::array<MlstFact, 5> kFactOrder = {mfType, mfSize, mfModify, mfPerm, mfUnique};

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

const char* mlstFactName(MlstFact fact)
{
    switch (fact) {
    case mfType:
        return "type";
    case mfSize:
        return "size";
    case mfModify:
        return "modify";
    case mfPerm:
        return "perm";
    case mfUnique:
        return "unique";
    }
    // Reached for a value that is not a single fact, such as a combination of bits.
    return "";
}

std::string mlstFeatureFacts(unsigned selected)
{
    std::string out;
    for (MlstFact fact : kFactOrder) {
        out += mlstFactName(fact);
        if (selected & fact)
            out += '*';
        out += ';';
    }
    return out;
}

// Splits at ';' and ORs in each known name, e.g. "Type;SIZE" gives mfType | mfSize. Empty pieces
// such as the one in ";;" match no name. A single blank or control byte anywhere makes the whole
// text invalid, even after valid names.
std::optional<unsigned> parseMlstFacts(std::string_view text)
{
    unsigned selected = 0;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view name = text.substr(0, end);
        for (char c : name) {
            if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
                return std::nullopt;
        }
        for (MlstFact fact : kFactOrder) {
            if (sameIgnoringAsciiCase(name, mlstFactName(fact)))
                selected |= fact;
        }
        // With no ';' left this was the last name, so the loop ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return selected;
}

std::string mlstFactList(unsigned selected)
{
    std::string out;
    for (MlstFact fact : kFactOrder) {
        if (selected & fact)
            out += std::string(mlstFactName(fact)) + ';';
    }
    return out;
}

} // namespace vesk2::ftpserver
