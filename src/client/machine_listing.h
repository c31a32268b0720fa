#pragma once
// MLSD listings (RFC 3659): one entry a line, "fact=value;...; name". Fact
// names and the values of "type" are read without regard to letter case; the
// facts used are type (file, dir, cdir, pdir, OS.unix=slink or
// OS.unix=symlink, perhaps followed by ":target"), size (sizd for a
// directory), modify (YYYYMMDDHHMMSS[.fraction], UTC) and perm.
//
// Every line is text a server sent: a line without "; " or with an empty or
// overlong name is no entry; a fact whose value makes no sense (a size that is
// not a number of bytes, a time that is no date, an unknown permission letter)
// is left out as if the server had not sent it. Times before 1900 or after
// 2200 count as such filler.

#include "client/remote_row.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk2::client {

enum class MachineEntryType { file, directory, currentDirectory, parentDirectory, link, other };

struct MachineEntry {
    std::string name;
    // A missing or unknown type (a device, say) is `other`; without a type
    // fact at all the entry is taken for a file.
    MachineEntryType type = MachineEntryType::file;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> modified; // seconds since 1970-01-01 00:00:00 UTC
    std::optional<std::string> perm;      // the letters of RFC 3659 ("adfrw", "elcmp", ...)

    bool operator==(const MachineEntry&) const = default;
};

// The most a line's facts and its name may hold.
inline constexpr std::size_t kMaxMachineFactsLength = 4096;
inline constexpr std::size_t kMaxMachineNameLength = 4096;

// One line (without its line end); nullopt when it is no entry.
std::optional<MachineEntry> parseMachineEntry(std::string_view line);

// One line into a remote pane row, as a LIST line gives it: a directory has
// the size detail "<DIR>", a file its size in bytes (empty when the server
// gave none), and the modified detail is the local time of "modify" to the
// second ("2001-01-15 13:00:00"; empty without it). The entries of the
// directory itself and its parent (cdir, pdir, ".", "..") yield no row.
bool ParseMachineListingLine(std::string_view line, RemoteRow& row);

// "YYYY-MM-DD HH:MM:SS" in local time for seconds since 1970 (UTC).
std::string machineTimeText(std::int64_t secondsSince1970);

} // namespace vesk2::client
