#pragma once
// Replacing a whole file without ever leaving a half-written one: the bytes go
// to a hidden sibling first, which is then renamed over the file in one step.
// A failed write (disk full, no permission) leaves the previous file as it was.

#include <string>
#include <string_view>

namespace vesk2::settings {

struct FileWriteResult {
    bool ok = false;
    std::string error; // why the file could not be written; empty when ok
};

// The sibling that replaceFile() fills before renaming it over `path`:
// "." + the file's name + ".new" in the same directory.
std::string pendingFileName(const std::string& path);

// Writes `bytes` to `path`, creating it or replacing what is there. A symbolic
// link at `path` is replaced by the file, never followed. Never throws.
FileWriteResult replaceFile(const std::string& path, std::string_view bytes);

} // namespace vesk2::settings
