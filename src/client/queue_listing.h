#pragma once
// The rows of a UNIX-style listing file ("ls -l" lines, as this system's
// server and most others send), for a queue that runs without the remote
// pane (the command line). The window gives the queue the remote pane's own
// rows instead.

#include "client/remote_row.h"

#include <string>
#include <vector>

namespace vesk2::client {

// One row per line with at least nine columns whose mode starts with "d", "-"
// or "l"; "." and ".." and every other line are left out. A directory's size
// detail is "<DIR>", a link's name stops before " -> ".
std::vector<RemoteRow> unixListingRows(const std::string& text);

// The same for the listing file at `path` (no rows when it cannot be read).
std::vector<RemoteRow> unixListingFileRows(const std::string& path);

// The rows of an MLSD listing file (machine_listing.h), in its order.
std::vector<RemoteRow> machineListingFileRows(const std::string& path);

} // namespace vesk2::client
