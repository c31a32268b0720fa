/*
 * Reads and writes transfer queue files, one delimited line of seven fields per QueueEntry, quoted
 * where needed so splitQueueLine gives the same fields back. saveQueueFile builds the whole text,
 * writes it to a temporary file beside the target and renames that over the target. loadQueueFile
 * checks the path and size, reads all lines, chooses the delimiter from the first two unless one
 * is given, and turns each non-empty line into an entry.
 */
#include "client/queue_file.h"

#include "client/remote_row.h"

#include <array>
#include <filesystem>
#include <fstream>

namespace vesk2::client {

namespace fs = std::filesystem;

namespace {

// Candidate order matters: on equal counts the earlier candidate is kept.
constexpr std::array<char, 5> kDelimiterCandidates = {',', ';', '#', '\t', '|'};
// A queue file is a list of paths; anything far larger is not one.
constexpr std::uintmax_t kMaxQueueFileBytes = 256ull * 1024 * 1024;

// Counts occurrences of c, but a pair such as ",," counts as none: "a,,,b" gives 1, the pair
// skipped and the third comma counted.
int countSingle(const std::string& line, char c)
{
    int n = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != c)
            continue;
        if (i + 1 < line.size() && line[i + 1] == c) {
            ++i;
            continue;
        }
        ++n;
    }
    return n;
}

} // namespace

char detectQueueDelimiter(const std::string& line1, const std::string& line2)
{
    char chosen = kDefaultQueueDelimiter;
    int best = 0;
    for (char c : kDelimiterCandidates) {
        const int n = countSingle(line1, c);
        // A candidate needs the same nonzero count in both lines; for "a;b,c" and "d;e" the comma
        // counts 1 and 0, so ";" is chosen.
        if (n == countSingle(line2, c) && n > best) {
            best = n;
            chosen = c;
        }
    }
    return chosen;
}

std::vector<std::string> splitQueueLine(const std::string& line, char delimiter)
{
    std::vector<std::string> fields;
    std::size_t i = 0;
    for (;;) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            // Whatever stands between the closing quote and the delimiter belongs to the field.
            while (i < line.size() && line[i] != delimiter)
                field += line[i++];
        } else {
            while (i < line.size() && line[i] != delimiter)
                field += line[i++];
        }
        // Each pass adds one field, so an empty line gives one empty field and "a," gives "a" and
        // an empty field.
        fields.push_back(std::move(field));
        if (i >= line.size())
            break;
        ++i; // the delimiter
    }
    return fields;
}

namespace {

std::string fieldText(const std::string& field, char delimiter)
{
    // A field starting with a quote is quoted too, or loading would strip its quotes; with ",",
    // a,b becomes "a,b" and "x becomes """x".
    if (field.find(delimiter) == std::string::npos && (field.empty() || field.front() != '"'))
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

std::string queueLine(const QueueEntry& e, char delimiter)
{
    std::string line;
    for (const std::string* field : {&e.Local, &e.LocalSize, &e.Direction, &e.Remote, &e.RemoteSize, &e.Host, &e.Status}) {
        // A delimiter goes before every field but the first, so seven fields give six delimiters
        // even when Local is empty.
        if (!line.empty() || field != &e.Local)
            line += delimiter;
        line += fieldText(*field, delimiter);
    }
    return line;
}

QueueEntry queueEntryFromLine(const std::string& line, char delimiter)
{
    std::vector<std::string> f = splitQueueLine(line, delimiter);
    // Short lines are padded with empty fields; fields past the seventh are dropped.
    f.resize(std::max<std::size_t>(f.size(), 7));
    QueueEntry e{f[0], f[1], f[2], f[3], f[4], f[5], f[6], qkFile};
    e.kind = e.RemoteSize == kDirMarker ? qkDirectory : qkFile;
    return e;
}

std::string queueFileName(const std::string& chosen)
{
    return fs::path(chosen).has_extension() ? chosen : chosen + kQueueExtension;
}

std::string saveQueueFile(const std::string& path, const std::vector<QueueEntry>& entries, char delimiter)
{
    // An empty queue returns success without touching the disk, so an existing file at path is
    // left as it was.
    if (entries.empty())
        return {};
    std::string text;
    for (const QueueEntry& e : entries)
        text += queueLine(e, delimiter) + "\r\n";
    std::error_code ec;
    const fs::path target(path);
    if (fs::is_directory(target, ec))
        return path + " is a directory";
    fs::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out;
        // Created owner-only before anything is written into it.
        out.open(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return "cannot create " + temporary.string();
        // replace sets exactly owner read and write, clearing every other permission bit the new
        // file got when created.
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        if (ec) {
            out.close();
            fs::remove(temporary, ec);
            return "cannot make " + temporary.string() + " private";
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return "cannot write " + temporary.string();
        }
    }
    // The target is only touched here, so a failure above leaves any earlier file at path as it
    // was.
    fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return "cannot replace " + target.string() + ": " + ec.message();
    }
    return {};
}

QueueFileLoad loadQueueFile(const std::string& path, std::optional<char> delimiter)
{
    QueueFileLoad result;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        result.error = "no queue file " + path;
        return result;
    }
    // When the size cannot be read, file_size returns the largest uintmax_t, so such a file is
    // reported as too large.
    if (fs::file_size(path, ec) > kMaxQueueFileBytes) {
        result.error = path + " is too large for a queue file";
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.error = "cannot read " + path;
        return result;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Lines are split at LF and a trailing CR is dropped, so CR LF and LF files load alike; a
        // lone CR stays inside a line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    // A file of one line is compared with itself: a queue of one entry
    // saved with ";" must load with ";" too.
    result.delimiter = delimiter ? *delimiter
                       : lines.empty()   ? kDefaultQueueDelimiter
                                         : detectQueueDelimiter(lines[0], lines.size() < 2 ? lines[0] : lines[1]);
    // Blank lines yield no entry, yet a blank second line still takes part in detection, where it
    // makes every candidate fail and "," is used.
    for (const std::string& line : lines)
        if (!line.empty())
            result.entries.push_back(queueEntryFromLine(line, result.delimiter));
    return result;
}

} // namespace vesk2::client
