#pragma once
// The facts MLSD and MLST tell of an entry, and which of them a session has
// chosen to see (OPTS MLST). A set of facts is a bit set of MlstFact.

#include <optional>
#include <string>
#include <string_view>

namespace vesk2::ftpserver {

// In the order every line shows them.
enum MlstFact : unsigned {
    mfType = 1u << 0,   // file, dir, cdir, pdir, or OS.unix=slink for a link
    mfSize = 1u << 1,   // bytes, of files only
    mfModify = 1u << 2, // last modification, UTC, YYYYMMDDHHMMSS
    mfPerm = 1u << 3,   // what the session may do with the entry
    mfUnique = 1u << 4, // the same for every path that reaches the same object
};
inline constexpr unsigned kAllMlstFacts = mfType | mfSize | mfModify | mfPerm | mfUnique;

// The fact's name as lines show it ("type", "size", ...).
const char* mlstFactName(MlstFact fact);

// The facts of the FEAT line: every fact the server offers, each followed by
// "*" when it is in `selected` and by ";" ("type*;size*;modify;...").
std::string mlstFeatureFacts(unsigned selected);

// The facts "OPTS MLST" selects from `text`: names separated by ";" in any
// letter case (a last ";" may be missing), unknown names ignored; an empty
// text selects none. nullopt when the text holds a blank or a control
// character, so it is no fact list.
std::optional<unsigned> parseMlstFacts(std::string_view text);

// The facts of `selected` as "OPTS MLST" confirms them: "type;size;" (empty
// when none is selected).
std::string mlstFactList(unsigned selected);

} // namespace vesk2::ftpserver
