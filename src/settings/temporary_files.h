#pragma once
// The clean-up at exit (`DeleteTemporaryFiles`): the program directory's
// temporary files go, first every "*.tmp" (account working files, listing
// files, "update.tmp"), then the key files: every "*.key" and the key-check
// files "encryption.key" + a number, which the server makes for each
// negotiating session and the client for its own check.
//
// Only regular files and symbolic links directly in the directory are
// removed; a link goes as a link and what it points to stays. Directories and
// other kinds of entries are never touched, whatever their names. Names match
// case-sensitively, as the program writes them.

#include <string>
#include <string_view>
#include <vector>

namespace vesk2::settings {

// True for a name the clean-up's first round removes ("*.tmp").
bool isTemporaryFileName(std::string_view name);

// True for a name the second round removes: "*.key", or "encryption.key"
// followed by one or more decimal digits.
bool isKeyFileName(std::string_view name);

struct TemporaryFilesResult {
    std::vector<std::string> deleted;    // names removed, in the order removed
    std::vector<std::string> notDeleted; // names that matched but could not be removed
    std::string error;                   // the directory could not be read; empty otherwise
};

// Deletes the temporary and key files of `programDir` (ending in "/" or not).
// Never throws.
TemporaryFilesResult deleteTemporaryFiles(const std::string& programDir);

} // namespace vesk2::settings
