#pragma once
// One row of the remote file pane, as a listing line gives it.

#include <string>
#include <vector>

namespace vesk2::client {

// The row's icon: it decides what a double-click and queueing do.
enum RemoteIcon : int {
    riDirectory = 0,
    riFile = 2,
    riLink = 3,
};

// The size detail of a directory row: queue totals and queue loading know
// directories by it.
inline constexpr char kDirMarker[] = "<DIR>";

struct RemoteRow {
    std::string name;                 // column "Name"
    int icon = riFile;
    std::vector<std::string> details; // details[0]: column "Size"; details[1]: column "Modified"

    bool operator==(const RemoteRow&) const = default;
};

} // namespace vesk2::client
