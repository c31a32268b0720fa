/*
 * Turns listing text into RemoteRow values for a queue that has no remote pane. unixListingRows
 * splits "ls -l" style text into lines and keeps those whose mode starts with d, - or l. It takes
 * the name from the ninth blank-separated column to the end of the line, the size from the fifth
 * column and the modification text from the sixth to eighth. The two file functions read the whole
 * file through fileText. They then hand the text to the UNIX parser or, line by line, to
 * ParseMachineListingLine.
 */
#include "client/queue_listing.h"

#include "client/listing_parser.h"
#include "client/machine_listing.h"

#include <fstream>
#include <sstream>

namespace vesk2::client {

namespace {

// The start of the n-th blank-separated column of `line` (0-based), npos when
// there are fewer columns.
std::size_t columnStart(const std::string& line, int n)
{
    // Leading blanks are skipped, so column 0 is the first word. Each pass jumps over one word and
    // the run of blanks after it, so several blanks in a row count as one separator.
    std::size_t at = line.find_first_not_of(' ');
    for (int i = 0; i < n && at != std::string::npos; ++i) {
        at = line.find(' ', at);
        if (at != std::string::npos)
            at = line.find_first_not_of(' ', at);
    }
    return at;
}

std::string column(const std::string& line, int n)
{
    const std::size_t at = columnStart(line, n);
    if (at == std::string::npos)
        return {};
    // For the last column, find returns npos, and npos - at is so large that substr takes the rest
    // of the line.
    return line.substr(at, line.find(' ', at) - at);
}

} // namespace

std::vector<RemoteRow> unixListingRows(const std::string& text)
{
    std::vector<RemoteRow> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Drops the carriage return of a CRLF line end so the last column, the name, does not end
        // with it.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || (line[0] != 'd' && line[0] != '-' && line[0] != 'l'))
            continue;
        // Taking everything from column 8 to the line end keeps names with blanks whole: a line
        // whose ninth word starts "my file" gives the name "my file".
        const std::size_t nameAt = columnStart(line, 8);
        if (nameAt == std::string::npos)
            continue;
        RemoteRow row;
        row.name = line.substr(nameAt);
        if (line[0] == 'l')
            row.name = row.name.substr(0, row.name.find(" -> "));
        if (row.name == "." || row.name == "..")
            continue;
        row.icon = line[0] == 'd' ? riDirectory : line[0] == 'l' ? riLink : riFile;
        const std::string size = column(line, 4);
        // details[0] is the size column, or the directory marker for a directory row. details[1]
        // joins the three date columns with single blanks.
        row.details = {line[0] == 'd' ? std::string(kDirMarker) : size,
                       column(line, 5) + " " + column(line, 6) + " " + column(line, 7)};
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

std::string fileText(const std::string& path)
{
    // The text stays empty when the file cannot be read, so the callers get no rows.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::vector<RemoteRow> unixListingFileRows(const std::string& path) { return unixListingRows(fileText(path)); }

std::vector<RemoteRow> machineListingFileRows(const std::string& path)
{
    const std::string text = fileText(path);
    std::vector<RemoteRow> rows;
    // A line that ParseMachineListingLine rejects is skipped; accepted rows keep the file's order.
    for (std::string_view line : listingLines(text)) {
        RemoteRow row;
        if (ParseMachineListingLine(line, row))
            rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace vesk2::client
