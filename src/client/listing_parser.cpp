// The remote listing parser and the order of the remote pane.

#include "client/listing_parser.h"

#include "client/machine_listing.h"

#include <algorithm>
#include <numeric>

namespace vesk2::client {

namespace {

// A line starting with this word is the listing's summary line and yields no row.
constexpr std::string_view kTotal = "total";
constexpr std::string_view kNotFound = "not found";

// The UNIX-style layouts: how many fields stand before the size.
constexpr int kUnixFieldsBeforeSize = 4;    // permissions, link count, owner, group
constexpr int kNetWareFieldsBeforeSize = 3; // type, rights, owner
// The date takes exactly twelve characters, and the name starts after them.
constexpr std::size_t kUnixDateWidth = 12;  // "Jan 15 10:30", "Jan 15  2001"

// Columns (from 1, inclusive) of the fixed layouts.
struct Columns {
    std::size_t first;
    std::size_t last; // 0: to the end of the line
};
// Columns are counted from 1 and are inclusive. A last column of 0 reads to the end of the line.
constexpr Columns kWindowsName{40, 0};
constexpr Columns kWindowsSize{18, 38};
constexpr Columns kWindowsDate{1, 9};
constexpr Columns kWindowsUnixName{60, 0};
constexpr Columns kWindowsUnixSize{30, 45};
constexpr Columns kWindowsUnixDate{47, 58};

bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Leading and trailing blanks and control characters removed.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && isTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view cut(std::string_view line, Columns c)
{
    // A start past the line's end gives an empty field. A range running past the end is clamped by
    // substr. For example, {18, 38} becomes substr(17, 21).
    if (c.first > line.size())
        return {};
    const std::size_t length = c.last == 0 ? std::string_view::npos : c.last - c.first + 1;
    return line.substr(c.first - 1, length);
}

// The text before the first blank (all of it when there is none).
std::string_view firstField(std::string_view text) { return text.substr(0, text.find(' ')); }

// The text from the first blank on, trimmed (nothing when there is no blank).
std::string_view dropField(std::string_view text)
{
    const std::size_t blank = text.find(' ');
    // Because the remainder is trimmed, runs of blanks between fields count as one separator.
    return blank == std::string_view::npos ? std::string_view{} : trim(text.substr(blank));
}

bool contains(std::string_view line, std::string_view part, std::size_t fromColumn)
{
    // fromColumn counts from 1. A line shorter than it never matches.
    return line.size() >= fromColumn && line.find(part, fromColumn - 1) != std::string_view::npos;
}

// Icon and details from the kind field, as the field styles and lsWindows share.
void classify(RemoteRow& row, std::string_view kind, std::string_view size, std::string_view date)
{
    // A kind starting with 'd' is a directory, whose size column shows the directory marker
    // instead of a size. 'l' is a link, and anything else is a file.
    if (!kind.empty() && kind.front() == 'd') {
        row.icon = riDirectory;
        row.details = {kDirMarker, std::string(date)};
        return;
    }
    row.icon = !kind.empty() && kind.front() == 'l' ? riLink : riFile;
    row.details = {std::string(size), std::string(date)};
}

bool parseFields(std::string_view line, int fieldsBeforeSize, RemoteRow& row)
{
    // Example: "drwxr-xr-x 2 user group 4096 Jan 15 10:30 docs". The kind is "drwxr-xr-x". Four
    // dropped fields leave "4096 Jan 15 10:30 docs", so the size is "4096", the date is "Jan 15
    // 10:30" and the name is "docs".
    if (line.substr(0, kTotal.size()) == kTotal)
        return false;
    const std::string_view kind = firstField(line);
    std::string_view rest = line;
    for (int i = 0; i < fieldsBeforeSize; ++i)
        rest = dropField(rest);
    const std::string_view size = firstField(rest);
    rest = dropField(rest);
    const std::string_view date = rest.substr(0, kUnixDateWidth);
    const std::string_view name = trim(rest.substr(std::min(kUnixDateWidth, rest.size())));
    // The current and parent entries are never shown as rows.
    if (name == "." || name == "..")
        return false;
    row.name = std::string(name);
    classify(row, kind, size, date);
    return true;
}

bool parseWindows(std::string_view line, RemoteRow& row)
{
    // The name runs from column 40 to the end of the line and is not trimmed.
    row.name = std::string(cut(line, kWindowsName));
    classify(row, firstField(line), trim(cut(line, kWindowsSize)), cut(line, kWindowsDate));
    // The marker anywhere from column 2 overrides classify's icon.
    if (contains(line, kDirMarker, 2))
        row.icon = riDirectory; // the details stay size ("<DIR>") and date
    return true;
}

bool parseWindowsUnix(std::string_view line, RemoteRow& row)
{
    row.name = std::string(cut(line, kWindowsUnixName));
    const std::string date(cut(line, kWindowsUnixDate));
    // Only 'd' makes a directory. Links in this layout are shown as files.
    if (line.front() == 'd') {
        row.icon = riDirectory;
        row.details = {kDirMarker, date};
    } else {
        row.icon = riFile;
        row.details = {std::string(trim(cut(line, kWindowsUnixSize))), date};
    }
    return true;
}

// The sort key of a row, with a to z folded to upper case.
std::string sortKey(const RemoteRow& row, int sortColumn)
{
    std::string key;
    auto detail = [&](std::size_t n) -> std::string_view {
        return n < row.details.size() ? std::string_view(row.details[n]) : std::string_view{};
    };
    // The icon number leads the key so rows group by icon before name. Sizes are zero-padded to
    // ten characters, so "512" (0000000512) sorts before "4096" (0000004096). Longer sizes are not
    // padded.
    if (sortColumn == scolName) {
        key = std::to_string(row.icon) + row.name;
    } else if (sortColumn == scolSize) {
        constexpr std::size_t kSizeWidth = 10;
        const std::string_view size = detail(0);
        key = std::to_string(row.icon);
        if (size.size() < kSizeWidth)
            key.append(kSizeWidth - size.size(), '0');
        key.append(size);
        key += row.name;
    } else {
        // Any other column keys on details[sortColumn - 1], which is empty when the row has no
        // such detail.
        key = std::string(detail(static_cast<std::size_t>(sortColumn) - 1));
    }
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return key;
}

} // namespace

bool ParseListingLine(std::string_view line, TListingStyle& style, RemoteRow& row)
{
    if (style == lsMachine)
        return ParseMachineListingLine(line, row);
    // Machine listings have their own parser. Any other line without a blank is rejected.
    if (line.empty() || line.find(' ') == std::string_view::npos)
        return false;
    // Since style is a reference, the first such line switches the caller's style, and every later
    // line is parsed as lsWindowsUnix.
    if (style == lsWindows && (line.front() == 'd' || line.front() == '-'))
        style = lsWindowsUnix;
    if (contains(line, kNotFound, 2))
        return false;
    // The row is reset so nothing from a previously parsed line carries over.
    row = RemoteRow{};
    switch (style) {
    case lsGeneric:
    case lsOwnServer:
        return parseFields(line, kUnixFieldsBeforeSize, row);
    case lsNetWare:
        return parseFields(line, kNetWareFieldsBeforeSize, row);
    case lsWindows:
        return parseWindows(line, row);
    case lsWindowsUnix:
        return parseWindowsUnix(line, row);
    // lsMachine returned above. This case only keeps the switch complete.
    case lsMachine:
        break;
    }
    return false;
}

std::vector<std::string_view> listingLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // CRLF counts as one break, while a lone CR or LF counts as one each. For example,
        // "a\r\n\r\nb" gives "a", "", "b". A trailing break adds no empty last line.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

bool remoteNameQueueable(std::string_view name)
{
    // A name containing a slash would reach outside the current directory, so it is refused.
    return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

int ListView2Compare(const RemoteRow& a, const RemoteRow& b, int sortColumn, bool ascending)
{
    const int result = sortKey(a, sortColumn).compare(sortKey(b, sortColumn));
    // The sign is normalised to -1, 0 or 1 before descending order negates it.
    const int sign = result < 0 ? -1 : result > 0 ? 1 : 0;
    return ascending ? sign : -sign;
}

void sortRemoteRows(std::vector<RemoteRow>& rows, int sortColumn, bool ascending, std::vector<std::size_t>* order)
{
    // Keys are built once per row instead of once per comparison.
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const RemoteRow& row : rows)
        keys.push_back(sortKey(row, sortColumn));
    std::vector<std::size_t> index(rows.size());
    std::iota(index.begin(), index.end(), std::size_t{0});
    // The stable sort keeps rows with equal keys in their old order in both directions. order[i]
    // receives the old position of the row now at i.
    std::stable_sort(index.begin(), index.end(), [&](std::size_t x, std::size_t y) {
        return ascending ? keys[x] < keys[y] : keys[y] < keys[x];
    });
    std::vector<RemoteRow> sorted;
    sorted.reserve(rows.size());
    for (std::size_t i : index)
        sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
    if (order)
        *order = std::move(index);
}

std::string remoteRowTsv(const RemoteRow& row)
{
    auto field = [](std::string text) {
        // Tabs inside a field become spaces so the four tab-separated columns stay apart. Missing
        // details give empty fields.
        std::replace(text.begin(), text.end(), '\t', ' ');
        return text;
    };
    const char* kind = row.icon == riDirectory ? "dir" : row.icon == riLink ? "link" : "file";
    std::string line = field(row.name);
    line += '\t';
    line += kind;
    for (std::size_t i = 0; i < 2; ++i) {
        line += '\t';
        line += field(i < row.details.size() ? row.details[i] : std::string());
    }
    return line;
}

} // namespace vesk2::client
