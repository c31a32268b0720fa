#pragma once
// The remote listing parser: one LIST line into at most one row of the remote
// pane, in the listing style the server's SYST answer chose, and the order of
// the rows (ListView2Compare).
//
// Columns count from 1. A line without any blank yields no row in every
// style: the field rules need at least one.

#include "client/listing_style.h"
#include "client/remote_row.h"

#include <string>
#include <string_view>
#include <vector>

namespace vesk2::client {

// Parses one line (without its line end). Returns true and fills `row` when
// the line yields a row. A lsWindows style becomes lsWindowsUnix at the first
// line that begins with "d" or "-" (for this line and every later one).
// lsMachine lines are MLSD entries (machine_listing.h).
bool ParseListingLine(std::string_view line, TListingStyle& style, RemoteRow& row);

// Splits listing text into lines: CR LF, LF and CR each end a line.
std::vector<std::string_view> listingLines(std::string_view text);

// Whether a remote name may be queued for transfer: a name that contains "/"
// or is "." or ".." would reach outside the local folder, so it is shown but
// never queued.
bool remoteNameQueueable(std::string_view name);

// The column that orders the remote pane: 0 Name, 1 Size, 2 Modified.
enum TSortColumn : int { scolName = 0, scolSize = 1, scolModified = 2 };

// ListView2Compare: <0, 0 or >0 as `a` comes before, with or after `b`.
int ListView2Compare(const RemoteRow& a, const RemoteRow& b, int sortColumn, bool ascending);

// Orders the rows as ListView2Compare says (rows with equal keys keep their
// order). `order`, when given, receives the old index of each row.
void sortRemoteRows(std::vector<RemoteRow>& rows, int sortColumn, bool ascending,
                    std::vector<std::size_t>* order = nullptr);

// The tab-separated form of a row: name, icon kind ("dir", "file", "link"),
// the size detail and the date detail.
std::string remoteRowTsv(const RemoteRow& row);

} // namespace vesk2::client
