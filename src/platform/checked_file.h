#pragma once
// Opening a file exactly as a rights check saw it.
//
// A check looks at a path; the open comes later (when the data connection is
// up). In between, anyone who may rename in that directory could put a
// symbolic link in the checked place and have the open follow it elsewhere.
// So the check takes the path with every link already resolved
// (resolvedPath), and the open walks that path one component at a time
// without following any link (openWithoutLinks): a link found on the way
// makes the open fail instead of leading somewhere unchecked.

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace vesk2::platform {

// `path` (absolute) with every symbolic link resolved: the real path of an
// existing entry; for a missing one, the real path of its directory followed
// by the last component. nullopt when even the directory does not exist or
// the path is not absolute.
std::optional<std::string> resolvedPath(const std::string& path);

enum class CheckedOpenMode {
    comRead,   // read an existing file
    comCreate, // write; create the file, or empty an existing one
    comUpdate, // read and write; create the file when it is missing, keep its bytes
};

struct CheckedOpenResult {
    std::unique_ptr<std::iostream> stream; // positioned at the start
    int error = 0;                         // errno of the failure; 0 when open
    bool notRegular = false;               // something other than a regular file is there
    bool isDirectory = false;              // ... and it is a directory
    bool ok() const { return stream != nullptr; }
};

// Opens the absolute `path` without following a symbolic link anywhere on it
// (ELOOP or ENOTDIR when one is there now). Only a regular file is opened: a
// directory, FIFO or device is refused without blocking on it. For
// comUpdate, a file longer than `cutAt` (when 0 or more) is cut there.
CheckedOpenResult openWithoutLinks(const std::string& path, CheckedOpenMode mode, std::int64_t cutAt = -1);

} // namespace vesk2::platform
