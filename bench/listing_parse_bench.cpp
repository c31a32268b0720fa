// Prints how long the remote pane takes to load a 100,000-line UNIX listing:
// every line parsed into a row, then the rows ordered, for each sort column in
// both directions (each figure is one parse plus one order).

#include "client/listing_parser.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace vesk2::client;
using Clock = std::chrono::steady_clock;

namespace {

// The listing size, used both to build the text and to reserve room for the parsed rows.
constexpr int kLines = 100000;

// A listing as vsftpd writes it: directories, files of many sizes, links,
// recent and old dates, names with blanks and mixed letter case.
std::string makeListing()
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string text = "total 123456\r\n";
    unsigned seed = 12345;
    // A fixed seed and a fixed multiply-and-add step on an unsigned value, whose wrap-around is
    // defined, so every run builds exactly the same listing.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    char line[256];
    for (int i = 0; i < kLines; ++i) {
        const unsigned r = next();
        // Month and day come from different bit ranges of the same draw; days stop at 28, so every
        // month is valid.
        const char* month = months[(r >> 8) % 12];
        const unsigned day = 1 + (r >> 12) % 28;
        // Shifting a 32-bit draw up by 8 bits before the modulus gives sizes from 0 to just under
        // 50,000,000,000, more than 32 bits can hold.
        const unsigned long long size = (static_cast<unsigned long long>(next()) << 8) % 50000000000ull;
        char date[16];
        // About one entry in three gets the recent form "Mon DD HH:MM"; the rest get the year form
        // with a year from 1995 to 2024. Both forms take 12 characters.
        if (r % 3 == 0)
            std::snprintf(date, sizeof date, "%s %02u %02u:%02u", month, day, (r >> 4) % 24, (r >> 6) % 60);
        else
            std::snprintf(date, sizeof date, "%s %02u  %4u", month, day, 1995 + (r >> 16) % 30);
        // r % 10 chooses the kind: 0 makes a directory, 1 a link, and 2 to 9 regular files, so
        // about 80% of the lines are files.
        switch (r % 10) {
        case 0:
            std::snprintf(line, sizeof line, "drwxr-xr-x    2 1000     1000         4096 %s Folder %07u\r\n", date,
                          next() % 10000000);
            break;
        case 1:
            std::snprintf(line, sizeof line, "lrwxrwxrwx    1 0        0              11 %s link%06d -> target/%d\r\n",
                          date, i, i);
            break;
        default:
            std::snprintf(line, sizeof line, "-rw-r--r--    1 1000     1000     %12llu %s %s file %08u.txt\r\n", size,
                          date, (r & 1) ? "Report" : "notes", next() % 100000000);
        }
        text += line;
    }
    return text;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<RemoteRow> parse(const std::string& text)
{
    std::vector<RemoteRow> rows;
    rows.reserve(kLines);
    // One style variable is passed to every line's call. Only lines that ParseListingLine accepts
    // become rows, so there can be fewer rows than lines.
    TListingStyle style = lsGeneric;
    for (std::string_view line : listingLines(text)) {
        RemoteRow row;
        if (ParseListingLine(line, style, row))
            rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

int main()
{
    const std::string text = makeListing();
    std::printf("listing: %d lines, %zu bytes\n", kLines, text.size());

    const Clock::time_point parseStart = Clock::now();
    const std::vector<RemoteRow> parsed = parse(text);
    std::printf("%-38s %8.1f ms (%zu rows)\n", "parse only", msSince(parseStart), parsed.size());

    static const char* const columns[] = {"Name", "Size", "Modified"};
    // Each pass times a fresh parse followed by one sort. Every sort therefore starts from parsed
    // order, not from the previous pass's result. The label is looked up in columns[] by the
    // column value itself.
    for (int column = scolName; column <= scolModified; ++column) {
        for (bool ascending : {true, false}) {
            const Clock::time_point start = Clock::now();
            std::vector<RemoteRow> rows = parse(text);
            sortRemoteRows(rows, column, ascending);
            const double ms = msSince(start);
            char what[64];
            std::snprintf(what, sizeof what, "parse + order by %s %s", columns[column],
                          ascending ? "ascending" : "descending");
            // The first row's name is printed so the order can be checked by eye.
            std::printf("%-38s %8.1f ms  first: %s\n", what, ms, rows.front().name.c_str());
        }
    }
    return 0;
}
