#pragma once
// One row of the transfer queue and the texts its columns hold.

#include <array>
#include <cstdint>
#include <string>

namespace vesk2::client {

// Direction column.
inline constexpr char kDirectionDownload[] = "<-";
inline constexpr char kDirectionUpload[] = "->";
inline constexpr char kDirectionDelete[] = "del";

// Status column: only "queued" entries are ever started.
inline constexpr char kStatusQueued[] = "queued";
inline constexpr char kStatusDownloading[] = "downloading";
inline constexpr char kStatusUploading[] = "uploading";
inline constexpr char kStatusDeleting[] = "deleting";

// Local of a deletion.
inline constexpr char kNotApplicable[] = "N/A";

// The row icon.
enum TQueueKind : int {
    qkDirectory = 1,
    qkFile = 2,
};

struct QueueEntry {
    std::string Local;      // full local path; "N/A" for a deletion
    std::string LocalSize;  // decimal; "0" when the local file does not exist
    std::string Direction;  // "<-", "->" or "del"
    std::string Remote;     // full remote path
    std::string RemoteSize; // decimal, "<DIR>", or "0" when unknown
    std::string Host;       // the site name when the entry was made (shown only)
    std::string Status;     // "queued", "downloading", "uploading", "deleting"
    int kind = qkFile;

    bool operator==(const QueueEntry&) const = default;
};

// The column captions, in field order (the direction column has none).
inline constexpr std::array<const char*, 7> kQueueColumns = {"Local", "Size", "", "Remote", "Size", "Host", "Status"};

// A size column as a number: a decimal integer (64-bit), anything else 0.
std::int64_t sizeValue(const std::string& text);

} // namespace vesk2::client
