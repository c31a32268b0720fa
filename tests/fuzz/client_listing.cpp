// The remote listing parser on whatever a server may list: the input cut into
// lines, each line parsed in every listing style (a Windows style carried
// from line to line as a session carries it, MLSD entries among them), and
// the rows sorted by every column in both directions.

#include "client/listing_parser.h"
#include "client/machine_listing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace vesk2::client;

namespace {

constexpr TListingStyle kStyles[] = {lsGeneric, lsOwnServer, lsNetWare, lsWindows, lsWindowsUnix, lsMachine};

// An MLSD entry keeps to its bounds, and its row to the pane's shape.
void checkMachineLine(std::string_view line)
{
    const auto entry = parseMachineEntry(line);
    if (entry) {
        if (entry->name.empty() || entry->name.size() > kMaxMachineNameLength)
            std::abort();
        if (entry->size && *entry->size < 0)
            std::abort();
        if (entry->perm && entry->perm->size() > 16)
            std::abort();
    }
    RemoteRow row;
    if (ParseMachineListingLine(line, row)) {
        if (!entry || row.details.size() != 2 || row.name != entry->name || row.name == "." || row.name == "..")
            std::abort();
        if ((row.icon == riDirectory) != (entry->type == MachineEntryType::directory))
            std::abort();
        if (!row.details[1].empty() && row.details[1].size() != 19)
            std::abort(); // "YYYY-MM-DD HH:MM:SS"
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> lines = listingLines(text);
    for (std::string_view line : lines)
        checkMachineLine(line);

    for (TListingStyle start : kStyles) {
        TListingStyle style = start;
        std::vector<RemoteRow> rows;
        for (std::string_view line : lines) {
            RemoteRow row;
            if (ParseListingLine(line, style, row)) {
                (void)remoteNameQueueable(row.name);
                (void)remoteRowTsv(row);
                rows.push_back(std::move(row));
            }
        }
        for (int column : {scolName, scolSize, scolModified}) {
            for (bool ascending : {true, false}) {
                std::vector<RemoteRow> sorted = rows;
                std::vector<std::size_t> order;
                sortRemoteRows(sorted, column, ascending, &order);
                if (sorted.size() != rows.size() || order.size() != rows.size())
                    std::abort();
                for (std::size_t i = 0; i < sorted.size(); ++i)
                    if (order[i] >= rows.size() || !(rows[order[i]] == sorted[i]))
                        std::abort(); // the order names where each row came from
                for (std::size_t i = 1; i < sorted.size(); ++i)
                    if (ListView2Compare(sorted[i - 1], sorted[i], column, ascending) > 0)
                        std::abort();
            }
        }
    }
    return 0;
}
